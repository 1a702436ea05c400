# SPDX-License-Identifier: GPL-3.0-or-later
"""Walks the desktop's accessibility bus (AT-SPI) from its registry down, as a
screen reader does, and checks that each name given is heard, as a name or a description, with its role.

Usage: atspi_walk.py "NAME=ROLE"...   Exit status 0 when every one was found.
"""
import sys

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
MAX_OBJECTS = 2000


def accessibility_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)


def main(wanted):
    bus = accessibility_bus()

    def call(name, path, interface, method, args, signature):
        return bus.call_sync(name, path, interface, method, args, GLib.VariantType(signature),
                             Gio.DBusCallFlags.NONE, 5000, None).unpack()

    heard = {}
    pending = [("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")]
    for _ in range(MAX_OBJECTS):
        if not pending:
            break
        name, path = pending.pop()
        role = call(name, path, ACCESSIBLE, "GetRoleName", None, "(s)")[0]
        # What is spoken: the name, then the description.
        for spoken_property in ("Name", "Description"):
            spoken = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ACCESSIBLE, spoken_property)), "(v)")[0]
            heard.setdefault(spoken, set()).add(role)
        pending.extend(call(name, path, ACCESSIBLE, "GetChildren", None, "(a(so))")[0])

    missing = 0
    for entry in wanted:
        spoken, role = entry.rsplit("=", 1)
        if role in heard.get(spoken, set()):
            print(f'heard "{spoken}" ({role})')
        else:
            print(f'not heard: "{spoken}" ({role}); heard it as {sorted(heard.get(spoken, []))}')
            missing += 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
