// The automatic buffer against arrival patterns like those recorded in the
// Wi-Fi lab, with a real Player and fake time: packets of 10 ms made every
// 10 ms, delivered in order after a delay the pattern gives, and a render of
// one 512-frame block every 10.67 ms.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Player } from '../../web/player.js';
import { applyDecision } from '../../web/audio.js';
import { AutoBuffer, PHASE, LatenessWindow, START_MS, LATENESS_MARGIN, GROW_FACTOR, SHRINK_STEP_MS, STABLE_MS, SETTLE_MS, FLOOR_MARGIN_MS } from '../../web/autobuffer.js';

const RATE = 48000;
const BLOCK = 512;
const BLOCK_MS = (BLOCK * 1000) / RATE;
const PACKET_MS = 10;
const PACKET_FRAMES = (RATE * PACKET_MS) / 1000;
const CEILING_MS = 400;
const FLOOR_MS = BLOCK_MS + FLOOR_MARGIN_MS;

// A small seeded generator, so every pattern is the same on every run.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// Arrival patterns: delay(seq, madeMs) in ms, or null for a packet the sender
// never made (a quiet PC); the link keeps the order.
const patterns = {
  steady: () => () => 2,
  // Wi-Fi jitter of 3 ± 2 ms.
  good: (seed) => {
    const r = random(seed);
    return () => 1 + 4 * r();
  },
  // TCP over a lossy link: every ~2 s a lost segment holds back everything
  // behind it until the retransmission, 80 to 200 ms later.
  busy: (seed) => {
    const r = random(seed);
    let heldUntil = -1;
    return (seq, made) => {
      if (made >= heldUntil && r() < 0.005) heldUntil = made + 80 + 120 * r();
      return Math.max(15 * r(), heldUntil - made);
    };
  },
  // The link is dead from 20 s to 23 s; what was sent meanwhile comes in a burst.
  outage: () => (seq, made) => (made >= 20000 && made < 23000 ? 23000 - made : 2),
  // The PC is silent for 600 ms at 20 s: no packets, the sequence runs on.
  quietPc: () => (seq, made) => (made >= 20000 && made < 20600 ? null : 2),
};

// renderLate(k): how late render k runs (its audio thread was busy), in ms.
function simulate({ pattern, seconds, startMs = 80, auto = true, renderLate = () => 0 }) {
  const p = new Player({ outRate: RATE, srcRate: RATE, targetMs: startMs });
  const ab = new AutoBuffer({ blockMs: BLOCK_MS, ceilingMs: CEILING_MS, startMs });
  const pcm = new Int16Array(2 * PACKET_FRAMES).fill(1000);
  const l = new Float32Array(BLOCK);
  const r = new Float32Array(BLOCK);
  const log = { targets: [], dropoutsAt: [], maxTarget: 0, minTarget: Infinity };
  let seq = 0;
  let lastArrival = 0;
  let nextPacket = null;
  const makeNext = () => {
    for (;;) {
      const made = seq * PACKET_MS;
      const d = pattern(seq, made);
      seq++;
      if (d === null) continue;
      lastArrival = Math.max(lastArrival, made + d);
      nextPacket = { seq: seq - 1, at: lastArrival };
      return;
    }
  };
  makeNext();
  const endMs = seconds * 1000;
  for (let k = 0; ; k++) {
    const renderAt = k * BLOCK_MS + renderLate(k);
    if (renderAt > endMs) break;
    while (nextPacket.at <= renderAt) {
      p.push(pcm);
      if (auto) ab.onPacket(nextPacket.at, nextPacket.seq, PACKET_MS);
      makeNext();
    }
    const before = p.underruns;
    if (auto) applyDecision(p, ab.beforeRender(p.state(), renderAt));
    const fill = p.bufferedMs(); // what the target is about: the fill a render finds
    p.render(l, r);
    if (auto) applyDecision(p, ab.afterRender(p.state(), renderAt));
    if (p.underruns !== before) log.dropoutsAt.push(renderAt);
    log.maxTarget = Math.max(log.maxTarget, p.targetMs);
    log.minTarget = Math.min(log.minTarget, p.targetMs);
    if (k % 94 === 0) log.targets.push([renderAt, p.targetMs, fill]);
  }
  return { p, ab, log };
}

const targetAt = (log, ms) => log.targets.filter(([t]) => t <= ms).pop()[1];
const bufferedAt = (log, ms) => log.targets.filter(([t]) => t <= ms).pop()[2];

test('a clean link settles 15 s after the start just above one block + 10 ms, and the buffer follows within seconds', () => {
  assert.equal(SETTLE_MS, 15000);
  const { p, log } = simulate({ pattern: patterns.steady(), seconds: 60, startMs: 80 });
  assert.equal(p.underruns, 0);
  assert.equal(targetAt(log, SETTLE_MS - 100), 80);
  // As low as the fill's swing between packets and renders lets it go: the
  // lowest fill a render finds stays a few ms above one block.
  const after = SETTLE_MS + 1500;
  const settled = targetAt(log, after);
  assert.ok(settled >= FLOOR_MS - 1e-9 && settled <= FLOOR_MS + 5, `settled at ${settled}`);
  // Not at the speed nudge's pace, which would still hold most of the
  // 60 ms excess a minute later: played out 0.8 % faster, it is gone
  // within ten seconds: what a render finds then is the target, give or
  // take the swing between packets and renders.
  const found = log.targets.filter(([t]) => t >= SETTLE_MS + 10000 && t < SETTLE_MS + 20000).map(([, , fill]) => fill);
  const b = found.reduce((a, v) => a + v, 0) / found.length;
  assert.ok(Math.abs(b - settled) < 6, `${b} ms buffered for a ${settled} ms target`);
  assert.ok(log.minTarget >= FLOOR_MS - 1e-9);
});

test('no step down takes the lowest fill a render finds below a block and a margin', () => {
  // A clean link, but every 40 s the packets are held for 15 ms (a busy
  // main thread, a short stall): too rare for the lateness's second worst
  // second of 30 s, and each one would drop out at one block + 10 ms.
  const pattern = (seq, made) => {
    const into = (made % 40000) - 30000;
    return 2 + (into >= 0 && into < 15 ? 15 - into : 0);
  };
  const { log } = simulate({ pattern, seconds: 300, startMs: 80 });
  assert.ok(log.dropoutsAt.length <= 1, `dropouts at ${log.dropoutsAt.map((t) => Math.round(t)).join(', ')}`);
  assert.ok(log.minTarget >= FLOOR_MS - 1e-9);
});

test('a busy link calm for the first seconds is not settled below its stalls', () => {
  // 100 ms stalls every 7 s from 6 s on: a start that settled after 5 s
  // would be trimmed to one block + 10 ms and drop out at the first.
  const stallAt = (made) => {
    if (made < 6000) return 0;
    const into = (made - 6000) % 7000;
    return into < 100 ? 100 - into : 0;
  };
  const { log } = simulate({ pattern: (seq, made) => 2 + stallAt(made), seconds: 40, startMs: 120 });
  assert.deepEqual(log.dropoutsAt, []);
  assert.ok(targetAt(log, 30000) >= FLOOR_MS + 100 - 1e-9, `target ${targetAt(log, 30000)}`);
});

test('a busy link from the first second: the start leaves room for its first stalls', () => {
  // Stalls of 90 ms every 4 s from 2 s on. The lateness grows the target at
  // once, but not the fill, which the player's speed nudge moves by a few ms
  // a minute: only the start decides whether the first stalls are covered.
  const pattern = (seq, made) => {
    const into = (made - 2000) % 4000;
    return 2 + (made >= 2000 && into < 90 ? 90 - into : 0);
  };
  const { log } = simulate({ pattern, seconds: 60, startMs: START_MS });
  assert.deepEqual(log.dropoutsAt, []);
});

test('a stall a little longer than the usual ones, once in a while, is covered', () => {
  // 70 ms stalls every 2 s, and every 70 s one of 81 ms: never the second
  // worst second of 30 s, nor remembered as a swing by the next, so only the
  // margin on the lateness covers it.
  const pattern = (seq, made) => {
    const into = made % 2000;
    const ms = made % 70000 < 2000 ? 81 : 70;
    return 2 + (into < ms ? ms - into : 0);
  };
  const { log } = simulate({ pattern, seconds: 300, startMs: START_MS });
  assert.deepEqual(log.dropoutsAt, []);
});

test('a trim of the excess leaves the target in the buffer when packets come in pairs', () => {
  // Every other packet waits for the next (a sender or a link that sends in
  // twos): the fill swings by a packet between renders. Trimmed to half the
  // target at a low point, the next render would find less than a block.
  for (const startMs of [60, 80, 120]) {
    const { p } = simulate({ pattern: (seq) => 2 + (seq % 2 === 0 ? PACKET_MS : 0), seconds: 60, startMs });
    assert.equal(p.underruns, 0, `start ${startMs} ms`);
  }
});

test('good Wi-Fi: no dropout, and the target settles low', () => {
  for (const seed of [1, 2, 3]) {
    const { p } = simulate({ pattern: patterns.good(seed), seconds: 180, startMs: 40 });
    assert.equal(p.underruns, 0, `seed ${seed}`);
    assert.ok(p.targetMs <= FLOOR_MS + 10, `seed ${seed}: target ${p.targetMs}`);
  }
});

test('a TCP stall grows the target: far fewer dropouts than a fixed target', () => {
  for (const seed of [7, 8, 9]) {
    const fixed = simulate({ pattern: patterns.busy(seed), seconds: 180, startMs: 40, auto: false });
    const auto = simulate({ pattern: patterns.busy(seed), seconds: 180, startMs: 40 });
    assert.ok(fixed.p.underruns >= 10, `seed ${seed}: the pattern does hurt a fixed 40 ms (${fixed.p.underruns})`);
    assert.ok(auto.p.underruns <= 4 && auto.p.underruns * 10 <= fixed.p.underruns, `seed ${seed}: ${auto.p.underruns} dropouts`);
    // The stalls are at most 200 ms: the target covers them and stays well below the ceiling.
    assert.ok(auto.p.targetMs >= 120 && auto.p.targetMs <= 300, `seed ${seed}: target ${auto.p.targetMs}`);
  }
});

test('a dropout grows the target ×1.5 at once', () => {
  // A clean link with one stall of 100 ms at 10 s; by then the target settled low.
  const pattern = (seq, made) => (made >= 10000 && made < 10100 ? 10100 - made : 2);
  const { p, ab, log } = simulate({ pattern, seconds: 11 });
  assert.equal(p.underruns, 1);
  const at = log.dropoutsAt[0];
  assert.ok(at > 10000 && at < 10100);
  const before = targetAt(log, 9900);
  // Lateness of the stall is not yet confirmed at the dropout, so ×1.5 rules.
  assert.ok(Math.abs(p.targetMs - before * GROW_FACTOR) < 1e-9, `target ${before} before, ${p.targetMs} after`);
  assert.ok(ab.neededMs() < p.targetMs);
});

test('never above the ceiling, never below one block + 10 ms', () => {
  // A link that stalls 300 ms every second: dropouts keep coming.
  const pattern = (seq, made) => 300 - (made % 1000 < 300 ? made % 1000 : 300) + 1;
  const { log } = simulate({ pattern, seconds: 60, startMs: 30 });
  assert.ok(log.dropoutsAt.length >= 1);
  assert.ok(log.maxTarget <= CEILING_MS, `max ${log.maxTarget}`);
  assert.ok(log.minTarget >= FLOOR_MS - 1e-9, `min ${log.minTarget}`);
  const low = simulate({ pattern: patterns.steady(), seconds: 1, startMs: 1 });
  assert.ok(Math.abs(low.p.targetMs - FLOOR_MS) < 1e-9, 'a start below the floor is lifted to it');
});

test('a 3 s outage is not jitter: the target is as before once sound is back', () => {
  const { p, log } = simulate({ pattern: patterns.outage(), seconds: 40, startMs: 60 });
  const before = targetAt(log, 19900);
  assert.ok(p.underruns >= 1, 'the outage drops out');
  assert.ok(p.targetMs <= before, `target ${before} before, ${p.targetMs} after`);
  // Sound within half a second of the link: the burst is skipped down to the target.
  const back = log.dropoutsAt.filter((t) => t > 23000);
  assert.deepEqual(back, [], 'no dropout after the link came back');
  // The burst is cut down to the target at once: the latency is back with the sound.
  assert.ok(Math.abs(p.bufferedMs() - p.targetMs) < 15, `${p.bufferedMs()} ms buffered for a ${p.targetMs} ms target`);
});

test('a quiet PC is not lateness: the history is dropped, the target does not jump', () => {
  const { ab, log } = simulate({ pattern: patterns.quietPc(), seconds: 40, startMs: 40 });
  assert.ok(ab.lateness.worstMs() < 20, `worst lateness ${ab.lateness.worstMs()}`);
  // The silence itself underruns once; only that ×1.5 shows.
  assert.ok(log.maxTarget <= 40 * GROW_FACTOR + 1e-9, `max target ${log.maxTarget}`);
});

test('a start that overshoots drops the excess at once', () => {
  const p = new Player({ outRate: RATE, srcRate: RATE, targetMs: 40 });
  const ab = new AutoBuffer({ blockMs: BLOCK_MS, ceilingMs: CEILING_MS, startMs: 40 });
  const pcm = new Int16Array(2 * PACKET_FRAMES).fill(1000);
  for (let i = 0; i < 9; i++) p.push(pcm); // 90 ms, well above 40 ms + one packet
  applyDecision(p, ab.beforeRender(p.state(), 0));
  assert.equal(p.w - p.r, p.targetFrames());
  p.render(new Float32Array(BLOCK), new Float32Array(BLOCK));
  assert.equal(p.playing, true);
  // Within a packet of the target nothing is dropped.
  const q = new Player({ outRate: RATE, srcRate: RATE, targetMs: 40 });
  for (let i = 0; i < 5; i++) q.push(pcm);
  applyDecision(q, ab.beforeRender(q.state(), 0));
  assert.equal(q.w - q.r, 5 * PACKET_FRAMES);
});

test('lateness window: the second worst second counts, once confirmed; a sender pause resets, a dead link never counts', () => {
  // Packets every 10 ms, on time unless `late` says by how much.
  const steady = (count, late) => (add) => {
    for (let s = 0; s < count; s++) add(s * 10 + late(s), s);
  };
  const cases = [
    { name: 'stalls of 150 and 120 ms in two seconds', arrivals: steady(600, (s) => (s === 150 ? 150 : s === 250 ? 120 : 0)), worst: 120 },
    { name: 'a single late packet', arrivals: steady(400, (s) => (s === 150 ? 150 : 0)), worst: 0 },
    { name: 'a pause of the sender', arrivals: steady(400, (s) => (s >= 150 ? 500 : 0)), worst: 0 },
    { name: 'stalls older than the window', arrivals: steady(4000, (s) => (s === 150 ? 150 : s === 250 ? 120 : 0)), worst: 0 },
    { name: 'a dead link of 3 s among stalls', arrivals: steady(600, (s) => (s === 100 ? 3000 : s === 250 ? 90 : s === 350 ? 60 : 0)), worst: 60 },
  ];
  for (const c of cases) {
    const w = new LatenessWindow();
    c.arrivals((at, seq) => w.add(at, seq, 10));
    assert.equal(w.worstMs(), c.worst, c.name);
  }
});

test('no shrink within 20 s of a dropout, nor while its stalls are in the last 30 s, nor below their swing for a minute', () => {
  assert.equal(STABLE_MS, 20000);
  // A stall of 100 ms at 3 s against a 60 ms target drops out before the
  // start could settle; a second one at 5 s is covered.
  const stall = (from, ms) => (made) => (made >= from && made < from + ms ? from + ms - made : 0);
  const twoStalls = (secondMs) => {
    const first = stall(3000, 100);
    const second = stall(5000, secondMs);
    return (seq, made) => 2 + Math.max(first(made), second(made));
  };
  {
    const { log } = simulate({ pattern: twoStalls(75), seconds: 50, startMs: 60 });
    assert.equal(log.dropoutsAt.length, 1, 'the first stall drops out, the second is covered');
    assert.equal(targetAt(log, 4500), 60 * GROW_FACTOR, 'grown ×1.5 at the dropout');
    // Once both stalls are confirmed the target covers the second worst,
    // and a tenth more.
    const grown = targetAt(log, 8500);
    assert.ok(Math.abs(grown - (FLOOR_MS + LATENESS_MARGIN * 75)) < 1e-9, `then to cover the stalls: ${grown}`);
    // 20 s after the dropout the stalls are still within the last 30 s.
    assert.equal(targetAt(log, 34000), grown);
    assert.equal(targetAt(log, 44500), grown - SHRINK_STEP_MS, 'one step once they aged out');
  }
  {
    // A second stall of 40 ms asks for less than the growth: the steps go
    // down to what the dropout's swing of the fill asks for, stay there
    // while it is less than a minute of calm ticks old, and go on after.
    const { log } = simulate({ pattern: twoStalls(40), seconds: 110, startMs: 60 });
    assert.equal(log.dropoutsAt.length, 1);
    assert.equal(targetAt(log, 14500), 60 * GROW_FACTOR, 'no shrink within 20 s of the dropout');
    const held = targetAt(log, 44500);
    assert.ok(held > FLOOR_MS + 40 && held < 60 * GROW_FACTOR - SHRINK_STEP_MS, `held at ${held}`);
    assert.equal(targetAt(log, 74500), held);
    assert.equal(targetAt(log, 84500), held - SHRINK_STEP_MS);
    assert.equal(targetAt(log, 104500), held - 2 * SHRINK_STEP_MS);
  }
});

test('the phases: waiting for sound, settling, then steady; a reset waits again, a dropout or a switch-on is steady at once', () => {
  const p = new Player({ outRate: RATE, srcRate: RATE, targetMs: START_MS });
  const ab = new AutoBuffer({ blockMs: BLOCK_MS, ceilingMs: CEILING_MS });
  const pcm = new Int16Array(2 * PACKET_FRAMES);
  const l = new Float32Array(BLOCK);
  const r = new Float32Array(BLOCK);
  assert.equal(ab.phase, PHASE.WAITING);
  // Not playing yet: the decision sets the target and trims nothing below it.
  assert.deepEqual(ab.beforeRender(p.state(), 0), { targetMs: START_MS, trimTo: null, drop: 0 });
  const tick = (t) => {
    p.push(pcm);
    p.push(pcm);
    applyDecision(p, ab.beforeRender(p.state(), t));
    p.render(l, r);
    applyDecision(p, ab.afterRender(p.state(), t));
  };
  for (let i = 0; i < 20; i++) p.push(pcm);
  tick(0);
  assert.equal(ab.phase, PHASE.SETTLING);
  assert.equal(ab.settleAt, SETTLE_MS);
  tick(SETTLE_MS);
  assert.equal(ab.phase, PHASE.STEADY);
  ab.reset();
  assert.equal(ab.phase, PHASE.WAITING);
  ab.startFrom(100);
  assert.equal(ab.phase, PHASE.STEADY);
  ab.reset();
  const q = new Player({ outRate: RATE, srcRate: RATE });
  ab.afterRender(q.state(), 0);
  q.push(new Int16Array(2 * 5000));
  q.seek(0);
  q.renderAt(l, r, 1, 99999);
  ab.afterRender(q.state(), 10);
  assert.equal(ab.phase, PHASE.STEADY, 'a dropout');
});
