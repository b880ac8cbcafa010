// The Wi-Fi lab's figures from a probe record made by hand, so each figure
// can be checked against what happened in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { figures, quantile, rtcTrack, transportInUse, pageWays, overlapMs, graphOutputMs } from '../../bench/wifilab/metrics.mjs';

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

// A peer connection's stats polls as the probe keeps them: one every 60 ms
// from 1000 ms, 2880 samples played per poll; concealed[k] of them in poll k
// were concealment. wall is the page's wall clock (page time + 1e12).
function rtcRecord({ polls = 100, concealed = {}, ept = () => null, playoutMs = 20 } = {}) {
  const rows = [];
  let conc = 0;
  let recv = 0;
  for (let k = 0; k < polls; k++) {
    const t = 1000 + 60 * (k + 1);
    conc += concealed[k] || 0;
    recv += 3;
    const tot = 2880 * (k + 1);
    rows.push({
      t, wall: 1e12 + t, ts: 1e12 + t, recv, lost: 0, bytes: recv * 100,
      jbd: tot * 0.04, jbe: tot, jbt: tot * 0.03, conc, sconc: 0, cev: Object.keys(concealed).filter((j) => j <= k).length,
      tot, ins: 0, rem: 0, ept: ept(1e12 + t), jit: 0.001, rtt: 0.01, pairRx: null, pairTx: null,
      pdelay: (tot * playoutMs) / 1000, pcount: tot, synth: 0, state: 'connected',
    });
  }
  return { createdAt: 1000, states: [], pair: 'host udp -> host 10.77.18.1:5000', polls: rows, pollErrors: 0 };
}

test('WebRTC: concealment runs of 30 ms or more are dropouts, shorter ones only concealment', () => {
  // Poll 20 conceals 960 samples (20 ms, one lost packet): no dropout. Polls
  // 40 and 41 conceal 1000 each (42 ms in a row): one. Poll 60 conceals
  // 2880 (60 ms): one. The first poll played, so the first sound is there.
  const t = rtcTrack([rtcRecord({ concealed: { 20: 960, 40: 1000, 41: 1000, 60: 2880 } })]);
  assert.equal(t.gaps.length, 2);
  assert.equal(t.gaps[0], 1000 + 60 * 40, 'a gap starts where the poll before it ended');
  assert.equal(t.concealedAfterSound, 960 + 2000 + 2880);
  assert.equal(t.concealmentEvents, 4);
  assert.equal(t.resumes.length, 3, 'sound came back after each run');
  assert.ok(Math.abs(t.firstSoundAt - (1000 + 20)) < 1e-9, 'the first poll played 60 ms of sound from its start, heard after the playout delay');
});

test('WebRTC latency: the sender-report clock when there is one, else the estimate', () => {
  // estimatedPlayoutTimestamp 100 ms behind now (plain and in NTP ms), plus
  // 20 ms playout: 120. Without it: jitter buffer 40 + half of 10 + 20 = 65.
  const cases = [
    { ept: (now) => now - 100, source: 'rtcp', want: 120 },
    { ept: (now) => now - 100 + 2208988800000, source: 'rtcp', want: 120 },
    { ept: () => null, source: 'estimate', want: 65 },
    { ept: (now) => now + 50000, source: 'estimate', want: 65 }, // not the agent's clock
  ];
  for (const c of cases) {
    const t = rtcTrack([rtcRecord({ ept: c.ept })]);
    assert.equal(t.latencySource, c.source, JSON.stringify(c.source));
    const lat = t.samples.map((s) => s[4]).filter((x) => x !== null);
    assert.ok(Math.abs(quantile(lat, 0.5) - c.want) < 1e-6, `${c.source}: ${quantile(lat, 0.5)}`);
  }
});

test('WebRTC: a report answered again from the browser cache is no new poll', () => {
  const rec = rtcRecord({ polls: 50 });
  const stale = rec.polls.flatMap((p) => [p, { ...p, t: p.t + 30 }]);
  const a = rtcTrack([rec]);
  const b = rtcTrack([{ ...rec, polls: stale }]);
  assert.equal(b.gaps.length, 0, 'a repeated report plays nothing, but is no silence either');
  assert.equal(b.samples.length, a.samples.length);
});

test('transport in use: the one that last delivered audio, and the share of each', () => {
  const rtc = Array.from({ length: 10 }, (_, k) => 1000 * k); // 0..9 s
  const ws = Array.from({ length: 10 }, (_, k) => 10000 + 1000 * k); // 10..19 s
  const u = transportInUse(ws, rtc, 20000);
  assert.equal(u.used, 'rtc→ws');
  assert.equal(u.at(5500), 'rtc');
  assert.equal(u.at(9999), 'rtc', 'the silence before the switch belongs to WebRTC');
  assert.equal(u.at(15000), 'ws');
  assert.ok(Math.abs(u.share.rtc - 0.5) < 1e-9);
  assert.equal(transportInUse([], [], 1000).used, 'none');
});

test('a page asked for WebRTC that played over the WebSocket says so', () => {
  const f = figures(record({ transportAsked: 'rtc', rtc: [] }), { endAt: 61000 });
  assert.equal(f.asked, 'rtc');
  assert.equal(f.used, 'ws');
  assert.equal(f.latencySource, 'page');
  const g = figures(record({ transportAsked: 'rtc', firstSoundAt: null, rtc: [rtcRecord({ concealed: { 40: 2880 } })] }), { endAt: 61000 });
  assert.equal(g.used, 'rtc');
  assert.equal(g.dropouts, 1);
  assert.equal(g.latencySource, 'estimate');
});

test('the page\'s own way: each change, a pause keeping the way before, shares and periods', () => {
  const u = pageWays([[0, null], [500, 'ws'], [900, 'rtc'], [5000, null], [6000, 'rtc']], 10000);
  assert.equal(u.used, 'ws→rtc');
  assert.equal(u.at(100), 'ws', 'before the first change the first way');
  assert.equal(u.at(899), 'ws');
  assert.equal(u.at(5500), 'rtc', 'paused: the way before');
  assert.ok(Math.abs(u.share.rtc - 9100 / 9500) < 1e-9);
  assert.deepEqual(u.periods('ws'), [[-Infinity, 900]]);
  assert.equal(overlapMs([[800, 1000], [2000, 2100]], u.periods('ws')), 100);
});

test('after the switch to WebRTC the WebSocket player\'s silence and late packets are no figure', () => {
  const lab = record({
    transportAsked: 'rtc',
    firstSoundAt: 1100, // the WebSocket's sound before the peer was up
    ways: [[1000, 'ws'], [1150, 'rtc']],
    dropouts: [1300],
    silenceSpans: [[1200, 1290]],
    silentSince: 1400, // silent to the end: the WebSocket is no longer asked
    silenceMs: 59500,
    rtc: [rtcRecord({ concealed: { 40: 2880 } })],
  });
  const f = figures(lab, { endAt: 61000 });
  assert.equal(f.used, 'ws→rtc');
  assert.equal(f.dropouts, 1, 'the one concealment run of WebRTC');
  assert.equal(f.gapsPerMin, 1);
  assert.ok(f.share.rtc > 0.99);
  assert.equal(Math.round(f.concealedPerMin * f.minutes), 2880);
  assert.equal(f.latencySource, 'page+estimate');
});

test('an outage WebRTC fell back from: the sound back on the WebSocket, its first sound counting', () => {
  const lab = record({
    transportAsked: 'rtc',
    firstSoundAt: 34000,
    ways: [[1000, 'rtc'], [32000, 'ws']],
    marks: [['outage-start', 30000], ['outage-end', 33000]],
    resumes: [],
    rtc: [rtcRecord({ polls: 480 })],
  });
  const f = figures(lab, { endAt: 61000 });
  assert.equal(f.used, 'rtc→ws');
  assert.equal(f.soundBackAfterLink, 1);
});

test('a resume before the end mark (the mark came late) is sound back at once', () => {
  const lab = record({ marks: [['outage-start', 30000], ['outage-end', 33000]], resumes: [20000, 32960], silenceSpans: [[30400, 32960]] });
  assert.equal(figures(lab, { endAt: 61000 }).soundBackAfterLink, 0);
});

test('WebRTC output delay: the audio context\'s while the track plays through the graph, else media-playout\'s', () => {
  const cases = [
    { lab: { baseLatency: 0.01, outputLatency: 0.032 }, ms: 42 },
    { lab: { baseLatency: 0.01, outputLatency: 0.032, console: ['3.1 s lirvano: the WebRTC track stays silent in the audio graph; playing it on its media element'] }, ms: null },
    { lab: {}, ms: null },
  ];
  for (const c of cases) {
    const ms = graphOutputMs(c.lab);
    assert.equal(ms === null ? null : Math.round(ms), c.ms);
  }
  // playoutMs 20 in the record, the jitter buffer 40, half the round trip 5.
  assert.equal(Math.round(quantile(rtcTrack([rtcRecord()], 42).samples.map((x) => x[4]), 0.5)), 87);
  assert.equal(Math.round(quantile(rtcTrack([rtcRecord()]).samples.map((x) => x[4]), 0.5)), 65);
});
