#!/usr/bin/python3
# A StatusNotifier watcher and host of its own, for scripts/check-desktop.sh: it owns
# org.kde.StatusNotifierWatcher on the session bus, as a desktop panel does, shows each
# registered item's icon and title in a small window (the "panel" of the screenshot), and
# writes one line "registered SERVICE PATH" per item to the file given as its argument.
# Uses Debian's python3-gi and GTK 3 only.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

log_path = sys.argv[1]
items = []
panel = Gtk.Window(title="panel")
panel.set_default_size(320, 48)
panel.move(0, 0)
row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=8)
panel.add(row)
panel.show_all()


def item_property(bus, service, path, name):
    reply = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                          GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def show_item(bus, service, path):
    # The icon as the item names it: a theme icon name in the item's own theme folder.
    try:
        name = item_property(bus, service, path, "IconName")
        folder = item_property(bus, service, path, "IconThemePath")
        title = item_property(bus, service, path, "Title")
    except GLib.Error as e:
        print("cannot read item %s: %s" % (service, e.message), file=sys.stderr)
        return
    theme = Gtk.IconTheme()
    theme.append_search_path(folder)
    try:
        pixbuf = theme.load_icon(name, 32, 0)
        row.pack_start(Gtk.Image.new_from_pixbuf(pixbuf), False, False, 4)
    except GLib.Error:
        pass
    row.pack_start(Gtk.Label(label=title), False, False, 4)
    row.show_all()
    with open(log_path, "a") as log:
        log.write("shown %s %s\n" % (service, title))


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (given,) = params.unpack()
        # An item names either its object path (then its service is the sender) or its bus name.
        service, item_path = (sender, given) if given.startswith("/") else (given, "/StatusNotifierItem")
        items.append(service + item_path)
        with open(log_path, "a") as log:
            log.write("registered %s %s\n" % (service, item_path))
        bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + item_path,)))
        GLib.idle_add(show_item, bus, service, item_path)
    invocation.return_value(None)


def on_get(bus, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_bus(bus, name):
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


def on_name(bus, name):
    with open(log_path, "a") as log:
        log.write("watcher %s\n" % name)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: Gtk.main_quit())
Gtk.main()
