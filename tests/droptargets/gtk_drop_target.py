"""A GTK window that takes dropped files (text/uri-list).
Usage: gtk_drop_target.py X Y W H OUT. Writes READY to OUT once shown, then
DROPPED and the URIs when a drop arrives."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y, w, h, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]


def say(text):
    with open(out, "a") as f:
        f.write(text + "\n")


def received(widget, context, px, py, data, info, time):
    say("DROPPED " + " ".join(data.get_uris()))
    context.finish(True, False, time)
    GLib.timeout_add(100, Gtk.main_quit)


window = Gtk.Window()
window.move(x, y)
window.set_default_size(w, h)
window.drag_dest_set(Gtk.DestDefaults.ALL, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                     Gdk.DragAction.COPY | Gdk.DragAction.MOVE)
window.connect("drag-data-received", received)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(300, lambda: say("READY") and False)
GLib.timeout_add(60000, Gtk.main_quit)
Gtk.main()
