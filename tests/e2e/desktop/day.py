# A person's day with Tidewick, driven through the accessibility tree only (AT-SPI), with the
# keyboard where a person types. Run by desktop_day.sh, which provides the X display, the session
# and accessibility buses, and the network namespaces; environment: TIDEWICK_APP, TIDEWICK_TOOL,
# E2E_RECEIVER, WORK, OUTPUT_DIR, PEER_NS, PEER_ADDRESS, DESK_ADDRESS.
#
# Each step is one function; a failure ends the day (later steps build on earlier ones).
import base64
import json
import os
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402
import quick_share_phone  # noqa: E402
import tray  # noqa: E402
import xshot  # noqa: E402
from atspi import find, press, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
WORK = os.environ["WORK"]
OUT = os.environ["OUTPUT_DIR"]
HOME = os.path.join(WORK, "home")
SAVE = os.path.join(HOME, "Received")
NAME = "Harbour Desk"


class Day:
    def __init__(self):
        self.app = None
        self.children = []
        self.tray = tray.TrayHost(WORK)
        self.children.append(self.tray.process)
        os.makedirs(HOME, exist_ok=True)
        os.makedirs(os.path.join(WORK, "runtime"), mode=0o700, exist_ok=True)
        self.env = dict(os.environ, HOME=HOME, XDG_CONFIG_HOME=os.path.join(HOME, ".config"),
                        XDG_DATA_HOME=os.path.join(HOME, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(HOME, ".cache"),
                        XDG_RUNTIME_DIR=os.path.join(WORK, "runtime"), ASAN_OPTIONS="detect_leaks=0")
        self.folder = os.path.join(WORK, "Album")

    def start_app(self, **extra):
        self.app_log = open(os.path.join(OUT, "app.log"), "a")
        self.app = subprocess.Popen([os.environ["TIDEWICK_APP"]], env=dict(self.env, **extra), cwd=HOME,
                                    stdout=self.app_log, stderr=subprocess.STDOUT)
        self.children.append(self.app)

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(30)
                except subprocess.TimeoutExpired:
                    child.kill()

    def window(self, title, timeout=120):
        """The showing top-level window of that title."""
        return wait_until("the window %r" % title, lambda: atspi.frame(title), timeout)

    def shoot(self, name, node=None):
        """A picture of the screen, or of one window, for the contact sheet."""
        box = None
        if node is not None:
            try:
                extents = node.queryComponent().getExtents(atspi.pyatspi.DESKTOP_COORDS)
                box = (extents.x, extents.y, extents.width, extents.height)
            except Exception:
                box = None
        try:
            xshot.screenshot(os.path.join(OUT, name + ".png"), box)
        except Exception as error:
            print("no picture of %s: %s" % (name, error), flush=True)

    def alive(self):
        if self.app.poll() is not None:
            raise AssertionError("tidewick-app ended with status %s" % self.app.returncode)


def make_album(root, count=300):
    """A folder tree of `count` small files of distinct content, in three levels."""
    for index in range(count):
        sub = os.path.join(root, "set%d" % (index % 3), "part%d" % (index % 7))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "photo-%03d.txt" % index), "w") as f:
            f.write(("frame %d of the album\n" % index) * (index % 40 + 1))


# --- steps -------------------------------------------------------------------------------------

def page_label(welcome):
    """The walk's "Page N of M" label, which says when a press of Continue has taken effect."""
    labels = atspi.find_all(welcome, "label", contains="Page ")
    return labels[0].name if labels else None


def in_walk_through(main):
    """Whether the main window shows the walk-through in place of its board."""
    return bool(atspi.find_all(main, "panel", "Welcome to Tidewick"))


def next_page(welcome):
    """Continue pressed, and the next page waited for (the board takes the walk's place after
    the last)."""
    before = page_label(welcome)
    atspi.press_when_found(lambda: next(iter(atspi.find_all(welcome, "push button", "Continue")
                                             + atspi.find_all(welcome, "push button", "Start Using Tidewick")), None),
                           "Continue")
    wait_until("the page after %r" % before,
               lambda: not in_walk_through(welcome) or page_label(welcome) != before, 120)


def first_run(day):
    """First start: the welcome walk, in the main window, asks for this computer's name and the
    folder to save in."""
    day.start_app()
    welcome = day.window("Tidewick")
    wait_until("the walk-through in the main window", lambda: in_walk_through(welcome), 120)
    while not atspi.find_all(welcome, "text", "Name"):
        next_page(welcome)
    field = find(welcome, "text", "Name")
    day.shoot("welcome-name-page", welcome)
    atspi.set_text(field, NAME)
    next_page(welcome)
    # The folder: chosen in the folder chooser by typing its path.
    os.makedirs(SAVE, exist_ok=True)
    press_in(welcome, "push button", "Choose\u2026")
    choose_folder(day, SAVE)
    find(welcome, "panel", contains="Received")
    while in_walk_through(welcome):
        next_page(welcome)
    find(welcome, None, "Search Again")


def choose_folder(day, path):
    """Qt's own folder chooser (no desktop portal here): the path typed, then Choose."""
    dialog = wait_until("the folder chooser", lambda: next(
        (f for f in atspi.frames() if f is not None and atspi.showing(f)
         and atspi.find_all(f, "push button", "Choose")), None), 60)
    field = find(dialog, "text", contains="Directory")
    atspi.set_text(field, path)
    press_in(dialog, "push button", "Choose")
    wait_until("the chooser to close", lambda: not atspi.showing(dialog), 60)


def press_in(root, role, name=None, contains=None, timeout=120):
    """Presses the showing, enabled control of that role and name under `root`."""
    atspi.press_when_found(lambda: next(iter(atspi.find_all(root, role, name, contains)), None),
                           "%s %r" % (role, name or contains), timeout)


def menu_item(day, menu, name):
    """A command of the main window's menu bar, as a screen reader gives it: the menu's title
    pressed, then the command in the menu that opens. The window is brought forward first, as
    a click on it does (some commands work only in the active window; there is no window
    manager to give it the focus)."""
    main = day.window("Tidewick")
    if not main.getState().contains(atspi.pyatspi.STATE_ACTIVE):
        window = wait_until("the main window's X id", lambda: atspi.x_window("Tidewick"), 30)
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "app/tests/data/x_windows.py"), "focus", window],
                       check=True, timeout=60)
        wait_until("the main window active", lambda: main.getState().contains(atspi.pyatspi.STATE_ACTIVE), 60)
    # Each command closes its menu, so the title opens it (its items' showing state over AT-SPI
    # can lag behind a menu that closed, so it is no guide).
    press(atspi.menu_title(main, menu))
    press_in(main, "menu item", name)


def any_frame_with(role, name=None, contains=None, timeout=120):
    """The first showing window that holds such a control, and the control."""
    def look():
        for top in atspi.frames():
            if top is None or not atspi.showing(top):
                continue
            found = atspi.find_all(top, role, name, contains)
            if found:
                return top, found[0]
        return None
    return wait_until("a window with %s %r" % (role, name or contains), look, timeout)


def receive_folder(day):
    """A folder of 300 files from the Python LocalSend sender, accepted in the request panel,
    arrives whole in the save folder."""
    make_album(day.folder)
    files, uploads = [], []
    for root, _, names in os.walk(day.folder):
        for name in sorted(names):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, os.path.dirname(day.folder))
            ident = "f%d" % len(files)
            files.append({"id": ident, "name": relative, "path": path, "type": "text/plain"})
            uploads.append({"id": ident, "path": path})
    plan = os.path.join(WORK, "album-plan.json")
    with open(plan, "w") as f:
        json.dump({"steps": [{"kind": "prepare", "files": files}, {"kind": "uploads", "files": uploads}]}, f)
    sender_log = open(os.path.join(OUT, "sender.log"), "w")
    sender = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "kit/receive/tests/localsend_sender.py"),
                               "https", "53317", plan], stdout=sender_log, stderr=subprocess.STDOUT)
    day.children.append(sender)
    panel, _ = any_frame_with("push button", "Accept")
    day.shoot("request-panel", panel)
    # Accept arms itself a moment after the panel shows, and its state over AT-SPI does not say
    # when: pressed until the panel takes it.
    def accepted():
        buttons = atspi.find_all(panel, "push button", "Accept")
        if not buttons:
            return True
        press(buttons[0])
        try:
            wait_until("the panel to take Accept", lambda: not atspi.find_all(panel, "push button", "Accept"), 3)
            return True
        except atspi.NotFound:
            return False
    wait_until("the request accepted", accepted, 120, interval=0)
    wait_until("the sender to finish", lambda: sender.poll() is not None, 600)
    out = open(os.path.join(OUT, "sender.log")).read()
    if sender.returncode != 0 or '"200": 300' not in out:
        raise AssertionError("the sender did not upload every file: %s" % out[-2000:])
    received = os.path.join(SAVE, "Album")
    wait_until("the received folder", lambda: os.path.isdir(received), 60)
    diff = subprocess.run(["diff", "-r", day.folder, received], capture_output=True, text=True)
    if diff.returncode != 0:
        raise AssertionError("diff -r: " + (diff.stdout + diff.stderr)[-2000:])


def history_search(day):
    """The transfer is in History, found by searching one of its file names."""
    menu_item(day, "View", "Transfer History")
    history = day.window("Transfer History")
    field = find(history, "text", "Search Names and Text")
    atspi.focus(field)
    atspi.type_text("photo-123")
    wait_until("the typed search", lambda: atspi.text_of(field) == "photo-123", 30)
    transfers = find(history, "list", "Transfers")
    wait_until("a transfer from the Python sender in the results",
               lambda: [n for n in atspi.walk(transfers) if "Python sender" in (n.name or "")], 60)
    day.shoot("history-search", history)
    close_window("Transfer History")


def close_window(title):
    """Closes a window as its close button does, and waits until it is gone."""
    try:
        window = wait_until("the X window %r" % title, lambda: atspi.x_window(title), 30)
    except atspi.NotFound:
        print(subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout)
        raise
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "app/tests/data/x_windows.py"), "close", window],
                   check=True, timeout=60)
    wait_until("%r closed" % title, lambda: not atspi.frame(title), 60)


def send_back(day):
    """The same folder, given to a second start of the program (as a file manager's "Open With"
    does), goes from the send picker to the live engine on the other computer."""
    peer_save = os.path.join(WORK, "peer-save")
    os.makedirs(peer_save, exist_ok=True)
    peer_log = open(os.path.join(OUT, "peer.log"), "w")
    day.peer = subprocess.Popen(["ip", "netns", "exec", os.environ["PEER_NS"], os.environ["E2E_RECEIVER"],
                                 os.path.join(WORK, "peer-state"), peer_save, "53317"],
                                stdin=subprocess.PIPE, stdout=peer_log, stderr=subprocess.STDOUT)
    day.children.append(day.peer)
    wait_until("the peer engine", lambda: "listening" in open(os.path.join(OUT, "peer.log")).read(), 120)
    # The peer does not announce itself: add it by its address, as a person does.
    menu_item(day, "File", "Add by IP\u2026")
    _, field = any_frame_with("text", "IP address")
    atspi.focus(field)
    atspi.type_text(os.environ["PEER_ADDRESS"])
    top, _ = any_frame_with("push button", "Add")
    press_in(top, "push button", "Add")
    main = day.window("Tidewick")
    find(main, None, contains="Receiver", timeout=120)
    subprocess.run([os.environ["TIDEWICK_APP"], day.folder], env=day.env, cwd=HOME, timeout=120, check=True)
    picker, device = any_frame_with("push button", "Receiver")
    day.shoot("send-picker", picker)
    press_in(picker, "push button", "Receiver")
    arrived = os.path.join(peer_save, "Album")

    def equal():
        if not os.path.isdir(arrived):
            return False
        return subprocess.run(["diff", "-rq", day.folder, arrived], capture_output=True).returncode == 0
    wait_until("the folder on the other computer, diff -r equal", equal, 600)


def visit_link(*arguments):
    result = subprocess.run(["node", os.path.join(HERE, "link_visit.cjs"), os.environ["NODE_MODULES_DIR"]]
                            + list(arguments), capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError("Chromium's visit: " + result.stdout + result.stderr)
    return result.stdout


def share_link(day):
    """The browser link from File > Share via Link…: a file added with "Add Files…" and a PIN
    required from the sheet's options, as a person sets them up; headless Chromium opens the
    link, enters the PIN the sheet shows and downloads the file, byte for byte the original."""
    shared = os.path.join(WORK, "harbour-map.bin")
    with open(shared, "wb") as f:
        f.write(os.urandom(700000))
    menu_item(day, "File", "Share via Link\u2026")
    main = day.window("Tidewick")
    find(main, None, contains="Link: http", timeout=120)
    press_in(main, "push button", "Add Files\u2026")
    choose_file(shared)
    find(main, "list item", contains=os.path.basename(shared) + ", ", timeout=60)
    press_in(main, "push button", "Link Options")
    press_in(main, "menu item", "Require PIN")
    pin_line = find(main, None, contains="PIN ", timeout=60).name
    pin = pin_line.split("PIN ", 1)[1].split("\u00b7")[0].replace(" ", "").strip()
    if len(pin) != 6 or not pin.isdigit():
        raise AssertionError("the sheet shows no PIN: %r" % pin_line)
    link = find(main, None, contains="Link: http", timeout=120).name.split("Link: ", 1)[1].strip()
    day.shoot("share-link-sheet", main)
    downloaded = os.path.join(WORK, "downloaded.bin")
    visit_link(link, pin, os.path.basename(shared), downloaded)
    if open(downloaded, "rb").read() != open(shared, "rb").read():
        raise AssertionError("the downloaded file differs from the shared one")
    # The sheet counts the download on the file's row.
    find(main, "list item", contains="Downloaded 1", timeout=60)
    day.shoot("share-link-downloaded", main)
    # Below the fold where the window is short: reached as a screen reader reaches it.
    done = wait_until("the sheet's Done", lambda: next(
        iter(atspi.find_all(main, "push button", "Done", visible=False)), None), 60)
    atspi.press(done)
    wait_until("the sheet closed", lambda: not atspi.find_all(main, "heading", "Share via Link", visible=False), 60)


def choose_file(path):
    """Qt's own file chooser (no desktop portal here): the path typed as the file name, then
    the dialog's accept button."""
    dialog = wait_until("the file chooser", lambda: next(
        (f for f in atspi.frames() if f is not None and atspi.showing(f)
         and atspi.find_all(f, "text", contains="File name")), None), 60)
    atspi.set_text(find(dialog, "text", contains="File name"), path)
    press_in(dialog, "push button", "Open")
    wait_until("the chooser to close", lambda: not atspi.showing(dialog), 60)


def cli_send(day):
    """`tidewick send` from a terminal sends a file through the running application."""
    note = os.path.join(WORK, "from-terminal.txt")
    with open(note, "w") as f:
        f.write("sent from a terminal\n")
    result = subprocess.run([os.environ["TIDEWICK_TOOL"], "send", "--to", os.environ["PEER_ADDRESS"], note],
                            env=day.env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError("tidewick send ended with %d: %s%s" % (result.returncode, result.stdout, result.stderr))
    arrived = os.path.join(WORK, "peer-save", "from-terminal.txt")
    wait_until("the file on the other computer", lambda: os.path.exists(arrived)
               and open(arrived).read() == "sent from a terminal\n", 120)


def window_box(node):
    extents = node.queryComponent().getExtents(atspi.pyatspi.DESKTOP_COORDS)
    return extents.x, extents.y, extents.width, extents.height


def unreadable(picture, box, node):
    """Every showing, enabled text of the window that does not stand out from what is drawn
    behind it on the screen: 4.5:1 for body text, 3:1 for headings."""
    faults = []
    for text in atspi.find_all(node):
        if atspi.role_name(text) not in ("label", "static", "heading") or not (text.name or "").strip():
            continue
        if not atspi.enabled(text):
            continue
        try:
            x, y, width, height = window_box(text)
        except Exception:
            continue
        # Only what lies wholly inside the window is drawn there whole.
        if width < 4 or height < 4 or x < box[0] or y < box[1] or \
                x + width > box[0] + box[2] or y + height > box[1] + box[3]:
            continue
        judged = xshot.text_contrast(picture, (x - box[0], y - box[1], width, height))
        if judged is None:
            continue
        ratio, ink, behind = judged
        required = 3.0 if atspi.role_name(text) == "heading" else 4.5
        if ratio + 0.005 < required:
            faults.append("%.2f:1 (needs %.1f:1) %r: ink %s on %s at %d,%d %dx%d" % (
                ratio, required, text.name[:60], "#%02x%02x%02x" % ink, "#%02x%02x%02x" % behind,
                x, y, width, height))
    return faults


def picture(day, name, node):
    """The window as the screen shows it, once it has stopped changing (or, where something in
    it keeps moving, as it last was), written for the contact sheet, with every text in it held
    to its contrast."""
    box = window_box(node)
    shot = xshot.grab(box)
    for _ in range(50):
        time.sleep(0.1)
        previous, shot = shot, xshot.grab(box)
        if shot == previous:
            break
    xshot.save(os.path.join(OUT, name + ".png"), shot)
    faults = unreadable(shot, box, node)
    if faults:
        raise AssertionError("texts of %s too faint to read:\n  %s" % (name, "\n  ".join(faults)))
    return shot


def open_window(day, title, menu, command):
    menu_item(day, menu, command)
    shown = wait_until("the window %r" % title, lambda: next(
        (f for f in atspi.frames() if f is not None and atspi.showing(f)
         and (f.name or "").startswith(title)), None), 120)
    find(shown, "push button", None)  # its controls are laid out
    return shown


def outside_request(day, scheme, items):
    """The send picker of a request from another program ("Send with Tidewick" with several
    items): every item listed by its full path, and the only device nearby selected, one
    Return away."""
    subprocess.run([os.environ["TIDEWICK_APP"], "--send"] + items, env=day.env, cwd=HOME,
                   check=True, timeout=120, capture_output=True)
    title = "Send %d files" % len(items)
    picker = wait_until("the send picker with the items", lambda: atspi.frame(title), 120)
    find(picker, "push button", "Cancel")
    rows = wait_until("the other computer in the picker", lambda: atspi.find_all(
        find(picker, "list", "Devices"), "push button", contains="Receiver") or None, 120)
    send = find(picker, "push button", "Send")
    wait_until("the only device selected (Send enabled)",
               lambda: len(rows) == 1 and atspi.enabled(send), 30)
    picture(day, "send-picker-items-" + scheme, picker)
    press_in(picker, "push button", "Cancel")
    wait_until("the send picker closed", lambda: not atspi.frame(title), 60)


def windows_in_light_and_dark(day):
    """Pictures of the windows for the contact sheet, every text in each held to its contrast:
    the application started again in each appearance (its main window, the send picker of an
    outside request, History and Settings), then, with those windows shown, the appearance
    switched in Settings to the other one and each window pictured again."""
    outside = os.path.join(WORK, "Outside request")
    os.makedirs(os.path.join(outside, "Harbour survey"), exist_ok=True)
    items = []
    for name in ("tide-tables-2026.pdf", "Harbour survey", "mooring plan (final).png"):
        path = os.path.join(outside, name)
        if not os.path.isdir(path):
            with open(path, "wb") as f:
                f.write(os.urandom(2048))
        items.append(path)
    for scheme, other in (("light", "dark"), ("dark", "light")):
        day.app.terminate()
        day.app.wait(60)
        wait_until("the previous copy gone from the tree", lambda: atspi.application() is None, 60)
        day.start_app(TIDEWICK_APPEARANCE=scheme)
        try:
            main = day.window("Tidewick", 180)
        except atspi.NotFound:
            print(subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout)
            raise
        find(main, "push button", "Pick Files\u2026")
        started = {"main-window": picture(day, "main-window-" + scheme, main)}
        outside_request(day, scheme, items)
        history = open_window(day, "Transfer History", "View", "Transfer History")
        started["transfer-history"] = picture(day, "transfer-history-" + scheme, history)
        settings = open_window(day, "Settings", "File", "Settings\u2026")
        started["settings"] = picture(day, "settings-" + scheme, settings)

        # The switch, made while the three windows show; each is pictured from the top of the
        # stack down, its cover closed first.
        press_in(settings, "page tab", "General")
        press_in(settings, "page tab", other.capitalize())
        darker = other == "dark"
        wait_until("Settings drawn in %s" % other, lambda: (xshot.mean_luminance(xshot.grab(window_box(settings)))
                                                           < 0.4) == darker, 60)
        for name, node in (("settings", settings), ("transfer-history", history), ("main-window", main)):
            shot = picture(day, "%s-switched-%s" % (name, other), node)
            if (xshot.mean_luminance(shot) < xshot.mean_luminance(started[name])) != darker:
                raise AssertionError("%s did not follow the switch to %s" % (name, other))
            if name != "main-window":
                close_window(node.name)
        # Back to the system's appearance, which the next start sets.
        settings = open_window(day, "Settings", "File", "Settings\u2026")
        press_in(settings, "page tab", "System")
        wait_until("Settings drawn in %s again" % scheme, lambda: (xshot.mean_luminance(
            xshot.grab(window_box(settings))) < 0.4) == (scheme == "dark"), 60)
        close_window(settings.name)


def peer_says(line):
    return line in open(os.path.join(OUT, "peer.log")).read()


def tray_send_text(day):
    """A text sent from the tray popover's "Send Text…" to the other computer's engine."""
    popover = day.tray.open_popover(day.app)
    day.shoot("tray-popover", popover)
    press_in(popover, "push button", "More")
    press_in(popover, "menu item", "Send Text\u2026")
    panel = day.window("Send Text")
    field = find(panel, "text", "Text to send")
    text = "Harbour tide tables, from the tray"
    atspi.set_text(field, text)
    chip = find(panel, "push button", "Receiver")
    if not chip.getState().contains(atspi.pyatspi.STATE_CHECKED):
        press(chip)
        wait_until("the peer picked", lambda: chip.getState().contains(atspi.pyatspi.STATE_CHECKED), 30)
    day.shoot("send-text", panel)
    press_in(panel, "push button", "Send")
    wait_until("the text on the other computer", lambda: peer_says("text " + json.dumps(text)), 120)
    wait_until("the Send Text window closed", lambda: not atspi.frame("Send Text"), 60)


def quick_share_offer(day):
    """An offer from the Python Quick Share phone (on this computer's loopback; it finds the
    application's port through avahi), accepted in the incoming panel; the file lands in the
    save folder byte for byte."""
    qs_port = wait_until("the application in Quick Share (avahi)", quick_share_phone.port, 180, interval=1)
    photo = os.path.join(WORK, "phone", "pier.jpg")
    os.makedirs(os.path.dirname(photo), exist_ok=True)
    with open(photo, "wb") as f:
        f.write(os.urandom(900000))
    phone_out = os.path.join(OUT, "phone.log")
    config = {"port": qs_port, "name": "Harbour Pixel", "timeout": 180, "files": [photo]}
    phone = quick_share_phone.send(config, phone_out)
    day.children.append(phone)
    panel, _ = any_frame_with(None, contains="Harbour Pixel, 1 file", timeout=180)
    day.shoot("quick-share-offer", panel)
    press_in(panel, "push button", "Accept")
    arrived = os.path.join(SAVE, "pier.jpg")
    wait_until("the phone's file in the save folder", lambda: os.path.exists(arrived)
               and open(arrived, "rb").read() == open(photo, "rb").read(), 300)
    wait_until("the phone to finish", lambda: phone.poll() is not None, 180)
    if phone.returncode != 0 or '"sent"' not in open(phone_out).read():
        raise AssertionError("the phone: " + open(phone_out).read()[-2000:])
    find(panel, None, contains="Received", timeout=60)
    day.shoot("quick-share-received", panel)
    press_in(panel, "push button", "Done")


def send_to_android(day):
    """File > Send to Android...: the chosen file's offer shows as a QR code, and the code, read
    from the screen by zbarimg as a phone's camera reads it, is the page Android's Quick Share
    opens, with the offer's key (35 bytes, URL-safe Base64 without padding). Cancel withdraws
    the offer."""
    chart = os.path.join(WORK, "harbour-map.pdf")
    with open(chart, "wb") as f:
        f.write(os.urandom(200000))
    menu_item(day, "File", "Send to Android\u2026")
    atspi.choose_file(chart, "Send")
    panel = wait_until("the Send to Android window", lambda: atspi.frame("Send to Android"), 60)
    find(panel, None, "QR code for Quick Share", timeout=60)
    shot = os.path.join(OUT, "send-to-android.png")

    def decoded():
        day.shoot("send-to-android", panel)
        read = subprocess.run(["zbarimg", "--raw", "-q", shot], capture_output=True, text=True, timeout=60)
        return read.stdout.strip() if read.returncode == 0 else None
    address = wait_until("a QR code on the screen", decoded, 60, interval=0.5)
    prefix = "https://quickshare.google/qrcode#key="
    key = address[len(prefix):]
    if not address.startswith(prefix) or len(key) != 47 or any(c in key for c in "+/="):
        raise AssertionError("the QR code says %r" % address)
    data = base64.urlsafe_b64decode(key + "=")
    if len(data) != 35 or data[:2] != b"\0\0" or data[2] not in (2, 3):
        raise AssertionError("the QR code's key is not a compressed P-256 key: %r" % key)
    press_in(panel, "push button", "Cancel")
    wait_until("the Send to Android window closed", lambda: not atspi.frame("Send to Android"), 60)


def share_program(day):
    """"Send with Tidewick": the share program started as a file manager starts it, with a
    file; the other computer is picked in its device list, and the file reaches it with no
    second question from the application."""
    program = os.path.join(os.path.dirname(os.environ["TIDEWICK_APP"]), "tidewick-share")
    note = os.path.join(WORK, "tide-chart.pdf")
    with open(note, "wb") as f:
        f.write(os.urandom(300000))
    log = open(os.path.join(OUT, "share.log"), "w")
    sheet_program = subprocess.Popen([program, note], env=day.env, cwd=HOME, stdout=log, stderr=subprocess.STDOUT)
    day.children.append(sheet_program)

    def device():
        for top in atspi.frames(everyone=True):
            if top is None or not atspi.showing(top) or top.name != "Send with Tidewick":
                continue
            for devices in atspi.find_all(top, "list", "Devices"):
                rows = atspi.find_all(devices, "push button", contains="Receiver")
                if rows and atspi.enabled(rows[0]):
                    return top, rows[0]
        return None
    sheet, row = wait_until("the share sheet listing the other computer", device, 180)
    day.shoot("share-sheet", sheet)
    press(row)
    # The sheet hands the file to the application and ends; the application sends it to the
    # computer chosen there.
    wait_until("the share program to end", lambda: sheet_program.poll() is not None, 120)
    if sheet_program.returncode != 0:
        raise AssertionError("tidewick-share ended with %d: %s" % (sheet_program.returncode,
                                                                  open(os.path.join(OUT, "share.log")).read()))
    arrived = os.path.join(WORK, "peer-save", os.path.basename(note))
    wait_until("the file on the other computer", lambda: os.path.exists(arrived)
               and open(arrived, "rb").read() == open(note, "rb").read(), 300)
    pickers = [f.name for f in atspi.frames() if f is not None and atspi.showing(f)
               and (f.name or "") == "Send 1 file"]
    if pickers:
        raise AssertionError("a hand-off for a chosen computer opened %s" % pickers)


STEPS = [first_run, receive_folder, history_search, send_back, share_link, cli_send,
         windows_in_light_and_dark, tray_send_text, quick_share_offer, send_to_android,
         share_program]


def main():
    day = Day()
    passed, failed = 0, 0
    began = time.monotonic()
    try:
        for step in STEPS:
            name = step.__name__
            try:
                step(day)
                day.alive()
                print("PASS %s" % name, flush=True)
                passed += 1
            except Exception:
                failed += 1
                print("FAIL %s" % name, flush=True)
                traceback.print_exc()
                atspi.dump(out=os.path.join(OUT, "tree-at-failure.txt"))
                print("--- accessibility tree at the failure:\n" + open(os.path.join(OUT, "tree-at-failure.txt")).read())
                break
    finally:
        day.stop()
    print("%d passed, %d failed in %.0f s" % (passed, failed, time.monotonic() - began))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
