"""How long a phone waits for its first audio packet when it asks for audio after a quiet
time, with a private PulseAudio server whose null sink is idle and then playing, and how
often the agent and the sound server wake up while no phone wants audio.

Usage: bench/pulse_first_packet.py AGENT_PATH [TRIES]"""

import asyncio
import json
import math
import os
import statistics
import subprocess
import struct
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "linux"))
from capture_test import SoundServer, write_sine  # noqa: E402
from common import Agent, Sandbox, stop, until  # noqa: E402

START = "merekam output default: 48000 Hz, 2 kanal, int16"


async def first_packet_ms(agent):
    import websockets  # Debian's python3-websockets

    origin = "http://127.0.0.1:%d" % agent.port
    async with websockets.connect(agent.url(), origin=origin, open_timeout=10, max_size=None) as ws:
        while not isinstance(message := await ws.recv(), str) or json.loads(message).get("type") != "hello":
            pass
        asked = time.monotonic()
        await ws.send(json.dumps({"type": "audio", "on": True}))
        while not isinstance(await asyncio.wait_for(ws.recv(), 10), bytes):
            pass
        return (time.monotonic() - asked) * 1000


def context_switches(pid):
    total = 0
    threads_dir = "/proc/%d/task" % pid
    for thread in os.listdir(threads_dir):
        try:
            with open(os.path.join(threads_dir, thread, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended between the listing and the read
    return total


def wakeups_per_second(pids, seconds=10):
    before = [context_switches(pid) for pid in pids]
    time.sleep(seconds)
    return [(context_switches(pid) - b) / seconds for pid, b in zip(pids, before)]


def report_wakeups(agent, server, what):
    agent_rate, server_rate = wakeups_per_second([agent.proc.pid, server.daemon.pid])
    print("no phone, %s: agent %.1f, sound server %.1f wake-ups a second" % (what, agent_rate, server_rate))


def monitor_state(server):
    listing = subprocess.run(["pactl", "list", "sources", "short"], env=server.env, capture_output=True, text=True)
    return " ".join(line.split()[-1] for line in listing.stdout.splitlines() if "nullsink.monitor" in line)


def measure(agent, tries, what):
    times = []
    for _ in range(tries):
        time.sleep(3)  # the capture goes back to sleep once the phone has gone, the sink after 1 s
        times.append(asyncio.run(first_packet_ms(agent)))
    print("%s: first packet after %s ms (median %.0f, max %.0f)" %
          (what, ", ".join("%.0f" % t for t in times), statistics.median(times), max(times)))


def main():
    agent_path = sys.argv[1]
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    sandbox = Sandbox()
    try:
        tone_file = os.path.join(sandbox.dir, "sine.wav")
        write_sine(tone_file, 120)
        server = SoundServer(sandbox)
        server.start(tone_file)
        stop(server.player)  # idle first

        agent = Agent(sandbox, agent_path, ["-no-input"], server.env)
        until(lambda: agent.count(lambda l: l == START), 15, "the capture's start line")
        time.sleep(2)
        report_wakeups(agent, server, "idle sink")
        measure(agent, tries, "idle sink")

        server.player = sandbox.start(["paplay", "--device=nullsink", tone_file], server.env)
        time.sleep(1)
        report_wakeups(agent, server, "playing sink")
        measure(agent, tries, "playing sink")

        # A desktop's server suspends an output nobody records or plays to: the paused
        # stream must not keep it awake, and waking it must stay quick.
        stop(server.player)
        subprocess.run(["pactl", "load-module", "module-suspend-on-idle", "timeout=1"], env=server.env,
                       stdout=subprocess.DEVNULL, check=True)
        time.sleep(3)
        print("no phone, suspend-on-idle: monitor %s" % monitor_state(server))
        report_wakeups(agent, server, "suspended sink")
        measure(agent, tries, "suspended sink")
    finally:
        sandbox.close()


if __name__ == "__main__":
    main()
