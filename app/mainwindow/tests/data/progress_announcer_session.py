#!/usr/bin/python3
# Desktop services the main window's parts talk to, for their tests, run under dbus-run-session:
# the accessibility bus's status (org.a11y.Bus at /org/a11y/bus, org.a11y.Status with
# ScreenReaderEnabled, each change announced by PropertiesChanged) and a file manager
# (org.freedesktop.FileManager1) that records ShowItems. The screen reader starts as argv[1]
# ("on"/"off"). Control object /test, interface test.Control: SetScreenReader(b),
# ReleaseFileManager(), Calls() -> JSON text. Prints "ready <bus address>"; ends when stdin
# closes.
import json
import os
import sys

import dbus
import dbus.service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "core", "tests", "data"))
from session_bus_fake import serve_until_stdin_closes, session_bus  # noqa: E402

PROPERTIES = "org.freedesktop.DBus.Properties"
STATUS = "org.a11y.Status"
FILE_MANAGER = "org.freedesktop.FileManager1"


class A11yBus(dbus.service.Object):
    def __init__(self, bus, enabled):
        super().__init__(bus, "/org/a11y/bus")
        self.enabled = enabled

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == STATUS and name == "ScreenReaderEnabled":
            return dbus.Boolean(self.enabled)
        if interface == STATUS and name == "IsEnabled":
            return dbus.Boolean(False)
        raise dbus.exceptions.DBusException(name, name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        self.record.append({"call": "ShowItems", "uris": [str(u) for u in uris]})


class Control(dbus.service.Object):
    def __init__(self, bus, a11y, names, record):
        super().__init__(bus, "/test")
        self.bus, self.a11y, self.names, self.record = bus, a11y, names, record

    @dbus.service.method("test.Control", in_signature="b", out_signature="")
    def SetScreenReader(self, on):
        self.a11y.enabled = bool(on)
        self.a11y.PropertiesChanged(STATUS, {"ScreenReaderEnabled": dbus.Boolean(on)},
                                    dbus.Array([], signature="s"))

    @dbus.service.method("test.Control", in_signature="", out_signature="")
    def ReleaseFileManager(self):
        self.names.pop(FILE_MANAGER, None)
        self.bus.release_name(FILE_MANAGER)

    @dbus.service.method("test.Control", in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.record)


def main():
    bus = session_bus()
    record = []
    a11y = A11yBus(bus, len(sys.argv) > 1 and sys.argv[1] == "on")
    manager = FileManager(bus, record)
    names = {n: dbus.service.BusName(n, bus) for n in ("org.a11y.Bus", FILE_MANAGER)}
    control = Control(bus, a11y, names, record)
    serve_until_stdin_closes("ready " + os.environ["DBUS_SESSION_BUS_ADDRESS"])
    del manager, control


if __name__ == "__main__":
    main()
