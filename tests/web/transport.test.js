// Which way the sound is asked for: the WebRTC track once its peer is
// connected, the WebSocket stream before, after a fallback, in step and with
// the setting 'ws'; the switch mid-play and the new try on a new link. The
// peer is the real RtcAudio on a fake browser peer; the page's own way of
// asking (app.js) is played by ask() below.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Transport, transportSetting, DEFAULT_TRANSPORT } from '../../web/transport.js';
import { RtcAudio } from '../../web/rtcaudio.js';
import { message } from '../../web/protocol.js';
import { FakeClock, recorder } from './fakes.js';

class FakePeer {
  constructor() {
    FakePeer.made.push(this);
    this.iceConnectionState = 'new';
    this.connectionState = 'new';
    this.closed = false;
  }
  addTransceiver() {
    return { receiver: { jitterBufferTarget: null } };
  }
  async createOffer() {
    return { type: 'offer', sdp: 'offer' };
  }
  async setLocalDescription(d) {
    this.localDescription = d;
  }
  async setRemoteDescription() {
    this.ontrack({ track: {}, streams: [{ id: 'track' }] });
  }
  async getStats() {
    return new Map();
  }
  close() {
    this.closed = true;
  }
  up() {
    this.iceConnectionState = 'connected';
    this.connectionState = 'connected';
    this.onconnectionstatechange();
  }
}
FakePeer.made = [];

const flush = () => new Promise((resolve) => setImmediate(resolve));

function setup({ setting = 'rtc', sync = false } = {}) {
  FakePeer.made = [];
  const clock = new FakeClock();
  const { sent, send } = recorder();
  const logs = [];
  const t = new Transport({
    setting,
    sync,
    makeRtc: (on) => new RtcAudio({ PeerConnection: FakePeer, timers: clock, now: () => clock.now, on }),
    on: { change: () => ask(), log: (text) => logs.push(text) },
  });
  // What app.js does when it asks for audio.
  const ask = () => send(message.audio(true, t.ask()));
  const audioSent = () => sent.filter((m) => m.type === 'audio').map((m) => (m.on ? (m.rtc ? 'rtc' : 'ws') : 'off'));
  // The agent answers the offer and the browser connects.
  const connect = async () => {
    await flush();
    t.peer().onAnswer('answer');
    await flush();
    FakePeer.made.at(-1).up();
  };
  return { clock, sent, send, logs, t, ask, audioSent, connect };
}

test('the setting: rtc or ws, anything else the default', () => {
  assert.deepEqual(['rtc', 'ws', undefined, 'udp'].map(transportSetting), ['rtc', 'ws', DEFAULT_TRANSPORT, DEFAULT_TRANSPORT]);
});

test('the peer is set up at the hello, before any tap, only when the agent offers it and the setting allows', async () => {
  const cases = [
    [{ rtc: true }, 'rtc', 1],
    [{ rtc: false }, 'rtc', 0],
    [{}, 'rtc', 0],
    [{ rtc: true }, 'ws', 0],
  ];
  for (const [hello, setting, peers] of cases) {
    const s = setup({ setting });
    s.t.hello(hello, s.send);
    await flush();
    assert.equal(FakePeer.made.length, peers, `${JSON.stringify(hello)} ${setting}`);
    assert.deepEqual(s.sent.map((m) => m.type), peers ? ['rtc-offer'] : []);
  }
});

test('asked before the peer is connected: the WebSocket, then the track once it is; pause keeps the peer', async () => {
  const s = setup();
  s.t.hello({ rtc: true }, s.send);
  s.ask();
  assert.equal(s.t.stream(), null);
  await s.connect();
  assert.deepEqual(s.audioSent(), ['ws', 'rtc'], 'switched to the track as soon as it is connected');
  assert.deepEqual(s.t.stream(), { id: 'track' });
  assert.notEqual(s.t.figures(), null);

  s.t.pause();
  s.send(message.audio(false));
  assert.equal(s.t.figures(), null);
  s.clock.advance(5000);
  await flush();
  s.ask();
  assert.deepEqual(s.audioSent(), ['ws', 'rtc', 'off', 'rtc'], 'the resume goes straight to the track');
  assert.equal(FakePeer.made.length, 1);
});

test('a fallback mid-play asks for the WebSocket stream at once and says why; the next link tries again', async () => {
  const s = setup();
  s.t.hello({ rtc: true }, s.send);
  await s.connect();
  s.ask();
  assert.deepEqual(s.audioSent(), ['rtc']);
  FakePeer.made[0].iceConnectionState = 'failed';
  FakePeer.made[0].onconnectionstatechange();
  assert.deepEqual(s.audioSent(), ['rtc', 'ws']);
  assert.equal(s.logs.length, 1);
  assert.match(s.logs[0], /WebSocket.*failed/);
  s.ask();
  assert.deepEqual(s.audioSent(), ['rtc', 'ws', 'ws'], 'no second try on the same link');

  s.t.linkDown();
  s.ask();
  s.t.hello({ rtc: true }, s.send);
  await s.connect();
  assert.deepEqual(s.audioSent(), ['rtc', 'ws', 'ws', 'ws', 'rtc'], 'the new link\'s peer takes over');
  assert.equal(FakePeer.made.length, 2);
});

test('playing in step needs the WebSocket stream: the switch moves the sound either way while it is asked', async () => {
  const s = setup({ sync: true });
  s.t.hello({ rtc: true }, s.send);
  await s.connect();
  s.ask();
  assert.deepEqual(s.audioSent(), ['ws']);
  s.t.setSync(false);
  assert.deepEqual(s.audioSent(), ['ws', 'rtc']);
  s.t.setSync(true);
  assert.deepEqual(s.audioSent(), ['ws', 'rtc', 'ws']);
  s.t.pause();
  s.t.setSync(false);
  assert.deepEqual(s.audioSent(), ['ws', 'rtc', 'ws'], 'nothing asked while paused');
});

test('without WebRTC in the browser everything goes over the WebSocket', () => {
  const { sent, send } = recorder();
  const t = new Transport({ makeRtc: null, on: { change: () => assert.fail('no change') } });
  t.hello({ rtc: true }, send);
  assert.equal(t.ask(), false);
  assert.deepEqual(sent, []);
  assert.equal(t.peer(), null);
});
