# A person's day with Tidewick, driven through the accessibility tree only (AT-SPI), with the
# keyboard where a person types. Run by desktop_day.sh, which provides the X display, the session
# and accessibility buses, and the network namespaces; environment: TIDEWICK_APP, TIDEWICK_TOOL,
# E2E_RECEIVER, WORK, OUTPUT_DIR, PEER_NS, PEER_ADDRESS, DESK_ADDRESS.
#
# Each step is one function. A step whose control is not in this build yet raises Skip with the
# reason; any other failure ends the day (later steps build on earlier ones).
import json
import os
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402
import xshot  # noqa: E402
from atspi import find, press, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
WORK = os.environ["WORK"]
OUT = os.environ["OUTPUT_DIR"]
HOME = os.path.join(WORK, "home")
SAVE = os.path.join(HOME, "Received")
NAME = "Harbour Desk"


class Skip(Exception):
    pass


class Day:
    def __init__(self):
        self.app = None
        self.children = []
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


def next_page(welcome):
    """Continue pressed, and the next page waited for (the walk's window closes after the last)."""
    before = page_label(welcome)
    atspi.press_when_found(lambda: next(iter(atspi.find_all(welcome, "push button", "Continue")
                                             + atspi.find_all(welcome, "push button", "Start Using Tidewick")), None),
                           "Continue")
    wait_until("the page after %r" % before,
               lambda: not atspi.frame("Welcome to Tidewick") or page_label(welcome) != before, 120)


def first_run(day):
    """First start: the welcome walk asks for this computer's name and the folder to save in."""
    day.start_app()
    welcome = day.window("Welcome to Tidewick")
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
    while atspi.frame("Welcome to Tidewick"):
        next_page(welcome)
    day.window("Tidewick")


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


def x_window(title):
    """The X id of the application's top-level window of that title (xwininfo's hex form)."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and (parts[1].startswith('"%s"' % title) or parts[1].startswith('"%s \u2014 ' % title)) and '"tidewick-app"' in line:
            return parts[0]
    return None


def menu_item(day, menu, name, key):
    """A command of the main window's menu bar. The menus' titles give no working action over
    AT-SPI (Qt Quick's menu bar), so the command's Ctrl shortcut is typed in the window, which
    gets the keyboard focus first (there is no window manager to give it)."""
    main = day.window("Tidewick")
    find(main, "menu bar", menu)
    window = wait_until("the main window's X id", lambda: x_window("Tidewick"), 30)
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "app/tests/data/x_windows.py"), "control-key",
                    window, key], check=True, timeout=60)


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
    menu_item(day, "View", "Transfer History", "y")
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
        window = wait_until("the X window %r" % title, lambda: x_window(title), 30)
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
    menu_item(day, "File", "Add by IP\u2026", "k")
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
    """The browser link from File > Share via Link…: the sheet shows the address, headless
    Chromium opens it; where the sheet shows a PIN and the shared files, a file is downloaded
    with them."""
    menu_item(day, "File", "Share via Link\u2026", "l")
    main = day.window("Tidewick")
    link = find(main, None, contains="Link: http", timeout=120).name.split("Link: ", 1)[1].strip()
    day.shoot("share-link-sheet", main)
    visit_link(link, "-")
    pins = atspi.find_all(main, None, contains="PIN")
    # Below the fold where the window is short: reached as a screen reader reaches it.
    done = wait_until("the sheet's Done", lambda: next(
        iter(atspi.find_all(main, "push button", "Done", visible=False)), None), 60)
    atspi.press(done)
    wait_until("the sheet closed", lambda: not atspi.find_all(main, "heading", "Share via Link", visible=False), 60)
    if not pins:
        raise Skip("the page opens; the share sheet shows no PIN or shared files to download in this build")
    raise Skip("the sheet shows a PIN: the download with it is to be written with the fuller sheets")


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


def windows_in_light_and_dark(day):
    """Pictures of the windows for the contact sheet: the application started again in each
    appearance, its main window, History and Settings photographed in turn."""
    for scheme in ("light", "dark"):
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
        day.shoot("main-window-" + scheme, main)
        for title, key in (("Transfer History", "y"), ("Settings", "comma")):
            window = wait_until("the main window's X id", lambda: x_window("Tidewick"), 30)
            subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "app/tests/data/x_windows.py"),
                            "control-key", window, key], check=True, timeout=60)
            shown = wait_until("the window %r" % title, lambda: next(
                (f for f in atspi.frames() if f is not None and atspi.showing(f)
                 and (f.name or "").startswith(title)), None), 120)
            find(shown, "push button", None)  # its controls are laid out
            day.shoot(title.lower().replace(" ", "-") + "-" + scheme, shown)
            close_window(shown.name)


# --- steps whose controls other work adds: each skips, with the reason, while they are missing.

def tray_send_text(day):
    """A text sent from the tray popover's "Send Text…"."""
    if not any(atspi.find_all(top, None, "Send Text\u2026", visible=False) for top in atspi.frames()
               if top is not None and "Tray" in (top.name or "")):
        raise Skip("no tray popover with \"Send Text\u2026\" in this build")


def quick_share_offer(day):
    """An offer from the Python Quick Share phone, accepted."""
    raise Skip("the application does not start Quick Share receiving in this build")


def share_program(day):
    """"Send with Tidewick" from the share program."""
    import shutil
    if not shutil.which("tidewick-share") and not os.path.exists(
            os.path.join(os.path.dirname(os.environ["TIDEWICK_APP"]), "..", "share", "tidewick-share")):
        raise Skip("no share program (tidewick-share) in this build")
    raise Skip("the share program's step is not written yet")


STEPS = [first_run, receive_folder, history_search, send_back, share_link, cli_send,
         windows_in_light_and_dark, tray_send_text, quick_share_offer, share_program]


def main():
    day = Day()
    passed, failed, skipped = 0, 0, 0
    try:
        for step in STEPS:
            name = step.__name__
            try:
                step(day)
                day.alive()
                print("PASS %s" % name, flush=True)
                passed += 1
            except Skip as reason:
                print("SKIP %s: %s" % (name, reason), flush=True)
                skipped += 1
            except Exception:
                failed += 1
                print("FAIL %s" % name, flush=True)
                traceback.print_exc()
                atspi.dump(out=os.path.join(OUT, "tree-at-failure.txt"))
                print("--- accessibility tree at the failure:\n" + open(os.path.join(OUT, "tree-at-failure.txt")).read())
                break
    finally:
        day.stop()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
