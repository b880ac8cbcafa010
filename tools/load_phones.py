#!/usr/bin/python3
"""Many phones against one running agent: audio on, packets and sequence gaps counted.

Each phone connects to /ws with the PIN, switches audio on and counts the binary packets
it receives and the gaps in their sequence numbers. Optionally one extra phone switches
audio on and then stops reading, to show that a stalled phone costs the others nothing.
With --agent the tool starts the agent itself (-tone -no-browser) and reports its CPU
time and memory from /proc; with --pid it watches an agent that is already running.

Runs with Debian's /usr/bin/python3 and python3-websockets. Phones are spread over
several processes so that the clients, not the agent, are never the bottleneck.

  tools/load_phones.py --agent build/linux/agent/lirvano --phones 100 --seconds 60 --stalled
"""

import argparse
import asyncio
import json
import multiprocessing
import os
import socket
import statistics
import struct
import subprocess
import sys
import time

import websockets


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=18765)
    p.add_argument("--pin", default="424242")
    p.add_argument("--phones", type=int, default=10)
    p.add_argument("--seconds", type=float, default=10.0)
    p.add_argument("--procs", type=int, default=0, help="client processes (default: one per 10 phones, at most cores)")
    p.add_argument("--stalled", action="store_true", help="add one phone that stops reading after audio on")
    p.add_argument("--agent", help="start this agent binary with -tone -no-browser -pin -port")
    p.add_argument("--pid", type=int, help="watch this running agent's CPU and memory")
    return p.parse_args()


class phoneCounts:
    def __init__(self):
        self.packets = 0
        self.gaps = 0
        self.hellos = 0
        self.last_seq = None
        self.sizes = set()
        self.error = ""
        # Arrival time minus the packet's place in the 10 ms grid: its spread above the
        # minimum is the delay a packet saw on its way (feed, fan-out, write, loopback).
        self.offsets = []

    def packet(self, data, now):
        seq = struct.unpack_from("<I", data, 0)[0]
        if self.last_seq is not None:
            self.gaps += (seq - self.last_seq - 1) & 0xFFFFFFFF
        self.last_seq = seq
        self.packets += 1
        self.sizes.add(len(data))
        self.offsets.append(now - seq * 0.010)


def small_window_socket(host, port):
    """A connected socket with a small receive buffer, so that a phone that stops reading
    backs up into the agent within seconds rather than after megabytes of kernel buffers."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((host, port))
    return sock


async def run_phone(url, seconds, counts, stalled, host, port):
    try:
        extra = {"sock": small_window_socket(host, port)} if stalled else {}
        async with websockets.connect(url, compression=None, ping_interval=None, max_size=None,
                                      max_queue=1 if stalled else 256, open_timeout=20, **extra) as ws:
            await ws.send(json.dumps({"type": "audio", "on": True}))
            end = time.monotonic() + seconds
            if stalled:
                # Read nothing more: the client library stops taking bytes off the socket,
                # the agent's writes to this phone stall and its write deadline ends it.
                stalled_at = time.monotonic()
                try:
                    await asyncio.wait_for(ws.wait_closed(), timeout=seconds)
                    counts.error = f"dropped by the agent {time.monotonic() - stalled_at:.1f} s after it stopped reading"
                except asyncio.TimeoutError:
                    counts.error = "no close seen (a phone that reads nothing cannot see it)"
                return
            while True:
                left = end - time.monotonic()
                if left <= 0:
                    break
                try:
                    message = await asyncio.wait_for(ws.recv(), timeout=left)
                except asyncio.TimeoutError:
                    break
                if isinstance(message, bytes):
                    counts.packet(message, time.monotonic())
                elif '"hello"' in message:
                    counts.hellos += 1
    except Exception as e:  # a phone that fails is reported, the run goes on
        counts.error = f"{type(e).__name__}: {e}"


def client_process(url, host, port, phone_ids, seconds, stalled_id, results):
    async def main():
        counts = {i: phoneCounts() for i in phone_ids}
        await asyncio.gather(*(run_phone(url, seconds, counts[i], i == stalled_id, host, port) for i in phone_ids))
        return counts

    counts = asyncio.run(main())
    for i, c in counts.items():
        # Offsets are made comparable across processes through the shared monotonic clock.
        results.put((i, c.packets, c.gaps, c.hellos, sorted(c.sizes), c.error, c.offsets))


def proc_times(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, in clock ticks


def proc_memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                key, value = line.split(":", 1)
                values[key] = int(value.split()[0])
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def wait_for_port(host, port, limit=10.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            socket.create_connection((host, port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


AGENT_LOG = "/tmp/load_phones_agent.log"


def agent_log_drops(started_wall):
    """Seconds after the start at which the agent logged a phone's disconnect."""
    start = time.localtime(started_wall)
    start_of_day = start.tm_hour * 3600 + start.tm_min * 60 + start.tm_sec
    drops = []
    with open(AGENT_LOG) as f:
        for line in f:
            if " HP terputus: " in line:
                h, m, sec = (int(x) for x in line[:8].split(":"))
                drops.append((h * 3600 + m * 60 + sec - start_of_day) % 86400)
    return drops


def percentile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    args = parse_args()
    agent = None
    pid = args.pid
    if args.agent:
        agent = subprocess.Popen([args.agent, "-tone", "-no-browser", "-pin", args.pin, "-port", str(args.port)],
                                 stdout=subprocess.DEVNULL, stderr=open(AGENT_LOG, "w"))
        pid = agent.pid
        if not wait_for_port(args.host, args.port):
            print("agent did not start listening", file=sys.stderr)
            agent.kill()
            return 1
    try:
        return measure(args, pid)
    finally:
        if agent:
            agent.terminate()
            agent.wait(timeout=10)


def measure(args, pid):
    url = f"ws://{args.host}:{args.port}/ws?pin={args.pin}"
    total = args.phones + (1 if args.stalled else 0)
    stalled_id = args.phones if args.stalled else -1
    procs = args.procs or max(1, min(os.cpu_count() or 1, (total + 9) // 10))
    groups = [list(range(total))[i::procs] for i in range(procs)]

    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=client_process, args=(url, args.host, args.port, g, args.seconds, stalled_id, results))
               for g in groups if g]
    ticks = os.sysconf("SC_CLK_TCK")
    cpu_before = proc_times(pid) if pid else 0
    started = time.monotonic()
    started_wall = time.time()
    for w in workers:
        w.start()
    # Phones that stopped reading never see the agent closing them; its log does.
    time.sleep(max(0.0, args.seconds - 0.5))
    drops_during_run = agent_log_drops(started_wall) if args.agent else None
    rows = [results.get() for _ in range(total)]
    for w in workers:
        w.join()
    elapsed = time.monotonic() - started
    cpu = (proc_times(pid) - cpu_before) / ticks / elapsed * 100 if pid else float("nan")
    rss, peak = proc_memory(pid) if pid else (0, 0)

    rows.sort()
    phones = [r for r in rows if r[0] != stalled_id]
    packets = [r[1] for r in phones]
    gaps = [r[2] for r in phones]
    print(f"phones {len(phones)}{' + 1 stalled' if args.stalled else ''}, {args.seconds:.0f} s, "
          f"{procs} client processes")
    print(f"packets per phone: min {min(packets)} median {statistics.median(packets):.0f} max {max(packets)} "
          f"(expected about {args.seconds * 100:.0f})")
    print(f"gaps per phone: total {sum(gaps)}, phones with gaps {sum(1 for g in gaps if g)}, max {max(gaps)}")
    print(f"packet sizes: {sorted({s for r in phones for s in r[4]})}, hellos per phone: "
          f"{sorted({r[3] for r in phones})}")
    errors = [(r[0], r[5]) for r in phones if r[5]]
    if errors:
        print(f"phones with errors: {errors[:10]}")
    if args.stalled:
        print(f"stalled phone (as it saw it): {rows[stalled_id][5]}")
    if drops_during_run is not None:
        print(f"agent dropped {len(drops_during_run)} phone(s) during the run, "
              f"at {', '.join(f'{d:.0f} s' for d in drops_during_run) or '-'} after the start")
    offsets = [o for r in phones for o in r[6]]
    if offsets:
        floor = min(offsets)
        delays = [(o - floor) * 1000 for o in offsets]
        print(f"delay above the best packet (ms): p50 {percentile(delays, 0.5):.2f} p99 {percentile(delays, 0.99):.2f} "
              f"max {max(delays):.2f}")
    if pid:
        print(f"agent: CPU {cpu:.1f} % of one core, RSS {rss / 1024:.1f} MiB (peak {peak / 1024:.1f} MiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
