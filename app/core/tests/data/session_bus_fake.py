# Shared by the D-Bus fakes the tests start: the GLib main loop for dbus-python, and a run that
# says it is ready on stdout and ends when stdin closes.
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib


def session_bus():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    return dbus.SessionBus()


def serve_until_stdin_closes(ready_line):
    loop = GLib.MainLoop()

    def on_stdin(source, condition):
        if condition & GLib.IO_HUP or not sys.stdin.readline():
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
    print(ready_line, flush=True)
    loop.run()
