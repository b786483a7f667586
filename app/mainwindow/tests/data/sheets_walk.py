#!/usr/bin/python3
"""Drives the running application's main window through its accessibility tree, as a
screen-reader user would, and checks that each place that asks for a sheet brings one on screen:
the network troubleshooter from Help, from the radar and from the footer's warning, and the
device guide's browser link, which closes the guide and opens the share-link sheet. Environment:
SOURCE (the checkout), WORK (a scratch folder for the tree dumps of a failure)."""
import os
import subprocess
import sys

SOURCE = os.environ["SOURCE"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "desktop"))
import atspi  # noqa: E402
from atspi import find, press, wait_until  # noqa: E402

TROUBLESHOOTER = "Can\u2019t See Your Device?"


def main_window():
    return wait_until("the main window", lambda: atspi.frame("Tidewick"), 120)


def x_window(title):
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and parts[1].startswith('"%s"' % title) and '"tidewick-app"' in line:
            return parts[0]
    return None


def activate(main):
    """The main window in front with the input focus, as a click on it gives (no window manager)."""
    if main.getState().contains(atspi.pyatspi.STATE_ACTIVE):
        return
    window = wait_until("the main window's X id", lambda: x_window("Tidewick"), 30)
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "app/tests/data/x_windows.py"), "focus", window],
                   check=True, timeout=60)
    wait_until("the main window active", lambda: main.getState().contains(atspi.pyatspi.STATE_ACTIVE), 60)


def press_in(root, role, name):
    atspi.press_when_found(lambda: next(iter(atspi.find_all(root, role, name)), None),
                           "%s %r" % (role, name), 60)


def menu_command(main, menu, name):
    activate(main)
    press(atspi.menu_title(main, menu, timeout=60))
    press_in(main, "menu item", name)


def shown_anywhere(role, name):
    for top in atspi.frames():
        if top is not None and atspi.showing(top) and atspi.find_all(top, role, name):
            return True
    return False


def troubleshooter_comes_and_goes(where, ask):
    main = main_window()
    ask(main)
    wait_until("the troubleshooter from %s" % where, lambda: shown_anywhere("heading", TROUBLESHOOTER), 60)
    press_in(main, "push button", "Done")
    wait_until("the troubleshooter closed (%s)" % where,
               lambda: not shown_anywhere("heading", TROUBLESHOOTER), 60)
    print("troubleshooter from %s" % where, flush=True)


def main():
    try:
        troubleshooter_comes_and_goes(
            "Help", lambda main: menu_command(main, "Help", "Can't See a Device\u2026"))
        troubleshooter_comes_and_goes(
            "the radar", lambda main: press_in(main, None, "Can't See Your Device?"))
        troubleshooter_comes_and_goes(
            "the footer's warning", lambda main: press_in(main, "push button", "Can't receive"))

        # The guide's browser link: the guide closes, the share-link sheet comes.
        main = main_window()
        menu_command(main, "Help", "Set Up Another Device\u2026")
        press_in(main, "push button", "Share via Link\u2026")
        wait_until("the share-link sheet", lambda: shown_anywhere("heading", "Share via Link"), 60)
        wait_until("the guide closed", lambda: not shown_anywhere("push button", "Receive via Link\u2026"), 60)
        print("browser link from the device guide", flush=True)
    except Exception:
        atspi.dump(out=os.path.join(os.environ["WORK"], "tree.txt"))
        raise


if __name__ == "__main__":
    main()
