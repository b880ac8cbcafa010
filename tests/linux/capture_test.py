"""The agent without -tone streams what the PC plays: a private PulseAudio server with a null
sink as its default output plays a 1 kHz sine, and a phone must receive 1 kHz. Then the
server goes away (the capture must log its retries) and comes back (it must recover).

Usage: capture_test.py AGENT_PATH"""

import math
import os
import struct
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Agent, Phone, Sandbox, fail, skip, skip_unless_installed, stop, until  # noqa: E402

TONE_HZ = 1000
RETRY = "perekaman audio berhenti ("
START = "merekam output default: 48000 Hz, 2 kanal, int16"


def write_sine(path, seconds, rate=48000):
    frame = []
    for i in range(rate):  # one second, repeated: 1000 Hz fits a second exactly
        v = int(0.5 * 32767 * math.sin(2 * math.pi * TONE_HZ * i / rate))
        frame.append(struct.pack("<hh", v, v))
    second = b"".join(frame)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        for _ in range(seconds):
            w.writeframes(second)


def goertzel_power(samples, rate, frequency):
    k = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def dominant_frequency(samples, rate):
    candidates = range(100, 5001, 20)
    powers = {f: goertzel_power(samples, rate, f) for f in candidates}
    best = max(powers, key=powers.get)
    ordered = sorted(powers.values())
    return best, powers[best] / max(ordered[len(ordered) // 2], 1e-9)


def left_channel(packets):
    samples = []
    for packet in packets:
        body = packet[4:]  # after the sequence number
        samples.extend(struct.unpack("<%dh" % (len(body) // 2), body)[0::2])
    return samples


def check_stream_is_the_tone(agent, what):
    phone = Phone(agent)
    try:
        hello = phone.receive_text()
        if hello.get("type") != "hello" or hello.get("rate") != 48000 or hello.get("channels") != 2:
            fail("unexpected hello: %r" % hello)
        phone.send({"type": "audio", "on": True})
        # The sound server's first blocks can be silence from before the stream settled, or
        # before the player got going on a busy machine: look at the first 100 ms that carry
        # sound, within 15 s and 30 s of audio.
        packets = []
        deadline = time.monotonic() + 15
        for _ in range(3000):
            if time.monotonic() > deadline:
                break
            message = phone.receive()
            if isinstance(message, bytes):
                if max(map(abs, left_channel([message]))) > 1000:
                    packets.append(message)
                if len(packets) == 10:
                    break
        if len(packets) < 10:
            fail(what + ": the stream stayed silent")
        samples = left_channel(packets)
        frequency, prominence = dominant_frequency(samples, 48000)
        print("%s: dominant frequency %d Hz, %.0f times the median bin" % (what, frequency, prominence))
        if abs(frequency - TONE_HZ) > 20 or prominence < 100:
            fail(what + ": the stream is not the played tone")
    finally:
        phone.close()


def agent_recordings(server):
    """The agent's recording streams on the server: (index, corked) of each."""
    listing = subprocess.run(["pactl", "list", "source-outputs"], env=server.env, capture_output=True,
                             text=True, timeout=10).stdout
    found = []
    for block in listing.split("Source Output #")[1:]:
        if 'application.name = "Lirvano"' in block:
            found.append((int(block.split()[0]), "Corked: yes" in block))
    return found


def check_paused_stream_is_kept(agent, server):
    """While no phone wants audio the agent's recording stays on the server, corked, and the
    next phone is served by that same stream: a stream opened anew makes it wait for the
    output's current block first."""
    def all_corked():
        found = agent_recordings(server)
        return found if found and all(corked for _, corked in found) else None

    idle = until(all_corked, 15, "the agent's recording to be paused")
    if len(idle) != 1:
        fail("expected one recording of the agent, found %r" % idle)
    check_stream_is_the_tone(agent, "paused stream resumed")
    # Corked again once the phone has gone, and never closed in between.
    until(lambda: agent_recordings(server) == idle, 15, "the same recording paused again (%r)" % idle)


def check_new_default_output_is_followed(agent, server, tone_file):
    """Once another output is the default, the next phone must hear that one. The server moves
    a paused stream there by itself, unless the stream was put on an output by hand, as here:
    then the agent must open a new one."""
    pactl = lambda *args: subprocess.run(["pactl"] + list(args), env=server.env, check=True,
                                         stdout=subprocess.DEVNULL, timeout=10)
    [(paused, _)] = agent_recordings(server)
    pactl("load-module", "module-null-sink", "sink_name=othersink")
    pactl("set-default-sink", "othersink")
    pactl("move-source-output", str(paused), "nullsink.monitor")
    stop(server.player)  # only the new default plays the tone now
    server.player = server.sandbox.start(["paplay", "--device=othersink", tone_file], server.env)
    check_stream_is_the_tone(agent, "new default output")
    if paused in [index for index, _ in agent_recordings(server)]:
        fail("the stream on the old default output was kept")


class SoundServer:
    def __init__(self, sandbox):
        self.sandbox = sandbox
        self.socket = os.path.join(sandbox.dir, "native")
        self.env = sandbox.env(PULSE_SERVER="unix:" + self.socket)
        self.daemon = None
        self.player = None

    def start(self, tone_file):
        """A sound server that does not come up involves none of the agent's code: the test
        is then skipped with the server's own words, not failed."""
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.log = os.path.join(self.sandbox.dir, "pulseaudio.log")
        with open(self.log, "w") as stderr:
            self.daemon = self.sandbox.start(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + self.socket,
                 "-L", "module-null-sink sink_name=nullsink", "-L", "module-always-sink"],
                self.env, stderr=stderr)
        until(self._answers, 15, "PulseAudio to answer", give_up=self._no_server)
        self.player = self.sandbox.start(["paplay", "--device=nullsink", tone_file], self.env)

    def _answers(self):
        if self.daemon.poll() is not None:
            self._no_server("pulseaudio ended with status %d" % self.daemon.returncode)
        try:
            return subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=10).returncode == 0
        except subprocess.TimeoutExpired:
            return False  # a server still starting on a busy machine: asked again

    def _no_server(self, reason):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            skip("no sound server to test with: %s\npulseaudio said:\n%s" % (reason, f.read()))

    def kill(self):
        stop(self.player)
        stop(self.daemon)


def main():
    agent_path = sys.argv[1]
    skip_unless_installed("pulseaudio", "paplay", "pactl")
    sandbox = Sandbox()
    try:
        tone_file = os.path.join(sandbox.dir, "sine.wav")
        write_sine(tone_file, 60)
        server = SoundServer(sandbox)
        server.start(tone_file)

        agent = Agent(sandbox, agent_path, ["-no-input"], server.env)
        until(lambda: agent.count(lambda l: l == START), 15, "the capture's start line")
        check_stream_is_the_tone(agent, "first server")
        check_paused_stream_is_kept(agent, server)
        check_new_default_output_is_followed(agent, server, tone_file)

        server.kill()
        # The capture sleeps while no phone wants audio: a phone asks, so that it finds the
        # server gone. Each failure's text is logged once (again only after a minute),
        # however often the capture retries.
        phone = Phone(agent)
        try:
            phone.send({"type": "audio", "on": True})
            until(lambda: agent.count(lambda l: l.startswith(RETRY) and "koneksi ke PulseAudio" in l) >= 1, 15,
                  "the retry line of the refused connection")
            time.sleep(3)
        finally:
            phone.close()
        retries = [l for l in agent.log() if l.startswith(RETRY)]
        print("retry lines: %r" % retries[:3])
        if len(retries) != len(set(retries)):
            fail("a retry line repeated within a minute: %r" % retries)
        if not all(l.endswith("), mencoba lagi...") for l in retries):
            fail("malformed retry line in %r" % retries)
        if not any("koneksi ke PulseAudio" in l for l in retries):
            fail("no retry line names the refused connection: %r" % retries)

        starts = agent.count(lambda l: l == START)
        server.start(tone_file)
        until(lambda: agent.count(lambda l: l == START) > starts, 15, "the capture to recover")
        check_stream_is_the_tone(agent, "restarted server")
        agent.check_sanitizers()
    finally:
        sandbox.close()
    print("ok")


if __name__ == "__main__":
    main()
