#!/usr/bin/python3
"""The Windows release zip as a user gets it: unpacked, its files and the .exe's resources
checked, and the .exe started from the unpacked folder under wine with the test tone; a
phone connects over loopback and must get the hello and tone packets.

Usage: package_test.py ZIP WINE-RUNNER WINEPREFIX
(scripts/test.sh runs it on the zip that scripts/package.sh made.)
"""
import asyncio
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
from common import free_port  # noqa: E402  (one port rule for every test that starts an agent)

ZIP = sys.argv[1]
RUNNER, PREFIX = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def utf16(text):
    return text.encode("utf-16-le")


def check_contents(folder, version):
    exe = os.path.join(folder, "lirvano.exe")
    names = sorted(os.listdir(folder))
    check(names == ["README.txt", "licenses", "lirvano.exe"], "zip holds the .exe, README.txt and licenses (%s)" % names)
    licences = sorted(os.listdir(os.path.join(folder, "licenses")))
    check(licences == ["boost.txt", "gcc-runtime.txt", "libsrtp2.txt", "mbedtls.txt",
                       "mingw-w64-runtime-and-winpthreads.txt", "opus.txt", "zlib.txt"],
          "licence texts of everything linked in (%s)" % licences)
    texts = {n: open(os.path.join(folder, "licenses", n), encoding="utf-8", errors="replace").read() for n in licences}
    check("Boost Software License - Version 1.0" in texts.get("boost.txt", ""), "Boost's licence text")
    check("GCC Runtime Library Exception" in texts.get("gcc-runtime.txt", ""), "GCC runtime exception text")
    check("winpthreads" in texts.get("mingw-w64-runtime-and-winpthreads.txt", ""), "winpthreads licence")
    check("Jean-loup Gailly" in texts.get("zlib.txt", ""), "zlib licence")
    check("Xiph.Org" in texts.get("opus.txt", "") and "Redistribution and use" in texts.get("opus.txt", ""),
          "libopus licence")
    check("Cisco Systems" in texts.get("libsrtp2.txt", "") and "Redistribution and use" in texts.get("libsrtp2.txt", ""),
          "libsrtp2 licence")
    check("Apache License" in texts.get("mbedtls.txt", "") and "Version 2.0" in texts.get("mbedtls.txt", ""),
          "mbedtls licence (Apache-2.0)")
    readme = open(os.path.join(folder, "README.txt"), "rb").read()
    check(readme.startswith(("Lirvano %s for Windows" % version).encode()) and b"\r\n" in readme
          and b"Run anyway" in readme and b"Private" in readme, "README for Windows users, CRLF")
    size = os.path.getsize(exe)
    check(size <= 4 * 1024 * 1024, "lirvano.exe is at most 4 MB (%d bytes)" % size)
    data = open(exe, "rb").read()
    check(b".debug_info" not in data, "lirvano.exe is stripped")
    for key, value in [("ProductName", "Lirvano"), ("ProductVersion", version), ("FileVersion", version),
                       ("OriginalFilename", "lirvano.exe")]:
        check(re.search(re.escape(utf16(key)) + b"(\0\0)+" + re.escape(utf16(value)) + b"\0\0", data) is not None,
              "version resource %s = %s" % (key, value))
    check(b"<activeCodePage" in data and b">UTF-8</activeCodePage>" in data, "manifest asks for the UTF-8 code page")
    check(b'level="asInvoker"' in data, "manifest runs as the invoker")
    return exe


def start_agent(exe, prefix):
    """The agent on a free port; another port when the one picked was taken meanwhile."""
    for _ in range(5):
        port = free_port()
        env = dict(os.environ, WINEPREFIX=prefix)
        proc = subprocess.Popen([RUNNER, exe, "-tone", "-no-browser", "-pin", "123456", "-port", str(port)],
                                cwd=os.path.dirname(exe), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = b""
        deadline = time.time() + 90
        os.set_blocking(proc.stdout.fileno(), False)
        while time.time() < deadline and proc.poll() is None and b"Ctrl+C" not in out and b"Tidak menemukan" not in out:
            chunk = proc.stdout.read()
            if chunk:
                out += chunk
            time.sleep(0.05)
        if proc.poll() is None:
            return proc, port, out.decode("utf-8", "replace")
        err = proc.stderr.read().decode("utf-8", "replace")
        if "tidak bisa dipakai" not in err:
            return proc, port, out.decode("utf-8", "replace") + err
    return None, 0, "no free port"


async def listen_to_tone(port):
    url = "ws://127.0.0.1:%d/ws?pin=123456" % port
    hello, packets = None, []
    async with websockets.connect(url, compression=None, ping_interval=None, open_timeout=30) as ws:
        await ws.send(json.dumps({"type": "audio", "on": True}))
        end = time.monotonic() + 30
        while len(packets) < 20 and time.monotonic() < end:
            message = await asyncio.wait_for(ws.recv(), timeout=end - time.monotonic())
            if isinstance(message, bytes):
                packets.append(message)
            elif '"hello"' in message:
                hello = json.loads(message)
    return hello, packets


def check_running(exe, version, prefix):
    proc, port, banner = start_agent(exe, prefix)
    if proc is None or proc.poll() is not None:
        check(False, "lirvano.exe starts from the unpacked folder (%r)" % banner[-300:])
        return
    try:
        check(("Lirvano %s \u2014 speaker, keyboard & touchpad HP untuk PC" % version) in banner,
              "banner title with the version")
        check("  Sumber : Nada uji (arpeggio C-E-G-C)\n" in banner, "banner names the test tone")
        try:
            hello, packets = asyncio.run(listen_to_tone(port))
        except Exception as e:  # reported as a failure, the agent is still stopped below
            hello, packets = None, []
            print("phone: %s: %s" % (type(e).__name__, e))
        check(hello is not None and hello.get("rate") == 48000 and hello.get("version") == version,
              "hello with the rate and the version (%r)" % hello)
        check(len(packets) >= 20, "tone packets arrive (%d)" % len(packets))
        check(any(any(b != 0 for b in p[4:]) for p in packets), "the packets carry sound")
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def main():
    m = re.search(r"lirvano-([0-9][0-9.]*)-windows-x64\.zip$", ZIP)
    check(m is not None, "zip named lirvano-VERSION-windows-x64.zip (%s)" % ZIP)
    version = m.group(1) if m else ""
    work = tempfile.mkdtemp(prefix="lirvano-package-")
    try:
        with zipfile.ZipFile(ZIP) as z:
            top = {n.split("/")[0] for n in z.namelist()}
            check(top == {"lirvano-%s-windows-x64" % version}, "one folder at the top of the zip (%s)" % top)
            z.extractall(work)
        folder = os.path.join(work, "lirvano-%s-windows-x64" % version)
        exe = check_contents(folder, version)
        check_running(exe, version, PREFIX)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
