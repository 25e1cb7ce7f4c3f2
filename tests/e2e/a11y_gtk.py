#!/usr/bin/env python3
"""A GTK 3 window of known widgets for the accessibility tests.

At (200, 150) on the screen (with --fullscreen: filling it, for Wayland
compositors, which place windows themselves): a button "Alpha", a check button "Beta", an
entry holding "gamma text" and an insensitive button "Delta". Writes one
JSON object a line on standard output: {"type": "ready", "widgets": {name:
{"x", "y", "w", "h"}}} with each widget's box in screen pixels as GTK placed
it, then {"type": "activated", "name": ...} whenever a widget is clicked
(or toggled, or focused for the entry). End of input closes the window.

With --names JSON, a hostile window: the window's title, Alpha's accessible
name and the entry's text are the JSON object's "title", "Alpha" and
"Entry" (any text an application may choose).
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


names = json.loads(sys.argv[sys.argv.index("--names") + 1]) if "--names" in sys.argv else {}
win = Gtk.Window(title=names.get("title", "mirevo-a11y-gtk"))
if "--fullscreen" in sys.argv:
    win.fullscreen()
else:
    win.move(200, 150)
win.set_default_size(600, 400)
fixed = Gtk.Fixed()
alpha = Gtk.Button(label="Alpha")
beta = Gtk.CheckButton(label="Beta")
entry = Gtk.Entry()
entry.set_text(names.get("Entry", "gamma text"))
delta = Gtk.Button(label="Delta")
delta.set_sensitive(False)
widgets = {"Alpha": alpha, "Beta": beta, "Entry": entry, "Delta": delta}
for (name, w), (x, y) in zip(widgets.items(), [(40, 40), (40, 120), (40, 200), (300, 40)]):
    w.set_size_request(180, 50)
    fixed.put(w, x, y)
win.add(fixed)
if "Alpha" in names:
    alpha.get_accessible().set_name(names["Alpha"])

alpha.connect("clicked", lambda *_: say({"type": "activated", "name": "Alpha"}))
beta.connect("toggled", lambda *_: say({"type": "activated", "name": "Beta"}))


def entry_focused(*_):
    say({"type": "activated", "name": "Entry"})
    return False


entry.connect("focus-in-event", entry_focused)


def boxes():
    ox, oy = win.get_window().get_origin()[1:]
    out = {}
    for name, w in widgets.items():
        x, y = w.translate_coordinates(win, 0, 0)
        a = w.get_allocation()
        out[name] = {"x": ox + x, "y": oy + y, "w": a.width, "h": a.height}
    return out


def ready(*_):
    say({"type": "ready", "widgets": boxes()})
    return False


def command(_source, _cond):
    if not sys.stdin.readline():
        Gtk.main_quit()
        return False
    return True


win.connect("map-event", lambda *a: GLib.timeout_add(300, ready))
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
win.show_all()
Gtk.main()
