#!/usr/bin/python3
"""A small BlueZ stand-in for the tests: org.bluez on the bus of DBUS_SYSTEM_BUS_ADDRESS with
an ObjectManager at "/", one adapter and a few paired devices. The test steers it through
org.tidewick.FakeBluez.SetState: "on", "off", "blocked", "none" (no adapter), "denied" (every
call refused as access denied) and "gone" (the name released)."""

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

OBJECT_PUSH = "00001105-0000-1000-8000-00805f9b34fb"
HANDS_FREE = "0000111e-0000-1000-8000-00805f9b34fb"
ADAPTER = "/org/bluez/hci0"


def device(address, name, cls, paired=True, modalias=None, uuids=()):
    props = {
        "Address": dbus.String(address),
        "Class": dbus.UInt32(cls),
        "Paired": dbus.Boolean(paired),
        "UUIDs": dbus.Array(list(uuids), signature="s"),
        "Adapter": dbus.ObjectPath(ADAPTER),
    }
    if name is not None:
        props["Alias"] = dbus.String(name)
        props["Name"] = dbus.String(name)
    if modalias:
        props["Modalias"] = dbus.String(modalias)
    return props


DEVICES = {
    ADAPTER + "/dev_A0": device("A0:00:00:00:00:01", "Lab Phone", 0x5A020C,
                                modalias="bluetooth:v00E0p1200d1436", uuids=[HANDS_FREE, OBJECT_PUSH]),
    ADAPTER + "/dev_A1": device("A0:00:00:00:00:02", "Desk PC", 0x10010C),
    ADAPTER + "/dev_A2": device("A0:00:00:00:00:03", "Work MacBook", 0x10010C, modalias="usb:v05ACp8290d0100",
                                uuids=[OBJECT_PUSH]),
    ADAPTER + "/dev_A3": device("A0:00:00:00:00:04", "Headphones", 0x240404, uuids=[HANDS_FREE]),
    ADAPTER + "/dev_A4": device("A0:00:00:00:00:05", "Stranger", 0x5A020C, paired=False),
    ADAPTER + "/dev_A5": device("A0:00:00:00:00:06", None, 0x5A020C, uuids=[OBJECT_PUSH]),
}


class Denied(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class Root(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/")
        self.state = "on"

    def adapter(self):
        return {"org.bluez.Adapter1": {
            "Address": dbus.String("00:1A:7D:DA:71:13"),
            "Powered": dbus.Boolean(self.state == "on"),
            "PowerState": dbus.String({"on": "on", "off": "off", "blocked": "off-blocked"}.get(self.state, "off")),
        }}

    @dbus.service.method("org.freedesktop.DBus.ObjectManager", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        if self.state == "denied":
            raise Denied("not for you")
        objects = {}
        if self.state != "none":
            objects[dbus.ObjectPath(ADAPTER)] = self.adapter()
        for path, props in DEVICES.items():
            objects[dbus.ObjectPath(path)] = {"org.bluez.Device1": props}
        return objects

    @dbus.service.signal("org.freedesktop.DBus.ObjectManager", signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal("org.freedesktop.DBus.ObjectManager", signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass

    @dbus.service.method("org.tidewick.FakeBluez", in_signature="s")
    def SetState(self, state):
        before = self.state
        self.state = state
        if state == "gone":
            GLib.idle_add(release)
            return
        if before == "none" and state != "none":
            self.InterfacesAdded(dbus.ObjectPath(ADAPTER), self.adapter())
        elif state == "none":
            self.InterfacesRemoved(dbus.ObjectPath(ADAPTER), ["org.bluez.Adapter1"])
        else:
            adapter.PropertiesChanged("org.bluez.Adapter1", self.adapter()["org.bluez.Adapter1"], [])


class Adapter(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.DBus.Properties", signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def release():
    global name
    name = None
    return False


DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
root = Root(bus)
adapter = Adapter(bus, ADAPTER)
name = dbus.service.BusName("org.bluez", bus)
GLib.MainLoop().run()
