// What a listener hears when the automatic buffer lowers its target: a real
// Player and AutoBuffer with fake time, packets of 10 ms every 10 ms and a
// render of 512 frames every 10.67 ms. Every source frame carries its own
// number, so the output tells which frames were played: a run of frames
// missing between two output samples is a skip.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Player, DROP_SPEED } from '../../web/player.js';
import { applyDecision } from '../../web/audio.js';
import { AutoBuffer, SETTLE_MS, STABLE_MS } from '../../web/autobuffer.js';

const RATE = 48000;
const BLOCK = 512;
const BLOCK_MS = (BLOCK * 1000) / RATE;
const PACKET_FRAMES = 480;
// A channel's value of source frame k: k's low bits, never near silence.
// The right channel wraps half a span later than the left: a sample that
// interpolates across a wrap is told by the two channels disagreeing.
const LOW = 1000;
const SPAN = 30000;
const code = (k) => LOW + (k % SPAN);

// quiet(k): whether source frame k is silent (both channels 0).
function simulate({ seconds, delay = () => 2, quiet = () => false }) {
  const p = new Player({ outRate: RATE, srcRate: RATE, targetMs: 120 });
  const ab = new AutoBuffer({ blockMs: BLOCK_MS, ceilingMs: 400, startMs: 120 });
  const l = new Float32Array(BLOCK);
  const r = new Float32Array(BLOCK);
  const log = { skips: [], fastest: 0, targets: [], fills: [] };
  let seq = 0;
  let prev = null; // the frame number heard last, and when
  for (let k = 0; k * BLOCK_MS < seconds * 1000; k++) {
    const t = k * BLOCK_MS;
    while (seq * 10 + delay(seq) <= t) {
      const pcm = new Int16Array(2 * PACKET_FRAMES);
      for (let i = 0; i < PACKET_FRAMES; i++) {
        const f = seq * PACKET_FRAMES + i;
        if (quiet(f)) continue;
        pcm[2 * i] = code(f);
        pcm[2 * i + 1] = code(f + SPAN / 2);
      }
      p.push(pcm);
      ab.onPacket(seq * 10 + delay(seq), seq, 10);
      seq++;
    }
    applyDecision(p, ab.beforeRender(p.state(), t));
    const rBefore = p.state().r;
    p.render(l, r);
    applyDecision(p, ab.afterRender(p.state(), t));
    if (log.targets.length === 0 || log.targets.at(-1)[1] !== p.targetMs) log.targets.push([t, p.targetMs]);
    log.fills.push([t, p.bufferedMs()]);
    if (!p.state().playing) {
      prev = null;
      continue;
    }
    let first = null;
    // The frame number an output sample holds: its low bits from the
    // sample, the rest from where the read was.
    for (let i = 0; i < BLOCK; i++) {
      const left = l[i] * 32768 - LOW;
      if (left < -LOW / 2) continue; // silence, or a crossfade into it
      const rough = rBefore + i;
      const frame = left + SPAN * Math.round((rough - left) / SPAN);
      const right = r[i] * 32768 - LOW - SPAN / 2;
      const other = right + SPAN * Math.round((rough - right) / SPAN);
      if (Math.abs(frame - other) > 1) continue;
      if (prev !== null) {
        const step = frame - prev.frame;
        const gapMs = ((step - (i - prev.i + BLOCK * (k - prev.k))) * 1000) / RATE;
        if (gapMs > 0.5) log.skips.push([t, gapMs]);
      }
      prev = { frame, i, k };
      if (first === null) first = prev;
    }
    // The read speed over the block (one sample to the next is too short
    // for the precision of a float sample).
    if (first !== null && prev.k === k && prev.i - first.i > BLOCK / 2) {
      log.fastest = Math.max(log.fastest, (prev.frame - first.frame) / (prev.i - first.i));
    }
  }
  return { p, ab, log };
}

test('the settle plays the excess out faster: not one frame skipped', () => {
  const { p, log } = simulate({ seconds: 90 });
  assert.equal(p.underruns, 0);
  // The settle as before: at SETTLE_MS after the first sound, straight down.
  const settle = log.targets.find(([t, ms]) => t > 0 && ms < 120);
  assert.ok(settle[0] >= SETTLE_MS && settle[0] < SETTLE_MS + 200, `settled at ${settle[0]} ms`);
  assert.ok(settle[1] < 30, `to ${settle[1]} ms`);
  assert.deepEqual(log.skips, [], 'no frame was left out');
  // Never faster than the drop's speed, give or take the precision of a float sample.
  const fastest = log.fastest;
  assert.ok(fastest <= 1 + DROP_SPEED + 1e-4, `read at up to ${fastest}`);
  assert.ok(fastest > 1 + DROP_SPEED / 2, 'the excess was played out faster');
  // The buffer is at its target within a dozen seconds of the settle.
  const later = log.fills.filter(([t]) => t > settle[0] + 12000 && t < settle[0] + STABLE_MS);
  const avg = later.reduce((a, [, f]) => a + f, 0) / later.length;
  assert.ok(Math.abs(avg - p.targetMs) < 8, `${avg} ms buffered for ${p.targetMs}`);
});

test('a drop finds a nearly silent stretch and is cut there at once, the sound around it whole', () => {
  // Half a second of silence every 4 s, from 16 s on.
  const quiet = (f) => f >= 16 * RATE && f % (4 * RATE) < RATE / 2;
  const { p, log } = simulate({ seconds: 30, quiet });
  assert.equal(p.underruns, 0);
  assert.ok(p.quietCuts >= 1, 'cut in a silence');
  assert.deepEqual(log.skips.filter(([t]) => t < 16000), [], 'no skip before the silences');
  // Across each silence the frames heard go on where they would have been,
  // less what was cut inside the silence: a skip of at most the silence.
  for (const [, ms] of log.skips) assert.ok(ms <= 500 + 1, `a skip of ${ms} ms`);
  // Sooner than the faster play-out alone: the buffer is at its target by 17 s.
  const at17 = log.fills.filter(([t]) => t > 17000 && t < 18000).map(([, f]) => f);
  assert.ok(Math.max(...at17) < p.targetMs + 12, `${Math.max(...at17)} ms buffered at 17 s for ${p.targetMs}`);
});

test('a drop stops where the fill falls to the target: a stall meanwhile is not made worse', () => {
  // A clean link that holds everything back for 60 ms at 18 s, mid-drop.
  const delay = (seq) => (seq * 10 >= 18000 && seq * 10 < 18060 ? 18060 - seq * 10 : 2);
  const { p, log } = simulate({ seconds: 40, delay });
  assert.equal(p.underruns, 0);
  assert.deepEqual(log.skips, []);
});
