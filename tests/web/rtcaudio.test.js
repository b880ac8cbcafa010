// The WebRTC peer on a fake RTCPeerConnection and a fake clock: the offer,
// the answer, when it is given up for the WebSocket, the jitter buffer's
// target and the figures from the statistics.
import test from 'node:test';
import assert from 'node:assert/strict';
import { RtcAudio } from '../../web/rtcaudio.js';
import { FakeClock, recorder } from './fakes.js';

// The part of RTCPeerConnection the page uses; a test sets the states and
// the inbound-rtp counters and calls the handlers as the browser would.
class FakePeer {
  constructor(config) {
    FakePeer.made.push(this);
    this.config = config;
    this.iceConnectionState = 'new';
    this.connectionState = 'new';
    this.transceivers = [];
    this.localDescription = null;
    this.remote = null;
    this.closed = false;
    this.inbound = null;
    this.statsCalls = 0;
    this.ontrack = null;
    this.oniceconnectionstatechange = null;
    this.onconnectionstatechange = null;
  }

  addTransceiver(kind, init) {
    const t = { kind, init, receiver: { jitterBufferTarget: null } };
    this.transceivers.push(t);
    return t;
  }

  async createOffer() {
    return { type: 'offer', sdp: 'v=0 offer' };
  }

  async setLocalDescription(d) {
    this.localDescription = d;
  }

  async setRemoteDescription(d) {
    this.remote = d;
  }

  async getStats() {
    this.statsCalls += 1;
    const report = new Map([['T1', { type: 'transport' }]]);
    if (this.inbound) report.set('IT1', { type: 'inbound-rtp', kind: 'audio', ...this.inbound });
    return report;
  }

  close() {
    this.closed = true;
  }

  // The browser's ICE and DTLS moving on.
  become(ice, whole = ice === 'completed' ? 'connected' : ice) {
    this.iceConnectionState = ice;
    this.connectionState = whole;
    this.oniceconnectionstatechange?.();
    this.onconnectionstatechange?.();
  }
}
FakePeer.made = [];

const flush = () => new Promise((resolve) => setImmediate(resolve));

// link: { heardAt } the WebSocket's last message, or none for the default.
function setup(link = null) {
  FakePeer.made = [];
  const clock = new FakeClock();
  const { sent, send } = recorder();
  const seen = { streams: [], connected: 0, fallbacks: [] };
  const rtc = new RtcAudio({
    PeerConnection: FakePeer,
    timers: clock,
    now: () => clock.now,
    outputMs: () => 20,
    ...(link ? { linkHeardAt: () => link.heardAt } : {}),
    on: {
      stream: (s) => seen.streams.push(s),
      connected: () => (seen.connected += 1),
      fallback: (reason) => seen.fallbacks.push(reason),
    },
  });
  // Moves the clock in steps, letting the stats' promises settle between.
  const pass = async (ms, step = 100) => {
    for (let t = 0; t < ms; t += step) {
      clock.advance(step);
      await flush();
    }
  };
  return { clock, sent, send, seen, rtc, pass };
}

// A peer that made its offer, got its answer and is connected.
async function connected(s) {
  s.rtc.start(s.send);
  await flush();
  s.rtc.onAnswer('v=0 answer');
  await flush();
  const pc = FakePeer.made.at(-1);
  pc.become('checking');
  pc.become('connected');
  return pc;
}

const counters = (packetsReceived, more = {}) => ({
  packetsReceived,
  packetsLost: 0,
  jitterBufferDelay: 0,
  jitterBufferEmittedCount: 0,
  concealedSamples: 0,
  concealmentEvents: 0,
  ...more,
});

test('start sends the offer of a receive-only audio peer; the answer is applied; the track is handed on', async () => {
  const s = setup();
  s.rtc.start(s.send);
  await flush();
  const pc = FakePeer.made[0];
  assert.deepEqual(pc.config, { iceServers: [] });
  assert.deepEqual(pc.transceivers.map((t) => [t.kind, t.init]), [['audio', { direction: 'recvonly' }]]);
  assert.deepEqual(s.sent, [{ type: 'rtc-offer', sdp: 'v=0 offer' }], 'sent at once, without waiting for candidates');

  s.rtc.onAnswer('v=0 answer');
  await flush();
  assert.deepEqual(pc.remote, { type: 'answer', sdp: 'v=0 answer' });
  const stream = { id: 'remote' };
  pc.ontrack({ track: {}, streams: [stream] });
  assert.deepEqual(s.seen.streams, [stream]);
  assert.equal(s.rtc.connected, false, 'not before ICE and DTLS are');

  pc.become('checking');
  pc.become('connected', 'connecting');
  assert.equal(s.rtc.connected, false, 'ICE alone is not enough: DTLS must be up too');
  pc.become('connected');
  assert.equal(s.rtc.connected, true);
  assert.equal(s.seen.connected, 1);
  await s.pass(5000);
  assert.deepEqual(s.seen.fallbacks, [], 'a connected peer with no sound asked for stays');
});

test('each way a peer is given up, with the reason, the rtc-stop and the closed peer', async () => {
  const cases = [
    {
      what: 'not connected within 3 s of the offer',
      run: async (s) => {
        s.rtc.start(s.send);
        await s.pass(2900);
        assert.deepEqual(s.seen.fallbacks, [], 'not yet at 2.9 s');
        await s.pass(100);
      },
      reason: /within 3 s/,
      stop: true,
    },
    {
      what: 'ICE failed',
      run: async (s) => (await connected(s)).become('failed'),
      reason: /failed/,
      stop: true,
    },
    {
      what: 'DTLS failed under a connected ICE',
      run: async (s) => (await connected(s)).become('connected', 'failed'),
      reason: /failed/,
      stop: true,
    },
    {
      what: 'disconnected for over 1 s',
      run: async (s) => {
        const pc = await connected(s);
        pc.become('disconnected');
        await s.pass(900);
        assert.deepEqual(s.seen.fallbacks, [], 'a short disconnection is waited out');
        await s.pass(100);
      },
      reason: /disconnected for over 1 s/,
      stop: true,
    },
    {
      what: 'the agent refused',
      run: async (s) => {
        s.rtc.start(s.send);
        await flush();
        s.rtc.onError('no UDP socket');
      },
      reason: /no UDP socket/,
      stop: false,
    },
    {
      what: 'the sound is asked over the track and packets stop',
      run: async (s) => {
        const pc = await connected(s);
        s.rtc.setWanted(true);
        for (let n = 1; n <= 10; n++) {
          pc.inbound = counters(n * 50);
          await s.pass(500);
        }
        assert.deepEqual(s.seen.fallbacks, [], 'packets moving');
        await s.pass(1500);
      },
      reason: /no WebRTC packet for 1 s/,
      stop: true,
    },
  ];
  for (const c of cases) {
    const s = setup();
    await c.run(s);
    assert.equal(s.seen.fallbacks.length, 1, c.what);
    assert.match(s.seen.fallbacks[0], c.reason, c.what);
    assert.equal(s.sent.some((m) => m.type === 'rtc-stop'), c.stop, `rtc-stop: ${c.what}`);
    assert.equal(FakePeer.made[0].closed, true, c.what);
    assert.equal(s.rtc.connected, false, c.what);
    assert.equal(s.rtc.figures(), null, c.what);
    await s.pass(5000);
    assert.equal(s.seen.fallbacks.length, 1, `given up once: ${c.what}`);
    assert.equal(s.clock.pending(), 0, `no timer left: ${c.what}`);
  }
});

test('a disconnection that heals within 1 s, and a paused sound that sends nothing, keep the peer', async () => {
  const s = setup();
  const pc = await connected(s);
  pc.become('disconnected');
  await s.pass(600);
  pc.become('connected');
  await s.pass(2000);

  pc.inbound = counters(100);
  s.rtc.setWanted(true);
  await s.pass(500);
  s.rtc.setWanted(false);
  await s.pass(5000);
  assert.deepEqual(s.seen.fallbacks, [], 'no packets expected while paused');

  s.rtc.setWanted(true);
  await s.pass(500);
  assert.deepEqual(s.seen.fallbacks, [], 'a resume gives the agent its second to start sending');
  pc.inbound = counters(150);
  await s.pass(800);
  assert.deepEqual(s.seen.fallbacks, []);
  assert.equal(s.rtc.connected, true);
});

test('the jitter buffer target: the slider in ms, null for the browser\'s own; the older hint in seconds', async () => {
  const s = setup();
  s.rtc.setTarget(80);
  s.rtc.start(s.send);
  const receiver = FakePeer.made[0].transceivers[0].receiver;
  assert.equal(receiver.jitterBufferTarget, 80, 'a target set before the peer applies to it');
  s.rtc.setTarget(150);
  assert.equal(receiver.jitterBufferTarget, 150);
  s.rtc.setTarget(null);
  assert.equal(receiver.jitterBufferTarget, null);

  class OlderPeer extends FakePeer {
    addTransceiver(kind, init) {
      const t = { kind, init, receiver: { playoutDelayHint: null } };
      this.transceivers.push(t);
      return t;
    }
  }
  const older = new RtcAudio({ PeerConnection: OlderPeer, timers: new FakeClock() });
  older.setTarget(120);
  older.start(() => true);
  assert.equal(FakePeer.made.at(-1).transceivers[0].receiver.playoutDelayHint, 0.12);
  older.close();
});

test('figures from the statistics: latency from the jitter buffer since the last reading plus the output, losses and concealments', async () => {
  const s = setup();
  const pc = await connected(s);
  assert.equal(s.rtc.figures(), null, 'nothing before the first reading');
  s.rtc.setWanted(true);
  // The delay is summed over the samples let out, in seconds: 96000 of them at 50 ms.
  pc.inbound = counters(50, { jitterBufferDelay: 4800, jitterBufferEmittedCount: 96000, audioLevel: 0.2 });
  await s.pass(500);
  let f = s.rtc.figures();
  assert.equal(f.transport, 'UDP');
  assert.equal(f.jitterMs, 50);
  assert.equal(f.latencyMs, 70, '50 ms in the jitter buffer and 20 ms of output');
  assert.equal(f.playing, true);
  assert.equal(f.audioLevel, 0.2);

  pc.inbound = counters(100, { jitterBufferDelay: 4800 + 1440, jitterBufferEmittedCount: 96000 + 24000, packetsLost: 3, concealedSamples: 960, concealmentEvents: 2 });
  await s.pass(500);
  f = s.rtc.figures();
  assert.equal(Math.round(f.jitterMs * 1000) / 1000, 60, 'the last half second, not the average since the start');
  assert.deepEqual([f.packetsReceived, f.packetsLost, f.concealedSamples, f.concealmentEvents, f.drops], [100, 3, 960, 2, 2]);

  s.rtc.setWanted(false);
  pc.inbound = { ...pc.inbound, concealmentEvents: 9 };
  await s.pass(500);
  f = s.rtc.figures();
  assert.equal(f.drops, 2, 'concealment while paused is no drop heard');
  assert.equal(f.playing, false);
  assert.equal(Math.round(f.jitterMs * 1000) / 1000, 60, 'kept while nothing came out');
  assert.equal(f.targetMs, null);
});

test('a stop tells the agent and closes the peer; a later start offers again', async () => {
  const s = setup();
  await connected(s);
  s.rtc.stop();
  assert.deepEqual(s.sent.map((m) => m.type), ['rtc-offer', 'rtc-stop']);
  assert.equal(FakePeer.made[0].closed, true);
  assert.equal(s.clock.pending(), 0);
  FakePeer.made[0].become('failed');
  assert.deepEqual(s.seen.fallbacks, [], 'a closed peer says nothing more');

  s.rtc.start(s.send);
  await flush();
  assert.equal(FakePeer.made.length, 2);
  assert.deepEqual(s.sent.map((m) => m.type), ['rtc-offer', 'rtc-stop', 'rtc-offer']);
});

test('while the WebSocket is as quiet as the track the network is down: the peer is kept until the WebSocket brings something', async () => {
  const cases = [
    {
      what: 'packets stop',
      quiet: async (s, pc) => {
        s.rtc.setWanted(true);
        pc.inbound = counters(50);
        await s.pass(500);
      },
      back: (pc, n) => (pc.inbound = counters(50 + 25 * n)),
      reason: /no WebRTC packet for 1 s/,
    },
    {
      what: 'ICE disconnects',
      quiet: async (s, pc) => pc.become('disconnected'),
      back: (pc) => pc.become('connected'),
      reason: /disconnected for over 1 s/,
    },
  ];
  for (const c of cases) {
    for (const comesBack of ['track', 'link']) {
      const link = { heardAt: -Infinity };
      const s = setup(link);
      const pc = await connected(s);
      link.heardAt = s.clock.now;
      await c.quiet(s, pc);
      await s.pass(4000);
      assert.deepEqual(s.seen.fallbacks, [], `${c.what}, both quiet: kept`);
      if (comesBack === 'track') {
        for (let n = 1; n <= 6; n++) {
          c.back(pc, n);
          await s.pass(500);
          link.heardAt = s.clock.now;
        }
        assert.deepEqual(s.seen.fallbacks, [], `${c.what}, the track back first: kept`);
        assert.equal(s.rtc.connected, true, c.what);
      } else {
        link.heardAt = s.clock.now;
        await s.pass(1000);
        assert.equal(s.seen.fallbacks.length, 1, `${c.what}, only the WebSocket back: given up`);
        assert.match(s.seen.fallbacks[0], c.reason, c.what);
      }
    }
  }
});
