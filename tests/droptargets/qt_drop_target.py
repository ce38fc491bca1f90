"""A Qt window that takes dropped files the way Qt hosts (MusE, Qtractor) do:
it answers every drag with the Move action. Usage: qt_drop_target.py X Y W H OUT.
Writes READY to OUT once shown, then DROPPED and the URLs when a drop arrives."""
import sys

from PyQt5.QtCore import Qt, QTimer
from PyQt5.QtWidgets import QApplication, QWidget

x, y, w, h, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]


def say(text):
    with open(out, "a") as f:
        f.write(text + "\n")


class Target(QWidget):
    def __init__(self):
        super().__init__()
        self.setAcceptDrops(True)
        self.setGeometry(x, y, w, h)

    def dragEnterEvent(self, event):
        event.setDropAction(Qt.MoveAction)
        event.accept()

    def dragMoveEvent(self, event):
        event.setDropAction(Qt.MoveAction)
        event.accept()

    def dropEvent(self, event):
        event.setDropAction(Qt.MoveAction)
        event.accept()
        say("DROPPED " + " ".join(u.toString() for u in event.mimeData().urls()))
        QTimer.singleShot(100, app.quit)


app = QApplication(sys.argv[:1])
target = Target()
target.show()
QTimer.singleShot(300, lambda: say("READY"))
QTimer.singleShot(60000, app.quit)
app.exec_()
