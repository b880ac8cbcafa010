// The play state machine and what the page draws from it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { INITIAL, TAP_RECHECK_MS, next, isRunning, wantsSound } from '../../web/playstate.js';
import { statusFor, buttonFor, figureTexts, shownFigures, LevelMeter, TEXT } from '../../web/status.js';

const tap = { type: 'tap' };
const ctx = (state) => ({ type: 'context', state });
const sound = (playing) => ({ type: 'sound', playing });
const link = (l) => ({ type: 'link', link: l });
const stale = { type: 'stale' };

// Runs the events from a state; gives the play states passed and the effects.
function run(events, from = { play: 'idle', link: 'open' }) {
  let state = from;
  const plays = [];
  const effects = [];
  for (const e of events) {
    const m = next(state, e);
    assert.equal(Object.isFrozen(m.state), true);
    state = m.state;
    plays.push(state.play);
    if (m.effect !== null) effects.push(m.effect);
  }
  return { state, plays, effects };
}

test('the usual life: start, sound, pause, resume', () => {
  const r = run([tap, ctx('running'), sound(false), sound(true), tap, ctx('suspended'), tap, ctx('running'), sound(true)]);
  assert.deepEqual(r.plays, ['starting', 'waiting', 'waiting', 'playing', 'paused', 'paused', 'starting', 'waiting', 'playing']);
  assert.deepEqual(r.effects, ['start', 'pause', 'resume']);
});

test('what a tap does in each state', () => {
  const cases = [
    ['idle', 'starting', 'start'],
    ['starting', 'starting', 'resume'],
    ['playing', 'paused', 'pause'],
    ['waiting', 'paused', 'pause'],
    ['paused', 'starting', 'resume'],
    ['interrupted', 'starting', 'resume'],
    ['held', 'starting', 'resume'],
    ['stale', 'starting', 'rebuild'],
  ];
  for (const [from, to, effect] of cases) {
    const m = next({ play: from, link: 'open' }, tap);
    assert.deepEqual([m.state.play, m.effect], [to, effect], from);
  }
});

test('what the audio context reports means different things by state', () => {
  const cases = [
    // [from, context state, to, effect]
    ['starting', 'running', 'waiting', null],
    ['playing', 'running', 'playing', null],
    ['starting', 'suspended', 'interrupted', 'askTap'],
    ['playing', 'suspended', 'interrupted', 'askTap'],
    ['waiting', 'suspended', 'interrupted', 'askTap'],
    ['playing', 'interrupted', 'held', null],
    ['held', 'running', 'waiting', null],
    ['held', 'suspended', 'interrupted', 'askTap'],
    ['interrupted', 'running', 'waiting', null],
    ['paused', 'suspended', 'paused', null],
    ['paused', 'running', 'paused', null],
    ['idle', 'running', 'idle', null],
    ['stale', 'running', 'stale', null],
    ['stale', 'suspended', 'stale', null],
    ['playing', 'closed', 'playing', null],
  ];
  for (const [from, s, to, effect] of cases) {
    const m = next({ play: from, link: 'open' }, ctx(s));
    assert.deepEqual([m.state.play, m.effect], [to, effect], `${from} + ${s}`);
  }
});

test('a stopped clock only matters while sound is wanted', () => {
  for (const [from, to, effect] of [
    ['playing', 'stale', 'askTap'],
    ['waiting', 'stale', 'askTap'],
    ['starting', 'stale', 'askTap'],
    ['paused', 'paused', null],
    ['idle', 'idle', null],
    ['interrupted', 'interrupted', null],
  ]) {
    const m = next({ play: from, link: 'open' }, stale);
    assert.deepEqual([m.state.play, m.effect], [to, effect], from);
  }
  assert.deepEqual(run([stale, tap]).effects, ['start'], 'before the first start there is nothing to rebuild');
});

test('the sound flag only moves a running graph', () => {
  for (const from of ['idle', 'starting', 'paused', 'interrupted', 'held', 'stale']) {
    assert.equal(next({ play: from, link: 'open' }, sound(true)).state.play, from);
  }
  assert.equal(next({ play: 'waiting', link: 'open' }, sound(true)).state.play, 'playing');
  assert.equal(next({ play: 'playing', link: 'open' }, sound(false)).state.play, 'waiting');
});

test('a link that comes back asks for audio again while sound is wanted', () => {
  for (const [play, effect, after] of [
    ['idle', null], ['starting', 'rejoin'], ['playing', 'rejoin'], ['waiting', 'rejoin'], ['held', 'rejoin'],
    ['lost', 'rejoin', 'waiting'], ['paused', null], ['interrupted', null], ['stale', null],
  ]) {
    const m = next({ play, link: 'connecting' }, link('open'));
    assert.deepEqual([m.state, m.effect], [{ play: after || play, link: 'open' }, effect], play);
  }
  assert.equal(next({ play: 'playing', link: 'open' }, link('open')).effect, null, 'only a change of the link counts');
});

test('a drop loses the sound that plays and leaves the rest; a tap meanwhile changes nothing', () => {
  for (const [play, after] of [
    ['idle', 'idle'], ['starting', 'lost'], ['playing', 'lost'], ['waiting', 'lost'], ['paused', 'paused'],
    ['interrupted', 'interrupted'], ['held', 'held'], ['stale', 'stale'],
  ]) {
    for (const down of ['down', 'unanswered']) {
      const m = next({ play, link: 'open' }, link(down));
      assert.deepEqual([m.state, m.effect], [{ play: after, link: down }, null], `${play} ${down}`);
    }
  }
  assert.equal(next({ play: 'held', link: 'unanswered' }, ctx('running')).state.play, 'lost');
  const back = next({ play: 'lost', link: 'unanswered' }, link('open'));
  assert.deepEqual([back.state.play, back.effect], ['waiting', 'rejoin'], 'back after a long silence');
  const r = run([tap, ctx('running'), sound(true), link('down'), sound(false), tap, ctx('running'), link('connecting'), link('open'), sound(true)]);
  assert.deepEqual(r.plays, ['starting', 'waiting', 'playing', 'lost', 'lost', 'lost', 'lost', 'lost', 'waiting', 'playing']);
  assert.deepEqual(r.effects, ['start', 'rejoin']);
  // iOS hands a held context back during the drop: still nothing plays.
  assert.equal(next({ play: 'held', link: 'down' }, ctx('running')).state.play, 'lost');
  assert.deepEqual(next({ play: 'lost', link: 'down' }, ctx('suspended')).effect, 'askTap');
});

test('the media buttons and the clock check read the state', () => {
  const running = ['playing', 'waiting'];
  const wanted = ['starting', 'playing', 'waiting', 'lost'];
  for (const play of ['idle', 'starting', 'playing', 'waiting', 'paused', 'interrupted', 'held', 'stale', 'lost']) {
    assert.equal(isRunning({ play, link: 'open' }), running.includes(play), play);
    assert.equal(wantsSound({ play, link: 'open' }), wanted.includes(play), play);
  }
  assert.deepEqual(INITIAL, { play: 'idle', link: 'none' });
});

test('the status line: the link first, then the sound', () => {
  assert.equal(statusFor(INITIAL), null, 'the document keeps its text before the first connection');
  const cases = [
    [{ play: 'idle', link: 'connecting' }, TEXT.connecting, 'warn'],
    [{ play: 'playing', link: 'connecting' }, TEXT.connecting, 'warn'],
    [{ play: 'idle', link: 'down' }, TEXT.dropped, 'bad'],
    [{ play: 'playing', link: 'down' }, TEXT.dropped, 'bad'],
    [{ play: 'idle', link: 'open' }, 'Terhubung — ketuk tombol putar', 'ok'],
    [{ play: 'starting', link: 'open' }, 'Menunggu suara dari komputer…', 'warn'],
    [{ play: 'waiting', link: 'open' }, 'Menunggu suara dari komputer…', 'warn'],
    [{ play: 'playing', link: 'open' }, 'Memutar', 'ok'],
    [{ play: 'paused', link: 'open' }, 'Dijeda', 'off'],
    [{ play: 'lost', link: 'down' }, TEXT.dropped, 'bad'],
    [{ play: 'lost', link: 'unanswered' }, TEXT.unanswered, 'bad'],
    [{ play: 'idle', link: 'unanswered' }, TEXT.unanswered, 'bad'],
    [{ play: 'interrupted', link: 'open' }, 'Terhubung', 'ok'],
    [{ play: 'held', link: 'open' }, 'Terhubung', 'ok'],
    [{ play: 'stale', link: 'open' }, 'Terhubung', 'ok'],
  ];
  for (const [state, text, tone] of cases) assert.deepEqual(statusFor(state), { text, tone }, JSON.stringify(state));
});

test('the play button: pause while the graph runs, resume once started, start before', () => {
  for (const [play, want] of [
    ['idle', { label: null, on: false }],
    ['starting', { label: 'Lanjut', on: false }],
    ['playing', { label: 'Jeda', on: true }],
    ['waiting', { label: 'Jeda', on: true }],
    ['paused', { label: 'Lanjut', on: false }],
    ['interrupted', { label: 'Lanjut', on: false }],
    ['held', { label: 'Lanjut', on: false }],
    ['stale', { label: 'Lanjut', on: false }],
    ['lost', { label: 'Lanjut', on: false }],
  ]) {
    for (const l of ['connecting', 'open', 'down']) assert.deepEqual(buttonFor({ play, link: l }), want, `${play} ${l}`);
  }
});

test('figures are rounded ms, or a dash while unknown, with the transport', () => {
  assert.deepEqual(figureTexts({ latencyMs: 123.5, rttMs: 4.4, drops: 7, transport: 'UDP' }), { latency: '124 ms', ping: '4 ms', drops: '7', transport: 'UDP' });
  assert.deepEqual(figureTexts({ latencyMs: 80, rttMs: null, drops: 0 }), { latency: '80 ms', ping: '–', drops: '0', transport: 'TCP' });
});

test('the shown figures over the WebSocket (TCP) and the WebRTC track (UDP), while sound flows and not', () => {
  const ws = { bufferedMs: 60, outputDelayMs: 25, underruns: 2, playing: true, targetMs: 80 };
  const track = { transport: 'UDP', latencyMs: 45, drops: 1, playing: true };
  const playing = { play: 'playing', link: 'open' };
  const cases = [
    ['TCP: buffer, output and half the round trip', playing, 10, null, { latencyMs: 90, rttMs: 10, drops: 5, transport: 'TCP' }],
    ['UDP: the track\'s jitter buffer and output and half the round trip', playing, 10, track, { latencyMs: 50, rttMs: 10, drops: 1, transport: 'UDP' }],
    ['UDP before the first reading', playing, null, { ...track, latencyMs: null }, { latencyMs: null, rttMs: null, drops: 1, transport: 'UDP' }],
    ['paused', { play: 'paused', link: 'open' }, 10, null, { latencyMs: null, rttMs: 10, drops: 5, transport: 'TCP' }],
    ['the link down', { play: 'lost', link: 'down' }, 10, track, { latencyMs: null, rttMs: null, drops: 1, transport: 'UDP' }],
  ];
  for (const [what, state, rtt, t, want] of cases) assert.deepEqual(shownFigures(state, ws, rtt, 3, t), want, what);
});

test('the level meter takes a peak already measured (the WebRTC track\'s) as a share of full scale', () => {
  const m = new LevelMeter();
  m.seeLevel(0.5);
  m.seeLevel(0.25);
  assert.equal(m.take(), 70);
});

test('the level meter looks at every 16th sample and falls by 0.6 per reading', () => {
  const m = new LevelMeter();
  const pcm = new Int16Array(64);
  pcm[1] = 32000; // not looked at
  pcm[16] = -16384;
  m.see(pcm);
  assert.equal(m.take(), 70);
  assert.ok(Math.abs(m.take() - 42) < 1e-9);
  pcm[32] = 32767;
  m.see(pcm);
  assert.equal(m.take(), 100, 'the bar stops at full width');
});

test('the look at the context after a tap counts a running one as its event, and nothing else', () => {
  assert.equal(TAP_RECHECK_MS, 50);
  const recheck = (s) => ({ type: 'recheck', state: s });
  const plays = ['idle', 'starting', 'playing', 'waiting', 'paused', 'lost', 'interrupted', 'held', 'stale'];
  for (const play of plays) {
    for (const l of ['open', 'down']) {
      for (const s of ['running', 'suspended', 'interrupted', 'closed', null]) {
        const from = { play, link: l };
        const m = next(from, recheck(s));
        const want = s === 'running' ? next(from, ctx('running')) : { state: from, effect: null };
        assert.deepEqual([m.state, m.effect], [want.state, want.effect], `${play} ${l} ${s}`);
      }
    }
  }
  // The tap started the sound; the context ran before it could say so.
  assert.deepEqual(run([tap, recheck('running')]).plays, ['starting', 'waiting']);
  assert.deepEqual(run([tap, recheck('suspended')]).plays, ['starting', 'starting']);
});
