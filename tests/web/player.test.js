import test from 'node:test';
import assert from 'node:assert/strict';
import { Player } from '../../web/player.js';

const BLOCK = 2048;

// n stereo frames; left and right given per frame index.
function frames(n, left = () => 1000, right = left) {
  const pcm = new Int16Array(2 * n);
  for (let i = 0; i < n; i++) {
    pcm[2 * i] = left(i);
    pcm[2 * i + 1] = right(i);
  }
  return pcm;
}

function block(n = BLOCK, garbage = 9) {
  return [new Float32Array(n).fill(garbage), new Float32Array(n).fill(garbage)];
}

function render(p, n = BLOCK) {
  const [l, r] = block(n);
  p.render(l, r);
  return { l, r };
}

const isSilent = (out) => out.l.every((v) => v === 0) && out.r.every((v) => v === 0);

// A target of exactly `fill` frames makes the start rule set avgFill = target,
// so the speed adjustment of that render is exactly 0.
function targetMsFor(framesWanted, srcRate) {
  return (framesWanted * 1000) / srcRate;
}

test('worked figures for a 48 kHz stream with the default target', () => {
  const p = new Player({ outRate: 48000 });
  assert.equal(p.srcRate, 48000);
  assert.equal(p.targetMs, 80);
  assert.equal(p.targetFrames(), 3840);
  assert.equal(p.cap, 96000);
  assert.equal(p.buf.length, 192000);
  assert.ok(p.buf instanceof Float32Array);
  assert.equal(p.avgFill, 3840);
  p.push(frames(200000));
  assert.equal(p.w - p.r, 95999);
});

test('targetFrames rounds halves upward', () => {
  const cases = [
    { srcRate: 48000, ms: 80, want: 3840 },
    { srcRate: 44100, ms: 80, want: 3528 },
    { srcRate: 1000, ms: 2.5, want: 3 },
    { srcRate: 1000, ms: 2.4, want: 2 },
    { srcRate: 44100, ms: 30, want: 1323 },
  ];
  for (const c of cases) {
    const p = new Player({ outRate: 48000, srcRate: c.srcRate, targetMs: c.ms });
    assert.equal(p.targetFrames(), c.want, JSON.stringify(c));
  }
});

test('a new player is silent and reports nothing buffered until the target is reached', () => {
  const p = new Player({ outRate: 48000 });
  assert.equal(p.bufferedMs(), 0);
  assert.ok(isSilent(render(p)));
  assert.equal(p.playing, false);
  assert.equal(p.underruns, 0);

  p.push(frames(3839));
  assert.ok(isSilent(render(p)));
  assert.equal(p.r, 0, 'waiting does not move the read position');
  assert.equal(p.playing, false);
  assert.equal(p.underruns, 0, 'waiting for the target is not an underrun');

  p.push(frames(1));
  const out = render(p);
  assert.equal(p.playing, true);
  assert.ok(out.l.every((v) => v === 1000 / 32768));
  assert.ok(p.r > 0);
});

test('start rule: reaching the target switches to playing and plays in the same call', () => {
  const p = new Player({ outRate: 48000, targetMs: targetMsFor(3000, 48000) });
  p.push(frames(3000, (i) => i));
  const out = render(p);
  assert.equal(p.playing, true);
  assert.equal(p.avgFill, 3000, 'averaged fill starts at the fill found');
  assert.equal(p.r, BLOCK, 'at 48 -> 48 kHz with no nudge one frame per output frame');
  assert.equal(out.l[0], 0);
  assert.equal(out.l[BLOCK - 1], (BLOCK - 1) / 32768);
});

test('start and underrun in the same render when the target does not cover a block', () => {
  const p = new Player({ outRate: 48000, targetMs: 30 });
  assert.equal(p.targetFrames(), 1440);
  p.push(frames(1500));
  assert.ok(isSilent(render(p)));
  assert.equal(p.playing, false);
  assert.equal(p.underruns, 1);
  assert.equal(p.r, 0);

  p.push(frames(100));
  render(p);
  assert.equal(p.underruns, 2, 'each render between the two limits counts again');

  p.push(frames(2000));
  assert.ok(!isSilent(render(p)), 'plays once the fill covers the block');
  assert.equal(p.underruns, 2);
  assert.equal(p.playing, true);
});

test('underrun limit is ceil(N x step) + 2 frames', () => {
  const cases = [
    { name: '48 -> 48 kHz, no nudge', srcRate: 48000, outRate: 48000, limit: 2050 },
    { name: '48 -> 44.1 kHz, no nudge', srcRate: 48000, outRate: 44100, limit: 2232 },
    { name: '44.1 -> 48 kHz, no nudge', srcRate: 44100, outRate: 48000, limit: 1884 },
  ];
  for (const c of cases) {
    for (const fill of [c.limit - 1, c.limit]) {
      const p = new Player({ outRate: c.outRate, srcRate: c.srcRate, targetMs: targetMsFor(fill, c.srcRate) });
      assert.equal(p.targetFrames(), fill);
      p.push(frames(fill));
      const out = render(p);
      const underran = fill < c.limit;
      assert.equal(p.underruns, underran ? 1 : 0, `${c.name}, fill ${fill}`);
      assert.equal(isSilent(out), underran, `${c.name}, fill ${fill}`);
    }
  }
});

test('underrun limit spans 2046 to 2055 frames over the range of the nudge', () => {
  const cases = [
    { avgFill: -1e9, limit: 2046 },
    { avgFill: 1e9, limit: 2055 },
  ];
  for (const c of cases) {
    for (const fill of [c.limit - 1, c.limit]) {
      const p = new Player({ outRate: 48000 });
      p.push(frames(fill));
      p.playing = true;
      p.avgFill = c.avgFill;
      render(p);
      assert.equal(p.underruns, fill < c.limit ? 1 : 0, `avgFill ${c.avgFill}, fill ${fill}`);
    }
  }
});

test('underrun: silence, back to waiting, refill to the full target before playing again', () => {
  const p = new Player({ outRate: 48000 });
  p.push(frames(3840));
  render(p);
  assert.equal(p.playing, true);
  const rBefore = p.r;

  const out = render(p); // 1792 frames left, fewer than one block needs
  assert.ok(isSilent(out));
  assert.equal(p.playing, false);
  assert.equal(p.underruns, 1);
  assert.equal(p.r, rBefore, 'an underrun does not move the read position');

  p.push(frames(3840 - 1792 - 1));
  assert.ok(isSilent(render(p)), 'still one frame short of the target');
  assert.equal(p.underruns, 1);

  p.push(frames(1));
  assert.ok(!isSilent(render(p)));
  assert.equal(p.playing, true);
  assert.equal(p.underruns, 1);
});

test('underrun keeps the averaged fill of that render', () => {
  const p = new Player({ outRate: 48000 });
  p.push(frames(3840));
  render(p);
  const avg = p.avgFill;
  const fill = p.w - p.r;
  render(p);
  assert.equal(p.underruns, 1);
  assert.equal(p.avgFill, avg + (fill - avg) * 0.05);
});

test('skip rule: an overfull buffer jumps to exactly the target behind the write position', () => {
  // 10080 frames is twice the target plus 50 ms: still allowed.
  for (const { fill, skips } of [{ fill: 10080, skips: 0 }, { fill: 10081, skips: 1 }]) {
    const p = new Player({ outRate: 48000 });
    p.push(frames(fill));
    p.playing = true;
    p.avgFill = 3840;
    const out = render(p);
    assert.equal(p.skips, skips, `fill ${fill}`);
    assert.ok(!isSilent(out), `fill ${fill}`);
    if (skips === 0) continue;
    assert.equal(p.r, fill - 3840 + BLOCK, 'jumped to the target, then read with no speed adjustment');
    assert.equal(p.avgFill, 3840);
  }
});

test('skip plays the newest frames', () => {
  const p = new Player({ outRate: 48000 });
  p.push(frames(20000, (i) => i));
  const out = render(p);
  assert.equal(p.skips, 1);
  assert.equal(out.l[0], (20000 - 3840) / 32768);
});

test('lowering the target while playing can cause a skip on the next render', () => {
  const p = new Player({ outRate: 48000, targetMs: 200 });
  p.push(frames(9600 + BLOCK));
  render(p);
  assert.equal(p.skips, 0);
  p.setTarget(50); // skip limit 2 x 2400 + 2400 = 7200, below the 9600 in hand
  const w = p.w;
  render(p);
  assert.equal(p.skips, 1);
  assert.equal(p.r, w - 2400 + BLOCK);
});

test('overflow: more than two seconds without rendering keeps the newest cap - 1 frames', () => {
  const p = new Player({ outRate: 48000 });
  const n = 3 * 48000;
  p.push(frames(n, (i) => i % 30000, (i) => -(i % 30000)));
  assert.equal(p.w, n);
  assert.equal(p.w - p.r, 95999);
  assert.equal(p.bufferedMs(), (95999 * 1000) / 48000);
  assert.equal(p.underruns, 0);
  assert.equal(p.skips, 0);
  const slot = (k) => 2 * (k % p.cap);
  assert.equal(p.buf[slot(p.r)], (p.r % 30000) / 32768, 'oldest kept frame is intact');
  assert.equal(p.buf[slot(n - 1) + 1], -((n - 1) % 30000) / 32768, 'newest frame is stored');
});

test('overflow in small packets ends in the same state as one big push', () => {
  const big = new Player({ outRate: 48000 });
  const small = new Player({ outRate: 48000 });
  const n = 250000;
  const pcm = frames(n, (i) => (i * 7) % 20000 - 10000, (i) => (i * 3) % 20000 - 10000);
  big.push(pcm);
  for (let i = 0; i < n; i += 480) small.push(pcm.subarray(2 * i, 2 * Math.min(n, i + 480)));
  assert.equal(small.w, big.w);
  assert.equal(small.r, big.r);
  assert.deepEqual(small.buf, big.buf);
});

test('drift: the read speed follows the averaged fill, at most 0.2 % either way', () => {
  const target = 3840;
  const cases = [
    { name: 'half again the target', avgFill: 1.5 * target, step: 1.001 },
    { name: 'half the target', avgFill: 0.5 * target, step: 0.999 },
    { name: 'far above', avgFill: 100 * target, step: 1.002 },
    { name: 'empty', avgFill: -target, step: 0.998 },
    { name: 'on target', avgFill: target, step: 1 },
  ];
  for (const c of cases) {
    const p = new Player({ outRate: 48000 });
    p.push(frames(target));
    p.playing = true;
    // Chosen so that step 4 of render lands exactly on c.avgFill.
    p.avgFill = (c.avgFill - target * 0.05) / 0.95;
    render(p);
    assert.ok(Math.abs(p.avgFill - c.avgFill) < 1e-6, c.name);
    assert.ok(Math.abs(p.r - BLOCK * c.step) < 1e-6, `${c.name}: r=${p.r}`);
  }
});

// A stream that delivers `perRender` source frames per output block, started
// so that the fill at render time sits exactly on the target. Returns the
// read speed of each render and the fill each render found.
function steadyStream(p, renders, perRender = BLOCK) {
  if (p.w === 0) p.push(frames(p.targetFrames() - perRender));
  const steps = [];
  const fills = [];
  for (let i = 0; i < renders; i++) {
    p.push(frames(perRender));
    fills.push(p.w - p.r);
    const r0 = p.r;
    render(p);
    steps.push((p.r - r0) / BLOCK);
  }
  return { steps, fills };
}

const EPS = 1e-9;

test('a stream at the output rate plays at exactly one frame per frame', () => {
  const p = new Player({ outRate: 48000 });
  const { steps, fills } = steadyStream(p, 100);
  assert.ok(steps.every((s) => s === 1));
  assert.ok(fills.every((f) => f === 3840));
});

test('raising the target slows reading until the buffer catches up, without a gap', () => {
  const p = new Player({ outRate: 48000 });
  steadyStream(p, 10);
  p.setTarget(160);
  const { steps, fills } = steadyStream(p, 200);
  assert.ok(steps.every((s) => s < 1 && s >= 0.998 - EPS), 'slower, by at most 0.2 %');
  assert.ok(fills.at(-1) > fills[0], 'the buffer grows towards the new target');
  assert.equal(p.underruns, 0);
  assert.equal(p.skips, 0);
  assert.equal(p.playing, true);
});

test('lowering the target within the skip limit speeds reading up', () => {
  const p = new Player({ outRate: 48000 });
  steadyStream(p, 10);
  p.setTarget(60);
  const { steps, fills } = steadyStream(p, 200);
  assert.ok(steps.every((s) => s > 1 && s <= 1.002 + EPS), 'faster, by at most 0.2 %');
  assert.ok(fills.at(-1) < fills[0]);
  assert.equal(p.skips, 0);
  assert.equal(p.underruns, 0);
});

test('a source clock 0.05 % off either way is absorbed by the nudge', () => {
  for (const perRender of [2049, 2047]) {
    const p = new Player({ outRate: 48000 });
    const { steps, fills } = steadyStream(p, 5000, perRender);
    assert.equal(p.skips, 0, `perRender ${perRender}`);
    assert.equal(p.underruns, 0, `perRender ${perRender}`);
    const settled = steps.slice(-500);
    const mean = settled.reduce((a, b) => a + b, 0) / settled.length;
    assert.ok(Math.abs(mean - perRender / BLOCK) < 1e-5, `perRender ${perRender}: mean step ${mean}`);
    // The buffer settles where the nudge matches the clock difference:
    // adj = err x 0.002, so err = (perRender / 2048 - 1) / 0.002.
    const settledFill = 3840 * (1 + (perRender / BLOCK - 1) / 0.002);
    const lastFills = fills.slice(-500);
    assert.ok(lastFills.every((f) => Math.abs(f - settledFill) < 40), `perRender ${perRender}`);
  }
});

test('resampling interpolates linearly between neighbouring frames', () => {
  const cases = [
    { name: '48 -> 44.1 kHz', srcRate: 48000, outRate: 44100 },
    { name: '44.1 -> 48 kHz', srcRate: 44100, outRate: 48000 },
    { name: '48 -> 48 kHz', srcRate: 48000, outRate: 48000 },
  ];
  for (const c of cases) {
    const step = c.srcRate / c.outRate;
    const fill = 4000;
    const p = new Player({ outRate: c.outRate, srcRate: c.srcRate, targetMs: targetMsFor(fill, c.srcRate) });
    p.push(frames(fill, (i) => 3 * i, (i) => -2 * i - 1));
    const out = render(p);
    for (let i = 0; i < BLOCK; i++) {
      const x = i * step; // r of output frame i
      assert.ok(Math.abs(out.l[i] - (3 * x) / 32768) < 1e-6, `${c.name} left ${i}`);
      assert.ok(Math.abs(out.r[i] - (-2 * x - 1) / 32768) < 1e-6, `${c.name} right ${i}`);
    }
    assert.ok(Math.abs(p.r - BLOCK * step) < 1e-9, c.name);
  }
});

test('resampling across the end of the ring', () => {
  const p = new Player({ outRate: 44100, srcRate: 48000, targetMs: targetMsFor(3000, 48000) });
  p.w = p.cap - 1000;
  p.r = p.cap - 1000;
  p.push(frames(3000, (i) => i, (i) => -i));
  const out = render(p);
  const step = 48000 / 44100;
  for (let i = 0; i < BLOCK; i++) {
    assert.ok(Math.abs(out.l[i] - (i * step) / 32768) < 1e-6, `left ${i}`);
    assert.ok(Math.abs(out.r[i] + (i * step) / 32768) < 1e-6, `right ${i}`);
  }
});

test('odd sample counts ignore the trailing sample; an empty push changes nothing', () => {
  const p = new Player({ outRate: 48000 });
  p.push(new Int16Array([100, 200, 300, 400, 500]));
  assert.equal(p.w, 2);
  assert.deepEqual([...p.buf.subarray(0, 5)], [100 / 32768, 200 / 32768, 300 / 32768, 400 / 32768, 0]);
  p.push(new Int16Array([7]));
  assert.equal(p.w, 2);
  assert.equal(p.buf[4], 0);
  p.push(new Int16Array(0));
  p.push([]);
  assert.equal(p.w, 2);
  assert.equal(p.r, 0);
});

test('setFormat discards everything and keeps the counters', () => {
  const p = new Player({ outRate: 48000 });
  p.push(frames(3840));
  render(p);
  render(p); // underrun
  p.push(frames(20000));
  render(p); // skip
  assert.equal(p.underruns, 1);
  assert.equal(p.skips, 1);

  for (const rate of [48000, 44100]) {
    const oldBuf = p.buf;
    p.setFormat(rate);
    assert.notEqual(p.buf, oldBuf, 'a new ring');
    assert.ok(p.buf.every((v) => v === 0));
    assert.equal(p.srcRate, rate);
    assert.equal(p.cap, rate * 2);
    assert.equal(p.buf.length, rate * 4);
    assert.equal(p.w, 0);
    assert.equal(p.r, 0);
    assert.equal(p.playing, false);
    assert.equal(p.avgFill, Math.round(0.08 * rate));
    assert.equal(p.outRate, 48000);
    assert.equal(p.targetMs, 80);
    assert.equal(p.underruns, 1);
    assert.equal(p.skips, 1);
  }
});

test('push and render keep the ring they were given', () => {
  const p = new Player({ outRate: 44100 });
  const ring = p.buf;
  p.push(frames(10000));
  render(p);
  p.push(frames(200000));
  render(p);
  assert.equal(p.buf, ring);
});

test('output samples always lie in [-1, 1)', () => {
  for (const outRate of [48000, 44100, 32000]) {
    const p = new Player({ outRate });
    p.push(frames(12000, (i) => (i % 2 ? 32767 : -32768), (i) => (i % 3 ? -32768 : 32767)));
    let min = Infinity;
    let max = -Infinity;
    for (let k = 0; k < 3; k++) {
      const out = render(p);
      for (const v of [...out.l, ...out.r]) {
        min = Math.min(min, v);
        max = Math.max(max, v);
      }
    }
    assert.ok(min >= -1, `outRate ${outRate}: min ${min}`);
    assert.ok(max < 1, `outRate ${outRate}: max ${max}`);
  }
});

test('bufferedMs counts the fraction of the read position', () => {
  const p = new Player({ outRate: 44100, targetMs: targetMsFor(5000, 48000) });
  p.push(frames(5000));
  render(p);
  const expected = ((5000 - BLOCK * (48000 / 44100)) * 1000) / 48000;
  assert.ok(Math.abs(p.bufferedMs() - expected) < 1e-9);
});

test('the verbs: state() is a copy, seek plays from a frame, stop and trimTo move only the read side, drop only what is to come', () => {
  const p = new Player({ outRate: 48000, targetMs: 80 });
  p.push(frames(10000));
  const s = p.state();
  assert.deepEqual(
    { playing: s.playing, w: s.w, r: s.r, cap: s.cap, srcRate: s.srcRate, outRate: s.outRate, targetMs: s.targetMs, targetFrames: s.targetFrames, underruns: s.underruns, skips: s.skips },
    { playing: false, w: 10000, r: 0, cap: 96000, srcRate: 48000, outRate: 48000, targetMs: 80, targetFrames: 3840, underruns: 0, skips: 0 },
  );
  s.r = 5;
  assert.equal(p.state().r, 0, 'changing the copy changes nothing');
  p.seek(100.5);
  assert.equal(p.state().playing, true);
  assert.equal(p.state().r, 100.5);
  p.stop();
  assert.equal(p.state().playing, false);
  assert.equal(p.state().underruns, 0, 'a stop is no underrun');
  p.trimTo(4000);
  assert.equal(p.state().r, 6000);
  const avg = p.state().avgFill;
  p.drop(500);
  assert.equal(p.state().r, 6000, 'a drop is played out, not cut');
  assert.equal(p.state().avgFill, avg);
  assert.equal(p.state().dropLeft, 500);
  assert.equal(p.state().w, 10000);
});

test('renderAt reads at the given step, or underruns when fewer than need frames are buffered', () => {
  const p = new Player({ outRate: 48000 });
  p.push(frames(3000, (i) => i));
  p.seek(0);
  const [l, r] = block(1000);
  assert.equal(p.renderAt(l, r, 2, 2002), true);
  assert.equal(p.state().r, 2000);
  assert.ok(Math.abs(l[10] - 20 / 32768) < 1e-9);
  const [l2, r2] = block(1000);
  assert.equal(p.renderAt(l2, r2, 1, 1001), false);
  assert.ok(l2.every((v) => v === 0) && r2.every((v) => v === 0));
  assert.deepEqual([p.state().playing, p.state().underruns, p.state().r], [false, 1, 2000]);
});
