"""What the Linux desktop tests share: a private temporary home, the agent as a child
process with its log collected, a phone's WebSocket connection, and bounded waiting."""

import asyncio
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these scripts


def skip(message):
    print("skipped: " + message)
    sys.exit(SKIPPED)


def skip_unless_installed(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        skip("not installed: " + ", ".join(missing))


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def until(check, timeout, what, give_up=fail):
    """Polls check() until it gives a true value, for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            give_up("timed out waiting for " + what)
        time.sleep(0.05)


# Agent ports come from below the kernel's ephemeral range (32768 and up): a port from that
# range can go to any program's outgoing connection between the check here and the agent's
# bind. A port found busy is passed over.
PORT_FIRST, PORT_COUNT = 20000, 12000


def free_port():
    for _ in range(100):
        port = random.randrange(PORT_FIRST, PORT_FIRST + PORT_COUNT)
        with socket.socket(socket.AF_INET6) as s:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)  # both, as the agent listens
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("::", port))
                return port
            except OSError:
                continue
    fail("no free port among 100 tried")


class Sandbox:
    """A temporary HOME and XDG_RUNTIME_DIR, so that no sound server or X client writes
    into the real home; removed with everything it started."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="lirvano-desktop-")
        self.home = os.path.join(self.dir, "home")
        self.runtime = os.path.join(self.dir, "xdg")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.processes = []

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
        }
        # A sanitizer build of the agent keeps the run's sanitizer settings (suppressions).
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def start(self, args, env, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.processes):
            stop(proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)


class Agent:
    """The agent as a child process; its log lines (time prefix removed) are collected."""

    def __init__(self, sandbox, agent_path, args, env):
        self.pin = "271828"
        # A port taken between the check and the agent's bind: the agent tries another.
        for attempt in range(5):
            self.port = free_port()
            self.lines = []
            self.banner = []
            self.lock = threading.Lock()
            command = [agent_path, "-no-browser", "-pin", self.pin, "-port", str(self.port)] + args
            self.proc = sandbox.start(command, env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.collector = threading.Thread(target=self._collect, daemon=True)
            self.collector.start()
            threading.Thread(target=self._collect_banner, daemon=True).start()
            if until(self._listening, 30, "the agent to listen on port %d" % self.port) != "taken":
                return
        fail("five ports in a row were taken before the agent could listen on them")

    def _collect(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.lock:
                self.lines.append(line[9:] if len(line) > 9 and line[2] == ":" else line)

    def _collect_banner(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.banner.append(raw.decode("utf-8", "replace"))

    def _listening(self):
        """True once the agent listens; "taken" when it ended because its port was taken."""
        if self.proc.poll() is not None:
            self.collector.join(timeout=10)  # the log up to its end
            if any(l.startswith("port %d tidak bisa dipakai" % self.port) for l in self.log()):
                return "taken"
            fail("the agent ended early: " + "\n".join(self.log()))
        # The banner comes once the agent listens: an answer before it would be another
        # program's on the same port.
        with self.lock:
            if not self.banner:
                return False
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def log(self):
        with self.lock:
            return list(self.lines)

    def count(self, predicate):
        return sum(1 for line in self.log() if predicate(line))

    def check_sanitizers(self):
        """A sanitizer build reports what it found on the log; any report fails the test."""
        found = [l for l in self.log() if "Sanitizer" in l or "runtime error:" in l]
        if found:
            fail("sanitizer report from the agent:\n" + "\n".join(self.log()))

    def url(self):
        return "ws://127.0.0.1:%d/ws?pin=%s" % (self.port, self.pin)


class Phone:
    """One WebSocket connection to the agent, driven from synchronous test code."""

    def __init__(self, agent):
        import websockets  # Debian's python3-websockets

        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.socket = self.run(websockets.connect(agent.url(), open_timeout=10, max_size=None))

    def run(self, coroutine, timeout=15):
        return self.loop.run_until_complete(asyncio.wait_for(coroutine, timeout))

    def send(self, message):
        self.run(self.socket.send(json.dumps(message)))

    def receive(self, timeout=10):
        return self.run(self.socket.recv(), timeout)

    def receive_text(self, timeout=10):
        """The next text message, skipping audio packets."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            message = self.receive(timeout)
            if isinstance(message, str):
                return json.loads(message)
        fail("no text message from the agent")

    def close(self):
        try:
            self.run(self.socket.close(), 5)
        finally:
            self.loop.close()
