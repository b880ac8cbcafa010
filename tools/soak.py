#!/usr/bin/python3
"""Soak with faults: the agent with the test tone and the logging injector, and a crowd of
phones on loopback that come and go at random while misbehaving in every way a phone can.

    tools/soak.py [--minutes 10 | --seconds N] [--phones 50] [--agent build/linux/agent/lirvano]

Each phone slot runs one behaviour after another until the time is up:

  prompt     audio on, reads everything at once, pings, taps keys, moves, holds and releases
             a key; checks that the packets' sequence numbers have no gaps
  stall      audio on (and a key held), then stops reading for a while; some stall long
             enough (30 s) that the agent must have dropped them
  garbage    unreadable JSON, wrong types, unknown types, binary frames, odd UTF-8, then a
             ping that must still be answered
  oversized  a message beyond the read limit (close 1009), or a 64-bit length with its top
             bit set (the link ends)
  badframe   a frame the protocol forbids (close 1002)
  wrongpin   a wrong PIN for /ws or /api/check from its own loopback address 127.0.0.X, so
             that the lockout (eight wrong PINs lock an address for 60 s) never reaches the
             other phones on 127.0.0.1
  vanish     holds keys and a mouse button, then resets the connection (no close frame)

Beside the phones, one attacker runs four attacks in turn, each for a quarter of the time:

  search     a PIN search from many addresses (127.1.x.y, seven wrong PINs each, so that
             no address is locked): the agent's budget of wrong PINs must stop it after a
             few dozen compared PINs, while the phones on 127.0.0.1 (paired) go on
  slowloris  300 connections from 127.2.x.y that send a request header one byte a second:
             each must be closed within the header deadline, none answered
  extension  chunked requests with an endless chunk extension and requests announcing a
             huge body: each must be refused (400, 413) and closed, the RSS must stay put
  crowd      four silent connections from each of 64 addresses (127.4.0.x), each opened
             again at once when the agent closes it, while the phones keep coming; beside
             them a page of another site checks the right PIN the way Chromium sends it
             (a script tag, a WebSocket): each must be refused (403) and count nothing

A prompt phone whose new connection is closed before its upgrade is answered while an
attack fills the agent's table of connections before the PIN is counted, and its slot goes on
(the agent may close a connection that has not sent a byte yet to make room; the page opens
its link again); a prompt phone that loses a link it had, or gets an answer other than the
upgrade, is a fault.

At the end the agent must still serve, its RSS must be back within --rss-slack-mb of its
level after warm-up, every "HP terhubung" must have its "HP terputus", the prompt phones
must have seen no sequence gaps, and every key or button held down must have been released
(the logging injector's "input key vk=... up" lines). Loopback only; every wait is bounded.

A sanitizer build of the agent (--agent build/asan/agent/lirvano, or tsan) shows any report
as an unexpected log line; its RSS says nothing there (ASan keeps freed memory in
quarantine), so give it a large --rss-slack-mb.
"""

import argparse
import asyncio
import base64
import collections
import os
import random
import re
import signal
import socket
import struct
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYS = {  # key name -> virtual-key code, a few of the table's
    "KeyA": 0x41, "KeyZ": 0x5A, "Digit1": 0x31, "F5": 0x74, "Space": 0x20, "Enter": 0x0D,
    "ShiftLeft": 0xA0, "ControlLeft": 0xA2, "AltLeft": 0xA4, "ArrowUp": 0x26, "Backspace": 0x08,
}
BUTTONS = ["left", "right", "middle"]
STEP_TIMEOUT = 10.0  # no single network wait of a phone lasts longer


class OpeningRefused(ConnectionError):
    """A phone's new connection closed by the agent before the upgrade was answered, while
    an attack filled the table of connections that have not passed the PIN: the agent makes
    room by closing what has not sent a byte yet, which may be the phone's fresh connection.
    The page opens the link again; an open link is never closed this way."""


class Tally:
    def __init__(self):
        self.count = collections.Counter()
        self.gaps = 0
        self.packets = 0
        self.problems = []

    def problem(self, text):
        if len(self.problems) < 20:
            self.problems.append(text)
        self.count["problems"] += 1


class Link:
    """A minimal client side of RFC 6455 over one TCP connection, so that a phone can
    break every rule on purpose."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    @classmethod
    async def connect(cls, port, source="127.0.0.1", receive_buffer=None):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        if receive_buffer:  # before connecting, so that the window stays small
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        try:
            sock.bind((source, 0))
            await asyncio.wait_for(asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port)),
                                   STEP_TIMEOUT)
            # A small stream limit too: asyncio would otherwise read ahead for the phone.
            reader, writer = await asyncio.open_connection(sock=sock, limit=receive_buffer or 1 << 16)
        except BaseException:
            sock.close()
            raise
        return cls(reader, writer)

    async def request(self, text):
        """Sends an HTTP request; gives (status, body) of the answer, body empty for 101."""
        self.writer.write(text.encode())
        head = await asyncio.wait_for(self.reader.readuntil(b"\r\n\r\n"), STEP_TIMEOUT)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        body = b""
        if status != 101 and length:
            body = await asyncio.wait_for(self.reader.readexactly(length), STEP_TIMEOUT)
        return status, body

    async def upgrade(self, port, pin):
        key = base64.b64encode(os.urandom(16)).decode()
        return await self.request(
            f"GET /ws?pin={pin} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\n"
            f"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {key}\r\n\r\n")

    def send_frame(self, opcode, payload, fin=True, rsv=0, mask=True, length=None):
        first = (0x80 if fin else 0) | (rsv << 4) | opcode
        n = len(payload) if length is None else length
        m = 0x80 if mask else 0
        if n < 126:
            head = struct.pack("!BB", first, m | n)
        elif n < 65536:
            head = struct.pack("!BBH", first, m | 126, n)
        else:
            head = struct.pack("!BBQ", first, m | 127, n)
        if mask:
            key = os.urandom(4)
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
            head += key
        self.writer.write(head + payload)

    def send_text(self, text):
        self.send_frame(0x1, text.encode() if isinstance(text, str) else text)

    async def read_frame(self, timeout=STEP_TIMEOUT):
        """(opcode, payload); pings of the agent are answered on the way."""
        while True:
            head = await asyncio.wait_for(self.reader.readexactly(2), timeout)
            opcode, n = head[0] & 0x0F, head[1] & 0x7F
            if n == 126:
                n = struct.unpack("!H", await asyncio.wait_for(self.reader.readexactly(2), timeout))[0]
            elif n == 127:
                n = struct.unpack("!Q", await asyncio.wait_for(self.reader.readexactly(8), timeout))[0]
            payload = await asyncio.wait_for(self.reader.readexactly(n), timeout)
            if opcode == 0x9:
                self.send_frame(0xA, payload)
                continue
            return opcode, payload

    async def read_close_code(self):
        """Reads until the agent's close frame; its code, 0 for none, None if the link just ended."""
        try:
            for _ in range(10000):
                opcode, payload = await self.read_frame()
                if opcode == 0x8:
                    return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 0
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.TimeoutError, OSError):
            return None
        return None

    async def close(self):
        """A normal close: close frame, the agent's answer, then the socket."""
        try:
            self.send_frame(0x8, struct.pack("!H", 1000))
            await self.writer.drain()
            await self.read_close_code()
        except (ConnectionError, OSError, asyncio.TimeoutError):
            pass
        self.abandon()

    def vanish(self):
        """Gone without a close frame: SO_LINGER 0 makes the close a reset."""
        sock = self.writer.get_extra_info("socket")
        if sock is not None:
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
        self.writer.transport.abort()

    def abandon(self):
        self.writer.transport.abort()


def key_message(name, action=None):
    m = {"type": "key", "k": name}
    if action:
        m["a"] = action
    return json_text(m)


def pong_of(payload):
    """The t of a pong (the agent adds its own clock beside it); None for anything else."""
    import json
    try:
        m = json.loads(payload)
    except ValueError:
        return None
    return m.get("t") if isinstance(m, dict) and m.get("type") == "pong" else None


def json_text(obj):
    import json
    return json.dumps(obj, separators=(",", ":"))


class Soak:
    def __init__(self, args):
        self.args = args
        self.pin = "%06d" % random.randrange(1000000)
        self.port = free_port()
        self.tally = Tally()
        self.log = []
        self.rss = []  # (seconds since start, kB)
        self.start = 0.0
        self.deadline = 0.0
        self.proc = None
        self.next_source = 2
        self.attack_rss = {}  # attack -> peak RSS (kB) while it ran
        self.attack = None

    # -- the agent ---------------------------------------------------------------------
    async def start_agent(self):
        self.proc = await asyncio.create_subprocess_exec(
            self.args.agent, "-tone", "-log-input", "-no-browser", "-pin", self.pin,
            "-port", str(self.port),
            stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE)
        asyncio.ensure_future(self.drain(self.proc.stdout, None))
        asyncio.ensure_future(self.drain(self.proc.stderr, self.log))
        for _ in range(200):
            try:
                link = await Link.connect(self.port)
                link.abandon()
                return
            except (OSError, asyncio.TimeoutError):
                await asyncio.sleep(0.05)
        raise SystemExit("soak: the agent does not accept connections")

    async def drain(self, stream, into):
        while True:
            line = await stream.readline()
            if not line:
                return
            if into is not None:
                into.append(line.decode("utf-8", "replace").rstrip("\n"))

    def rss_kb(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def cpu_seconds(self):
        try:
            with open(f"/proc/{self.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            return 0.0

    async def sample_rss(self):
        while True:
            kb = self.rss_kb()
            self.rss.append((time.monotonic() - self.start, kb))
            if self.attack:
                self.attack_rss[self.attack] = max(self.attack_rss.get(self.attack, 0), kb)
            await asyncio.sleep(0.5)

    def left(self):
        return self.deadline - time.monotonic()

    def lifetime(self, low, high):
        return max(0.05, min(random.uniform(low, high), self.left()))

    # -- the phones ----------------------------------------------------------------------
    async def slot(self, index):
        behaviours = [
            (self.prompt, 40), (self.stall, 8), (self.garbage, 12), (self.oversized, 8),
            (self.badframe, 8), (self.wrongpin, 8), (self.vanish, 16),
        ]
        await asyncio.sleep(random.uniform(0, 2))
        while self.left() > 0:
            run = random.choices([b for b, _ in behaviours], [w for _, w in behaviours])[0]
            name = run.__name__
            self.tally.count["sessions " + name] += 1
            try:
                await run()
            except OpeningRefused:
                self.tally.count["prompt phones refused while opening during an attack"] += 1
            except (ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError, OSError) as e:
                # The agent ends links on purpose for most faults; a prompt phone must not lose one.
                if name == "prompt":
                    self.tally.problem(f"prompt phone lost its link: {type(e).__name__} {e}")
                self.tally.count["links ended early " + name] += 1
            await asyncio.sleep(random.uniform(0, 0.5))

    async def open_phone(self, source="127.0.0.1", receive_buffer=None):
        link = await Link.connect(self.port, source, receive_buffer)
        status, body = await link.upgrade(self.port, self.pin)
        if status != 101:
            link.abandon()
            raise ConnectionError(f"upgrade answered {status} {body!r}")
        return link

    async def prompt(self):
        attack = self.attack
        try:
            link = await self.open_phone()
        except (asyncio.IncompleteReadError, ConnectionResetError, BrokenPipeError) as e:
            if attack is None and self.attack is None:
                raise
            raise OpeningRefused(f"during {attack or self.attack}: {type(e).__name__} {e}") from e
        link.send_text('{"type":"audio","on":true}')
        held = random.choice(list(KEYS))
        stop_at = time.monotonic() + self.lifetime(1, 20)
        last_seq, pings, pongs, holding = None, 0, 0, False
        next_send = time.monotonic()
        while time.monotonic() < stop_at:
            if time.monotonic() >= next_send:
                next_send += 0.2
                choice = random.random()
                if choice < 0.3:
                    pings += 1
                    link.send_text('{"type":"ping","t":%d}' % pings)
                elif choice < 0.5:
                    link.send_text(key_message(random.choice(list(KEYS))))
                elif choice < 0.7:
                    link.send_text(json_text({"type": "move", "x": random.randint(-3000, 3000),
                                              "y": random.randint(-50, 50)}))
                elif choice < 0.8:
                    link.send_text(json_text({"type": "wheel", "y": random.choice([-120, 120])}))
                else:
                    link.send_text(key_message(held, "u" if holding else "d"))
                    holding = not holding
            opcode, payload = await link.read_frame()
            if opcode == 0x2:
                seq = struct.unpack("<I", payload[:4])[0]
                if last_seq is not None and seq != (last_seq + 1) & 0xFFFFFFFF:
                    self.tally.gaps += (seq - last_seq - 1) & 0xFFFFFFFF
                    self.tally.problem(f"prompt phone saw a gap: {last_seq} then {seq}")
                last_seq = seq
                self.tally.packets += 1
                if len(payload) != 4 + 480 * 4:
                    self.tally.problem(f"packet of {len(payload)} bytes")
            elif opcode == 0x1 and pong_of(payload) is not None:
                pongs += 1
            elif opcode == 0x8:
                self.tally.problem("prompt phone closed by the agent")
                link.abandon()
                return
        if holding:
            link.send_text(key_message(held, "u"))
        self.tally.count["pongs"] += pongs
        await link.close()

    async def stall(self):
        link = await self.open_phone(receive_buffer=4096)
        link.send_text('{"type":"audio","on":true}')
        if random.random() < 0.5:
            link.send_text(key_message(random.choice(list(KEYS)), "d"))
        await link.writer.drain()
        # Not reading. The kernel takes some 15 s of audio into the socket buffers first;
        # after that the agent's writer blocks and gives up at its 5 s write deadline.
        if self.left() >= 45 and random.random() < 0.3:
            await asyncio.sleep(30)
            await self.dropped(link)
            return
        await asyncio.sleep(self.lifetime(2, 15))
        if random.random() < 0.5:
            link.vanish()
        else:
            link.abandon()

    async def dropped(self, link):
        """Reads what the buffers still hold; the agent must have closed the link behind it."""
        until = time.monotonic() + 10
        try:
            while time.monotonic() < until:
                await link.read_frame(timeout=3)
            self.tally.problem("a phone stalled for 30 s was still connected")
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            self.tally.count["stalled phones dropped by the agent"] += 1
        except asyncio.TimeoutError:
            self.tally.problem("a phone stalled for 30 s was neither served nor dropped")
        link.abandon()

    async def garbage(self):
        link = await self.open_phone()
        junk = [
            b"not json", b"{", b"}", b"[]", b"null", b'"ping"', b"{}",
            b'{"type":7}', b'{"type":"key","k":5}', b'{"type":"move","x":"1"}',
            b'{"type":"move","x":1.5}', b'{"type":"wheel","y":1e3}', b'{"type":"move","x":99999999999999999999}',
            b'{"type":"text","s":' + b'"' + "é\u2028😀".encode() * 200 + b'"}',
            b'{"type":"text","s":"' + b"a" * 2500 + b'"}',
            b'{"type":"key","k":"Nope","a":"x"}', b'{"type":"btn","b":"side"}', b'{"type":"hello"}',
            b'{"type":"Ping"}', b'{"TYPE":"audio","ON":true}', b'{"type":"release"}',
            b'{"type":"ping","t":' + b"[" * 500 + b"]" * 500 + b"}",
            bytes(random.getrandbits(8) & 0x7F for _ in range(random.randint(1, 300))),
        ]
        for _ in range(random.randint(5, 40)):
            if random.random() < 0.1:
                link.send_frame(0x2, os.urandom(random.randint(0, 2000)))  # binary: ignored
            else:
                link.send_text(random.choice(junk))
        utf8_broken = random.random() < 0.1
        if utf8_broken:
            link.send_text(b'{"type":"text","s":"\xff\xfe"}')
        link.send_text('{"type":"ping","t":"still here"}')
        for _ in range(1000):
            opcode, payload = await link.read_frame()
            if opcode == 0x1 and payload.startswith(b'{"now":') and payload.endswith(b',"t":"still here","type":"pong"}'):
                self.tally.count["garbage phones still answered"] += 1
                break
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 0
                self.tally.count[f"garbage phones closed {code}"] += 1
                if not utf8_broken:
                    self.tally.problem(f"garbage phone closed with {code} without a frame fault")
                link.abandon()
                return
        await link.close()

    async def oversized(self):
        link = await self.open_phone()
        if random.random() < 0.7:
            link.send_text(b'{"type":"text","s":"' + b"x" * 16400 + b'"}')
            code = await link.read_close_code()
            self.tally.count[f"oversized closed {code}"] += 1
            if code != 1009:
                self.tally.problem(f"oversized message closed with {code}, not 1009")
        else:
            # The link must end; whether a close frame comes first is the session's own
            # test's business (the figure shows which).
            link.send_frame(0x1, b"", length=1 << 63)
            code = await link.read_close_code()
            self.tally.count[f"top-bit length closed {code}"] += 1
        link.abandon()

    async def badframe(self):
        link = await self.open_phone()
        kind = random.randrange(6)
        if kind == 0:
            link.send_frame(0x1, b"{}", mask=False)
        elif kind == 1:
            link.send_frame(0x1, b"{}", rsv=random.choice([1, 2, 4]))
        elif kind == 2:
            link.send_frame(random.choice([3, 4, 5, 6, 7, 0xB, 0xF]), b"{}")
        elif kind == 3:
            link.send_frame(0x0, b"{}")  # continuation of nothing
        elif kind == 4:
            link.send_frame(0x9, b"x" * 126)  # control frame too long
        else:
            link.send_frame(0x9, b"x", fin=False)  # fragmented control frame
        code = await link.read_close_code()
        self.tally.count[f"bad frames closed {code}"] += 1
        if code != 1002:
            self.tally.problem(f"bad frame {kind} closed with {code}, not 1002")
        link.abandon()

    async def wrongpin(self):
        source = f"127.0.0.{self.next_source}"
        self.next_source = 2 + (self.next_source - 1) % 248
        for _ in range(random.randint(1, 12)):
            link = await Link.connect(self.port, source)
            wrong = "%06d" % ((int(self.pin) + random.randint(1, 999999)) % 1000000)
            if random.random() < 0.5:
                status, body = await link.upgrade(self.port, wrong)
            else:
                status, body = await link.request(
                    f"GET /api/check?pin={wrong} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            link.abandon()
            self.tally.count[f"wrong PIN answered {status}"] += 1
            if status not in (401, 429):
                self.tally.problem(f"wrong PIN from {source} answered {status} {body!r}")

    async def vanish(self):
        link = await self.open_phone()
        if random.random() < 0.5:
            link.send_text('{"type":"audio","on":true}')
        for name in random.sample(list(KEYS), random.randint(1, 3)):
            link.send_text(key_message(name, "d"))
        if random.random() < 0.5:
            link.send_text(json_text({"type": "btn", "b": random.choice(BUTTONS), "a": "d"}))
        # A ping answered: the agent has handled everything sent before it.
        link.send_text('{"type":"ping","t":0}')
        for _ in range(1000):
            opcode, payload = await link.read_frame()
            if opcode == 0x1 and pong_of(payload) == 0:
                break
        await asyncio.sleep(self.lifetime(0, 3))
        self.tally.count["phones vanished holding input"] += 1
        link.vanish()

    # -- the attacker ----------------------------------------------------------------------
    async def attacker(self):
        span = self.args.seconds / 4
        for attack in (self.search, self.slowloris, self.extension, self.crowd):
            self.attack = attack.__name__
            until = time.monotonic() + span
            try:
                await attack(until)
            except (ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError, OSError) as e:
                self.tally.problem(f"attack {attack.__name__} failed: {type(e).__name__} {e}")
            self.attack = None
            await asyncio.sleep(max(0.0, until - time.monotonic()))

    async def search(self, until):
        """Wrong PINs from ever new addresses, 16 at a time, until the time is up."""
        counter = iter(range(1 << 20))
        compared, refused = 0, 0

        async def worker():
            nonlocal compared, refused
            while time.monotonic() < until:
                n = next(counter)
                source = f"127.1.{n // 7 // 250 % 250}.{1 + n // 7 % 250}"
                guess = "%06d" % ((int(self.pin) + 1 + n) % 1000000)
                link = await Link.connect(self.port, source)
                status, _ = await link.request(
                    f"GET /api/check?pin={guess} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                link.abandon()
                if status == 401:
                    compared += 1
                elif status == 429:
                    refused += 1
                    await asyncio.sleep(0.05)
                else:
                    self.tally.problem(f"search PIN answered {status}")

        await asyncio.gather(*(worker() for _ in range(16)))
        self.tally.count["search: wrong PINs compared"] += compared
        self.tally.count["search: PINs refused unchecked (429)"] += refused
        # The budget (30), the wrong-PIN phones' share of it, and one PIN per pause that ended.
        if compared > 45:
            self.tally.problem(f"the search had {compared} wrong PINs compared")
        if refused == 0:
            self.tally.problem("the search was never refused")

    async def slowloris(self, until):
        """Request headers at one byte a second; the agent must close each within its
        header deadline (10 s from the first byte), answering nothing."""
        text = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"x" * 100

        async def one(i):
            link = await Link.connect(self.port, f"127.2.{i // 250}.{1 + i % 250}")
            first = time.monotonic()
            got = b""
            try:
                for b in text:
                    link.writer.write(bytes([b]))
                    try:
                        more = await asyncio.wait_for(link.reader.read(4096), 1.0)
                    except asyncio.TimeoutError:
                        continue
                    got += more
                    if not more:
                        break
                else:
                    self.tally.problem("a slowloris connection outlived its whole header")
            except (ConnectionError, OSError):
                pass
            lasted = time.monotonic() - first
            link.abandon()
            if got:
                self.tally.problem(f"a slowloris connection was answered: {got[:40]!r}")
            if lasted > 13:
                self.tally.problem(f"a slowloris connection lasted {lasted:.1f} s")
            self.tally.count["slowloris connections closed by the agent"] += 1

        count = 300 if until - time.monotonic() > 12 else 30
        await asyncio.gather(*(one(i) for i in range(count)))

    async def extension(self, until):
        """An endless chunk extension, and bodies beyond the limit: refused and closed."""
        async def endless(i):
            link = await Link.connect(self.port, f"127.3.0.{1 + i}")
            link.writer.write(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1;x=")
            sent = 0
            try:
                while sent < (8 << 20):
                    link.writer.write(b"e" * 65536)
                    await asyncio.wait_for(link.writer.drain(), STEP_TIMEOUT)
                    sent += 65536
                self.tally.problem("8 MB of chunk extension were taken without a refusal")
            except (ConnectionError, OSError):
                pass
            answer = b""
            try:
                answer = await asyncio.wait_for(link.reader.read(64), 2.0)
            except (ConnectionError, OSError, asyncio.TimeoutError):
                pass
            link.abandon()
            if answer and not answer.startswith(b"HTTP/1.1 400 "):
                self.tally.problem(f"an endless chunk extension answered {answer[:20]!r}")
            self.tally.count["chunk extension attacks refused"] += 1

        async def huge_body(i):
            link = await Link.connect(self.port, f"127.3.1.{1 + i}")
            status, _ = await link.request(
                "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000\r\n\r\n")
            link.abandon()
            if status != 413:
                self.tally.problem(f"a body of 1 GB answered {status}")
            self.tally.count["huge bodies refused (413)"] += 1

        while time.monotonic() < until - 3:
            await asyncio.gather(*(endless(i) for i in range(8)), *(huge_body(i) for i in range(8)))

    async def crowd(self, until):
        """The 64 x 4 pattern that once made a phone the biggest holder, and requests of
        another site's page beside it."""
        closed = 0

        async def holder(source):
            nonlocal closed
            while time.monotonic() < until:
                try:
                    link = await Link.connect(self.port, source)
                except (ConnectionError, OSError, asyncio.TimeoutError):
                    await asyncio.sleep(0.05)
                    continue
                try:
                    data = await asyncio.wait_for(link.reader.read(64), max(0.1, until - time.monotonic()))
                    if data:
                        self.tally.problem(f"a silent connection was answered: {data[:20]!r}")
                    closed += 1
                except asyncio.TimeoutError:
                    pass
                except (ConnectionError, OSError):
                    closed += 1
                link.abandon()
                await asyncio.sleep(0.01)

        browser = ("User-Agent: Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36\r\n")

        async def cross_site():
            while time.monotonic() < until:
                link = await Link.connect(self.port, "127.4.1.1")
                status, _ = await link.request(
                    f"GET /api/check?pin={self.pin} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n{browser}"
                    "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n"
                    "Referer: http://evil.example/\r\nConnection: close\r\n\r\n")
                link.abandon()
                link = await Link.connect(self.port, "127.4.1.2")
                key = base64.b64encode(os.urandom(16)).decode()
                ws_status, _ = await link.request(
                    f"GET /ws?pin={self.pin} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n{browser}"
                    "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: websocket\r\nOrigin: http://evil.example\r\n"
                    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                    f"Sec-WebSocket-Key: {key}\r\n\r\n")
                link.abandon()
                self.tally.count["crowd: cross-site checks refused (403)"] += (status == 403) + (ws_status == 403)
                if status != 403 or ws_status != 403:
                    self.tally.problem(f"another site's check answered {status}, its WebSocket {ws_status}")
                await asyncio.sleep(0.1)

        await asyncio.gather(*(holder(f"127.4.0.{1 + a}") for a in range(64) for _ in range(4)), cross_site())
        self.tally.count["crowd: silent connections closed by the agent"] += closed

    # -- the end -------------------------------------------------------------------------
    async def still_serves(self):
        link = await Link.connect(self.port)
        status, body = await link.request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        link.abandon()
        page = status == 200 and b"<html" in body.lower()
        link = await Link.connect(self.port)
        status, _ = await link.request(
            f"GET /api/check?pin={self.pin} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        link.abandon()
        check = status == 204
        link = await self.open_phone()
        link.send_text('{"type":"audio","on":true}')
        hello, seqs = False, []
        for _ in range(100):
            opcode, payload = await link.read_frame()
            hello |= opcode == 0x1 and b'"type":"hello"' in payload
            if opcode == 0x2:
                seqs.append(struct.unpack("<I", payload[:4])[0])
                if len(seqs) == 10:
                    break
        await link.close()
        audio = hello and len(seqs) == 10 and all(b == a + 1 for a, b in zip(seqs, seqs[1:]))
        return page, check, audio

    def log_counts(self):
        up = collections.Counter()
        down = collections.Counter()
        joined = collections.Counter()
        left = collections.Counter()
        other = []
        last_left = None
        for line in self.log:
            text = line[9:] if re.match(r"\d\d:\d\d:\d\d ", line) else line
            if m := re.match(r"HP terhubung: (\S+) \(total \d+\)$", text):
                joined[m[1]] += 1
            elif m := re.match(r"HP terputus: (\S+) \(sisa (\d+)\)$", text):
                left[m[1]] += 1
                last_left = int(m[2])
            elif m := re.match(r"input (key vk=0x[0-9a-f]+|btn \w+) (tap|down|up)$", text):
                if m[2] == "down":
                    down[m[1]] += 1
                elif m[2] == "up":
                    up[m[1]] += 1
            elif re.match(r"input (move|wheel|text) ", text) or text.startswith("input dari "):
                pass
            elif re.match(r"terlalu banyak PIN salah dari (127\.0\.0\.\d+|berbagai alamat)", text):
                pass  # the wrong-PIN phones' lockouts and the spent budget
            else:
                other.append(line)
        return joined, left, last_left, down, up, other

    async def settle(self):
        """Waits (bounded) until every phone the agent has seen is gone."""
        for _ in range(600):
            joined, left, last_left, _, _, _ = self.log_counts()
            if sum(joined.values()) == sum(left.values()) and last_left == 0:
                return
            await asyncio.sleep(0.1)

    async def pair_loopback(self):
        """The phones' own address pairs first: it stays served when the wrong-PIN phones
        have spent the budget of wrong PINs."""
        link = await Link.connect(self.port)
        status, _ = await link.request(
            f"GET /api/check?pin={self.pin} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        link.abandon()
        if status != 204:
            raise SystemExit(f"soak: the PIN check answered {status}")

    async def run(self):
        await self.start_agent()
        await self.pair_loopback()
        self.start = time.monotonic()
        self.deadline = self.start + self.args.seconds
        sampler = asyncio.ensure_future(self.sample_rss())
        slots = [asyncio.ensure_future(self.slot(i)) for i in range(self.args.phones)]
        slots.append(asyncio.ensure_future(self.attacker()))
        # Behaviours bound their own waits; this only guards against a hung phone.
        done, pending = await asyncio.wait(slots, timeout=self.args.seconds + 60)
        for task in pending:
            task.cancel()
            self.tally.problem("a phone slot did not finish in time")
        await self.settle()
        await asyncio.sleep(1.0)
        page, check, audio = await self.still_serves()
        await self.settle()
        await asyncio.sleep(1.0)
        end_rss = self.rss_kb()
        sampler.cancel()
        cpu = self.cpu_seconds()
        alive = self.proc.returncode is None
        self.proc.send_signal(signal.SIGINT)
        try:
            status = await asyncio.wait_for(self.proc.wait(), 10)
        except asyncio.TimeoutError:
            self.proc.kill()
            status = await self.proc.wait()
        await asyncio.sleep(0.2)
        return self.report(page, check, audio, end_rss, cpu, alive, status)

    def report(self, page, check, audio, end_rss, cpu, alive, status):
        t = self.tally
        joined, left, last_left, down, up, other = self.log_counts()
        warm_at = min(60.0, self.args.seconds / 4)
        warm = next((kb for s, kb in self.rss if s >= warm_at), end_rss)
        peak = max((kb for _, kb in self.rss), default=0)
        unreleased = {k: down[k] - up[k] for k in set(down) | set(up) if down[k] != up[k]}
        unmatched = {a: joined[a] - left[a] for a in set(joined) | set(left) if joined[a] != left[a]}
        other = [l for l in other if not l.endswith("berhenti.")]

        print(f"soak: {self.args.seconds:.0f} s, {self.args.phones} phone slots, seed {self.args.seed}")
        for name, n in sorted(t.count.items()):
            print(f"  {name:<40} {n}")
        print(f"  {'connections (HP terhubung)':<40} {sum(joined.values())}")
        print(f"  {'disconnections (HP terputus)':<40} {sum(left.values())}")
        print(f"  {'audio packets read by prompt phones':<40} {t.packets}")
        print(f"  {'sequence gaps seen by prompt phones':<40} {t.gaps}")
        print(f"  {'keys/buttons pressed down (log)':<40} {sum(down.values())}")
        print(f"  {'keys/buttons released (log)':<40} {sum(up.values())}")
        print(f"  {'RSS after warm-up ({:.0f} s)'.format(warm_at):<40} {warm / 1024:.1f} MB")
        print(f"  {'RSS peak':<40} {peak / 1024:.1f} MB")
        for attack, kb in self.attack_rss.items():
            print(f"  {'RSS peak during ' + attack:<40} {kb / 1024:.1f} MB")
        print(f"  {'RSS at the end':<40} {end_rss / 1024:.1f} MB")
        print(f"  {'agent CPU time':<40} {cpu:.1f} s")
        print(f"  {'agent exit status after SIGINT':<40} {status}")
        for p in t.problems:
            print("  problem:", p)
        for line in other[:20]:
            print("  unexpected log line:", line)

        checks = [
            ("the agent ran to the end", alive),
            ("it still serves the page", page),
            ("it still answers the PIN check", check),
            ("it still streams audio to a new phone", audio),
            ("RSS back within %d MB of its warm-up level" % self.args.rss_slack_mb,
             end_rss <= warm + self.args.rss_slack_mb * 1024),
            ("RSS under every attack within %d MB of its warm-up level" % (4 * self.args.rss_slack_mb),
             all(kb <= warm + 4 * self.args.rss_slack_mb * 1024 for kb in self.attack_rss.values())),
            ("every HP terhubung has its HP terputus", not unmatched and last_left == 0),
            ("prompt phones saw no sequence gaps", t.gaps == 0 and t.packets > 0),
            ("every held key and button was released", not unreleased),
            ("no phone ran into a fault it should not have", not t.problems),
            ("no unexpected log lines", not other),
            ("the agent stopped with status 0", status == 0),
        ]
        for name, ok in checks:
            print(f"  [{'ok' if ok else 'FAILED'}] {name}")
        if unmatched:
            print("  unmatched connections by address:", unmatched)
        if unreleased:
            print("  held and not released:", unreleased)
        failed = sum(not ok for _, ok in checks)
        print(f"soak checks: {len(checks) - failed} passed, {failed} failed")
        return 1 if failed else 0


def free_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        s.bind(("::", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--seconds", type=float, help="overrides --minutes")
    parser.add_argument("--phones", type=int, default=50)
    parser.add_argument("--agent", default=os.path.join(REPO, "build/linux/agent/lirvano"))
    parser.add_argument("--rss-slack-mb", type=int, default=5)
    parser.add_argument("--seed", type=int, help="for a repeatable sequence of behaviours")
    args = parser.parse_args()
    if args.seconds is None:
        args.seconds = args.minutes * 60
    if args.seed is None:
        args.seed = random.randrange(1 << 32)
    random.seed(args.seed)
    sys.exit(asyncio.run(Soak(args).run()))


if __name__ == "__main__":
    main()
