import test from 'node:test';
import assert from 'node:assert/strict';
import { SyncPlayer, SyncMode, NEED_MARGIN_MS, DELAY_SLEW, NEED_SEEN_MS, NEED_WAIT_MS, FIRST_NEED_MS } from '../../web/sync.js';
import { ClockOffset } from '../../web/clockfit.js';
import { OutputClock, blockPlayTime } from '../../web/outputclock.js';
import { Player } from '../../web/player.js';

// A small seeded generator, so every run sees the same "random" network.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// One way through a Wi-Fi link: a fixed part, an exponential jitter and now
// and then a long stall.
function linkDelay(rand, { base = 1.5, jitter = 4, stallChance = 0.1, stallMs = 200 } = {}) {
  let d = base - jitter * Math.log(1 - rand());
  if (rand() < stallChance) d += rand() * stallMs;
  return d;
}

// A phone clock against the agent's: local = origin + agent × (1 + skew).
function phoneClock(origin, skew) {
  return {
    local: (agentMs) => origin + agentMs * (1 + skew),
    agent: (localMs) => (localMs - origin) / (1 + skew),
  };
}

// Pings like the page: quickly at first, then every 2 s.
function pingTimes(endMs) {
  const times = [];
  for (let t = 100, i = 0; t < endMs; i++) times.push((t += i < 30 ? 200 : 2000));
  return times;
}

test('the clock offset holds within a few ms over an hour of drift and a noisy network', () => {
  // While the drift is still being learnt (the first two minutes) it may be
  // off by up to 5 ms.
  const cases = [
    { skew: 0, seed: 1, limit: 1 },
    { skew: 100e-6, seed: 2, limit: 1 },
    { skew: -100e-6, seed: 3, limit: 1 },
    { name: 'busy', skew: 100e-6, seed: 4, limit: 3, link: { base: 3, jitter: 10, stallChance: 0.3 } },
    // Half the exchanges held up on one way or the other: a lone quick one
    // must not leave the drift unknown.
    { name: 'stalls', skew: -80e-6, seed: 6, limit: 3.5, early: 6, link: { base: 0, jitter: 15, stallChance: 0.5, stallMs: 60 } },
    { name: 'stalls', skew: 50e-6, seed: 5, limit: 3.5, early: 6, link: { base: 0, jitter: 15, stallChance: 0.5, stallMs: 60 } },
  ];
  for (const c of cases) {
    const rand = random(c.seed);
    const phone = phoneClock(123456.789, c.skew);
    const est = new ClockOffset();
    assert.equal(est.ready(), false);
    let worstEarly = 0;
    let worst = 0;
    for (const sent of pingTimes(3600 * 1000)) {
      const agentStamp = sent + linkDelay(rand, c.link);
      const received = agentStamp + linkDelay(rand, c.link);
      est.addSample(phone.local(sent), agentStamp, phone.local(received));
      // Between pings the estimate runs on: look half-way to the next one.
      for (const at of [received, received + 1000]) {
        if (at < 5000) continue;
        const error = Math.abs(est.agentTime(phone.local(at)) - at);
        if (at < 120 * 1000) worstEarly = Math.max(worstEarly, error);
        else worst = Math.max(worst, error);
      }
    }
    assert.ok(worstEarly < (c.early || 5), `${JSON.stringify(c)}: worst error ${worstEarly.toFixed(3)} ms in the first two minutes`);
    assert.ok(worst < c.limit, `${JSON.stringify(c)}: worst error ${worst.toFixed(3)} ms`);
  }
});

test('the clock offset trusts the short round trips, not the average', () => {
  const est = new ClockOffset();
  // The true offset is 1000 ms; slow exchanges were held up on the way back.
  est.addSample(0, 1001, 2);
  for (let i = 1; i <= 9; i++) est.addSample(i * 100, i * 100 + 1001, i * 100 + 80);
  assert.ok(Math.abs(est.agentTime(5000) - 6000) < 1, `got ${est.agentTime(5000)}`);
});

test('the clock offset ignores impossible exchanges', () => {
  const est = new ClockOffset();
  for (const [sent, agent, received] of [
    [10, 5, 9],
    [NaN, 5, 9],
    [1, null, 9],
    [1, 'x', 9],
  ]) {
    est.addSample(sent, agent, received);
  }
  assert.equal(est.ready(), false);
  est.addSample(10, 20, 12);
  assert.equal(est.agentTime(11), 20);
});

test('when a block is heard', () => {
  const cases = [
    {
      name: 'from the output timestamp',
      args: { playbackTime: 10.5, currentTime: 10.4, outputTimestamp: { contextTime: 10.3, performanceTime: 5000 }, outputLatency: 0.05, baseLatency: 0.01, nowMs: 4990 },
      want: 5200,
    },
    {
      name: 'without a timestamp: the latencies on the context clock',
      args: { playbackTime: 10.5, currentTime: 10.4, outputLatency: 0.05, baseLatency: 0.01, nowMs: 4990 },
      want: 4990 + 100 + 60,
    },
    {
      name: 'a timestamp of a context that has not started yet counts as none',
      args: { playbackTime: 0.1, currentTime: 0, outputTimestamp: { contextTime: 0, performanceTime: 0 }, nowMs: 100 },
      want: 200,
    },
    {
      name: 'unknown latencies count as none',
      args: { playbackTime: 2, currentTime: 2, outputLatency: undefined, baseLatency: undefined, nowMs: 7 },
      want: 7,
    },
  ];
  for (const c of cases) assert.ok(Math.abs(blockPlayTime(c.args) - c.want) < 1e-6, c.name);
});

// ---- the common play-out time, against the real Player ----

const SRC_RATE = 48000;
const PACKET_FRAMES = 480;
const PACKET_MS = 10;

// The agent: packet s holds the frames captured from agent time s × 10 ms on,
// each sample the low 15 bits of its frame number, so a heard sample tells
// which frame it was. It is sent when its last frame has been captured.
function packet(seq) {
  const pcm = new Int16Array(2 * PACKET_FRAMES);
  for (let i = 0; i < PACKET_FRAMES; i++) {
    const v = (seq * PACKET_FRAMES + i) % 32768;
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
  return pcm;
}

// A phone: its local clock, its audio output (outRate, running off by
// audioSkew against the agent's clock), how long before a block is heard the
// graph asks for it, and its link (transit of each packet).
function makePhone({ outRate = 48000, block = 2048, skew = 0, audioSkew = 0, leadMs = 60, transit, delayMs = 150 }) {
  const clock = phoneClock(777.5, skew);
  const fakeOffset = { ready: () => true, agentTime: clock.agent };
  const player = new Player({ outRate });
  const sync = new SyncPlayer({ player, clock: fakeOffset });
  sync.setAnchor(0, 0);
  sync.setDelay(delayMs);
  return { outRate, block, audioSkew, leadMs, transit, clock, player, sync, heard: [], silentBlocks: 0, nextBlock: 0 };
}

// Runs the agent and the phones on one time line (agent time) and notes, for
// every block a phone plays until endMs, when its first frame is heard and
// when that frame was captured. dropped(seq, phone) packets never arrive;
// joinAt(phone) lets a phone start late; onTick(ms) runs every millisecond.
function run(phones, endMs, { dropped = () => false, joinAt = () => 0, onTick = () => {} } = {}) {
  const events = [];
  const lastSent = endMs + 2000; // packets run on until the last block has played
  // One stream socket per phone: a held-up packet holds up those behind it.
  const arrived = phones.map(() => 0);
  for (let seq = 0; seq * PACKET_MS < lastSent; seq++) {
    for (const [i, ph] of phones.entries()) {
      const sentAt = (seq + 1) * PACKET_MS;
      if (dropped(seq, i) || sentAt < joinAt(i)) continue;
      arrived[i] = Math.max(arrived[i], sentAt + ph.transit(seq));
      events.push({ at: arrived[i], kind: 'packet', ph, seq });
    }
  }
  for (const ph of phones) {
    const blockMs = (ph.block * 1000) / (ph.outRate * (1 + ph.audioSkew));
    for (let playAt = 500; playAt < endMs; playAt += blockMs) {
      events.push({ at: playAt - ph.leadMs, kind: 'render', ph, playAt });
    }
  }
  events.sort((a, b) => a.at - b.at);
  let ticked = 0;
  for (const e of events) {
    while (ticked <= e.at) onTick(ticked++);
    const ph = e.ph;
    if (e.kind === 'packet') {
      ph.sync.push(e.seq, packet(e.seq), ph.clock.local(e.at));
      continue;
    }
    const l = new Float32Array(ph.block).fill(9);
    const r = new Float32Array(ph.block).fill(9);
    ph.sync.render(l, r, ph.clock.local(e.playAt), ph.clock.local(e.at));
    if (l.every((v) => v === 0)) {
      ph.silentBlocks++;
      continue;
    }
    // The heard sample (with its interpolated fraction) gives the low 15
    // bits of the frame number; the capture time guessed from the heard time
    // gives the rest. A block that starts in a silent gap, or where the low
    // bits wrap, tells nothing.
    const heardValue = l[0] * 32768;
    if (heardValue === 0 || Math.abs((l[1] - l[0]) * 32768 - SRC_RATE / ph.outRate) > 0.01) continue;
    const roughFrame = ((e.playAt - ph.sync.delayMs) * SRC_RATE) / 1000;
    const frame = heardValue + 32768 * Math.round((roughFrame - heardValue) / 32768);
    ph.heard.push({ at: e.playAt, delay: e.playAt - (frame * 1000) / SRC_RATE });
  }
}

// The largest distance from the common delay over the blocks heard after fromMs.
function worstOffBy(ph, fromMs, delayMs = ph.sync.delayMs) {
  const after = ph.heard.filter((h) => h.at >= fromMs);
  assert.ok(after.length > 0, 'the phone played');
  return Math.max(...after.map((h) => Math.abs(h.delay - delayMs)));
}

test('phones with different outputs, clocks and links hear each frame at capture time + D', () => {
  const rand = random(7);
  const phones = [
    makePhone({ outRate: 48000, leadMs: 45, transit: () => 3 + rand() * 4 }),
    makePhone({ outRate: 44100, block: 4096, skew: 80e-6, audioSkew: -100e-6, leadMs: 110, transit: () => 5 + rand() * 30 }),
    makePhone({ outRate: 48000, block: 256, skew: -50e-6, audioSkew: 100e-6, leadMs: 20, transit: () => 2 + rand() * 60 }),
  ];
  // The agent's choice: the largest delay any of them needs.
  for (const ph of phones) ph.sync.setDelay(300);
  run(phones, 120 * 1000);
  for (const [i, ph] of phones.entries()) {
    const off = worstOffBy(ph, 5000);
    // The resampler's position within a block is exact; 1 ms allows for the
    // smoothed error the speed nudge has not yet closed.
    assert.ok(off < 1, `phone ${i} off by ${off.toFixed(3)} ms`);
    assert.equal(ph.player.underruns, 0, `phone ${i}`);
    assert.equal(ph.sync.jumps, 0, `phone ${i}`);
  }
});

test('a lost packet leaves its 10 ms silent and every later frame at its time', () => {
  const ph = makePhone({ transit: () => 5 });
  run([ph], 20 * 1000, { dropped: (seq) => seq === 700 || (seq >= 900 && seq < 903) });
  assert.ok(worstOffBy(ph, 2000) < 0.1);
  assert.equal(ph.player.underruns, 0);
  assert.equal(ph.sync.jumps, 0);
});

test('an underrun refills to the common time, not to a private target', () => {
  // A stall of 400 ms, longer than the delay of 150 ms, around packet 1000.
  const ph = makePhone({ transit: (seq) => (seq >= 1000 && seq < 1040 ? 5 + (1040 - seq) * PACKET_MS : 5) });
  run([ph], 20 * 1000);
  assert.ok(ph.player.underruns >= 1, 'the stall emptied the player');
  assert.equal(ph.sync.jumps, 0);
  assert.ok(worstOffBy(ph, 2000) < 0.1, 'every block played after the stall is on time again');
});

test('a phone that joins late is in step from its first heard block', () => {
  const rand = random(9);
  const early = makePhone({ transit: () => 3 + rand() * 5 });
  const late = makePhone({ outRate: 44100, leadMs: 90, transit: () => 3 + rand() * 20 });
  run([early, late], 30 * 1000, { joinAt: (i) => (i === 1 ? 17000 : 0) });
  assert.ok(late.heard[0].at > 17000);
  assert.ok(worstOffBy(late, 0) < 1, 'off from the first block');
  assert.ok(worstOffBy(early, 2000) < 1);
});

test('a lower delay is reached by playing faster, a small rise gently, a large one by a jump', () => {
  // Down at DELAY_SLEW (6 ms a second) whatever the size; this phone needs 118 ms.
  const cases = [
    { name: 'small rise', from: 150, to: 155, jumps: 0, settleMs: 5000 },
    { name: 'large rise', from: 150, to: 250, jumps: 1, settleMs: 300 },
    { name: 'small fall', from: 150, to: 145, jumps: 0, settleMs: 5 / DELAY_SLEW + 1500 },
    { name: 'large fall', from: 250, to: 130, jumps: 0, settleMs: 120 / DELAY_SLEW + 1500 },
  ];
  const changeAt = 10000;
  for (const c of cases) {
    const ph = makePhone({ transit: () => 5, delayMs: c.from });
    run([ph], 40 * 1000, { onTick: (t) => t === changeAt && ph.sync.setDelay(c.to, t) });
    assert.equal(ph.sync.jumps, c.jumps, c.name);
    assert.equal(ph.player.underruns, 0, c.name);
    assert.ok(worstOffBy(ph, changeAt + c.settleMs, c.to) < 1, `${c.name}: settled`);
    if (c.jumps > 0) continue;
    // Without a jump, the heard delay changes from one block of 2048 frames
    // to the next by at most the slew and the largest speed nudge: 0.8 %,
    // never heard as a skip nor as a change of pitch.
    for (let i = 1; i < ph.heard.length; i++) {
      const change = Math.abs(ph.heard[i].delay - ph.heard[i - 1].delay);
      assert.ok(change <= (2048 / 48) * (DELAY_SLEW + 0.002) + 1e-3, `${c.name}: ${change} ms between blocks`);
    }
  }
});

test('until the clock, the capture times and the delay are known it plays as the plain player', () => {
  const cases = [
    { name: 'no clock', clockReady: false, anchor: true, delay: true },
    { name: 'no capture times', clockReady: true, anchor: false, delay: true },
    { name: 'no delay', clockReady: true, anchor: true, delay: false },
  ];
  for (const c of cases) {
    const plain = new Player({ outRate: 44100 });
    const synced = new Player({ outRate: 44100 });
    const sync = new SyncPlayer({ player: synced, clock: { ready: () => c.clockReady, agentTime: (t) => t } });
    if (c.anchor) sync.setAnchor(0, 0);
    if (c.delay) sync.setDelay(100);
    for (let seq = 0; seq < 200; seq++) {
      plain.push(packet(seq));
      sync.push(seq, packet(seq), seq * 10);
      if (seq % 4 === 0) {
        const a = [new Float32Array(2048), new Float32Array(2048)];
        const b = [new Float32Array(2048), new Float32Array(2048)];
        plain.render(...a);
        sync.render(...b, seq * 10 + 50, seq * 10);
        assert.deepEqual(b, a, `${c.name}, packet ${seq}`);
      }
    }
    assert.equal(synced.r, plain.r, c.name);
  }
});

test('the delay a phone needs is its longest transit and output lead, with a margin', () => {
  // A packet's transit counts from the capture of its first frame, so it holds
  // the packet's own 10 ms; the lead counts until the block's last frame is heard.
  const cases = [
    { name: 'quiet link', transit: () => 4, leadMs: 40, block: 2048, want: 10 + 4 + 40 + 2048 / 48 + NEED_MARGIN_MS },
    { name: 'one slow packet', transit: (s) => (s === 300 ? 90 : 4), leadMs: 40, block: 2048, want: 10 + 90 + 40 + 2048 / 48 + NEED_MARGIN_MS },
    { name: 'long blocks', transit: () => 4, leadMs: 40, block: 8192, want: 10 + 4 + 40 + 8192 / 48 + NEED_MARGIN_MS },
  ];
  for (const c of cases) {
    const ph = makePhone({ transit: c.transit, leadMs: c.leadMs, block: c.block, delayMs: 400 });
    run([ph], 5000);
    assert.equal(ph.sync.needMs(), Math.ceil(c.want), c.name);
  }
});

test('the delay a phone needs forgets a slow packet after half a minute', () => {
  const ph = makePhone({ transit: (s) => (s === 100 ? 200 : 4), leadMs: 30, delayMs: 300 });
  const seen = [];
  run([ph], 60 * 1000, { onTick: (t) => t % 5000 === 0 && seen.push(ph.sync.needMs()) });
  assert.ok(seen[1] >= 200, `needed ${seen[1]} after the slow packet`);
  assert.equal(seen.at(-1), Math.ceil(10 + 4 + 30 + 2048 / 48 + NEED_MARGIN_MS), 'at the end');
});

test('the page empties the player itself: the frames count afresh from the next packet', () => {
  const ph = makePhone({ transit: () => 5 });
  run([ph], 10 * 1000, { onTick: (t) => t === 5000 && ph.player.setFormat(48000) });
  assert.ok(worstOffBy(ph, 0) < 0.1, 'in step before and after');
  assert.ok(ph.heard.some((h) => h.at > 5500));
});

// ---- the mode as the page drives it ----

test('off, the mode takes nothing and tells the agent it needs no delay', () => {
  const player = new Player({ outRate: 48000 });
  const mode = new SyncMode({ player, now: () => 0 });
  mode.setOn(false);
  assert.equal(mode.push(0, packet(0)), false);
  assert.equal(mode.render(new Float32Array(8), new Float32Array(8), 0), false);
  assert.equal(player.w, 0);
  assert.equal(mode.wantsQuickPing(), false);
  assert.equal(mode.report(), 0);
});

test('on, the mode follows the agent from its hello, pongs and sync messages alone', () => {
  // The agent's clock is 5000 ms ahead of the page's; 2 ms each way.
  const agentAhead = 5000;
  let now = 0;
  const player = new Player({ outRate: 48000 });
  const mode = new SyncMode({ player, now: () => now });
  mode.setOn(true);
  assert.equal(mode.report(), 0, 'nothing to tell until the link is known');
  mode.hello({ type: 'hello', rate: 48000, seq: 1000, start: agentAhead + 0 });
  const heard = [];
  const blockMs = 2048 / 48;
  let nextBlock = 300;
  let quick = 0;
  for (let seq = 1000; seq < 1000 + 3000; seq++) {
    const capturedAt = (seq - 1000) * PACKET_MS; // page time
    now = capturedAt + PACKET_MS + 4;
    if (mode.wantsQuickPing()) {
      quick++;
      mode.pong({ type: 'pong', t: now - 4, now: now - 2 + agentAhead }, now);
    }
    if (seq === 1100) mode.syncMessage({ type: 'sync', delay: 120, seq: 1050, start: agentAhead + 500 });
    assert.equal(mode.push(seq, packet(seq - 1000)), true);
    while (nextBlock + blockMs < now + 60) {
      const l = new Float32Array(2048);
      const r = new Float32Array(2048);
      assert.equal(mode.render(l, r, nextBlock + 60), true);
      if (l[0] !== 0) heard.push({ at: nextBlock + 60, frame: l[0] * 32768 });
      nextBlock += blockMs;
    }
  }
  assert.equal(quick, 30);
  assert.equal(mode.wantsQuickPing(), false);
  const late = heard.filter((h) => h.at > 5000);
  assert.ok(late.length > 100);
  for (const h of late) {
    // The heard frame's low bits against the frame captured D before.
    const want = (((h.at - 120) * 48) % 32768 + 32768) % 32768;
    assert.ok(Math.abs(h.frame - want) < 48 || Math.abs(h.frame - want) > 32768 - 48, `heard ${h.frame} at ${h.at}, want ${want}`);
  }
  const need = mode.report();
  assert.ok(Number.isInteger(need) && need > 60 && need < 200, `need ${need}`);
});

test('the output clock smooths its readings, passes over a glitch and follows a move', () => {
  const rand = random(11);
  const clock = new OutputClock();
  const rate = 44100;
  const blockMs = (2048 * 1000) / rate;
  // Block b is heard at 1000 + b × blockMs (30 ms later from block 400); the
  // browser reports its context time rounded down to chunks of 128 frames,
  // and the time stamp jitters by ±3 ms.
  let worst = 0;
  for (let b = 0; b < 600; b++) {
    const trueAt = 1000 + b * blockMs + (b >= 400 ? 30 : 0);
    const frames = b * 2048;
    const playbackTime = (Math.floor(frames / 128) * 128 + (b % 3) * 128) / rate;
    const contextTime = playbackTime - 0.05;
    const jitter = (rand() - 0.5) * 6 + (b === 200 ? 40 : 0);
    const reportedAt = trueAt + (playbackTime - frames / rate) * 1000;
    const got = clock.playTime({
      playbackTime,
      currentTime: contextTime,
      outputTimestamp: { contextTime, performanceTime: reportedAt - 50 + jitter },
      nowMs: 0,
      frames: 2048,
      sampleRate: rate,
    });
    const bias = ((128 * 1000) / rate) * 1; // the mean of the rounding above
    if ((b > 60 && b < 400) || b > 480) worst = Math.max(worst, Math.abs(got - bias - trueAt));
    if (b === 200) assert.ok(Math.abs(got - bias - trueAt) < 1.5, 'the glitch is passed over');
  }
  assert.ok(worst < 1, `worst ${worst.toFixed(2)} ms off`);
});

test('a new player of the same page keeps the agent clock, capture times and delay', () => {
  const first = new SyncMode({ player: new Player({ outRate: 48000 }), now: () => 0 });
  for (let i = 0; i < 5; i++) first.pong({ t: i * 10, now: i * 10 + 1001 }, i * 10 + 2);
  first.syncMessage({ delay: 150, seq: 7, start: 3000 });
  const next = new SyncMode({ player: new Player({ outRate: 44100 }), now: () => 0, from: first });
  assert.equal(next.clock, first.clock);
  assert.equal(next.wantsQuickPing(), false);
  assert.deepEqual(next.sync.anchor, { seq: 7, start: 3000 });
  assert.equal(next.sync.delayMs, 150);
  assert.equal(next.sync.ready(), true);
});

test('an output whose clock runs off by more than the nudge can follow jumps back every few seconds', () => {
  const cases = [
    { name: 'within the nudge (0.1 % slow)', audioSkew: -0.001, jumps: 0, worst: 2 },
    { name: 'beyond it (0.5 % slow)', audioSkew: -0.005, minJumps: 5, worst: 13 },
    { name: 'beyond it (0.5 % fast)', audioSkew: 0.005, minJumps: 5, worst: 13 },
  ];
  for (const c of cases) {
    const ph = makePhone({ transit: () => 5, audioSkew: c.audioSkew, delayMs: 200 });
    run([ph], 60 * 1000);
    if (c.jumps !== undefined) assert.equal(ph.sync.jumps, c.jumps, c.name);
    else assert.ok(ph.sync.jumps >= c.minJumps && ph.sync.jumps < 40, `${c.name}: ${ph.sync.jumps} jumps`);
    assert.ok(worstOffBy(ph, 5000) < c.worst, `${c.name}: off by ${worstOffBy(ph, 5000).toFixed(2)} ms`);
    assert.equal(ph.player.underruns, 0, c.name);
  }
});
