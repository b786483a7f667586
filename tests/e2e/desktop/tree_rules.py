# The rules every window and sheet keeps for a person who cannot see the screen or use a pointer,
# checked against the running application's accessibility tree: every text drawn on screen is in
# the tree, every window and dialog has a name, a control drawn disabled is disabled in the tree,
# every menu item can be pressed through its action, every title of a menu bar is a menu. What
# the windows draw comes from the application itself (TIDEWICK_SCENE_REPORT, answered in
# app/core/scene_report.cpp); the focus picture rule lives in the Tab walk, which knows each
# stop. Each check returns its faults.
import json
import os
import re
import time
import unicodedata

import atspi
import pyatspi

SCENE = os.path.join(os.environ.get("WORK", "/tmp"), "scene")

# Nodes that stand for a window or a sheet: each must say which it is.
WINDOW_ROLES = {"frame", "dialog", "window", "alert", "file chooser"}
# Groups a screen reader announces by their name as it enters them.
NAMED_GROUPS = {"list", "page tab list"}
PRESS_ACTIONS = {"press", "Press", "click", "activate", "toggle", "Toggle"}
# Roles whose text content a screen reader reads.
TEXT_ROLES = {"text", "label", "static", "paragraph", "entry", "heading", "password text",
              "document text", "editbar"}


def scene(title, timeout=30.0, folder=SCENE):
    """What the shown window of that title draws: its drawn texts and disabled controls, as the
    program that shows it reports them in `folder` (the window's origin on screen beside them)."""
    return next((w for w in scenes(folder, timeout) if w["title"] == title), None)


def scenes(folder=SCENE, timeout=30.0):
    """What every shown window of the program answering in `folder` draws, as one list."""
    os.makedirs(folder, exist_ok=True)
    ask, answer = os.path.join(folder, "ask"), os.path.join(folder, "scene.json")
    if os.path.exists(answer):
        os.remove(answer)
    with open(ask, "w"):
        pass
    atspi.wait_until("the scene report", lambda: not os.path.exists(ask) and os.path.exists(answer),
                     timeout, 0.05)
    with open(answer) as f:
        return json.load(f)


def normal(text):
    """A text as a screen reader says it: symbols drawn as decoration (arrows, triangles,
    keycaps) left out, white space collapsed."""
    text = "".join(" " if unicodedata.category(ch).startswith("S") and ch not in "+$%<=>|~^`" else ch
                   for ch in text or "")
    return re.sub(r"\s+", " ", text).strip()


def worth_reading(text):
    """A drawn text a screen reader should say: one with a letter or a digit in it (a lone
    bullet, arrow or separator says nothing)."""
    return any(ch.isalnum() for ch in text)


def tree_strings(top):
    """Everything the tree says under `top`: names, descriptions and text contents of the nodes
    that are showing."""
    said = []
    for node in atspi.walk(top):
        if not atspi.showing(node):
            continue
        try:
            said.append(normal(node.name))
            said.append(normal(node.description))
        except Exception:
            continue
        if atspi.role_name(node) in TEXT_ROLES:
            said.append(normal(atspi.text_of(node)))
    return [text for text in said if text]


def missing_texts(top, drawn):
    joined = "\n".join(tree_strings(top))
    return {normal(entry["text"]) for entry in drawn["texts"]
            if worth_reading(normal(entry["text"])) and normal(entry["text"]) not in joined}


def found_twice(top, title, drawn, finder, folder=SCENE):
    """What `finder(top, scene)` finds in the window, kept where a second reading of both
    finds it too: what changed between the picture and the tree (a countdown that ticked, a
    search that ended) is no fault."""
    found = finder(top, drawn)
    if found:
        again = scene(title, folder=folder)
        found &= finder(top, again) if again is not None else found
    return found


def check_texts(top, title, drawn=None, folder=SCENE):
    """Every drawn text is in the tree: as a node's name, description or text, or inside one
    (a card's name that tells its title and status together)."""
    drawn = drawn if drawn is not None else scene(title, folder=folder)
    if drawn is None:
        return ["no scene report for the window %r" % title]
    missing = found_twice(top, title, drawn, missing_texts, folder)
    return sorted("the drawn text %r is not in the tree" % text for text in missing)


def check_names(top):
    """Every window and dialog node says which it is, and so does every group a screen reader
    moves into as one (a list, a row of tabs)."""
    faults = []
    for node in atspi.walk(top):
        if atspi.role_name(node) in WINDOW_ROLES | NAMED_GROUPS and atspi.showing(node) and not normal(node.name):
            faults.append("a %s has no name" % atspi.role_name(node))
    return sorted(set(faults))


def centre(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x + box.width / 2, box.y + box.height / 2
    except Exception:
        return None


def inside(point, origin, box):
    if point is None:
        return False
    x, y = point[0] - origin[0], point[1] - origin[1]
    return box[0] - 2 <= x <= box[0] + box[2] + 2 and box[1] - 2 <= y <= box[1] + box[3] + 2


def drawn_disabled_but_enabled(top, drawn):
    """The (role, name) of the showing nodes that `drawn` draws disabled and the tree enables."""
    found = set()
    nodes = [n for n in atspi.walk(top) if atspi.showing(n)]
    for entry in drawn["disabled"]:
        for node in nodes:
            if normal(node.name) == normal(entry["name"]) and inside(centre(node), drawn["origin"], entry["box"]) \
                    and atspi.enabled(node):
                found.add((atspi.role_name(node), entry["name"]))
                break
    return found


def check_disabled(top, title, drawn=None, folder=SCENE):
    """A control the window draws disabled is disabled in the tree too (not enabled, not
    sensitive), so that a screen reader does not offer it."""
    drawn = drawn if drawn is not None else scene(title, folder=folder)
    if drawn is None:
        return ["no scene report for the window %r" % title]
    found = found_twice(top, title, drawn, drawn_disabled_but_enabled, folder)
    return sorted("%s %r is drawn disabled but enabled in the tree" % (role, name) for role, name in found)


def actions(node):
    try:
        action = node.queryAction()
        return [action.getName(index) for index in range(action.nActions)]
    except Exception:
        return []


def check_menu_items(top):
    """Every menu item (open or closed menus alike) says what it is and can be pressed through
    its action, as a screen reader's activate does (a separator is a separator, not an item)."""
    faults = []
    for node in atspi.walk(top):
        if atspi.role_name(node) not in ("menu item", "check menu item", "radio menu item"):
            continue
        if not normal(node.name):
            above = atspi.role_name(node.parent) if node.parent is not None else "?"
            faults.append("a %s of a %s has no name (what it shows is not its name)" % (atspi.role_name(node), above))
            continue
        # A disabled item (a section's title) is not pressed, by a click or otherwise.
        if atspi.enabled(node) and not PRESS_ACTIONS & set(actions(node)):
            faults.append("the menu item %r cannot be pressed (its actions: %s)"
                          % (node.name, ", ".join(actions(node)) or "none"))
    return sorted(set(faults))


def check_menu_bar(top):
    """Every title of a menu bar is a menu to a screen reader (the role "menu", neither "menu
    bar" nor "popup menu"), named without its mnemonic's marker."""
    faults = []
    for bar in atspi.find_all(top, "menu bar", visible=False):
        for index in range(bar.childCount):
            try:
                title = bar.getChildAtIndex(index)
            except Exception:
                continue
            if title is None:
                continue
            role, name = atspi.role_name(title), title.name or ""
            if role != "menu":
                faults.append("the menu bar's %r is a %s, not a menu" % (name, role))
            if not normal(name) or "&" in name:
                faults.append("the menu bar's title %r is not named as it reads" % name)
    return faults


def open_menus(top):
    """The items of the menus open under `top` (a menu bar's titles, always showing, are none)."""
    return [n for n in atspi.find_all(top, "menu item")
            if atspi.showing(n) and atspi.role_name(n.parent) != "menu bar"]


def check_menu_order(top):
    """Each open menu lists its items in the tree in the order it draws them, top to bottom, so
    that a screen reader's next item is the one below."""
    faults = []
    menus = {}
    for item in open_menus(top):
        menus.setdefault(id(item.parent), item.parent)
    listed = ("menu item", "check menu item", "radio menu item", "separator", "menu")
    for menu in menus.values():
        placed = []
        for index in range(menu.childCount):
            try:
                child = menu.getChildAtIndex(index)
            except Exception:
                continue
            if child is None or not atspi.showing(child) or atspi.role_name(child) not in listed:
                continue
            box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if box.height > 0:
                placed.append((child.name or atspi.role_name(child), box.y))
        tree = [name for name, _ in placed]
        screen = [name for name, _ in sorted(placed, key=lambda entry: entry[1])]
        if tree != screen:
            faults.append("a menu's items in the tree are %s, on screen %s" % (tree, screen))
    return faults


def check_window(top, title, folder=SCENE):
    """The rules a window or sheet keeps whatever it shows: texts, names, disabled controls, menu
    items."""
    drawn = scene(title, folder=folder)
    if drawn is None:
        return ["no scene report for the window %r" % title]
    return check_texts(top, title, drawn, folder) + check_names(top) + check_disabled(top, title, drawn, folder) + \
        check_menu_items(top) + check_menu_bar(top) + check_menu_order(top)


def pictures_differ(first, second):
    """Whether two crops of the same box differ visibly (more than a few pixels by more than a
    small step)."""
    if first is None or second is None or first[:2] != second[:2]:
        return True
    changed = 0
    for row_a, row_b in zip(first[2], second[2]):
        if row_a == row_b:
            continue
        for index in range(0, len(row_a), 3):
            if abs(row_a[index] - row_b[index]) + abs(row_a[index + 1] - row_b[index + 1]) + \
                    abs(row_a[index + 2] - row_b[index + 2]) > 30:
                changed += 1
                if changed >= 8:
                    return True
    return False


def settle():
    """Long enough for a changed focus to be drawn."""
    time.sleep(0.15)
