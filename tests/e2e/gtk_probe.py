#!/usr/bin/env python3
"""A GTK 3 window for the Wayland tests: the oracle for input and a known
picture for capture.

Fullscreen; the left half shows four coloured quadrants (so the capture can
be checked), the right half a text view that holds the keyboard
focus. Writes one JSON object a line on standard output: {"type": "ready",
"width": w, "height": h} once fullscreen (logical size), then every pointer event
as GTK delivered it: motion (x, y in logical points), press/release (button),
double (GTK took two presses as a double click), scroll (dy: +1 down, -1 up), and
every key event the window got: key (down, keyval, code: the key's hardware code). Commands on standard input:
  text   -> {"type": "text", "text": <content of the text view>}
  clear  -> empties it, answers {"type": "cleared"}
End of input closes the window.
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

COLOURS = ["#e61a1a", "#1acc1a", "#1a33e6", "#f2d91a"]


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


win = Gtk.Window(title="mirevo-probe")
box = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, homogeneous=True)
area = Gtk.EventBox()
quadrants = Gtk.Grid(row_homogeneous=True, column_homogeneous=True)
css = Gtk.CssProvider()
css.load_from_data("".join(".q%d { background-color: %s; }" % (i, c) for i, c in enumerate(COLOURS)).encode())
for i in range(4):
    q = Gtk.Box()
    q.get_style_context().add_class("q%d" % i)
    q.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    quadrants.attach(q, i % 2, i // 2, 1, 1)
area.add(quadrants)
area.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.BUTTON_PRESS_MASK |
                Gdk.EventMask.BUTTON_RELEASE_MASK | Gdk.EventMask.SCROLL_MASK |
                Gdk.EventMask.SMOOTH_SCROLL_MASK)
view = Gtk.TextView()
box.pack_start(area, True, True, 0)
box.pack_start(view, True, True, 0)
win.add(box)


def motion(_w, e):
    x, y = area.translate_coordinates(win, e.x, e.y)
    say({"type": "motion", "x": x, "y": y})


def button(kind):
    def record(_w, e):
        # GTK follows the second press of a double click with one of its own.
        if e.type in (Gdk.EventType.DOUBLE_BUTTON_PRESS, Gdk.EventType.TRIPLE_BUTTON_PRESS):
            say({"type": "double", "button": e.button})
        else:
            say({"type": kind, "button": e.button})
    return record


def scroll(_w, e):
    if e.direction == Gdk.ScrollDirection.SMOOTH:
        dy = e.get_scroll_deltas()[2]
    else:
        dy = {Gdk.ScrollDirection.UP: -1, Gdk.ScrollDirection.DOWN: 1}.get(e.direction, 0)
    if dy:
        say({"type": "scroll", "dy": 1 if dy > 0 else -1})


def key(down):
    def record(_w, e):
        say({"type": "key", "down": down, "keyval": e.keyval, "code": e.hardware_keycode})
        return False
    return record


win.connect("key-press-event", key(True))
win.connect("key-release-event", key(False))
area.connect("motion-notify-event", motion)
area.connect("button-press-event", button("press"))
area.connect("button-release-event", button("release"))
area.connect("scroll-event", scroll)

ready = False


def mapped(*_):
    # Ready once fullscreen at the monitor's size: some compositors map the
    # window at its natural size first and make it fullscreen afterwards.
    global ready, waited
    if ready:
        return False
    waited += 1
    monitor = Gdk.Display.get_default().get_monitor_at_window(win.get_window()).get_geometry()
    full = win.get_window().get_state() & Gdk.WindowState.FULLSCREEN
    size = (win.get_allocated_width(), win.get_allocated_height())
    if (full and size == (monitor.width, monitor.height)) or waited > 100:
        ready = True
        view.grab_focus()
        say({"type": "ready", "width": size[0], "height": size[1]})
        return False
    return True


waited = 0
win.connect("map-event", lambda *a: GLib.timeout_add(50, mapped))


def command(_source, _cond):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    cmd = line.strip()
    buf = view.get_buffer()
    if cmd == "text":
        say({"type": "text", "text": buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)})
    elif cmd == "clear":
        buf.set_text("")
        view.grab_focus()
        say({"type": "cleared"})
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
win.fullscreen()
win.show_all()
Gtk.main()
