"""The phone's keyboard and touchpad act on native windows of a Wayland session: under a
private headless sway, the agent's virtual keyboard types keys, shifted keys and Unicode
text into a Wayland client that records what it receives (wev), and its virtual pointer
moves, clicks and scrolls there. A Wayland session whose compositor cannot be reached
tells the phone that input does not get through, and presses nothing.

Usage: wayland_test.py AGENT_PATH"""

import glob
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Agent, Phone, Sandbox, fail, skip, skip_unless_installed, until  # noqa: E402

BANNER_PATH = "  Jalur  : Wayland (sway)\n"
# What was tried, in order: the compositor, the portal (no session bus in the sandbox), uinput.
UNREACHABLE = re.compile(r"kontrol keyboard/mouse tidak sampai ke jendela Wayland \(sway\): "
                         r"tidak bisa terhubung ke kompositor Wayland \(WAYLAND_DISPLAY\); "
                         r"(session bus tidak tersedia|portal RemoteDesktop tidak ada di session bus) \(.+\); "
                         r"/dev/uinput tidak bisa ditulis \(.+\)$")


def read_text(path):
    """As written: wev shows the text of Return as a carriage return of its own."""
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def as_user(args):
    """sway refuses to run as root: under root it runs as nobody, in a runtime directory
    that nobody owns (root's agent can still reach its socket)."""
    if os.getuid() != 0:
        return args
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + args


def start_sway(sandbox):
    config = os.path.join(sandbox.dir, "sway.conf")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution 1280x800 position 0 0\n")
    if os.getuid() == 0:
        for root, dirs, files in os.walk(sandbox.dir):
            for name in dirs + files + [""]:
                os.chown(os.path.join(root, name), 65534, 65534)
    log = os.path.join(sandbox.dir, "sway.log")
    env = sandbox.env(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
    with open(log, "w") as stderr:
        proc = sandbox.start(as_user(["sway", "-c", config]), env, stderr=stderr)

    def socket_name():
        if proc.poll() is not None:
            skip("no Wayland desktop to test on: sway ended with status %d:\n%s"
                 % (proc.returncode, read_text(log)))
        found = [p for p in glob.glob(os.path.join(sandbox.runtime, "wayland-*")) if not p.endswith(".lock")]
        return os.path.basename(found[0]) if found else None

    name = until(socket_name, 30, "sway's socket",
                 give_up=lambda why: skip("no Wayland desktop to test on: %s\n%s" % (why, read_text(log))))
    return name, proc, log


class Recorder:
    """wev's window takes the whole output; every event it receives is in its log."""

    def __init__(self, sandbox, env, sway, sway_log):
        self.path = os.path.join(sandbox.dir, "wev.log")
        with open(self.path, "w") as stdout:
            self.proc = sandbox.start(as_user(["stdbuf", "-oL", "wev"]), env, stdout=stdout,
                                      stderr=subprocess.STDOUT)
        self.sway, self.sway_log = sway, sway_log
        until(self._configured, 30, "the wev window", give_up=self._no_desktop)

    def _configured(self):
        for name, proc in (("sway", self.sway), ("wev", self.proc)):
            if proc.poll() is not None:
                self._no_desktop("%s ended with status %d" % (name, proc.returncode))
        return "xdg_toplevel] configure" in self.text()

    def _no_desktop(self, reason):
        skip("no Wayland desktop to test on: %s\nsway said:\n%s\nwev said:\n%s"
             % (reason, read_text(self.sway_log), self.text()))

    def text(self):
        return read_text(self.path)

    def _events(self, interface):
        """(object id, event line, line after it) of one interface. wev binds a new
        keyboard and pointer each time the seat gains them, so the same event can come on
        several objects: only the object the last key or pointer event came on counts."""
        lines = self.text().split("\n")
        found = []
        for i, line in enumerate(lines):
            m = re.match(r"\[(\d+):\s+%s\] (.*)" % interface, line)
            if m:
                found.append((m.group(1), m.group(2), lines[i + 1] if i + 1 < len(lines) else ""))
        if not found:
            return []
        last = found[-1][0]
        return [(event, after) for obj, event, after in found if obj == last]

    def key_presses(self):
        """(keysym name, typed text) of every press."""
        presses = []
        for event, after in self._events("wl_keyboard"):
            if event.startswith("key:") and "(pressed)" in event:
                m = re.search(r"sym: (\S+)\s+\(\d+\), utf8: '(.*)'", after)
                if m:
                    presses.append((m.group(1), m.group(2)))
        return presses

    def pointer_events(self):
        out = []
        for event, _ in self._events("wl_pointer"):
            if event.startswith(("motion:", "button:", "axis:", "enter:")):
                out.append(event)
        return out


def marker(phone, recorder, count):
    """Types F12 and waits until it arrives: whatever was sent before it has arrived too."""
    phone.send({"type": "key", "k": "F12"})
    until(lambda: sum(1 for name, _ in recorder.key_presses() if name == "F12") >= count, 20,
          "marker %d" % count)


def first_key_arrives(phone, recorder):
    """wev takes its keyboard once the seat has one, which is when the agent's virtual
    keyboard comes at the first message: keys before it reach no one (a desktop has a
    keyboard of its own long before). F12 is sent until one arrives; gives how many did,
    once every one sent is through (the pong comes after the injector has done them)."""
    for _ in range(40):
        phone.send({"type": "key", "k": "F12"})
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline and not recorder.key_presses():
            time.sleep(0.05)
        if recorder.key_presses():
            phone.send({"type": "ping"})
            for _ in range(20):  # hello, errors: anything before the pong
                if phone.receive_text().get("type") == "pong":
                    break
            time.sleep(0.2)
            return len([n for n, _ in recorder.key_presses() if n == "F12"])
    fail("no key reached wev")


def position(event):
    m = re.search(r"x, y: (-?[\d.]+), (-?[\d.]+)", event)
    return (float(m.group(1)), float(m.group(2))) if m else None


def check_on_sway(sandbox, agent_path):
    name, sway, sway_log = start_sway(sandbox)
    env = sandbox.env(WAYLAND_DISPLAY=name, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="sway")
    recorder = Recorder(sandbox, env, sway, sway_log)
    agent = Agent(sandbox, agent_path, ["-tone"], env)
    banner = "".join(agent.banner)
    if BANNER_PATH not in banner:
        fail("the banner should name the Wayland path: %r" % banner)
    phone = Phone(agent)
    try:
        markers = first_key_arrives(phone, recorder)
        phone.send({"type": "key", "k": "KeyA"})
        phone.send({"type": "key", "k": "ShiftLeft", "a": "d"})
        phone.send({"type": "key", "k": "Digit1"})
        phone.send({"type": "key", "k": "KeyB"})
        phone.send({"type": "key", "k": "ShiftLeft", "a": "u"})
        phone.send({"type": "text", "s": "Hé€世\U0001F600\tx\r\n"})
        marker(phone, recorder, markers + 1)
        typed = "".join(text for n, text in recorder.key_presses() if n != "F12")
        names = [n for n, _ in recorder.key_presses() if n != "F12"]
        print("typed %r, keys %r" % (typed, names))
        if not typed.startswith("a!BHé€世\U0001F600\tx\r"):
            fail("the keys and the text did not arrive as sent")
        if names[:2] != ["a", "Shift_L"] or names.count("Return") != 1 or "Tab" not in names:
            fail("the key sequence is not the sent one")

        phone.send({"type": "move", "x": 40, "y": 30})
        phone.send({"type": "move", "x": 25, "y": -10})
        phone.send({"type": "btn", "b": "left"})
        phone.send({"type": "btn", "b": "right", "a": "d"})
        phone.send({"type": "btn", "b": "right", "a": "u"})
        phone.send({"type": "wheel", "y": 60})
        phone.send({"type": "wheel", "y": 60})
        phone.send({"type": "wheel", "x": -240})
        marker(phone, recorder, markers + 2)
        events = recorder.pointer_events()
        print("pointer %r" % events)
        places = [position(e) for e in events if e.startswith(("enter:", "motion:"))]
        if len(places) < 2:
            fail("the pointer did not move over the window")
        step = (places[-1][0] - places[-2][0], places[-1][1] - places[-2][1])
        if step != (25.0, -10.0):
            fail("the last motion should have been (25, -10), was %r" % (step,))
        buttons = [re.search(r"button: (\d+) .*state: (\d)", e).groups() for e in events if e.startswith("button:")]
        if buttons != [("272", "1"), ("272", "0"), ("273", "1"), ("273", "0")]:
            fail("clicks: %r" % buttons)
        axes = [re.search(r"axis: (\d) .*value: (-?[\d.]+)", e).groups() for e in events if e.startswith("axis:")]
        # One notch up from 60 + 60 (Wayland's vertical axis grows down), two notches left.
        if [(a, float(v)) for a, v in axes] != [("0", -15.0), ("1", -30.0)]:
            fail("wheel: %r" % axes)
        if any(line.startswith("input dari") for line in agent.log()):
            fail("the injector reported an error: %r" % agent.log())
        agent.check_sanitizers()
    finally:
        phone.close()


def check_unreachable_compositor(sandbox, agent_path):
    env = sandbox.env(WAYLAND_DISPLAY="lirvano-no-such-compositor", XDG_SESSION_TYPE="wayland",
                      XDG_CURRENT_DESKTOP="sway", DISPLAY=":999")
    agent = Agent(sandbox, agent_path, ["-tone"], env)
    banner = "".join(agent.banner)
    if os.access("/dev/uinput", os.W_OK):
        # The last way in is open to this user: the agent takes it.
        if "  Jalur  : Wayland (sway) lewat /dev/uinput\n" not in banner:
            fail("the banner should name /dev/uinput: %r" % banner)
        print("unreachable compositor: /dev/uinput is writable here, the agent uses it")
        return
    for line in ("  Input  : mati\n", "  Jalur  : tidak ada yang sampai ke jendela Wayland (sway)\n"):
        if line not in banner:
            fail("the banner should say that input does not get through: %r" % banner)
    phone = Phone(agent)
    try:
        hello = phone.receive_text()
        if hello.get("type") != "hello" or hello.get("input") is not False:
            fail("the phone should be told that there is no input: %r" % hello)
        phone.send({"type": "key", "k": "KeyA"})
        reply = phone.receive_text()
        print("unreachable compositor: %r" % reply)
        if reply.get("type") != "error" or not UNREACHABLE.match(reply.get("msg", "")):
            fail("expected the error that says why input does not get through")
    finally:
        phone.close()


def main():
    agent_path = sys.argv[1]
    sandbox = Sandbox()
    try:
        check_unreachable_compositor(sandbox, agent_path)
        skip_unless_installed("sway", "wev", "stdbuf", *(["setpriv"] if os.getuid() == 0 else []))
        check_on_sway(sandbox, agent_path)
    finally:
        sandbox.close()
    print("ok")


if __name__ == "__main__":
    main()
