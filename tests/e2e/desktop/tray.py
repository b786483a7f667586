# The panel's side of the tray for the desktop tests: a StatusNotifierWatcher with a host on the
# session bus (there is no panel under Xvfb), and the application's popover opened as a click on
# its icon opens it.
import os
import subprocess

import atspi
from atspi import wait_until

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


class TrayHost:
    """Started before the application, so that its item registers; records each item."""

    def __init__(self, work):
        self.items = os.path.join(work, "tray.items")
        self.out = os.path.join(work, "tray.out")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "app/tests/data/fake_tray_host.py"),
                                         self.items], stdin=subprocess.PIPE, stdout=open(self.out, "w"),
                                        stderr=subprocess.STDOUT)
        wait_until("the tray host", lambda: "ready" in open(self.out).read(), 60)

    def item(self):
        """The service of the newest item that registered (the running copy's)."""
        if not os.path.exists(self.items):
            return None
        names = open(self.items).read().split()
        return names[-1] if names else None

    def click(self, item, x, y):
        """What a panel does when its icon is clicked: the item's Activate at that position."""
        subprocess.run(["gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                        "--method", "org.kde.StatusNotifierItem.Activate", str(x), str(y)],
                       check=True, capture_output=True, timeout=60)

    def open_popover(self, app):
        """The popover of the running application `app` (a Popen), opened with a click on its
        icon where it is not showing yet."""
        # The item of the running copy (the service name carries its process id).
        suffix = "-%d-1" % app.pid
        item = wait_until("the application's tray item",
                          lambda: self.item() if (self.item() or "").endswith(suffix) else None, 120)

        def opened():
            # Each click toggles the popover: a second one only after the first has had its time.
            self.click(item, 700, 12)
            try:
                return wait_until("the popover after a click", popover, 45)
            except atspi.NotFound:
                return None
        return popover() or wait_until("the tray popover", opened, 150, interval=0)


def popover():
    """The tray popover's window while it shows."""
    return next((f for f in atspi.frames() if f is not None and atspi.showing(f)
                 and (f.name or "").startswith("Tidewick Tray")), None)
