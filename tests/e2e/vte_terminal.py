#!/usr/bin/env python3
"""A VTE terminal (the widget of GNOME Terminal) running a shell, for the
keyboard tests on Wayland desktops: bash without start-up files, prompt "$ ".
The window is titled mirevo-vte and closes when the shell ends."""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

win = Gtk.Window(title="mirevo-vte")
win.set_default_size(900, 500)
term = Vte.Terminal()
win.add(term)
env = [f"{k}={v}" for k, v in os.environ.items()] + ["PS1=$ "]
term.spawn_async(Vte.PtyFlags.DEFAULT, os.getcwd(), ["/bin/bash", "--norc", "--noprofile"], env,
                 GLib.SpawnFlags.DEFAULT, None, None, -1, None, None)
term.connect("child-exited", lambda *a: Gtk.main_quit())
win.connect("destroy", lambda *a: Gtk.main_quit())
win.show_all()
term.grab_focus()
Gtk.main()
sys.exit(0)
