#!/usr/bin/python3
"""The agent as a process: command-line errors and statuses, the banner on standard output
byte for byte (with its QR block read back by zbarimg), the pairing page as the PC's browser
and a LAN peer see it, the listen failure, and the stop.

Usage: agent_process_test.py AGENT [EMULATOR...]
The EMULATOR words run a Windows .exe (the wine runner); without them AGENT runs natively.
Run as root, the banner case runs inside a network namespace of its own with a private
address, so that the banner shows phone URLs and the QR code; otherwise it checks the
no-address form only.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
from common import free_port  # noqa: E402  (one port rule for every test that starts an agent)

AGENT = sys.argv[1]
EMULATOR = sys.argv[2:]
WINDOWS = bool(EMULATOR)
FAILURES = []

TITLE = "\n  Lirvano 0.2.0 \u2014 speaker, keyboard & touchpad HP untuk PC\n"
TONE = "  Sumber : Nada uji (arpeggio C-E-G-C)\n"
INPUT_ON = "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n"
# How input reaches the PC: Windows has one way and no line for it; the Linux agent below
# runs without any graphical session.
INPUT_PATH = "" if WINDOWS else "  Jalur  : X11 (DISPLAY tidak tersedia)\n"
NO_LAN = "  ! Tidak menemukan alamat WiFi/LAN. Pastikan laptop terhubung ke jaringan.\n"
CLOSING = "  Tekan Ctrl+C untuk berhenti.\n\n"


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def netns_wineprefix():
    for w in EMULATOR:
        if w.startswith("WINEPREFIX="):
            return w[len("WINEPREFIX="):] + "-netns"
    return None


def stop_netns_wineserver():
    """A wineserver lingers a few seconds after its last program, inside the namespace it was
    started in; the next namespace needs a new one."""
    prefix = netns_wineprefix()
    if prefix and os.path.isdir(prefix):
        subprocess.run(["env", "WINEPREFIX=" + prefix, "wineserver", "-k"], capture_output=True, timeout=60)


def command(args, netns=None):
    emulator = EMULATOR
    if netns:
        # wine's sockets live in its wineserver's network namespace: a program inside the
        # namespace needs a wine prefix (and so a wineserver) of its own there.
        emulator = [w + "-netns" if w.startswith("WINEPREFIX=") else w for w in EMULATOR]
    cmd = emulator + [AGENT] + args
    if netns:
        cmd = ["ip", "netns", "exec", netns] + cmd
    return cmd


def run_to_end(args, timeout=60):
    return subprocess.run(command(args), stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def read_banner(proc, deadline):
    """Standard output up to the banner's last line (or the no-address line)."""
    out = b""
    os.set_blocking(proc.stdout.fileno(), False)
    while time.time() < deadline:
        try:
            chunk = proc.stdout.read()
        except BlockingIOError:
            chunk = None
        if chunk:
            out += chunk
        text = out.decode("utf-8", "replace")
        if text.endswith(CLOSING) or text.endswith(NO_LAN):
            return out
        if proc.poll() is not None:
            return out
        time.sleep(0.05)
    return out


def decode_qr_block(block_lines):
    """Redraws the console block as a PGM image (dark modules black) and asks zbarimg."""
    if not shutil.which("zbarimg"):
        return None
    rows = []
    for line in block_lines:
        top, bottom = [], []
        for ch in line:
            top.append(ch in "\u2588\u2580")     # light on top
            bottom.append(ch in "\u2588\u2584")  # light below
        rows += [top, bottom]
    if not block_lines:
        return ""
    rows = rows[: len(block_lines[0])]
    scale = 6
    width, height = len(rows[0]) * scale, len(rows) * scale
    pixels = bytearray()
    for row in rows:
        line = bytearray()
        for light in row:
            line += bytes([255 if light else 0]) * scale
        pixels += bytes(line) * scale
    with tempfile.NamedTemporaryFile(suffix=".pgm", delete=False) as f:
        f.write(b"P5 %d %d 255\n" % (width, height) + bytes(pixels))
        name = f.name
    try:
        r = subprocess.run(["zbarimg", "--nodbus", "-q", "--raw", name], capture_output=True, timeout=30)
        return r.stdout.decode().strip() if r.returncode == 0 else ""
    finally:
        os.unlink(name)


def make_netns():
    """A namespace with one private address and a default route, or None when not root."""
    if os.geteuid() != 0 or not shutil.which("ip"):
        return None
    name = "lirvano-banner-%d" % os.getpid()
    steps = [
        ["ip", "netns", "add", name],
        ["ip", "-n", name, "link", "set", "lo", "up"],
        ["ip", "-n", name, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"],
        ["ip", "-n", name, "addr", "add", "192.168.77.2/24", "dev", "lan0"],
        ["ip", "-n", name, "link", "set", "lan0", "up"],
        ["ip", "-n", name, "link", "set", "lan1", "up"],
        ["ip", "-n", name, "route", "add", "default", "via", "192.168.77.1", "dev", "lan0"],
    ]
    for step in steps:
        if subprocess.run(step, capture_output=True).returncode != 0:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
            return None
    return name


def test_command_line_errors():
    for args, what in [(["-nope"], "unknown option"), (["-port", "abc"], "bad integer"),
                       (["-tone=maybe"], "bad boolean"), (["-port"], "missing value")]:
        r = run_to_end(args)
        err = r.stderr.decode("utf-8", "replace")
        check(r.returncode == 2 and "Usage of lirvano" in err and "-port int" in err,
              "%s exits 2 with the option list (got %d)" % (what, r.returncode))
    r = run_to_end(["-h"])
    check(r.returncode == 0 and "PIN tetap 6 digit" in r.stderr.decode("utf-8", "replace"),
          "-h exits 0 with the option list")


def test_listen_failures():
    for port in ["70000", "-1"]:
        r = run_to_end(["-tone", "-no-browser", "-port", port])
        err = r.stderr.decode("utf-8", "replace")
        check(r.returncode == 1 and ("port %s tidak bisa dipakai (" % port) in err and "); coba -port lain" in err,
              "port %s: fatal line and status 1" % port)
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as busy:
        busy.bind(("::", 0))
        busy.listen()
        port = busy.getsockname()[1]
        r = run_to_end(["-tone", "-no-browser", "-port", str(port)])
        err = r.stderr.decode("utf-8", "replace")
        line = err.strip().splitlines()[-1] if err.strip() else ""
        check(r.returncode == 1 and line[9:].startswith("port %d tidak bisa dipakai (" % port)
              and line.endswith("); coba -port lain") and len(line) > 60,
              "port in use: %r" % line)


def curl_in(netns, url, headers=()):
    """Status, headers and body of a GET made from inside the namespace."""
    extra = [arg for h in headers for arg in ("-H", h)]
    r = subprocess.run(["ip", "netns", "exec", netns, "curl", "-s", "-i", "--max-time", "20"] + extra + [url],
                       capture_output=True, timeout=60)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
    return status, headers, body


def screenshot_in(netns, url):
    """What a headless Chromium on the PC shows for the URL, as a PNG file name (or None)."""
    chromium = shutil.which("chromium")
    if not chromium:
        return None
    profile = tempfile.mkdtemp()
    shot = os.path.join(profile, "shot.png")
    cmd = ["ip", "netns", "exec", netns, chromium, "--headless=new", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile, "--screenshot=" + shot, "--window-size=700,900", url]
    if os.geteuid() == 0:
        cmd.insert(5, "--no-sandbox")
    subprocess.run(cmd, capture_output=True, timeout=120)
    return shot if os.path.exists(shot) else None


def is_pairing_url(text, base):
    """Whether a QR code's text is the base with a one-time token of 32 hex digits in its fragment."""
    return re.fullmatch(re.escape(base) + r"/#t=[0-9a-f]{32}", text) is not None


def check_token_trade(netns, port, scanned):
    """The token of a QR code buys one phone key, once, over the phone's address."""
    token = scanned.split("#t=", 1)[1]
    check_url = "http://192.168.77.2:%d/api/check" % port
    status, headers, _ = curl_in(netns, check_url, ["X-Lirvano-Token: " + token])
    key = headers.get("x-lirvano-key", "")
    check(status == 204 and re.fullmatch(r"[0-9a-f]{32}", key) is not None,
          "the QR code's token buys a phone key (%d, %r)" % (status, key))
    status, _, _ = curl_in(netns, check_url, ["X-Lirvano-Token: " + token])
    check(status == 401, "a spent token is refused (%d)" % status)
    status, _, _ = curl_in(netns, check_url, ["X-Lirvano-Key: " + key])
    check(status == 204, "the phone key passes (%d)" % status)


def check_pairing_page(netns, port, url):
    status, headers, body = curl_in(netns, "http://localhost:%d/pair" % port)
    check(status == 200 and headers.get("cache-control") == "no-store"
          and headers.get("content-type") == "text/html; charset=utf-8",
          "pairing page for the PC's own browser: 200, no-store, text/html (%d)" % status)
    page = body.decode("utf-8", "replace")
    check("123456" in page and "http://192.168.77.2:%d" % port in page and "data:image/png;base64," in page,
          "pairing page shows the PIN, the address and the QR image")
    status, headers, body = curl_in(netns, "http://192.168.77.2:%d/pair" % port)
    check(status == 403 and body == "hanya bisa dibuka dari PC ini\n".encode()
          and "cache-control" not in headers, "pairing page refused to the LAN address (%d)" % status)
    shot = screenshot_in(netns, "http://localhost:%d/pair" % port)
    if shot and shutil.which("zbarimg"):
        r = subprocess.run(["zbarimg", "--nodbus", "-q", "--raw", shot], capture_output=True, timeout=30)
        check(is_pairing_url(r.stdout.decode().strip(), url.split("/?")[0]),
              "Chromium shows a QR code of the phone URL with a pairing token (%r)" % r.stdout)
        shutil.rmtree(os.path.dirname(shot), ignore_errors=True)


def without_session():
    return {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}


def test_banner_and_stop(netns):
    port = free_port()
    proc = subprocess.Popen(command(["-tone", "-no-browser", "-pin", "123456", "-port", str(port)], netns),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=without_session())
    try:
        out = read_banner(proc, time.time() + 60)
        text = out.decode("utf-8", "replace")
        check(b"\r\n" not in out, "banner lines end in bare line feeds")
        head = TITLE + TONE + INPUT_ON + INPUT_PATH + "  PIN    : 123456\n"
        if netns:
            url = "http://192.168.77.2:%d/?pin=123456" % port
            head += "  Buka di HP: %s\n\n" % url
            check(text.startswith(head), "banner header with the phone URL, byte for byte")
            check(text.endswith(CLOSING), "banner ends with the Ctrl+C line and an empty line")
            indented = text[len(head):-len(CLOSING)].split("\n")[:-1]
            check(all(l.startswith("  ") for l in indented), "QR block indented like the text")
            block = [l[2:] for l in indented]
            width = len(block[0]) if block else 0
            check(width % 2 == 1 and len(block) == (width + 1) // 2, "QR block is (N+1)/2 lines of N")
            check(all(len(l) == width for l in block), "QR block lines all N characters")
            check(block[:2] == ["\u2588" * width] * 2 and block[-1] == "\u2580" * width,
                  "QR block quiet zone rows")
            decoded = decode_qr_block(block)
            if decoded is not None:
                check(is_pairing_url(decoded, url.split("/?")[0]),
                      "zbarimg reads the phone URL with a pairing token from the QR block (%r)" % decoded)
                if is_pairing_url(decoded, url.split("/?")[0]):
                    check_token_trade(netns, port, decoded)
            check_pairing_page(netns, port, url)
        else:
            check(text == head + NO_LAN + CLOSING, "banner without a LAN address, byte for byte")
    finally:
        if WINDOWS:
            proc.send_signal(signal.SIGTERM)  # wine ends the program at once
            proc.wait(timeout=30)
        else:
            proc.send_signal(signal.SIGINT)
            status = proc.wait(timeout=30)
            err = proc.stderr.read().decode("utf-8", "replace")
            last = err.strip().splitlines()[-1] if err.strip() else ""
            check(status == 0 and last[8:] == " berhenti.", "Ctrl+C: last log line 'berhenti.' (%r), status 0 (%d)"
                  % (last, status))


def test_pin_beyond_ascii():
    """The command line reaches the agent as UTF-8, also on Windows (not in the ANSI code page)."""
    pin = "\u00e9t\u00e9-\u20ac5-\u4e2d"
    proc = subprocess.Popen(command(["-tone", "-no-browser", "-port", str(free_port()), "-pin", pin]),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        text = read_banner(proc, time.time() + 60).decode("utf-8", "replace")
        check(("  PIN    : %s\n" % pin) in text, "a PIN beyond ASCII is shown exactly (%r)" % text[-120:])
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)


def test_hangup_stops():
    """Closing the terminal window (SIGHUP) stops the agent as Ctrl+C does."""
    proc = subprocess.Popen(command(["-tone", "-no-browser", "-port", str(free_port())]),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    read_banner(proc, time.time() + 60)
    proc.send_signal(signal.SIGHUP)
    status = proc.wait(timeout=30)
    err = proc.stderr.read().decode("utf-8", "replace")
    last = err.strip().splitlines()[-1] if err.strip() else ""
    check(status == 0 and last[8:] == " berhenti.", "SIGHUP: last log line 'berhenti.' (%r), status 0 (%d)"
          % (last, status))


def test_stop_releases_held_input():
    """Ctrl+C while a phone holds a key and a button down: both are released on the PC, as at
    the phone's disconnect, before the last line "berhenti."."""
    import asyncio
    import json
    import websockets  # Debian's python3-websockets

    port = free_port()
    proc = subprocess.Popen(command(["-tone", "-no-browser", "-log-input", "-pin", "123456", "-port", str(port)]),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    async def hold():
        ws = await websockets.connect("ws://127.0.0.1:%d/ws?pin=123456" % port, open_timeout=10)
        for message in ({"type": "key", "k": "ShiftLeft", "a": "d"}, {"type": "btn", "b": "right", "a": "d"},
                        {"type": "ping", "t": 1}):
            await ws.send(json.dumps(message))
        for _ in range(100):  # until the pong: both downs have been carried out
            answer = await asyncio.wait_for(ws.recv(), 10)
            if isinstance(answer, str) and '"pong"' in answer:
                return ws
        return ws

    loop = asyncio.new_event_loop()
    phone = None
    try:
        read_banner(proc, time.time() + 60)
        phone = loop.run_until_complete(hold())
        proc.send_signal(signal.SIGINT)
        status = proc.wait(timeout=30)
        lines = [l[9:] for l in proc.stderr.read().decode("utf-8", "replace").splitlines()]
        check(status == 0 and lines[-3:] == ["input key vk=0xa0 up", "input btn right up", "berhenti."],
              "Ctrl+C releases the held key and button before 'berhenti.' (%r, status %d)" % (lines[-4:], status))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=30)
        if phone is not None:
            try:
                loop.run_until_complete(asyncio.wait_for(phone.close(), 5))
            except Exception:  # the agent has gone: the link is down whatever the close says
                pass
        loop.close()


def main():
    test_command_line_errors()
    test_listen_failures()
    test_pin_beyond_ascii()
    if not WINDOWS:
        test_hangup_stops()
        test_stop_releases_held_input()
    netns = make_netns()
    try:
        if netns and WINDOWS:
            stop_netns_wineserver()
        test_banner_and_stop(netns)
        if netns:
            test_banner_and_stop(None)
    finally:
        if netns:
            if WINDOWS:
                stop_netns_wineserver()
            subprocess.run(["ip", "netns", "del", netns], capture_output=True)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
