# Every window and panel of the running application from the keyboard alone, as a screen reader
# sees it: each is opened, walked with Tab until the focus comes round again (every interactive
# control reached, named, and shown focused in its accessible state), and closed with Escape or
# Ctrl+W where it should close. In every window and sheet it opens, the rules of tree_rules.py
# hold (every drawn text in the tree, every window, dialog, list and tab row named, a control
# drawn disabled disabled in the tree, every menu item named and pressable, every open menu in
# the tree in the order it is drawn), every control with an action does what its click does when
# the action is pressed (something opens, changes or is handed to the desktop's opener, which
# opens web pages and has nothing for files), every Tab stop draws a visible focus (the
# picture of its box with the focus differs from the one without), and F10 opens the menu bar's
# first menu. The tray popover and its menus are walked as windows are (Down in a menu), and the
# board with the cards of real transfers. Keys are typed with xdotool into the window that has
# the focus.
# Run by app/tests/keyboard_xvfb.sh, which provides the X display, the session and accessibility
# buses and a network namespace; environment: TIDEWICK_APP, E2E_RECEIVER (the receiving engine of
# the transfer cards), WORK, OUTPUT_DIR.
import fnmatch
import json
import os
import shutil
import signal
import subprocess
import time
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402
import quick_share_phone  # noqa: E402
import tray  # noqa: E402
import tree_rules  # noqa: E402
import xshot  # noqa: E402
from atspi import find, press, pyatspi, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
WORK = os.environ["WORK"]
OUT = os.environ["OUTPUT_DIR"]
HOME = os.path.join(WORK, "home")
TRUSTED = os.path.join(HOME, ".local/share/Tidewick/trusted-devices.json")
# Trusted before the first start: one device trusted by its PIN (Remove), one paired (Unpair).
SEEDED = [{"fingerprint": "a1" * 32, "alias": "Old Laptop", "verification": "pin", "autoAccept": True},
          {"fingerprint": "b2" * 32, "alias": "Studio Desk", "verification": "tidewickPair",
           "autoAccept": True}]

# What a person operates: each must be reachable with Tab and carry a name.
INTERACTIVE = {"push button", "check box", "combo box", "page tab", "link", "radio button",
               "toggle button", "spin button", "slider", "text"}
# Tab must never land where a screen reader hears nothing useful.
CONTAINERS = {"frame", "filler", "panel", "window", "unknown", "invalid", "redundant object"}
# What a person clicks: pressed through the tree, each must do what its click does.
PRESSED = {"push button", "toggle button", "link", "check box"}
# Presses the walk leaves to the steps that make them and check what follows, each with why its
# effect cannot be taken back by the walk: it answers or ends what the step goes on with.
PRESSED_BY_STEPS = {
    "Accept": "answers the request or offer the step goes on with",
    "Decline": "refuses the only waiting request, which the step declines with Ctrl+D",
    "Continue": "turns the walk-through's page, which its step walks one by one",
    "Start Using Tidewick": "ends the walk-through, which its step ends",
    "Back": "turns the walk-through's page back",
    "Skip": "ends the walk-through, which its step ends",
    "Cancel": "closes the sheet or alert the step walks, or cancels the transfer it watches",
    "Done": "closes the finished card the step closes with Escape",
    "Close": "closes the sheet or panel the step closes with its own key",
    "OK": "closes the alert the step closes with Escape, Return and Ctrl+W",
    "Keep Open": "answers the question the step answers",
    "Stop and Close": "stops the transfer the step watches",
    "Send": "sends to a device, which cannot be taken back",
    "Add": "adds a device, which the step then finds on the board",
    "Remove": "removes a trusted device once confirmed (the step answers its alert)",
    "Remove from List": "takes a transfer's card off the board, which the steps count",
    "Clear Finished": "takes the finished transfers' cards off the board, which the steps count",
    "Retry Failed": "sends the failed files again, which cannot be taken back",
    "Unpair": "unpairs a device once confirmed (the step answers its alert)",
    "Clear History": "clears the history once confirmed (the step answers its alert)",
    "Install\u2026": "links the command-line tool into /usr/local/bin of the machine the walk runs on",
    "Uninstall": "takes the command-line tool's link away",
    "Quit": "ends the application",
    "Quit Tidewick": "ends the application",
}
# Where the desktop's opener writes what the application handed it (see Session).
OPENED = os.path.join(WORK, "opened.txt")


def key(*names):
    """Types keys (xdotool's names, "ctrl+w" for a chord) into the window with the focus."""
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(names), check=True, timeout=60)


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def has(node, state):
    found = states(node)
    return found is not None and found.contains(state)


def settled_picture(box, tries=8):
    """The box's picture once two grabs a moment apart agree (a ring still being drawn, or a
    scroll still moving, has settled), or the last grab."""
    picture = xshot.grab(box)
    for _ in range(tries):
        tree_rules.settle()
        again = xshot.grab(box)
        if not tree_rules.pictures_differ(picture, again):
            return again
        picture = again
    return picture


def focus_picture(node):
    """The box around a focused control (with room for a ring drawn outside it) and its picture."""
    try:
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if extents.width <= 0 or extents.height <= 0:
            return None
        box = (extents.x - 6, extents.y - 6, extents.width + 12, extents.height + 12)
        return box, settled_picture(box)
    except Exception:
        return None


def identity(node):
    """A node as a walk tells it from others: its role, name and place (to a few points, as a
    pressed or hovered control may scale a little)."""
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        where = ((box.x + box.width // 2) // 16, (box.y + box.height // 2) // 16)
    except Exception:
        where = None
    return atspi.role_name(node), node.name or "", where


def focused(top):
    """The deepest showing node under `top` that says it has the focus (focus scopes around it
    say so too)."""
    found = None
    for node in atspi.walk(top):
        if has(node, pyatspi.STATE_FOCUSED) and has(node, pyatspi.STATE_SHOWING):
            found = node
    return found


def activate(title):
    """Gives the window of that title the X input focus, as a click on it would."""
    window = wait_until("the X window %r" % title, lambda: atspi.x_window(title), 60)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=60)
    top = wait_until("the window %r" % title, lambda: atspi.frame(title), 60)
    wait_until("%r active" % title, lambda: has(top, pyatspi.STATE_ACTIVE), 60)
    return top


def controls(node, reached=()):
    """The showing interactive nodes under `node`. A list's rows are its own (the arrows move
    between them once Tab has reached the list), and so are a closed menu's items and the
    segments of a picker that Tab reaches as one stop."""
    found = []
    role = atspi.role_name(node)
    if role in INTERACTIVE and has(node, pyatspi.STATE_SHOWING):
        found.append(node)
    if role in ("list", "list box", "table", "tree table", "tree", "menu", "menu bar") or \
            (role == "page tab list" and (role, node.name or "") in reached):
        return found
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            found += controls(child, reached)
    return found


class Walk:
    """One window's Tab walk: what was reached, and what was wrong."""

    def __init__(self, top, label, root=None, behind=(), forward="Tab"):
        self.top = top
        # The key that moves the focus on: Tab, or Down in a menu.
        self.forward = forward
        self.root = root if root is not None else top
        self.label = label
        # What a sheet covers: the window's own controls, which Tab must not reach under it.
        self.behind = set(behind)
        self.reached = []
        self.faults = []
        self.notes = []

    def run(self, limit=120):
        seen = set()
        previous = None
        # The last stop's box and its picture while it had the focus: once the focus has moved on,
        # the same box must look different (every stop draws a visible focus indicator).
        shown = None
        # A menu that opens with its first item focused has it for its first stop (one opened
        # from the keyboard may hold the focus itself until the first Down).
        first = focused(self.top) if self.forward != "Tab" else None
        if first is not None and "menu item" not in atspi.role_name(first):
            first = None
        for _ in range(limit):
            if first is not None:
                node, first = first, None
            else:
                key(self.forward)
                node = self.wait_for_next_focus(previous)
                if node is None:
                    break  # one stop only: Tab keeps it where it is
            ident = identity(node)
            tree_rules.settle()
            self.compare_focus(shown)
            shown = None
            # Tab's order is fixed: a control reached again means the round is complete.
            if ident in seen:
                break
            seen.add(ident)
            previous = ident
            self.reached.append(ident)
            shown = (ident, focus_picture(node))
            role, name, _ = ident
            if not name.strip():
                self.faults.append("Tab reached a %s with no name" % role)
            if role in CONTAINERS:
                self.faults.append("Tab reached %s %r, which a screen reader cannot tell as a control"
                                   % (role, name))
            if role in ("label", "static"):
                self.faults.append("Tab stops on the static text %r" % name)
        else:
            self.faults.append("the focus did not come round after %d presses of %s" % (limit, self.forward))
        self.check_every_control_reached()
        return self

    def wait_for_next_focus(self, previous):
        """The control Tab moved the focus to, or None when it stays. A focus that has not moved
        within a few seconds has stayed for good if the tree holds nothing more for Tab to reach
        (a window of one stop); otherwise the application may only be slow on a busy machine, and
        it is given much longer before the walk ends its round."""
        moved = lambda: self.next_focus(previous)  # noqa: E731
        try:
            return wait_until("the focus to move", moved, 4)
        except atspi.NotFound:
            if not self.unreached():
                return None
        try:
            return wait_until("the focus to move", moved, 40)
        except atspi.NotFound:
            return None

    def unreached(self):
        """The enabled controls Tab should reach and has not reached yet."""
        reached = {(role, name) for role, name, _ in self.reached}
        return [node for node in controls(self.root, reached) if self.counts(node)
                and (atspi.role_name(node), node.name or "") not in reached]

    def counts(self, node):
        """Whether Tab's round must include the control: enabled, not under the sheet, and no
        read-only text."""
        role = atspi.role_name(node)
        if not atspi.enabled(node) or (role, node.name or "") in self.behind:
            return False
        return role != "text" or has(node, pyatspi.STATE_EDITABLE)

    def compare_focus(self, shown):
        if shown is None or shown[1] is None:
            return
        (role, name, _), (box, focused_picture) = shown
        try:
            unfocused = settled_picture(box)
        except Exception:
            return
        if not tree_rules.pictures_differ(focused_picture, unfocused):
            self.faults.append("%s %r draws no visible focus (the same picture with the focus and without)"
                               % (role, name))
            xshot.save(os.path.join(OUT, "no-focus-%s-%s.png" % (self.label.replace(" ", "-"), len(self.faults))),
                       focused_picture)

    def next_focus(self, previous):
        node = focused(self.top)
        if node is None or identity(node) == previous:
            return None
        # Past its last item a menu may hold the focus itself: no stop, the round is over.
        if self.forward != "Tab" and "menu item" not in atspi.role_name(node):
            return None
        return node

    def check_every_control_reached(self):
        reached = {(role, name) for role, name, _ in self.reached}
        for node in controls(self.root, reached):
            if not self.counts(node):
                continue
            role = atspi.role_name(node)
            name = node.name or ""
            if not name.strip():
                self.faults.append("a %s has no name" % role)
            if (role, name) in reached:
                continue
            # A disabled control is left out of Tab's round, and the accessibility tree does not
            # tell a disabled control from an enabled one: one that says it can take the focus
            # is noted; one that cannot is a control the keyboard never reaches.
            if has(node, pyatspi.STATE_FOCUSABLE):
                self.faults.append("Tab skips %s %r, which the tree announces as enabled" % (role, name))
            else:
                self.faults.append("Tab never reaches %s %r, which cannot take the focus" % (role, name))

    def report(self):
        lines = ["%s: %d stops" % (self.label, len(self.reached))]
        lines += ["  %s %r" % (role, name) for role, name, _ in self.reached]
        lines += ["  " + note for note in self.notes]
        return "\n".join(lines)


def flags(node):
    """A node's states but those that follow the focus and the pointer."""
    found = states(node)
    if found is None:
        return ()
    return tuple(sorted(int(state) for state in found.getStates()
                        if state not in (pyatspi.STATE_FOCUSED, pyatspi.STATE_ACTIVE, pyatspi.STATE_SELECTED)))


def opened():
    return open(OPENED).read().splitlines() if os.path.exists(OPENED) else []


def shown_frames():
    return sorted((f.name or "") for f in atspi.frames(everyone=True) if f is not None and atspi.showing(f))


class Presses:
    """Every control of a window that has an action, pressed through the tree as a screen reader
    presses it: something must follow that a person notices (a window, menu, sheet or popover
    opens, what the window draws changes, the control's own state changes, or the desktop is
    handed a page or a file), as a click does. What it did is taken back (what opened closed, a
    switch flipped back, a picker's segment chosen again, a window it closed opened again with
    `reopen`), so that the step goes on with the window as it was. What is not pressed is named
    with its reason in the walk's report; `skip` maps names (fnmatch patterns) to reasons."""

    def __init__(self, session, top, title, label, folder, skip, reopen=None, focus=None):
        self.s, self.top, self.title, self.label, self.folder = session, top, title, label, folder
        self.skip = dict(PRESSED_BY_STEPS, **skip)
        self.reopen = reopen
        # Gives the window the input focus again (another program's window is not found by the
        # application's title).
        self.focus = focus or (lambda: activate(title))
        self.notes = []

    def looks(self, node):
        try:
            drawn = json.dumps(tree_rules.scenes(self.folder), sort_keys=True)
        except atspi.NotFound:
            drawn = None
        return shown_frames(), drawn, len(opened()), flags(node), node.name or ""

    def reason(self, name):
        return next((why for pattern, why in self.skip.items() if fnmatch.fnmatchcase(name, pattern)), None)

    def run(self):
        tried = set()
        for _ in range(80):
            candidates = []
            for n in atspi.find_all(self.top):
                if atspi.role_name(n) not in PRESSED or not atspi.enabled(n) or not tree_rules.actions(n):
                    continue
                # The chosen segment of a picker: its click does nothing either.
                if atspi.role_name(n) == "push button" and (has(n, pyatspi.STATE_CHECKED)
                                                            or has(n, pyatspi.STATE_SELECTED)):
                    continue
                if (self.title,) + identity(n)[:2] in self.s.pressed or identity(n) in tried:
                    continue
                why = self.reason(n.name or "")
                if why is not None:
                    tried.add(identity(n))
                    self.notes.append("not pressed: %s %r (%s)" % (atspi.role_name(n), n.name, why))
                    continue
                candidates.append(n)
            if not candidates:
                break
            node = candidates[0]
            tried.add(identity(node))
            self.s.pressed.add((self.title,) + identity(node)[:2])
            if not self.press(node):
                break
        return self

    def press(self, node):
        """Presses one control and takes it back; False when the window is gone for good."""
        role, name, _ = identity(node)
        before = self.looks(node)
        menus_before = len(tree_rules.open_menus(self.top))
        chosen = [(n, atspi.role_name(n), n.name or "") for n in chosen_segments(node)]
        try:
            atspi.press(node)
        except Exception as error:
            # Delivered and answered only after the bus gave up waiting (a busy machine, whose
            # accessibility bus is still carrying what the press changed): what follows is seen
            # and taken back as after any press. Any other error is a press the tree refused.
            if "Did not receive a reply" in str(error):
                self.notes.append("answered late: %s %r" % (role, name))
            else:
                self.s.faults.append("%s: %s %r cannot be pressed through the tree (%s)"
                                     % (self.label, role, name, str(error).split(".")[0]))
        try:
            after = wait_until("the press of %r to show" % name,
                               lambda: (lambda now: now if now != before else None)(self.looks(node)), 3, 0.1)
        except atspi.NotFound:
            self.s.faults.append("%s: pressing %s %r through the tree does nothing (a click on it does something)"
                                 % (self.label, role, name))
            return True
        # What follows the press may take a moment more (a sheet drawn after the button's state).
        for _ in range(10):
            tree_rules.settle()
            again = self.looks(node)
            if again == after:
                break
            after = again
        # A menu it opened is held to the menus' rules before it closes again.
        if len(tree_rules.open_menus(self.top)) > menus_before:
            self.notes.append("pressed: %s %r opens a menu" % (role, name))
            for fault in tree_rules.check_menu_items(self.top) + tree_rules.check_menu_order(self.top):
                self.s.faults.append("%s: the menu %r opens: %s" % (self.label, name, fault))
        else:
            self.notes.append("pressed: %s %r %s" % (role, name, effect(before, after)))
        self.undo((node, role, name), before, after, chosen)
        return self.back(before)

    def undo(self, pressed, before, after, chosen):
        node = pressed[0]
        # A window it opened is closed again; the main window, which a press may bring
        # forward, stays.
        for title in set(after[0]) - set(before[0]) - {"Tidewick"}:
            self.s.close_window(title)
        if self.title not in shown_frames():
            return
        if after[0] != before[0]:
            self.focus()
        toggled = set(before[3]) ^ set(after[3])
        if tree_rules.open_menus(self.top):
            key("Escape")
            try:
                wait_until("Escape to close the menu", lambda: not tree_rules.open_menus(self.top), 10)
            except atspi.NotFound:
                self.s.faults.append("%s: Escape does not close the menu %r opens" % (self.label, pressed[2]))
        elif chosen and not any(has(n, pyatspi.STATE_CHECKED) for n, _, _ in chosen):
            # Another segment of a picker chosen: the one chosen before is chosen again.
            self.press_again(chosen[0])
        elif role_checks(node) and toggled or toggled & {int(pyatspi.STATE_EXPANDED), int(pyatspi.STATE_CHECKED)}:
            # A switch, or a button that shows more (Advanced): pressed again.
            self.press_again(pressed)
        elif before[1] is not None and after[1] is not None and \
                drawn_count(after[1], self.title) > drawn_count(before[1], self.title):
            # A sheet or a panel over the window's own: Escape closes it.
            self.focus()
            key("Escape")

    def press_again(self, pressed):
        """Presses the control again, found anew where its list was made again (a switch in a
        list of devices)."""
        node, role, name = pressed
        try:
            atspi.press(node)
        except Exception as error:
            if "Did not receive a reply" not in str(error):
                atspi.press_when_found(lambda: next(iter(atspi.find_all(self.top, role, name)), None), name, 20)

    def back(self, before):
        """Whether the window is there again as it was (a window the press or its undoing closed
        opened again where the step says how); a window left open is a fault."""
        if self.title not in shown_frames() and self.reopen is not None:
            self.reopen()
            self.top = self.focus()
        try:
            wait_until("the windows as they were", lambda: shown_frames() == before[0], 10, 0.1)
        except atspi.NotFound:
            self.s.faults.append("%s: after a press and its undoing the windows are %s, not %s"
                                 % (self.label, shown_frames(), before[0]))
        if self.title not in shown_frames():
            return False
        try:
            wait_until("the window as it was", lambda: self.looks(self.top)[1] == before[1], 5, 0.1)
        except atspi.NotFound:
            pass
        return True


def effect(before, after):
    if set(after[0]) - set(before[0]):
        return "opens %s" % ", ".join(sorted(set(after[0]) - set(before[0])))
    if set(before[0]) - set(after[0]):
        return "closes %s" % ", ".join(sorted(set(before[0]) - set(after[0])))
    if after[2] != before[2]:
        return "hands the desktop %s" % opened()[-1]
    if after[3] != before[3] or after[4] != before[4]:
        return "changes its state"
    return "changes what the window draws"


def chosen_segments(node):
    """The segments chosen beside `node` in its picker, if it is one (its checked siblings)."""
    if atspi.role_name(node) != "push button":
        return []
    try:
        parent = node.parent
        siblings = [parent.getChildAtIndex(i) for i in range(parent.childCount)]
    except Exception:
        return []
    return [n for n in siblings if n is not None and atspi.role_name(n) == "push button"
            and has(n, pyatspi.STATE_CHECKED)]


def role_checks(node):
    return atspi.role_name(node) in ("check box", "toggle button")


def drawn_count(drawn, title):
    return sum(len(w["texts"]) for w in json.loads(drawn) if w["title"] == title)


class Session:
    def __init__(self):
        self.faults = []
        self.children = []
        self.app = None
        self.program = os.path.abspath(os.environ["TIDEWICK_APP"])
        os.makedirs(HOME, exist_ok=True)
        os.makedirs(os.path.dirname(TRUSTED), exist_ok=True)
        with open(TRUSTED, "w") as f:
            json.dump({"devices": SEEDED, "unpaired": []}, f)
        os.makedirs(os.path.join(WORK, "runtime"), mode=0o700, exist_ok=True)
        self.env = dict(os.environ, HOME=HOME, XDG_CONFIG_HOME=os.path.join(HOME, ".config"),
                        XDG_DATA_HOME=os.path.join(HOME, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(HOME, ".cache"),
                        XDG_RUNTIME_DIR=os.path.join(WORK, "runtime"), ASAN_OPTIONS="detect_leaks=0",
                        TIDEWICK_SCENE_REPORT=tree_rules.SCENE,
                        TIDEWICK_APPEARANCE=os.environ.get("TIDEWICK_APPEARANCE", "light"))
        # A panel's tray, there before the application so that its item registers at once.
        self.tray = tray.TrayHost(WORK)
        self.children.append(self.tray.process)
        # The desktop's opener: it notes what it is handed and opens web pages, as a browser
        # would; it has nothing that opens a file or a folder, as a desktop with no handler.
        folder = os.path.join(WORK, "bin")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\necho "$1" >> %s\ncase "$1" in http://*|https://*) exit 0;; esac\n'
                    'echo "xdg-open: no method available for opening \'$1\'" >&2\nexit 3\n' % OPENED)
        os.chmod(os.path.join(folder, "xdg-open"), 0o755)
        self.env["PATH"] = folder + os.pathsep + self.env.get("PATH", "")
        # Each window's presses, once for the whole walk (a window walked again keeps them).
        self.pressed = set()
        self.log = open(os.path.join(OUT, "app.log"), "a")
        self.walks = open(os.path.join(OUT, "walks.txt"), "w")

    def start(self, *arguments):
        return subprocess.Popen([self.program] + list(arguments), env=self.env, cwd=HOME,
                                stdout=self.log, stderr=subprocess.STDOUT)

    def walk(self, top, label, root=None, behind=(), forward="Tab", menus=True, presses=True, skip=(),
             folder=tree_rules.SCENE, reopen=None, focus=None, pressed=None):
        # What the window shows before Tab moves anything: the tree's rules, then the walk.
        # A window just shown may be read before its title reaches the tree.
        try:
            title = wait_until("the window's name", lambda: top.name, 10)
        except atspi.NotFound:
            self.faults.append("%s: the window has no name" % label)
            title = ""
        for fault in tree_rules.check_window(top, title, folder) if title else []:
            self.faults.append("%s: %s" % (label, fault))
        # Each control's press, before Tab (a sheet's controls only, not those it covers), each
        # taken back so that the step goes on with the window as it was; `pressed` waits for what
        # a press set going (a scan) to end.
        if presses and title and forward == "Tab":
            under = {name: "under the sheet" for _, name in behind}
            done = Presses(self, top, title, label, folder, dict(under, **dict(skip)), reopen,
                          focus).run()
            top = done.top
            notes = done.notes
            if pressed is not None:
                pressed()
        else:
            notes = []
        # The menu bar answers F10 (not under a sheet, which holds the keyboard, nor in an open
        # menu).
        if menus and not behind and forward == "Tab" and atspi.find_all(top, "menu bar", visible=False):
            self.f10_opens_a_menu(top, label)
        walk = Walk(top, label, root if root is not None else top, behind, forward)
        walk.notes += notes
        walk.run()
        self.walks.write(walk.report() + "\n")
        self.walks.flush()
        for fault in walk.faults:
            self.faults.append("%s: %s" % (label, fault))
        return walk

    def f10_opens_a_menu(self, top, label):
        """F10 opens the window's first menu, whose items can be pressed; Escape closes it."""
        key("F10")
        try:
            wait_until("F10 to open a menu", lambda: tree_rules.open_menus(top), 10)
        except atspi.NotFound:
            self.faults.append("%s: F10 opens no menu" % label)
            return
        for fault in tree_rules.check_menu_items(top) + tree_rules.check_menu_order(top):
            self.faults.append("%s: %s" % (label, fault))
        key("Escape")
        wait_until("Escape to close the menu", lambda: not tree_rules.open_menus(top), 10)
        # Alt and each title's underlined letter open that title's menu.
        for letter, item in (("f", "Settings\u2026"), ("v", "Transfer History"), ("h", "About Tidewick")):
            key("alt+" + letter)
            try:
                wait_until("Alt+%s to open its menu" % letter.upper(),
                           lambda: item in [n.name for n in tree_rules.open_menus(top)], 10)
            except atspi.NotFound:
                self.faults.append("%s: Alt+%s opens no menu with %r" % (label, letter.upper(), item))
            for fault in tree_rules.check_menu_order(top):
                self.faults.append("%s: Alt+%s: %s" % (label, letter.upper(), fault))
            key("Escape")
            wait_until("Escape to close the menu", lambda: not tree_rules.open_menus(top), 10)

    def close_window(self, title):
        """Closes a window a press opened, as a person does: Escape, else Ctrl+W."""
        for closer in ("Escape", "ctrl+w"):
            try:
                activate(title)
            except atspi.NotFound:
                return
            key(closer)
            try:
                wait_until("%s to close %r" % (closer, title), gone(title), 10)
                return
            except atspi.NotFound:
                continue
        self.faults.append("%r, opened by a press, does not close with Escape or Ctrl+W" % title)

    def expect(self, condition, fault):
        if not condition:
            self.faults.append(fault)

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(30)
                except subprocess.TimeoutExpired:
                    child.kill()


def shoot(name, node):
    """A picture of the window, for a person to see the focus ring."""
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xshot.screenshot(os.path.join(OUT, name + ".png"), (box.x, box.y, box.width, box.height))
    except Exception as error:
        print("no picture of %s: %s" % (name, error), flush=True)


def gone(title):
    return lambda: not atspi.frame(title)


def shown_menu_command(main, menu, name):
    press(atspi.menu_title(main, menu))
    atspi.press_when_found(lambda: next(iter(atspi.find_all(main, "menu item", name)), None), name)


# --- windows -----------------------------------------------------------------------------------

def in_walk_through(top):
    """Whether the main window shows the walk-through in place of its board."""
    return bool(atspi.find_all(top, "panel", "Welcome to Tidewick"))


def walk_through(s):
    """The first start's walk-through, in the main window: each page walked, then Continue to
    the next one, until the board takes its place."""
    s.app = s.start()
    s.children.append(s.app)
    top = activate("Tidewick")
    wait_until("the walk-through in the main window", lambda: in_walk_through(top), 60)
    # The menus' commands wait until the walk-through is over.
    press(atspi.menu_title(top, "File"))
    command = find(top, "menu item", "Send or Receive\u2026", timeout=30)
    s.expect(not atspi.enabled(command), "walk-through: File > Send or Receive\u2026 is enabled during it")
    key("Escape")
    wait_until("Escape to close the menu", lambda: not tree_rules.open_menus(top), 10)
    for page in range(1, 20):
        s.walk(top, "walk-through page %d" % page, menus=False)
        before = [n.name for n in atspi.find_all(top, "label", contains="Page ")]
        atspi.press_when_found(lambda: next(iter(atspi.find_all(top, "push button", "Continue")
                                                 + atspi.find_all(top, "push button", "Start Using Tidewick")), None),
                               "Continue")
        wait_until("the page after %r" % before, lambda: not in_walk_through(top) or
                   [n.name for n in atspi.find_all(top, "label", contains="Page ")] != before, 60)
        if not in_walk_through(top):
            break


def main_window(s):
    top = s.main = activate("Tidewick")

    # The board's scans disable Search Again while they run (the first, and the one its press
    # starts): walk once they are over, so that what Tab reaches and what the tree says are read
    # of one state.
    def scanned():
        deadline = time.time() + 30
        while time.time() < deadline and not all(
                atspi.enabled(n) for n in atspi.find_all(top, "link", "Search Again")):
            time.sleep(0.2)
    scanned()
    s.walk(top, "main window", pressed=scanned)


SETTINGS_TABS = ["General", "Receiving", "Devices", "Network", "Automation", "Nearby"]


def chosen_settings_tab(top):
    tabs = [t for t in atspi.find_all(top, "page tab") if has(t, pyatspi.STATE_SELECTED)
            and t.name in SETTINGS_TABS]
    return tabs[0].name if tabs else None


def settings(s):
    """Settings from Ctrl+comma: every tab walked (Ctrl+PageDown from one to the next, Ctrl+Tab
    and Ctrl+PageUp too), Space toggles a switch, Escape closes the window."""
    activate("Tidewick")
    key("ctrl+comma")
    top = activate("Settings")

    def chosen_tab():
        return chosen_settings_tab(top)

    titles = SETTINGS_TABS
    wait_until("the General tab", lambda: chosen_tab() == "General", 30)
    for index, title in enumerate(titles):
        s.walk(top, "Settings " + title)
        if index + 1 < len(titles):
            key("ctrl+Next")
            wait_until("the %s tab" % titles[index + 1], lambda: chosen_tab() == titles[index + 1], 30)
    key("ctrl+Tab")
    wait_until("Ctrl+Tab round to General", lambda: chosen_tab() == "General", 30)
    key("ctrl+Prior")
    wait_until("Ctrl+PageUp back to Nearby", lambda: chosen_tab() == "Nearby", 30)
    key("ctrl+Tab")
    wait_until("General again", lambda: chosen_tab() == "General", 30)

    # Space on a switch reached with Tab flips it (and the store keeps it).
    switch = None
    for _ in range(40):
        key("Tab")
        node = wait_until("a focus", lambda: focused(top), 20)
        if atspi.role_name(node) == "check box":
            switch = node
            break
    s.expect(switch is not None, "Settings: no switch on the General tab takes the focus")
    if switch is not None:
        before = has(switch, pyatspi.STATE_CHECKED)
        key("space")
        wait_until("Space to flip %r" % switch.name, lambda: has(switch, pyatspi.STATE_CHECKED) != before, 30)
        key("space")
        wait_until("Space to flip %r back" % switch.name, lambda: has(switch, pyatspi.STATE_CHECKED) == before, 30)
        shoot("settings-focused-switch", top)

    # The pairing sheet over the Devices tab: walked; Escape closes the sheet, not the window.
    key("ctrl+Next", "ctrl+Next")
    wait_until("the Devices tab", lambda: chosen_tab() == "Devices", 30)
    pair = find(top, "push button", "Pair\u2026", timeout=30)
    if atspi.enabled(pair):
        behind = {(atspi.role_name(n), n.name or "") for n in controls(top)}
        press(pair)
        find(top, "push button", "Cancel", timeout=30)
        s.walk(top, "pairing sheet", behind=behind)
        key("Escape")
        wait_until("the pairing sheet closed", lambda: not atspi.find_all(top, "push button", "Cancel"), 30)
        s.expect(atspi.frame("Settings") is not None, "Escape on the pairing sheet closed Settings too")
    else:
        s.faults.append("Settings: Pair\u2026 is disabled, the pairing sheet was not walked")

    key("Escape")
    wait_until("Escape to close Settings", gone("Settings"), 30)


def trusted_aliases():
    with open(TRUSTED) as f:
        return sorted(device["alias"] for device in json.load(f)["devices"])


def trusted_devices(s):
    """Settings > Devices: a trusted device's Remove (and a paired one's Unpair) reached with Tab
    and pressed with Space asks in an alert whose first button is focused; Escape there, or Tab
    to Cancel and Space, keeps the device; Return removes it from the list and the store."""
    activate("Tidewick")
    key("ctrl+comma")
    top = activate("Settings")
    tab = wait_until("a chosen tab", lambda: chosen_settings_tab(top), 30)
    while tab != "Devices":
        following = SETTINGS_TABS[(SETTINGS_TABS.index(tab) + 1) % len(SETTINGS_TABS)]
        key("ctrl+Next")
        tab = wait_until("the %s tab" % following, lambda: chosen_settings_tab(top) == following and following, 30)
    find(top, "push button", "Pair\u2026", timeout=30)
    cases = [("Remove", "Old Laptop", "Tidewick will ask before accepting files from this device again."),
             ("Unpair", "Studio Desk", "Both computers will ask before accepting files from each other again.")]
    for word, alias, informative in cases:
        button = "%s %s" % (word, alias)
        title = "%s \u201c%s\u201d?" % (word, alias)
        for answer in ("Escape", "Cancel", "Return"):
            top = activate("Settings")
            reached = None
            for _ in range(60):
                key("Tab")
                node = wait_until("a focus", lambda: focused(top), 20)
                if atspi.role_name(node) == "push button" and node.name == button:
                    reached = node
                    break
            if reached is None:
                s.faults.append("trusted devices: Tab does not reach %r" % button)
                return
            key("space")
            try:
                alert = activate(title)
            except atspi.NotFound:
                s.faults.append("trusted devices: %r asks nothing (no alert %r)" % (button, title))
                key("Escape")
                return
            node = wait_until("the alert's focus", lambda: focused(alert), 20)
            s.expect(atspi.role_name(node) == "push button" and node.name == word,
                     "%s alert: opens with %s %r focused, not %r" % (word, atspi.role_name(node), node.name, word))
            s.expect(any(informative in text for text in tree_rules.tree_strings(alert)),
                     "%s alert: its informative text is not in the tree" % word)
            if answer == "Escape":
                s.walk(alert, "%s alert" % word)
                shoot("%s-alert" % word.lower(), alert)
                key("Escape")
            elif answer == "Cancel":
                key("Tab")
                try:
                    wait_until("Tab to Cancel", lambda: getattr(focused(alert), "name", None) == "Cancel", 20)
                except atspi.NotFound:
                    s.faults.append("%s alert: Tab does not reach Cancel" % word)
                key("space")
            else:
                key("Return")
            wait_until("%s to answer the alert" % answer, gone(title), 20)
            top = activate("Settings")
            if answer == "Return":
                wait_until("%s gone from the list" % alias, lambda: not atspi.find_all(top, "push button", button), 30)
                wait_until("%s gone from the store" % alias, lambda: alias not in trusted_aliases(), 30)
            else:
                time.sleep(1)
                s.expect(atspi.find_all(top, "push button", button) and alias in trusted_aliases(),
                         "trusted devices: %s in the alert did not keep %r" % (answer, alias))
    s.expect(trusted_aliases() == [], "trusted devices: the store still holds %s" % trusted_aliases())
    key("Escape")
    wait_until("Escape to close Settings", gone("Settings"), 30)


def from_main_window(s, shortcut, title, label, closer):
    """A window the main window opens with `shortcut`: walked, then closed with `closer`."""
    activate("Tidewick")
    key(shortcut)
    top = activate(title)
    s.walk(top, label)
    key(closer)
    wait_until("%s to close %s" % (closer, label), gone(title), 30)


def alert_of(prefix):
    """The shown alert window whose title starts with `prefix`, or None."""
    return next((f for f in atspi.frames() if f is not None and atspi.showing(f)
                 and (f.name or "").startswith(prefix)), None)


def history(s):
    """History with the board's transfers in it: walked (its toolbar's presses with it). A row
    opened with Return and shown with Ctrl+R: this desktop has nothing that opens a file or a
    folder, and an alert says so. "Clear History…" from History Options asks in the alert window
    with Clear History focused: walked; Escape keeps the history, Return clears it."""
    activate("Tidewick")
    key("ctrl+y")
    top = activate("Transfer History")
    rows = find(top, "list", "Transfers", timeout=60)
    s.walk(top, "History")
    for keys, prefix in (("Return", "Couldn\u2019t Open"), ("ctrl+r", "Couldn\u2019t Show")):
        top = activate("Transfer History")
        atspi.focus(rows)
        wait_until("the list focused", lambda: has(rows, pyatspi.STATE_FOCUSED), 20)
        # The oldest row: the file that was sent, there to open.
        key("Down", "Down", "Down")
        key(keys)
        try:
            alert = wait_until("an alert that %s finds nothing to open with" % keys, lambda: alert_of(prefix), 20)
        except atspi.NotFound:
            s.faults.append("History: %s on a row with no handler on the desktop shows no alert %r (the desktop "
                            "was handed %s)" % (keys, prefix, opened()[-1:]))
            continue
        activate(alert.name)
        key("Return")
        wait_until("Return to close the alert", gone(alert.name), 20)
    title = "Clear all transfer history?"
    for closer in ("Escape", "Return"):
        top = activate("Transfer History")
        press(find(top, "push button", "History Options", timeout=20))
        atspi.press_when_found(lambda: next(iter(atspi.find_all(top, "menu item", "Clear History\u2026")), None),
                               "Clear History\u2026", 20)
        try:
            alert = wait_until("the alert window %r" % title, lambda: atspi.frame(title), 20)
        except atspi.NotFound:
            s.faults.append("History: Clear History\u2026 asks in no alert window %r" % title)
            break
        alert = activate(title)
        node = wait_until("the alert's focus", lambda: focused(alert), 20)
        s.expect((atspi.role_name(node), node.name) == ("push button", "Clear History"),
                 "History: the alert %r opens with %s %r focused, not Clear History"
                 % (title, atspi.role_name(node), node.name))
        if closer == "Escape":
            s.walk(alert, "clear-history alert")
        key(closer)
        wait_until("%s to close the alert" % closer, gone(title), 20)
        top = activate("Transfer History")
        cleared = lambda: not atspi.find_all(top, "list", "Transfers")  # noqa: E731
        if closer == "Escape":
            s.expect(not cleared(), "History: Escape on %r cleared the history" % title)
        else:
            try:
                wait_until("Return to clear the history", cleared, 20)
            except atspi.NotFound:
                s.faults.append("History: Return on %r leaves the history as it was" % title)
    activate("Transfer History")
    key("ctrl+w")
    wait_until("Ctrl+W to close History", gone("Transfer History"), 30)


def about(s):
    main = activate("Tidewick")
    shown_menu_command(main, "Help", "About Tidewick")
    top = activate("About Tidewick")
    s.walk(top, "About")
    s.expect(len([link for link in opened() if link.startswith("https://")]) >= 5,
             "About: its links' presses handed the desktop %s" % opened())
    key("Escape")
    wait_until("Escape to close About", gone("About Tidewick"), 30)


def tray_popover(s):
    """The tray's popover, opened by a click on the tray icon as a panel gives it: walked (its
    menus, its devices and its footer); its "More" menu opened from the keyboard, held to the same
    rules and walked with Down; Escape closes the menu and then the popover."""
    top = s.tray.open_popover(s.app)
    title = top.name
    top = activate(title)
    # A choice in the popover closes it: the press's effect is seen, and the popover opened again.
    walk = s.walk(top, "tray popover", reopen=lambda: s.tray.open_popover(s.app))
    top = walk.top
    # Its Send menu, opened as a screen reader presses it: the menus' rules there.
    press(find(top, None, "Send", timeout=20))
    try:
        wait_until("the Send menu", lambda: tree_rules.open_menus(top), 20)
        for fault in tree_rules.check_menu_items(top) + tree_rules.check_menu_order(top):
            s.faults.append("tray popover's Send menu: %s" % fault)
    except atspi.NotFound:
        s.faults.append("tray popover: pressing Send through the tree opens no menu")
    key("Escape")
    wait_until("Escape to close the Send menu", lambda: not tree_rules.open_menus(top), 20)
    shoot("tray-popover", top)
    s.expect(("push button", "More") in [(role, name) for role, name, _ in walk.reached],
             "tray popover: Tab never reaches its footer's More")
    # Tab to "More" and Space on it, as a person opens the menu.
    for _ in range(40):
        node = focused(top)
        if node is not None and atspi.role_name(node) == "push button" and node.name == "More":
            break
        key("Tab")
        wait_until("a focus", lambda: focused(top), 20)
    key("space")
    items = wait_until("Space on More to open its menu", lambda: tree_rules.open_menus(top), 20)
    s.walk(top, "tray popover's More menu", root=items[0].parent, forward="Down")
    shoot("tray-popover-more", top)
    # Its Help submenu, pressed as a screen reader presses it: the same rules there.
    press(find(top, "menu item", "Help", timeout=20))
    links = wait_until("the Help submenu", lambda: [n for n in tree_rules.open_menus(top)
                                                   if n.name == "Tidewick Documentation"], 20)
    s.walk(top, "tray popover's Help menu", root=links[0].parent, forward="Down")
    for _ in range(3):
        if not tree_rules.open_menus(top):
            break
        key("Escape")
        tree_rules.settle()
    wait_until("Escape to close the menus", lambda: not tree_rules.open_menus(top), 20)
    s.expect(atspi.frame(title) is not None, "tray popover: Escape on its menus closed the popover too")
    node = wait_until("a focus after the menus closed", lambda: focused(top), 10)
    s.expect((atspi.role_name(node), node.name) == ("push button", "More"),
             "tray popover: the focus is on %s %r after its More menu closed, not on More"
             % (atspi.role_name(node), node.name))
    key("Escape")
    wait_until("Escape to close the tray popover", gone(title), 20)


def open_send_picker(s, name, text):
    """A file of that name and text handed to the running copy, as a file manager's "Open
    With" does: the send picker it opens, and the file's path."""
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(text)
    forward = s.start(path)
    forward.wait(60)
    top = wait_until("the send picker", lambda: next(
        (f for f in atspi.frames() if f is not None and atspi.showing(f) and (f.name or "").startswith("Send")), None), 60)
    return activate(top.name), path


def send_picker(s):
    """Files handed to the running copy open the send picker; Escape cancels it."""
    top, _ = open_send_picker(s, "chart.txt", "a chart of the harbour\n")
    title = top.name
    s.walk(top, "send picker")
    key("Escape")
    wait_until("Escape to close the send picker", gone(title), 30)


def transfer_cards(s):
    """The board with cards of real transfers: a file sent to a receiver that takes it, one to
    a receiver whose user declines, and one to a receiver that cannot write it. The main
    window walked with them (their status lines held to the tree's rules); each card's status
    is in the tree and tells finished, declined and failed apart; Tab runs through the cards top
    to bottom, as they read."""
    program = os.environ.get("E2E_RECEIVER")
    if not program:
        s.faults.append("transfer cards: E2E_RECEIVER names no receiving engine")
        return
    # Ports below the kernel's ephemeral range: a connection the application opens to the first
    # receiver can otherwise hold the second's port as its own end when the second starts.
    for alias, port, extra in (("Receiver", 30401, []), ("Choosy Receiver", 30402, ["decline"])):
        folder = os.path.join(WORK, "receiver-%d" % port)
        os.makedirs(os.path.join(folder, "save"), exist_ok=True)
        log = os.path.join(OUT, "receiver-%d.log" % port)
        peer = subprocess.Popen([program, os.path.join(folder, "state"), os.path.join(folder, "save"), str(port)]
                                + extra, stdin=subprocess.PIPE, stdout=open(log, "w"), stderr=subprocess.STDOUT)
        s.children.append(peer)
        # A receiver that could not start says so and ends: no wait for it.
        deadline = time.monotonic() + 120
        while "listening" not in open(log).read():
            if peer.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("%s did not start: %s" % (alias, open(log).read().strip()[-500:]))
            time.sleep(0.2)
        # Added by its address, as a person reaches a device that discovery does not find.
        main = activate("Tidewick")
        shown_menu_command(main, "File", "Add by IP\u2026")
        atspi.set_text(find(main, "text", "IP address", timeout=30), "127.0.0.1:%d" % port)
        atspi.press_when_found(lambda: next(iter(atspi.find_all(main, "push button", "Add")), None), "Add", 30)
        wait_until("%s on the board" % alias, lambda: atspi.find_all(main, "push button", contains=alias), 60)

    def cards():
        """The board's transfer cards, top to bottom: (name, status line, y)."""
        found = []
        for node in atspi.find_all(atspi.frame("Tidewick")):
            name = node.name or ""
            if name.startswith("To ") and atspi.role_name(node) not in INTERACTIVE and node.description:
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                found.append((name, node.description, box.y))
        return sorted(found, key=lambda card: card[2])

    def send(alias, name):
        picker, path = open_send_picker(s, name, "high water at %s\n" % name)
        before = len(cards())
        atspi.press_when_found(lambda: next(iter(atspi.find_all(picker, "push button", alias)), None), alias, 30)
        settled = ("Sent 1 file", "Declined by Choosy Receiver", "0 of 1 sent \u00b7 1 failed")
        return wait_until("the card of %s to %s settled" % (name, alias), lambda: len(cards()) > before and any(
            card[1] in settled or "fail" in card[1].lower() for card in cards()[:len(cards()) - before]), 120)

    send("Receiver", "sent.txt")
    send("Choosy Receiver", "declined.txt")
    # The receiver's save folder taken away (a file where it was): it can keep nothing.
    save = os.path.join(WORK, "receiver-30401", "save")
    shutil.rmtree(save)
    open(save, "w").close()
    send("Receiver", "unwritten.txt")
    board = cards()
    statuses = [status for _, status, _ in board]
    s.walks.write("transfer cards, top to bottom: %s\n" % "; ".join("%s: %s" % (n, t) for n, t, _ in board))
    s.expect("Sent 1 file" in statuses, "transfer cards: no card says the file was sent: %s" % statuses)
    s.expect("Declined by Choosy Receiver" in statuses, "transfer cards: no card says it was declined: %s" % statuses)
    s.expect(any("failed" in t for t in statuses), "transfer cards: no card says its file failed: %s" % statuses)
    s.expect(len(set(statuses)) == len(statuses) == 3,
             "transfer cards: the tree does not tell the three transfers apart: %s" % statuses)
    main = activate("Tidewick")
    walk = s.walk(main, "main window with transfers", menus=False)  # its menus are walked first
    shoot("main-window-transfers", main)
    # The cards' stops in Tab's order run top to bottom (each stop's place is to 16 points).
    card_stops = [where for role, name, where in walk.reached
                  if where is not None and name in ("Remove from List", "Show in Folder")]
    s.expect(card_stops == sorted(card_stops, key=lambda w: w[1]),
             "transfer cards: Tab does not run through the cards top to bottom: %s" % card_stops)
    s.expect(len(card_stops) >= 3, "transfer cards: Tab reaches the controls of %d cards, not 3" % len(card_stops))


def share_program(s):
    """"Send with Tidewick" with two files, as the file manager starts it, beside the application
    with the board's receivers nearby: its window held to the same rules as the application's
    (what it draws reported by itself), every device listed once, walked with Tab; Escape
    cancels it."""
    program = os.path.join(os.path.dirname(s.program), "tidewick-share")
    files = []
    for name in ("pier.txt", "quay.txt"):
        files.append(os.path.join(WORK, name))
        with open(files[-1], "w") as f:
            f.write("berth %s\n" % name)
    folder = os.path.join(WORK, "share-scene")
    sheet = subprocess.Popen([program] + files, env=dict(s.env, TIDEWICK_SCENE_REPORT=folder), cwd=HOME,
                             stdout=s.log, stderr=subprocess.STDOUT)
    s.children.append(sheet)
    try:
        walk_share_program(s, sheet, folder)
    finally:
        # Never left behind: while it shows, the tree has two programs of the application's name.
        if sheet.poll() is None:
            sheet.terminate()
            sheet.wait(30)


def walk_share_program(s, sheet, folder):
    title = "Send with Tidewick"

    def listed():
        for top in atspi.frames(everyone=True):
            if top is not None and atspi.showing(top) and top.name == title:
                for devices in atspi.find_all(top, "list", "Devices"):
                    if atspi.find_all(devices, "push button", contains="Receiver"):
                        return top
        return None
    top = wait_until("the share program listing the receivers", listed, 120)
    window = wait_until("its X window", lambda: atspi.x_window(title, "tidewick-share"), 60)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=60)
    wait_until("the share program active", lambda: has(top, pyatspi.STATE_ACTIVE), 60)
    names = [n.name for n in atspi.find_all(find(top, "list", "Devices"), "push button")]
    s.expect(len(names) == len(set(names)), "share program: a device is listed more than once: %s" % names)

    def focus():
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=60)
        wait_until("the share program active", lambda: has(top, pyatspi.STATE_ACTIVE), 60)
        return top
    sends = {name: "sends the files to that device and ends the program" for name in names}
    s.walk(top, "share program", folder=folder, skip=sends, focus=focus)
    shoot("share-program", top)
    key("Escape")
    wait_until("Escape to cancel the share program", lambda: sheet.poll() is not None, 30)


def device_menu(s):
    """A device card's menu from the keyboard: Tab to the card, the Menu key opens its menu
    (the sends, pairing, favourites and "Copy Address" live there), held to the same rules and
    walked with Down; Escape closes it and gives the focus back to the card."""
    main = activate("Tidewick")
    # The pointer out of the way: an item under it would take the highlight from the keyboard.
    subprocess.run(["xdotool", "mousemove", "1279", "899"], check=True, timeout=60)
    card = None
    for _ in range(40):
        key("Tab")
        node = wait_until("a focus", lambda: focused(main), 20)
        if atspi.role_name(node) == "push button" and (node.name or "").startswith("Receiver,"):
            card = node
            break
    if card is None:
        s.faults.append("device menu: Tab never reaches the card of Receiver")
        return
    key("Menu")
    items = wait_until("the Menu key to open the card's menu", lambda: tree_rules.open_menus(main), 20)
    # It opens with the focus on its first item, from which Down goes through the rest.
    first = wait_until("a focused item in the card's menu", lambda: focused(main), 10)
    s.expect(first.name == items[0].name, "device menu: it opens with %r focused, not its first item %r"
             % (first.name, items[0].name))
    walk = s.walk(main, "device card's menu", root=items[0].parent, forward="Down")
    shoot("device-card-menu", main)
    s.expect([name for _, name, _ in walk.reached] == [n.name for n in items if atspi.enabled(n)],
             "device menu: Down does not go through its items in order: %s" % walk.reached)
    key("Escape")
    wait_until("Escape to close the card's menu", lambda: not tree_rules.open_menus(main), 20)
    node = wait_until("a focus after the menu closed", lambda: focused(main), 10)
    s.expect(identity(node)[:2] == identity(card)[:2],
             "device menu: the focus is on %s %r after the card's menu closed, not on the card"
             % (atspi.role_name(node), node.name))


def send_text(s):
    from_main_window(s, "ctrl+t", "Send Text", "send-text panel", "Escape")


def sheets(s):
    """The main window's sheets: Add by IP, the troubleshooter and the browser link's sheet, each
    walked and closed with Escape while the window stays."""
    for menu, command, closer in (("File", "Add by IP\u2026", "Escape"), ("File", "Add by IP\u2026", "ctrl+w"),
                                  ("Help", "Can't See a Device\u2026", "Escape"),
                                  ("Help", "Set Up Another Device\u2026", "Escape"),
                                  ("File", "Share via Link\u2026", "Escape"),
                                  ("File", "Receive via Link\u2026", "ctrl+w")):
        main = activate("Tidewick")
        before = {identity(n) for n in atspi.find_all(main)}
        shown_menu_command(main, menu, command)
        # The sheet: the controls that were not there before.
        wait_until("the sheet of %s" % command,
                   lambda: any(identity(n) not in before and atspi.role_name(n) == "push button"
                               for n in atspi.find_all(main)), 60)
        if closer == "Escape":
            s.walk(main, "sheet " + command, behind={(atspi.role_name(n), n.name or "") for n in controls(main)
                                                     if identity(n) in before})
        key(closer)
        try:
            wait_until("%s to close the sheet of %s" % (closer, command),
                       lambda: not [n for n in atspi.find_all(main) if identity(n) not in before
                                    and atspi.role_name(n) == "push button"], 20)
        except atspi.NotFound:
            s.faults.append("sheet %s: %s does not close it" % (command, closer))
        if atspi.frame("Tidewick") is None:
            s.faults.append("%s on the sheet of %s closed the main window" % (closer, command))
            s.main = activate_shown_main(s)


def activate_shown_main(s):
    """The main window brought back by a plain start, after a step closed it."""
    s.start().wait(60)
    return activate("Tidewick")


def request_panel(s):
    """A LocalSend request: the panel walked; Escape puts it away and the request keeps waiting
    (the sender has no answer); View > Show Waiting Request brings it back, and Ctrl+D declines
    it."""
    plan = os.path.join(WORK, "request-plan.json")
    path = os.path.join(WORK, "tide-table.txt")
    with open(path, "w") as f:
        f.write("high water 06:12\n")
    with open(plan, "w") as f:
        json.dump({"steps": [{"kind": "prepare", "files": [
            {"id": "f1", "name": "tide-table.txt", "path": path, "type": "text/plain"}]}]}, f)
    out = open(os.path.join(OUT, "sender.log"), "w")
    sender = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "kit/receive/tests/localsend_sender.py"),
                               "https", "53317", plan], stdout=out, stderr=subprocess.STDOUT)
    s.children.append(sender)

    def panel():
        # The main window keeps a put-aside request in view, with its own Decline.
        for top in atspi.frames():
            if top is not None and atspi.showing(top) and top.name != "Tidewick" and \
                    atspi.find_all(top, "push button", "Decline"):
                return top
        return None
    top = wait_until("the request panel", panel, 120)
    title = top.name
    top = activate(title)
    # Accept is armed a moment after the panel shows (so that a click meant for another window
    # does not accept); the walk starts once it is.
    wait_until("Accept armed", lambda: atspi.enabled(find(top, "push button", "Accept", timeout=30)), 30)
    s.walk(top, "request panel")
    key("Escape")
    wait_until("Escape to put the panel away", lambda: panel() is None, 30)
    s.expect(sender.poll() is None, "Escape answered the request (the sender ended)")
    s.expect("403" not in open(os.path.join(OUT, "sender.log")).read(), "Escape declined the request")

    # Back from the main window's View menu.
    main = activate("Tidewick")
    shown_menu_command(main, "View", "Show Waiting Request")
    top = wait_until("the panel back", panel, 60)
    top = activate(top.name)
    key("ctrl+d")
    wait_until("Ctrl+D to decline", lambda: sender.poll() is not None, 60)
    s.expect("403" in open(os.path.join(OUT, "sender.log")).read(), "Decline did not refuse the request")


def show_waiting_request(title):
    """View > Show Waiting Request in the main window, then the panel of that title active."""
    main = activate("Tidewick")
    shown_menu_command(main, "View", "Show Waiting Request")
    return activate(title)


def quick_share(s):
    """A phone's offer in the Quick Share panel: walked; Escape and Ctrl+W put it away while the
    phone waits for its answer, and View > Show Waiting Request brings it back. Accepted, the
    download's card walked while it runs; Escape and Ctrl+W put it away and the download goes on
    to the last byte; back, its finished card walked, and Escape closes it as Done does."""
    title = "Quick Share"
    port = wait_until("the application in Quick Share (avahi)", quick_share_phone.port, 180, interval=1)
    log = os.path.join(OUT, "phone.log")
    sent = os.path.join(WORK, "phone", "tide-log.bin")
    release = os.path.join(WORK, "phone", "release")
    os.makedirs(os.path.dirname(sent), exist_ok=True)
    with open(sent, "wb") as f:
        f.write(os.urandom(3 * 524288))
    # The phone holds the download after its first piece until `release` exists.
    phone = quick_share_phone.send({"port": port, "name": "Harbour Pixel", "timeout": 180, "files": [sent],
                                    "holdUntil": release}, log)
    s.children.append(phone)

    def phone_says(event):
        return '"event": "%s"' % event in open(log).read()

    def away_and_back(card):
        for closer in ("Escape", "ctrl+w"):
            key(closer)
            wait_until("%s to put the %s away" % (closer, card), gone(title), 30)
            if card == "offer":
                s.expect(not phone_says("response"), "%s answered the phone's offer" % closer)
            s.expect(phone.poll() is None, "%s on the %s ended the phone's transfer" % (closer, card))
            top = show_waiting_request(title)
        return top

    wait_until("the phone's offer", lambda: atspi.frame(title) and
               atspi.find_all(atspi.frame(title), "push button", "Accept"), 180)
    offered = time.monotonic()
    top = activate(title)
    s.walk(top, "Quick Share offer")
    shoot("quick-share-offer", top)
    top = away_and_back("offer")
    press(find(top, "push button", "Accept"))
    print("quick share: the offer answered %.0f s after it came" % (time.monotonic() - offered), flush=True)

    wait_until("the download under way", lambda: phone_says("holding"), 120)
    find(top, "push button", "Cancel", timeout=60)
    s.walk(top, "Quick Share download")
    shoot("quick-share-download", top)
    top = away_and_back("download")
    # On a busy machine the application may read the last pieces only after the phone has sent
    # them and is ending its link: the phone lets go while the application is held still a moment.
    os.kill(s.app.pid, signal.SIGSTOP)
    try:
        open(release, "w").close()
        time.sleep(3)
    finally:
        os.kill(s.app.pid, signal.SIGCONT)
    wait_until("the phone to finish", lambda: phone.poll() is not None, 180)
    s.expect(phone_says("sent"), "the phone did not send every piece: " + open(log).read()[-600:])

    def arrived():
        for folder, _, names in os.walk(HOME):
            if "tide-log.bin" in names:
                return open(os.path.join(folder, "tide-log.bin"), "rb").read() == open(sent, "rb").read()
        return False
    wait_until("the phone's file saved whole", arrived, 120)
    find(top, "push button", "Done", timeout=60)
    s.walk(top, "Quick Share received")
    shoot("quick-share-received", top)
    key("Escape")
    wait_until("Escape to close the finished card", gone(title), 30)


def send_panel(s, menu_command, accept, title, label, list_name=None):
    """A send panel the File menu opens after the file chooser: walked (Tab reaching its list of
    that name too, where it has one), closed with Ctrl+W, and opened again and closed with
    Escape."""
    path = os.path.join(WORK, "harbour-chart.pdf")
    with open(path, "w") as f:
        f.write("%PDF-1.4 a chart\n")
    for closer in ("ctrl+w", "Escape"):
        main = activate("Tidewick")
        shown_menu_command(main, "File", menu_command)
        atspi.choose_file(path, accept)
        top = activate(title)
        if closer == "ctrl+w":
            if list_name:
                find(top, "list", list_name, timeout=60)
            walk = s.walk(top, label)
            shoot(label.replace(" ", "-").lower(), top)
            if list_name:
                s.expect(any(role in ("list", "list item") for role, _, _ in walk.reached),
                         "%s: Tab never reaches the list %r" % (label, list_name))
        key(closer)
        wait_until("%s to close %s" % (closer, label), gone(title), 30)


def send_to_android(s):
    send_panel(s, "Send to Android\u2026", "Send", "Send to Android", "Send to Android panel")


def bluetooth(s):
    send_panel(s, "Send via Bluetooth\u2026", "Choose", "Send via Bluetooth", "Bluetooth panel", "Paired devices")


def bluetooth_alert(s):
    """Receive from Windows & Linux's "Open Sharing Settings" on a desktop without a Bluetooth
    panel: the alert opens with its OK button focused and its message in the tree; Escape,
    Return and Ctrl+W each close it."""
    title = "Couldn\u2019t Open Bluetooth Settings"
    message = "Open your desktop\u2019s Bluetooth settings and turn on receiving files there."
    for closer in ("Escape", "Return", "ctrl+w"):
        main = activate("Tidewick")
        if not atspi.find_all(main, "push button", "Open Sharing Settings"):
            behind = {(atspi.role_name(n), n.name or "") for n in controls(main)}
            press(find(main, "push button", "Receive from Windows & Linux", timeout=30))
            find(main, "push button", "Open Sharing Settings", timeout=30)
            if closer == "Escape":
                s.walk(main, "hub Receive from Windows & Linux", behind=behind)
        atspi.press_when_found(lambda: next(iter(atspi.find_all(main, "push button", "Open Sharing Settings")),
                                            None), "Open Sharing Settings")
        top = activate(title)
        node = wait_until("the alert's focus", lambda: focused(top), 20)
        s.expect(atspi.role_name(node) == "push button" and node.name == "OK",
                 "alert: opens with %s %r focused, not its OK button" % (atspi.role_name(node), node.name))
        s.expect(any(message in text for text in tree_rules.tree_strings(top)), "alert: its message is not in the tree")
        if closer == "Escape":
            s.walk(top, "alert")
            shoot("bluetooth-alert", top)
        key(closer)
        try:
            wait_until("%s to close the alert" % closer, gone(title), 15)
        except atspi.NotFound:
            s.faults.append("alert: %s does not close it" % closer)
            return
    main = activate("Tidewick")
    key("Escape")


def main_window_closes(s):
    """Ctrl+W in the main window closes it to the tray; the application keeps running."""
    activate("Tidewick")
    key("ctrl+w")
    wait_until("Ctrl+W to close the main window", gone("Tidewick"), 30)
    s.expect(s.app.poll() is None, "Ctrl+W in the main window ended the application")


def tidy(s):
    """After a step that failed: every window it left open closed, and the main window shown
    with no sheet or menu open in it."""
    def left_open():
        return [f.name for f in atspi.frames() if f is not None and atspi.showing(f)
                and f.name != "Tidewick" and not (f.name or "").startswith("Tidewick Tray")]
    for _ in range(3):
        for title in left_open():
            try:
                activate(title)
                for closer in ("Escape", "ctrl+w"):
                    if not atspi.frame(title):
                        break
                    key(closer)
                    try:
                        wait_until("%s to close %r" % (closer, title), gone(title), 10)
                    except atspi.NotFound:
                        pass
            except Exception as error:
                print("tidying: %r stays open (%s)" % (title, error), flush=True)
        if not left_open():
            break
    try:
        activate("Tidewick") if atspi.frame("Tidewick") else activate_shown_main(s)
        key("Escape", "Escape")
    except Exception as error:
        print("tidying: no main window (%s)" % error, flush=True)


STEPS = [walk_through, main_window, settings, trusted_devices, about, send_picker, transfer_cards, device_menu,
         history, share_program, tray_popover, send_text, sheets, request_panel, quick_share, send_to_android, bluetooth,
         bluetooth_alert, main_window_closes]


class Pending:
    """The faults the rules still find and that are known, one pattern a line (fnmatch's `*` for
    what changes from run to run): reported, not failed; the list only shrinks."""

    def __init__(self, path):
        self.entries = []
        if os.path.exists(path):
            with open(path) as f:
                self.entries = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
        self.seen = set()

    def matches(self, fault):
        for entry in self.entries:
            if fnmatch.fnmatchcase(fault, entry):
                self.seen.add(entry)
                return True
        return False

    def unseen(self):
        return [entry for entry in self.entries if entry not in self.seen]


pending = Pending(os.path.join(HERE, "tree_rules_pending.txt"))


def main():
    s = Session()
    failed = []
    # KEYBOARD_STEPS="quick_share bluetooth" walks only those after the first start's steps.
    chosen = os.environ.get("KEYBOARD_STEPS", "").split()
    steps = [step for step in STEPS if not chosen or step.__name__ in chosen or step in STEPS[:2]]
    try:
        for step in steps:
            before = len(s.faults)
            began = time.monotonic()
            try:
                step(s)
            except Exception:
                s.faults.append("%s: %s" % (step.__name__, traceback.format_exc()))
                atspi.dump(out=os.path.join(OUT, "tree-at-%s.txt" % step.__name__))
            real = [fault for fault in s.faults[before:] if not pending.matches(fault)]
            if real:
                # What a later step needs: the application still running, its main window open
                # with nothing over it (a window the step left open would cover what the next
                # one reads and pictures, and its faults would be false).
                if s.app is None or s.app.poll() is not None:
                    print("FAIL %s: the application ended" % step.__name__, flush=True)
                    failed.append(step.__name__)
                    break
                tidy(s)
            print("%s %s (%.0f s)" % ("FAIL" if real else "PASS", step.__name__, time.monotonic() - began), flush=True)
            for fault in real:
                print("  " + fault.splitlines()[-1], flush=True)
            if real:
                failed.append(step.__name__)
    finally:
        s.stop()
    print(open(os.path.join(OUT, "walks.txt")).read())
    for fault in s.faults:
        print("%s %s" % ("PENDING" if pending.matches(fault) else "FAULT", fault))
    # A fault mended is taken off the list, so that it cannot come back unseen.
    if not chosen:
        for entry in pending.unseen():
            print("FAULT mended, take it off tree_rules_pending.txt: " + entry)
            failed.append("pending list")
    print("%d passed, %d failed" % (len(steps) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
