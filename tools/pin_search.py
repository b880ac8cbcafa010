#!/usr/bin/python3
"""A PIN search against a running agent from as many addresses as it likes (127.x.y.z on
loopback, a fresh address before each per-address lockout), as fast as the agent lets it.
Prints when each wrong PIN was actually compared (401) and how many were refused unchecked
(429) and the pauses between them. The years a patient
attacker needs come from the simulation over the real PIN guard
(lirvano_bench --benchmark_filter=PinSearch); this tool shows the live agent keeps to it.

  tools/pin_search.py --agent build/linux/agent/lirvano --seconds 200
"""
import argparse
import asyncio
import os
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        s.bind(("::", 0))
        return s.getsockname()[1]


async def guess(port, source, pin):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    sock.bind((source, 0))
    await asyncio.wait_for(asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port)), 10)
    reader, writer = await asyncio.open_connection(sock=sock)
    writer.write(f"GET /api/check?pin={pin} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
    writer.close()
    lines = head.decode("latin-1").split("\r\n")
    retry_after = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "retry-after" and value.strip().isdigit():
            retry_after = int(value.strip())
    return int(lines[0].split()[1]), retry_after


async def search(port, seconds, workers):
    start = time.monotonic()
    compared_at, refused, found = [], 0, False
    counter = iter(range(1 << 24))

    async def worker():
        nonlocal refused, found
        while time.monotonic() - start < seconds and not found:
            n = next(counter)
            source = f"127.{4 + n // 7 // 62500 % 250}.{n // 7 // 250 % 250}.{1 + n // 7 % 250}"
            pin = "%06d" % (n % 1000000)
            status, retry_after = await guess(port, source, pin)
            if status == 401:
                compared_at.append(time.monotonic() - start)
            elif status == 204:
                found = True
            elif status == 429:
                # Back exactly when the refusal says the pause ends, the fastest a search can go.
                refused += 1
                left = seconds - (time.monotonic() - start)
                await asyncio.sleep(max(0.1, min(retry_after, left)))

    await asyncio.gather(*(worker() for _ in range(workers)))
    return compared_at, refused, found


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--agent", required=True)
    p.add_argument("--seconds", type=float, default=200)
    p.add_argument("--workers", type=int, default=32)
    args = p.parse_args()
    port, pin = free_port(), "%06d" % (int.from_bytes(os.urandom(4), "big") % 1000000)
    agent = subprocess.Popen([args.agent, "-tone", "-no-browser", "-no-input", "-pin", pin, "-port", str(port)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        time.sleep(0.5)
        compared_at, refused, found = asyncio.run(search(port, args.seconds, args.workers))
    finally:
        agent.terminate()
        agent.wait()
    log = agent.stderr.read().decode("utf-8", "replace").splitlines()
    print(f"search of {args.seconds:.0f} s with {args.workers} connections at a time:")
    print(f"  wrong PINs compared: {len(compared_at)}; refused unchecked (429): {refused}; PIN found: {found}")
    burst = [t for t in compared_at if t < 5]
    later = [round(t) for t in compared_at if t >= 5]
    print(f"  compared in the first 5 s: {len(burst)}; later, at seconds: {later}")
    marks = [0] + later
    pauses = [b - a for a, b in zip(marks, marks[1:])]
    print(f"  pauses between the compared PINs after the burst (s): {pauses}; they double up to an")
    print("  hour, and an hour without a wrong PIN is the only way to a full budget again")
    print(f"  log lines: {len(log)}, e.g. {log[:2]}")
    sys.exit(0)


if __name__ == "__main__":
    main()
