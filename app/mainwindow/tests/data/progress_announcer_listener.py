#!/usr/bin/python3
# A screen reader's ear on the accessibility bus, for the announcer's AT-SPI test: registers
# with the registry for every object event (so applications send them) and, as a screen reader
# does, asks the source of each event for its name and role; one log line per event:
# "<member> <detail> role=<AT-SPI role number> name=<name>". Usage: listener.py <a11y bus
# address> <log file>. Prints "ready" once registered; ends when stdin closes.
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    log = open(sys.argv[2], "a", buffering=1)

    def on_event(detail, *args, **keywords):
        source = bus.get_object(keywords["sender"], keywords["path"], introspect=False)
        try:
            name = source.Get("org.a11y.atspi.Accessible", "Name",
                              dbus_interface="org.freedesktop.DBus.Properties")
            role = source.GetRole(dbus_interface="org.a11y.atspi.Accessible")
        except dbus.exceptions.DBusException as error:
            name, role = "(%s)" % error.get_dbus_name(), -1
        log.write("%s %s role=%d name=%s\n" % (keywords["member"], detail, role, name))

    bus.add_signal_receiver(on_event, dbus_interface="org.a11y.atspi.Event.Object",
                            member_keyword="member", sender_keyword="sender",
                            path_keyword="path")
    registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
    registry.RegisterEvent("object:", dbus.Array([], signature="s"), "",
                           dbus_interface="org.a11y.atspi.Registry")
    loop = GLib.MainLoop()

    def on_stdin(source, condition):
        if condition & GLib.IO_HUP or not sys.stdin.readline():
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
