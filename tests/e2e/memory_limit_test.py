#!/usr/bin/python3
"""The agent under a memory limit (Linux): its address-space limit is lowered to a little
above what it uses, a crowd of connections then asks it for more than that, and the agent
must come out of it alive and serving; connections that found no memory are simply closed.

Usage: memory_limit_test.py AGENT
"""
import os
import resource
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
from common import free_port  # noqa: E402  (one port rule for every test that starts an agent)

AGENT = sys.argv[1]
PIN = "424242"
MARGIN_KB = 1024
CROWD = 400


def start_agent():
    for _ in range(5):
        port = free_port()
        proc = subprocess.Popen([AGENT, "-tone", "-no-browser", "-no-input", "-pin", PIN, "-port", str(port)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=dict(os.environ, MALLOC_ARENA_MAX="1"))
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return proc, port
            except OSError:
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
        proc.kill()
        proc.wait()
    sys.exit("memory_limit_test: the agent did not start")


def ask(port, text, timeout=5):
    """The status of the answer, 0 when the connection ended without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(text.encode())
        data = b""
        try:
            while b"\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        except (ConnectionError, socket.timeout):
            pass
    return int(data.split(b" ")[1]) if data.startswith(b"HTTP/1.1 ") else 0


def vm_size_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1])
    return 0


def main():
    proc, port = start_agent()
    failures = []
    try:
        for _ in range(3):
            ask(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        soft, hard = resource.prlimit(proc.pid, resource.RLIMIT_AS)
        limit = (vm_size_kb(proc.pid) + MARGIN_KB) * 1024
        resource.prlimit(proc.pid, resource.RLIMIT_AS, (limit, hard))

        # Each connection holds a read buffer and a body on the way; together far beyond the
        # margin.
        crowd = []
        body = "b" * 16000
        for i in range(CROWD):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.sendall(f"POST /api/check?pin={PIN} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          f"X-Pad: {'p' * 6000}\r\nContent-Length: 16384\r\n\r\n{body}".encode())
                crowd.append(s)
            except OSError:
                pass
        time.sleep(1.0)
        alive_under_limit = proc.poll() is None
        for s in crowd:
            s.close()
        if proc.poll() is None:
            resource.prlimit(proc.pid, resource.RLIMIT_AS, (soft, hard))
        time.sleep(0.5)

        if not alive_under_limit or proc.poll() is not None:
            failures.append(f"the agent ended under the memory limit (status {proc.poll()})")
        else:
            if ask(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") != 200:
                failures.append("the page is not served after the memory limit is lifted")
            if ask(port, f"GET /api/check?pin={PIN} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") != 204:
                failures.append("the PIN check does not answer after the memory limit is lifted")
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        log = proc.stderr.read().decode("utf-8", "replace")
    for f in failures:
        print("FAIL", f)
    if failures:
        print("agent log:\n" + log)
        sys.exit(1)
    print("ok   the agent survived a memory limit and serves on")


if __name__ == "__main__":
    main()
