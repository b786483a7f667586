#!/usr/bin/python3
# A screen reader's ear on the accessibility bus, for the announcer's AT-SPI test: registers
# with the registry for every object event (so applications send them) and, as a screen reader
# does, asks the source of each event for its name and role; one log line per event:
# "<member> <detail> role=<AT-SPI role number> name=<name>". Usage: listener.py <a11y bus
# address> <log file>. Prints "ready" once registered; ends when stdin closes.
import os
import sys

import dbus
import dbus.mainloop.glib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "core", "tests", "data"))
from session_bus_fake import serve_until_stdin_closes  # noqa: E402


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
    serve_until_stdin_closes("ready")


if __name__ == "__main__":
    main()
