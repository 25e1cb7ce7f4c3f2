#!/usr/bin/env python3
"""A Qt 5 line edit for the keyboard tests.

Writes one JSON object a line on standard output: {"type": "ready"} once the
window is up, then {"type": "text", "text": ...} with the field's content each
time Enter is pressed in it (the field is emptied afterwards). Commands on
standard input, one a line:
  copy <JSON string>  -> puts the text on the clipboard as a person's copy
                         would, answers {"type": "copied"}
  clipboard           -> {"type": "clipboard", "text": <the clipboard's text>}
End of input closes the window.
"""
import json
import sys

from PyQt5.QtCore import QSocketNotifier
from PyQt5.QtWidgets import QApplication, QLineEdit

app = QApplication(sys.argv)
field = QLineEdit()
field.setWindowTitle("mirevo-qt")
field.setGeometry(0, 400, 800, 60)


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def submitted():
    say({"type": "text", "text": field.text()})
    field.clear()


def command():
    line = sys.stdin.readline()
    if not line:
        app.quit()
    elif line.startswith("copy "):
        app.clipboard().setText(json.loads(line[5:]))
        say({"type": "copied"})
    elif line.strip() == "clipboard":
        say({"type": "clipboard", "text": app.clipboard().text()})


field.returnPressed.connect(submitted)
notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(command)
field.show()
say({"type": "ready"})
sys.exit(app.exec_())
