#!/usr/bin/python3
# Reads and presses what the running application shows, through the accessibility bus, as a
# screen reader or a person with a switch device would. Usage:
#   qs_atspi.py <a11y bus address> names            all accessible names of tidewick-app
#   qs_atspi.py <a11y bus address> wait <regex>     waits (60 s) for a name, prints it
#   qs_atspi.py <a11y bus address> press <name>     presses the control named so
import re
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"


def application(bus):
    root = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", introspect=False)
    for name, path in root.GetChildren(dbus_interface=ACCESSIBLE):
        app = bus.get_object(name, path, introspect=False)
        try:
            title = app.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)
        except dbus.exceptions.DBusException:
            continue
        if "tidewick" in str(title).lower():
            return name, path
    return None


SHOWING = 1 << 25  # the first word of an AT-SPI state set


def walk(bus, name, path, depth=0):
    if depth > 60:
        return
    node = bus.get_object(name, path, introspect=False)
    try:
        title = str(node.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES))
        children = node.GetChildren(dbus_interface=ACCESSIBLE)
        states = node.GetState(dbus_interface=ACCESSIBLE)
    except dbus.exceptions.DBusException:
        return
    # What is not on screen (a strip hidden until a request is put aside) is not read or pressed,
    # as a screen reader passes it by; nor is anything inside it.
    if depth > 1 and not int(states[0]) & SHOWING:
        return
    yield title, node
    for child_name, child_path in children:
        yield from walk(bus, str(child_name), str(child_path), depth + 1)


def nodes(bus):
    found = application(bus)
    if not found:
        return []
    return list(walk(bus, str(found[0]), str(found[1])))


def main():
    bus = dbus.bus.BusConnection(sys.argv[1])
    command = sys.argv[2]
    if command == "names":
        for title, _ in nodes(bus):
            if title:
                print(title)
        return 0
    deadline = time.time() + 60
    while time.time() < deadline:
        for title, node in nodes(bus):
            if command == "wait" and re.search(sys.argv[3], title):
                print(title)
                return 0
            if command == "press" and title == sys.argv[3]:
                try:
                    node.DoAction(dbus.Int32(0), dbus_interface="org.a11y.atspi.Action")
                    return 0
                except dbus.exceptions.DBusException:
                    pass
        time.sleep(0.2)
    print("not found: " + sys.argv[3], file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
