"""The phone's keyboard and touchpad through the desktop portal's RemoteDesktop session, on a
private session bus with a fake portal (fake_portal.py) that grants at once: the banner
names the portal, the session is set up at the first message (devices, persistence), every
message becomes the portal call it should, and the restore token the portal gave is sent
again by the next run.

Usage: portal_test.py AGENT_PATH"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Agent, Phone, Sandbox, fail, skip, skip_unless_installed, until  # noqa: E402

SESSION = "/org/freedesktop/portal/desktop/session/1_0/lirvano"


def start_bus(sandbox):
    read_end, write_end = os.pipe()
    sandbox.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_end],
                  sandbox.env(), pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        address = pipe.readline().strip()
    if not address:
        skip("dbus-daemon gave no address")
    return address


def start_portal(sandbox, address, calls):
    here = os.path.dirname(os.path.abspath(__file__))
    proc = sandbox.start(["/usr/bin/python3", os.path.join(here, "fake_portal.py"), calls],
                         sandbox.env(DBUS_SESSION_BUS_ADDRESS=address), stdout=subprocess.PIPE)
    if proc.stdout.readline().strip() != b"ready":
        fail("the fake portal did not start")


def recorded(calls):
    try:
        with open(calls) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def through_the_injector(phone):
    """The pong comes after the injector has carried out every message before the ping."""
    phone.send({"type": "ping"})
    for _ in range(20):
        if phone.receive_text().get("type") == "pong":
            return
    fail("no pong")


def run_agent(sandbox, agent_path, env, calls, messages):
    agent = Agent(sandbox, agent_path, ["-tone"], env)
    banner = "".join(agent.banner)
    if "  Jalur  : Wayland (GNOME) lewat portal RemoteDesktop\n" not in banner:
        fail("the banner should name the portal: %r" % banner)
    before = len(recorded(calls))
    phone = Phone(agent)
    try:
        for message in messages:
            phone.send(message)
        through_the_injector(phone)
    finally:
        phone.close()
    if any(line.startswith("input dari") for line in agent.log()):
        fail("the injector reported an error: %r" % agent.log())
    agent.check_sanitizers()
    agent.proc.send_signal(2)
    agent.proc.wait(timeout=30)
    return recorded(calls)[before:]


def main():
    agent_path = sys.argv[1]
    skip_unless_installed("dbus-daemon")
    try:
        import dbus  # noqa: F401
        from gi.repository import GLib  # noqa: F401
    except ImportError:
        skip("python3-dbus and python3-gi are not installed")
    sandbox = Sandbox()
    try:
        address = start_bus(sandbox)
        calls = os.path.join(sandbox.dir, "calls.jsonl")
        start_portal(sandbox, address, calls)
        env = sandbox.env(DBUS_SESSION_BUS_ADDRESS=address, WAYLAND_DISPLAY="lirvano-no-such-compositor",
                          XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="ubuntu:GNOME")
        first = run_agent(sandbox, agent_path, env, calls, [
            {"type": "key", "k": "KeyA"},
            {"type": "text", "s": "é世\n"},
            {"type": "move", "x": 3, "y": -4},
            {"type": "btn", "b": "right"},
            {"type": "wheel", "y": 60}, {"type": "wheel", "y": 60}, {"type": "wheel", "x": -240},
        ])
        print("first run: %r" % first)
        setup = [c[0] for c in first[:3]]
        if setup != ["CreateSession", "SelectDevices", "Start"]:
            fail("the session is set up at the first message: %r" % setup)
        devices = first[1][2]
        if devices.get("types") != 3 or devices.get("persist_mode") != 2 or "restore_token" in devices:
            fail("SelectDevices asks for keyboard and pointer, kept until revoked: %r" % devices)
        expected = [
            ["NotifyKeyboardKeysym", SESSION, 0x61, 1], ["NotifyKeyboardKeysym", SESSION, 0x61, 0],
            ["NotifyKeyboardKeysym", SESSION, 0xE9, 1], ["NotifyKeyboardKeysym", SESSION, 0xE9, 0],
            ["NotifyKeyboardKeysym", SESSION, 0x1004E16, 1], ["NotifyKeyboardKeysym", SESSION, 0x1004E16, 0],
            ["NotifyKeyboardKeysym", SESSION, 0xFF0D, 1], ["NotifyKeyboardKeysym", SESSION, 0xFF0D, 0],
            ["NotifyPointerMotion", SESSION, 3.0, -4.0],
            ["NotifyPointerButton", SESSION, 273, 1], ["NotifyPointerButton", SESSION, 273, 0],
            ["NotifyPointerAxisDiscrete", SESSION, 0, -1], ["NotifyPointerAxisDiscrete", SESSION, 1, -2],
        ]
        if first[3:] != expected:
            fail("the portal calls are not the messages sent: %r" % first[3:])
        token_file = os.path.join(sandbox.home, ".local", "state", "lirvano", "remote-desktop-token")
        if not os.path.isfile(token_file) or os.stat(token_file).st_mode & 0o077:
            fail("the restore token is kept where only the user may read it")

        second = run_agent(sandbox, agent_path, env, calls, [{"type": "key", "k": "KeyB"}])
        print("second run: %r" % second)
        if second[1][0] != "SelectDevices" or second[1][2].get("restore_token") != "restore-1":
            fail("the next run restores with the token of the first: %r" % second[1])
    finally:
        sandbox.close()
    print("ok")


if __name__ == "__main__":
    main()
