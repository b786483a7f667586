#!/usr/bin/python3
"""A small NetworkManager stand-in for the tests: org.freedesktop.NetworkManager on the bus of
DBUS_SYSTEM_BUS_ADDRESS with the manager's State and PrimaryConnection, the primary active
connection with its device ("enp3s0" wired, "wlp2s0" on Wi-Fi) and, on Wi-Fi, its access
point. The test steers it through org.tidewick.FakeNetworkManager.SetNetwork(kind, name): kind
"wifi" (name: the SSID; an empty one leaves the access point without one), "wired" (name: the
connection's), "vpn" or "none"; and SetState(state), NetworkManager's state number, which keeps
the connection. Each change is told by PropertiesChanged, as NetworkManager does."""

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"
ROOT = "/org/freedesktop/NetworkManager"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Unknown(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownProperty"


class Object(dbus.service.Object):
    def __init__(self, bus, path, interface, props):
        super().__init__(bus, path)
        self.interface = interface
        self.props = props

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.props:
            raise Unknown(name)
        return self.props[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props if interface == self.interface else {}

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Manager(Object):
    def __init__(self, bus):
        super().__init__(bus, ROOT, NM, {"State": dbus.UInt32(70),
                                         "PrimaryConnection": dbus.ObjectPath("/")})
        self.bus = bus
        self.count = 0
        self.made = []

    @dbus.service.method("org.tidewick.FakeNetworkManager", in_signature="ss")
    def SetNetwork(self, kind, name):
        for made in self.made:
            made.remove_from_connection()
        self.made = []
        self.count += 1
        primary = "/"
        if kind in ("wifi", "wired", "vpn"):
            primary = "%s/ActiveConnection/%d" % (ROOT, self.count)
            point = "/"
            if kind == "wifi":
                point = "%s/AccessPoint/%d" % (ROOT, self.count)
                ssid = dbus.Array([dbus.Byte(b) for b in name.encode()], signature="y")
                self.made.append(Object(self.bus, point, NM + ".AccessPoint", {"Ssid": ssid}))
            types = {"wifi": "802-11-wireless", "wired": "802-3-ethernet", "vpn": "vpn"}
            device = "%s/Devices/%d" % (ROOT, self.count)
            self.made.append(Object(self.bus, device, NM + ".Device", {
                "Interface": dbus.String("wlp2s0" if kind == "wifi" else "enp3s0"),
            }))
            self.made.append(Object(self.bus, primary, NM + ".Connection.Active", {
                "Type": dbus.String(types[kind]),
                "Id": dbus.String(name if kind != "wifi" else "Saved network"),
                "SpecificObject": dbus.ObjectPath(point),
                "Devices": dbus.Array([dbus.ObjectPath(device)], signature="o"),
            }))
        self.props["State"] = dbus.UInt32(20 if kind == "none" else 70)
        self.props["PrimaryConnection"] = dbus.ObjectPath(primary)
        self.PropertiesChanged(NM, {"State": self.props["State"],
                                    "PrimaryConnection": self.props["PrimaryConnection"]}, [])

    @dbus.service.method("org.tidewick.FakeNetworkManager", in_signature="u")
    def SetState(self, state):
        self.props["State"] = dbus.UInt32(state)
        self.PropertiesChanged(NM, {"State": self.props["State"]}, [])


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    manager = Manager(bus)
    manager.SetNetwork("wifi", "Harbour Caf\u00e9")
    name = dbus.service.BusName(NM, bus)  # held: a dropped BusName gives the name back
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
