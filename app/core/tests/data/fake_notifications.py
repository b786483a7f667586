#!/usr/bin/python3
# A desktop notification service for the notifier's tests, run under dbus-run-session. It owns
# org.freedesktop.Notifications, records Notify and CloseNotification, and on request emits
# ActionInvoked as the service or from a second connection of its own (a forger).
# Control object /test, interface test.Control: Calls() -> JSON text, Invoke(id, key),
# Forge(id, key). Prints "ready <bus address>" once the name is owned; ends when stdin closes.
import json
import os

import dbus
import dbus.service

from session_bus_fake import serve_until_stdin_closes, session_bus

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.next_id = 1

    @dbus.service.method(SERVICE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]

    @dbus.service.method(SERVICE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "tidewick-tests", "1", "1.2")

    @dbus.service.method(SERVICE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = self.next_id
        self.next_id += 1
        self.record.append({
            "call": "Notify", "id": nid, "app": str(app), "summary": str(summary),
            "body": str(body), "actions": [str(a) for a in actions],
            "hints": {str(k): str(v) for k, v in hints.items()},
        })
        return dbus.UInt32(nid)

    @dbus.service.method(SERVICE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.record.append({"call": "CloseNotification", "id": int(nid)})
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(SERVICE, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(SERVICE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


class Forger(dbus.service.Object):
    # The same path and interface as the service, on another connection.
    @dbus.service.signal(SERVICE, signature="us")
    def ActionInvoked(self, nid, key):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, server, forger_bus, record):
        super().__init__(bus, "/test")
        self.server = server
        self.forger_bus = forger_bus
        self.forger = Forger(forger_bus, PATH)
        self.record = record

    @dbus.service.method("test.Control", in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.record)

    @dbus.service.method("test.Control", in_signature="us", out_signature="")
    def Invoke(self, nid, key):
        self.server.ActionInvoked(dbus.UInt32(nid), key)

    @dbus.service.method("test.Control", in_signature="us", out_signature="")
    def Forge(self, nid, key):
        self.forger.ActionInvoked(dbus.UInt32(nid), key)
        # On the bus before this call's reply, so before anything the test does next.
        self.forger_bus.flush()


def main():
    bus = session_bus()
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    forger_bus = dbus.bus.BusConnection(address)
    record = []
    server = Notifications(bus, record)
    name = dbus.service.BusName(SERVICE, bus)
    control = Control(bus, server, forger_bus, record)
    serve_until_stdin_closes("ready " + address)
    del name, control


if __name__ == "__main__":
    main()
