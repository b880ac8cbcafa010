"""The phone's keyboard and touchpad act on an X11 desktop: under a private Xvfb, the agent's
injector moves the pointer, types keys and text into an X client that records its events
(xev), clicks, and turns small wheel amounts into whole notches once they add up. Without a
display every input message is answered with the error that says why.

Usage: input_test.py AGENT_PATH"""

import ctypes
import ctypes.util
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Agent, Phone, Sandbox, fail, skip, skip_unless_installed, until  # noqa: E402

NO_X11 = "kontrol keyboard/mouse butuh sesi X11 (DISPLAY tidak tersedia)"


def start_xvfb(sandbox):
    """Xvfb picks a free display itself and writes its number to the pipe."""
    read_end, write_end = os.pipe()
    log = os.path.join(sandbox.dir, "xvfb.log")
    with open(log, "w") as stderr:
        server = sandbox.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                "1280x800x24", "-nolisten", "tcp"], sandbox.env(),
                               pass_fds=(write_end,), stderr=stderr)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number.isdigit():
        skip("no X11 desktop to test on: Xvfb gave no display number:\n" + read_text(log))
    return ":" + number, server, log


def without_pointer_acceleration(display):
    """The server accelerates relative motion by default (twice above 4 pixels, depending on
    the motion's speed), which would make the exact distance a matter of timing."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XChangePointerControl.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 5
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        skip("no X11 desktop to test on: cannot open display " + display)
    x11.XChangePointerControl(connection, True, True, 1, 1, 0)  # factor 1/1: none
    x11.XCloseDisplay(connection)  # flushes the request


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class EventRecorder:
    """xev over the whole screen: with no window manager the keyboard follows the pointer,
    which starts in the middle of the screen, so keys typed anywhere reach this window.
    xev reports its own window's MapNotify, which tells that the window is up.

    A desktop that does not come up (Xvfb or xev ending, or no window) involves none of the
    agent's code: the X11 part is then skipped with the reason, not failed."""

    def __init__(self, sandbox, env, server, server_log):
        self.path = os.path.join(sandbox.dir, "xev.log")
        self.errors = os.path.join(sandbox.dir, "xev.err")
        self.server, self.server_log = server, server_log
        with open(self.path, "w") as stdout, open(self.errors, "w") as stderr:
            self.proc = sandbox.start(["stdbuf", "-oL", "xev", "-geometry", "1280x800+0+0",
                                       "-event", "keyboard", "-event", "button",
                                       "-event", "structure"], env, stdout=stdout, stderr=stderr)
        until(self._mapped, 30, "the xev window", give_up=self._no_desktop)

    def _mapped(self):
        for name, proc in (("Xvfb", self.server), ("xev", self.proc)):
            if proc.poll() is not None:
                self._no_desktop("%s ended with status %d" % (name, proc.returncode))
        return "MapNotify event" in self.text()

    def _no_desktop(self, reason):
        skip("no X11 desktop to test on: %s\nXvfb said:\n%s\nxev said:\n%s"
             % (reason, read_text(self.server_log), read_text(self.errors)))

    def text(self):
        return read_text(self.path)

    def key_presses(self):
        """(keysym name, typed text) of every KeyPress so far."""
        pattern = re.compile(r'KeyPress event.*?\(keysym 0x[0-9a-f]+, ([^)]+)\).*?'
                             r'XLookupString gives \d+ bytes: (?:\([0-9a-f ]*\) "([^"]*)")?', re.S)
        return pattern.findall(self.text())

    def button_presses(self):
        return [int(b) for b in re.findall(r"ButtonPress event.*?button (\d+),", self.text(), re.S)]


def pointer(env):
    shown = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=env,
                           stdout=subprocess.PIPE, check=True, timeout=10).stdout.decode()
    values = dict(line.split("=", 1) for line in shown.split())
    return int(values["X"]), int(values["Y"])


def marker(phone, recorder, count):
    """Types F12 and waits until it arrives: whatever was sent before it has arrived too."""
    phone.send({"type": "key", "k": "F12"})
    until(lambda: sum(1 for name, _ in recorder.key_presses() if name == "F12") >= count, 20,
          "marker %d" % count)


def check_on_x11(sandbox, agent_path):
    display, server, server_log = start_xvfb(sandbox)
    without_pointer_acceleration(display)
    env = sandbox.env(DISPLAY=display)
    recorder = EventRecorder(sandbox, env, server, server_log)
    agent = Agent(sandbox, agent_path, ["-tone"], env)
    phone = Phone(agent)
    try:
        start = pointer(env)
        phone.send({"type": "move", "x": 100, "y": 50})
        moved = until(lambda: pointer(env) != start and pointer(env), 20, "the pointer to move",
                      give_up=lambda why: fail(why + "; the agent's log:\n" + "\n".join(agent.log())))
        print("pointer %r -> %r" % (start, moved))
        if moved != (start[0] + 100, start[1] + 50):
            fail("the pointer should have moved by (100, 50)")

        # Xlib sets up its keymap in xev at the first key it looks up; keycodes remapped
        # while it does so would keep their old (empty) meaning there. A desktop program
        # has long since looked up its first key, so xev is given one before any text.
        phone.send({"type": "key", "k": "KeyA"})
        marker(phone, recorder, 1)
        phone.send({"type": "key", "k": "ShiftLeft", "a": "d"})
        phone.send({"type": "key", "k": "KeyB"})
        phone.send({"type": "key", "k": "ShiftLeft", "a": "u"})
        phone.send({"type": "text", "s": "Hé€\U0001F600\tx\r\n"})
        marker(phone, recorder, 2)
        typed = "".join(text for _, text in recorder.key_presses())
        names = [name for name, _ in recorder.key_presses() if name != "F12"]
        print("typed %r, keys %r" % (typed, names))
        if not typed.startswith("aBHé€\U0001F600\tx"):
            fail("the keys and the text did not arrive as sent")
        if names[:2] != ["a", "Shift_L"] or "Tab" not in names or "Return" not in names:
            fail("the key sequence is not the sent one")

        phone.send({"type": "btn", "b": "right"})
        phone.send({"type": "btn", "b": "middle"})
        phone.send({"type": "wheel", "y": 60})
        phone.send({"type": "wheel", "x": -50})
        marker(phone, recorder, 3)
        if recorder.button_presses() != [3, 2]:
            fail("clicks: %r, and no wheel notch should have been sent yet" % recorder.button_presses())
        phone.send({"type": "wheel", "y": 60})
        phone.send({"type": "wheel", "x": -70})
        phone.send({"type": "wheel", "y": -240})
        marker(phone, recorder, 4)
        print("buttons %r" % recorder.button_presses())
        # Vertical up (4) from 60 + 60, left (6) from -50 - 70, then two notches down (5).
        if recorder.button_presses() != [3, 2, 4, 6, 5, 5]:
            fail("wheel notches did not add up as expected")
        if any(line.startswith("input dari") for line in agent.log()):
            fail("the injector reported an error: %r" % agent.log())
        agent.check_sanitizers()
    finally:
        phone.close()


def check_without_display(sandbox, agent_path):
    agent = Agent(sandbox, agent_path, ["-tone"], sandbox.env())
    phone = Phone(agent)
    try:
        phone.send({"type": "key", "k": "KeyA"})
        reply = phone.receive_text()
        while reply.get("type") == "hello":
            reply = phone.receive_text()
        print("without a display: %r" % reply)
        if reply != {"type": "error", "msg": NO_X11}:
            fail("expected the missing-display error")
    finally:
        phone.close()


def main():
    agent_path = sys.argv[1]
    sandbox = Sandbox()
    try:
        check_without_display(sandbox, agent_path)
        skip_unless_installed("Xvfb", "xev", "xdotool", "stdbuf")
        check_on_x11(sandbox, agent_path)
    finally:
        sandbox.close()
    print("ok")


if __name__ == "__main__":
    main()
