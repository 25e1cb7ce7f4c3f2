#!/usr/bin/env python3
"""A Qt 5 window of known widgets for the accessibility tests: the same
widgets, placement and output as a11y_gtk.py. Qt publishes its widgets on
the accessibility bus only when asked to (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1,
or a screen reader's switch on the bus).
"""
import json
import sys

from PyQt5.QtCore import QSocketNotifier, QTimer
from PyQt5.QtWidgets import QApplication, QCheckBox, QLineEdit, QPushButton, QStyle, QStyleOptionButton, QWidget

app = QApplication(sys.argv)
win = QWidget()
win.setWindowTitle("mirevo-a11y-qt")
win.move(200, 150)
win.resize(600, 400)
alpha = QPushButton("Alpha", win)
beta = QCheckBox("Beta", win)
entry = QLineEdit("gamma text", win)
delta = QPushButton("Delta", win)
delta.setEnabled(False)
widgets = {"Alpha": alpha, "Beta": beta, "Entry": entry, "Delta": delta}
for w, (x, y) in zip(widgets.values(), [(40, 40), (40, 120), (40, 200), (300, 40)]):
    w.setGeometry(x, y, 180, 50)


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()



alpha.clicked.connect(lambda: say({"type": "activated", "name": "Alpha"}))
beta.toggled.connect(lambda: say({"type": "activated", "name": "Beta"}))
app.focusChanged.connect(lambda _old, new: new is entry and say({"type": "activated", "name": "Entry"}))


def box(w):
    # A check box's place is the part that takes a click (box and label), as
    # Qt itself tells accessibility.
    if isinstance(w, QCheckBox):
        opt = QStyleOptionButton()
        w.initStyleOption(opt)
        return w.style().subElementRect(QStyle.SE_CheckBoxClickRect, opt, w)
    return w.rect()


def ready():
    out = {}
    for name, w in widgets.items():
        r = box(w)
        p = w.mapToGlobal(r.topLeft())
        out[name] = {"x": p.x(), "y": p.y(), "w": r.width(), "h": r.height()}
    say({"type": "ready", "widgets": out})


def command():
    if not sys.stdin.readline():
        app.quit()


notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(command)
win.show()
QTimer.singleShot(500, ready)
sys.exit(app.exec_())
