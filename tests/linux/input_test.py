"""The phone's keyboard and touchpad act on an X11 desktop: under a private Xvfb, the agent's
injector moves the pointer, types keys and text into an X client that records its events
(xev), clicks, and turns small wheel amounts into whole notches once they add up. Without a
display every input message is answered with the error that says why.

Usage: input_test.py AGENT_PATH"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Agent, Phone, Sandbox, fail, skip_unless_installed, until  # noqa: E402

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
        fail("Xvfb gave no display number:\n" + read_text(log))
    return ":" + number, server, log


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class EventRecorder:
    """xev over the whole screen: with no window manager the keyboard follows the pointer,
    which starts in the middle of the screen, so keys typed anywhere reach this window.
    xev reports its own window's MapNotify, which tells that the window is up."""

    def __init__(self, sandbox, env, server, server_log):
        self.path = os.path.join(sandbox.dir, "xev.log")
        self.errors = os.path.join(sandbox.dir, "xev.err")
        self.server, self.server_log = server, server_log
        with open(self.path, "w") as stdout, open(self.errors, "w") as stderr:
            self.proc = sandbox.start(["stdbuf", "-oL", "xev", "-geometry", "1280x800+0+0",
                                       "-event", "keyboard", "-event", "button",
                                       "-event", "structure"], env, stdout=stdout, stderr=stderr)
        until(self._mapped, 30, "the xev window")

    def _mapped(self):
        for name, proc, log in (("Xvfb", self.server, self.server_log),
                                ("xev", self.proc, self.errors)):
            if proc.poll() is not None:
                fail("%s ended with status %d:\n%s" % (name, proc.returncode, read_text(log)))
        return "MapNotify event" in self.text()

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
    env = sandbox.env(DISPLAY=display)
    recorder = EventRecorder(sandbox, env, server, server_log)
    agent = Agent(sandbox, agent_path, ["-tone"], env)
    phone = Phone(agent)
    try:
        start = pointer(env)
        phone.send({"type": "move", "x": 100, "y": 50})
        moved = until(lambda: pointer(env) != start and pointer(env), 20, "the pointer to move")
        print("pointer %r -> %r" % (start, moved))
        if moved != (start[0] + 100, start[1] + 50):
            fail("the pointer should have moved by (100, 50)")

        phone.send({"type": "key", "k": "KeyA"})
        phone.send({"type": "key", "k": "ShiftLeft", "a": "d"})
        phone.send({"type": "key", "k": "KeyB"})
        phone.send({"type": "key", "k": "ShiftLeft", "a": "u"})
        phone.send({"type": "text", "s": "Hé€\U0001F600\tx\r\n"})
        marker(phone, recorder, 1)
        typed = "".join(text for _, text in recorder.key_presses())
        names = [name for name, _ in recorder.key_presses()]
        print("typed %r, keys %r" % (typed, names))
        if not typed.startswith("aBHé€\U0001F600\tx"):
            fail("the keys and the text did not arrive as sent")
        if names[:2] != ["a", "Shift_L"] or "Tab" not in names or "Return" not in names:
            fail("the key sequence is not the sent one")

        phone.send({"type": "btn", "b": "right"})
        phone.send({"type": "btn", "b": "middle"})
        phone.send({"type": "wheel", "y": 60})
        phone.send({"type": "wheel", "x": -50})
        marker(phone, recorder, 2)
        if recorder.button_presses() != [3, 2]:
            fail("clicks: %r, and no wheel notch should have been sent yet" % recorder.button_presses())
        phone.send({"type": "wheel", "y": 60})
        phone.send({"type": "wheel", "x": -70})
        phone.send({"type": "wheel", "y": -240})
        marker(phone, recorder, 3)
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
