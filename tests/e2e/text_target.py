#!/usr/bin/env python3
"""A window that holds the keyboard focus for the keyboard tests.

A Tk text box, as a desktop application has: it types what its keys produce
and pastes the CLIPBOARD selection on Ctrl+V. Writes one JSON object a line
on standard output: {"type": "ready"} once it has the focus, then every key
event as the X server delivered it. Commands, one a line on standard input:
  text           -> {"type": "text", "text": <content of the box>}
  clear          -> empties the box, answers {"type": "cleared"}
  own <json>     -> becomes the CLIPBOARD owner with that text, answers
                    {"type": "owned"}
  focus          -> takes the focus again, answers {"type": "focused"}
End of input closes the window.
"""
import json
import sys
import tkinter

root = tkinter.Tk()
root.title("mirevo keyboard target")
root.geometry("600x200+0+0")
box = tkinter.Text(root)
box.pack(fill="both", expand=True)


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def key(kind):
    def record(e):
        say({"type": kind, "keysym": e.keysym, "state": e.state, "char": e.char})
    return record


box.bind("<KeyPress>", key("press"), add="+")
box.bind("<KeyRelease>", key("release"), add="+")

ready = False


def on_focus(_):
    global ready
    if not ready:
        ready = True
        say({"type": "ready"})


box.bind("<FocusIn>", on_focus, add="+")


def grab_focus():
    root.focus_force()
    box.focus_set()


def command(_file, _mask):
    line = sys.stdin.readline()
    if not line:
        root.destroy()
        return
    cmd, _, arg = line.rstrip("\n").partition(" ")
    if cmd == "text":
        say({"type": "text", "text": box.get("1.0", "end-1c")})
    elif cmd == "clear":
        box.delete("1.0", "end")
        say({"type": "cleared"})
    elif cmd == "own":
        root.clipboard_clear()
        root.clipboard_append(json.loads(arg))
        say({"type": "owned"})
    elif cmd == "focus":
        grab_focus()
        say({"type": "focused"})


root.tk.createfilehandler(sys.stdin, tkinter.READABLE, command)
root.after(50, grab_focus)
root.mainloop()
