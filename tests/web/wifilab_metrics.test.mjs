// The Wi-Fi lab's figures from a probe record made by hand, so each figure
// can be checked against what happened in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { figures, quantile } from '../../bench/wifilab/metrics.mjs';

// A record as the probe keeps it: page times in ms, the tap at 1000 ms.
// samples: [t, buffered min, buffered, target, sLat, playing, audio clock].
function record(overrides = {}) {
  const samples = [];
  for (let t = 1000; t < 61000; t += 100) samples.push([t, 40, 45, 40, 100 + ((t / 100) % 10), 1, t - 1000]);
  return {
    tapAt: 1000,
    firstSoundAt: 1200,
    callbacks: 5000,
    late: 2,
    lateAt: [],
    block: 512,
    silenceMs: 90,
    dropouts: [500, 20000, 40000], // the first before any sound: not counted
    skips: [30000],
    resumes: [],
    silenceSpans: [],
    lost: 6,
    samples,
    marks: [],
    clockFix: true,
    clockLostMs: 12,
    clockTakenMs: 10,
    ...overrides,
  };
}

test('per-minute figures over the time from the tap', () => {
  const f = figures(record(), { endAt: 61000, cpuPercent: 31.5 });
  assert.equal(f.minutes, 1);
  assert.equal(f.dropouts, 2);
  assert.equal(f.dropoutsPerMin, 2);
  assert.equal(f.lostPerMin, 6);
  assert.equal(f.silenceMsPerMin, 90);
  assert.equal(f.skips, 1);
  assert.equal(f.tapToSound, 200);
  assert.equal(f.late, 2);
  assert.equal(f.cpuPercent, 31.5);
  assert.equal(f.clockLostMs, 12);
  // sLat cycles through 100..109: median 105 (the upper middle), p95 109.
  assert.equal(f.latencyMedian, 105);
  assert.equal(f.latencyP95, 109);
  assert.equal(f.soundBackAfterLink, undefined, 'no outage, no outage figures');
});

test('quantiles ignore missing values; none gives null', () => {
  const cases = [
    { values: [3, 1, 2], q: 0.5, want: 2 },
    { values: [null, 5, NaN, 1], q: 0.95, want: 5 },
    { values: [], q: 0.5, want: null },
    { values: [null], q: 0.5, want: null },
  ];
  for (const c of cases) assert.equal(quantile(c.values, c.q), c.want, JSON.stringify(c));
});

test('outage: sound back after the link and latency back near its level before', () => {
  // Link dead from 30 s to 33 s; silence from 30.4 s; sound again at 33.2 s;
  // latency 300 at first, then back to ~100 at 36 s.
  const base = record();
  const samples = base.samples.map((s) => {
    const t = s[0];
    if (t >= 30400 && t < 33200) return [t, 0, 0, 40, 60, 0, s[6]];
    if (t >= 33200 && t < 36000) return [t, 250, 260, 40, 300, 1, s[6]];
    return s;
  });
  const lab = record({
    samples,
    marks: [['outage-start', 30000], ['outage-end', 33000]],
    resumes: [33200],
    silenceSpans: [[30400, 33200]],
  });
  const f = figures(lab, { endAt: 61000 });
  assert.ok(Math.abs(f.soundBackAfterLink - 0.2) < 1e-9);
  assert.ok(Math.abs(f.latencyBackAfterLink - 3.0) < 1e-9, `latency back after ${f.latencyBackAfterLink} s`);
  assert.equal(f.latencyBefore, 105);
  assert.equal(f.outageSilenceMs, 2800);
});

test('an outage the sound never came back from says so', () => {
  const lab = record({ marks: [['outage-start', 30000], ['outage-end', 33000]], resumes: [] });
  const f = figures(lab, { endAt: 61000 });
  assert.equal(f.soundBackAfterLink, null);
  assert.equal(f.latencyBackAfterLink, null);
});
