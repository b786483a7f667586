# What a screen reader sees of the running application: its accessibility tree over AT-SPI,
# searched by role and name, with waits on conditions (never fixed pauses) and keyboard input
# through the accessibility registry.
import subprocess
import time

import pyatspi

APP_NAME = "Tidewick"


class NotFound(AssertionError):
    pass


def wait_until(what, condition, timeout=120.0, interval=0.2):
    """Polls `condition` until it gives something true; raises naming `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the tree changes while it is walked
            last_error = error
        time.sleep(interval)
    raise NotFound("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def application():
    """The running application's node; a copy that has ended may linger in the registry for a
    while, so the newest one with windows wins."""
    found = None
    for child in applications():
        try:
            if found is None or child.childCount > 0:
                found = child
        except Exception:
            continue
    return found


def role_name(node):
    try:
        return node.getRoleName()
    except Exception:
        return "?"


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def enabled(node):
    """A control a person can use now (a disabled button does nothing when pressed)."""
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)
    except Exception:
        return False


def walk(node, depth=0, limit=60):
    """Every node under `node` (itself included), depth first."""
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit)


def applications():
    """Every program of that name in the registry (the application and its share program)."""
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for index in range(desktop.childCount):
        try:
            child = desktop.getChildAtIndex(index)
            if child is not None and child.name == APP_NAME:
                found.append(child)
        except Exception:
            continue
    return found


def frames(everyone=False):
    """The application's windows; with `everyone`, those of every program of its name."""
    apps = applications() if everyone else [application()]
    return [app.getChildAtIndex(i) for app in apps if app is not None for i in range(app.childCount)]


def frame(title):
    for candidate in frames():
        if candidate is not None and candidate.name == title and showing(candidate):
            return candidate
    return None


def find_all(root, role=None, name=None, contains=None, visible=True):
    found = []
    for node in walk(root):
        if role is not None and role_name(node) != role:
            continue
        label = node.name or ""
        if name is not None and label != name:
            continue
        if contains is not None and contains not in label:
            continue
        if visible and not showing(node):
            continue
        found.append(node)
    return found


def find(root, role=None, name=None, contains=None, timeout=120.0):
    """The first showing node of that role and name under `root`, waited for."""
    what = "%s %r" % (role or "node", name if name is not None else contains)
    return wait_until(what, lambda: (find_all(root() if callable(root) else root, role, name, contains)
                                     or [None])[0], timeout)


def menu_title(root, name, timeout=120.0):
    """The title of that name in the menu bar under `root`: the item that opens its menu."""
    def look():
        for bar in find_all(root, "menu bar"):
            for index in range(bar.childCount):
                title = bar.getChildAtIndex(index)
                if title is not None and title.name == name and showing(title):
                    return title
        return None
    return wait_until("the menu bar's %r" % name, look, timeout)


def press(node):
    """Presses a control the way an assistive technology does: its first action."""
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("press", "click", "Press", "activate", "toggle"):
            return action.doAction(index)
    return action.doAction(0)


def press_when_found(locate, what, timeout=120.0):
    """Finds a control with `locate()` and presses it; a control that went away between the two
    (the tree is rebuilt as views change) is found again."""
    def attempt():
        node = locate()
        if node is None or not enabled(node):
            return False
        try:
            press(node)
        except Exception as error:
            # Delivered, and answered only after the bus gave up waiting (a busy machine): the
            # caller sees what followed, as after any press.
            if "Did not receive a reply" not in str(error):
                raise
        return True
    return wait_until("pressing " + what, attempt, timeout)


def focus(node):
    node.queryComponent().grabFocus()


def type_text(text):
    """Types text on the keyboard into whatever has the focus."""
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


KEYSYMS = {"Return": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B, "space": 0x20, "Down": 0xFF54,
           "Up": 0xFF52, "BackSpace": 0xFF08, "End": 0xFF57}


def key(name):
    """Presses and releases one key by its X keysym name."""
    pyatspi.Registry.generateKeyboardEvent(KEYSYMS[name], None, pyatspi.KEY_SYM)


CONTROL_KEYCODE = 37  # Control_L in the X server's default keymap (Xvfb's)


def control_key(letter, shift=False):
    """Presses Ctrl (and Shift) with a letter, as a keyboard shortcut."""
    pyatspi.Registry.generateKeyboardEvent(CONTROL_KEYCODE, None, pyatspi.KEY_PRESS)
    if shift:
        pyatspi.Registry.generateKeyboardEvent(50, None, pyatspi.KEY_PRESS)  # Shift_L
    pyatspi.Registry.generateKeyboardEvent(ord(letter), None, pyatspi.KEY_SYM)
    if shift:
        pyatspi.Registry.generateKeyboardEvent(50, None, pyatspi.KEY_RELEASE)
    pyatspi.Registry.generateKeyboardEvent(CONTROL_KEYCODE, None, pyatspi.KEY_RELEASE)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def set_text(node, text):
    """Replaces a field's text as a person does on the keyboard: focus, erase, type."""
    focus(node)
    wait_until("the focus in the field", lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 30)
    key("End")
    for _ in range(len(text_of(node)) + 1):
        key("BackSpace")
    wait_until("the field emptied", lambda: text_of(node) == "", 30)
    type_text(text)
    wait_until("the typed text %r" % text, lambda: text_of(node) == text, 30)


def choose_file(path, accept):
    """Qt's own file chooser (no desktop portal here): the path typed as the file name, then the
    button `accept` the chooser was given."""
    dialog = wait_until("the file chooser", lambda: next(
        (f for f in frames() if f is not None and showing(f)
         and find_all(f, "text", contains="File name")), None), 60)
    set_text(find(dialog, "text", contains="File name"), path)
    press_when_found(lambda: next(iter(find_all(dialog, "push button", accept)), None), accept)
    wait_until("the chooser to close", lambda: not showing(dialog), 60)


def dump(root=None, out=None, limit=40):
    """The tree as indented 'role "name"' lines (for diagnosis when a step fails)."""
    lines = []
    roots = [root] if root is not None else frames()
    for top in roots:
        def visit(node, depth):
            if node is None or depth > limit:
                return
            flag = "" if showing(node) else " (hidden)"
            lines.append("%s%s %r%s" % ("  " * depth, role_name(node), node.name, flag))
            for index in range(node.childCount):
                try:
                    visit(node.getChildAtIndex(index), depth + 1)
                except Exception:
                    pass
        visit(top, 0)
    text = "\n".join(lines)
    if out:
        with open(out, "w") as f:
            f.write(text + "\n")
    return text


def x_window(title, program="tidewick-app"):
    """The X id of the program's top-level window of that title (xwininfo's hex form), or of one
    whose title starts with it and a dash."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and (parts[1].startswith('"%s"' % title) or parts[1].startswith('"%s \u2014 ' % title)) \
                and '"%s"' % program in line:
            return parts[0]
    return None
