"""A desktop portal with just a RemoteDesktop that grants at once, on the session bus of
DBUS_SESSION_BUS_ADDRESS: each call is written as one JSON line to the file given, and
"ready" goes to standard output once the portal's name is taken.

Usage: fake_portal.py CALLS_FILE"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.RemoteDesktop"
SESSION = PATH + "/session/1_0/lirvano"


def plain(value):
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    return value


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, calls):
        super().__init__(bus, PATH)
        self.bus, self.calls, self.starts = bus, calls, 0

    def record(self, method, *args):
        with open(self.calls, "a") as f:
            f.write(json.dumps([method] + [plain(a) for a in args]) + "\n")

    def answer(self, sender, token, results):
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)

        def send():
            request.Response(dbus.UInt32(0), dbus.Dictionary(results, signature="sv"))
            return False
        GLib.idle_add(send)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == IFACE and name == "AvailableDeviceTypes":
            return dbus.UInt32(3)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.record("CreateSession", options)
        return self.answer(sender, options["handle_token"], {"session_handle": dbus.String(SESSION)})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        self.record("SelectDevices", session, options)
        return self.answer(sender, options["handle_token"], {})

    @dbus.service.method(IFACE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        self.record("Start", session, parent, options)
        self.starts += 1
        return self.answer(sender, options["handle_token"],
                           {"devices": dbus.UInt32(3), "restore_token": dbus.String("restore-%d" % self.starts)})

    @dbus.service.method(IFACE, in_signature="oa{sv}iu")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        self.record("NotifyKeyboardKeysym", session, keysym, state)

    @dbus.service.method(IFACE, in_signature="oa{sv}dd")
    def NotifyPointerMotion(self, session, options, dx, dy):
        self.record("NotifyPointerMotion", session, dx, dy)

    @dbus.service.method(IFACE, in_signature="oa{sv}iu")
    def NotifyPointerButton(self, session, options, button, state):
        self.record("NotifyPointerButton", session, button, state)

    @dbus.service.method(IFACE, in_signature="oa{sv}ui")
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
        self.record("NotifyPointerAxisDiscrete", session, axis, steps)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, sys.argv[1])
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)  # noqa: F841 (held)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
