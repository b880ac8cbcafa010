// Turns what the probe collected in one phone page into the lab's figures.
// Pure: page times in ms, no I/O, so the figures can be checked by hand.
//
// The two transports are measured alike where they can be:
// - dropouts per minute. WebSocket: underruns of the page's player, what the
//   lab always counted; each is a silence of one block or more that lasts
//   until the buffer is back at its target. WebRTC: a run of consecutive
//   stats polls in each of which concealedSamples grew (or nothing was
//   played at all), whose growth adds up to GAP_MS of samples at 48 kHz.
//   With polls 60 ms apart, two short concealments inside one poll or in
//   neighbouring polls count as one gap, and one shorter than GAP_MS that
//   straddles two polls counts only if the two add up. Silent concealment
//   is counted too: the test tone never pauses, so concealment that has
//   faded to silence is a gap the listener hears (silentConcealedSamples is
//   kept apart in the figures). Where they differ: the WebSocket never loses
//   a packet, it stalls, and any stall that empties the buffer counts, however
//   short; WebRTC conceals a single lost 10–20 ms packet, which is no dropout
//   by this rule but shows in concealed samples and concealment events.
// - gaps of GAP_MS or more per minute: the one rule for both, the
//   WebSocket's from the probe's silence spans.
// - concealed samples per minute, at 48 kHz: WebRTC's concealedSamples;
//   the WebSocket player's silence (it plays nothing where data is missing),
//   its milliseconds times 48.
// - latency, PC to the listener's ear: WebSocket, the page's own figure
//   (buffered + output delay + half the round trip), the one the lab always
//   had. WebRTC, measured: the agent's RTCP sender reports map RTP time to
//   the agent's wall clock, inbound-rtp estimatedPlayoutTimestamp is that
//   wall time of the sample playing now, and the namespaces share one
//   system clock, so now minus it is the delay from the agent's clock to
//   the jitter buffer's output; the output's delay after it is added.
//   Without sender reports (or when the figure is absurd; Chromium's
//   receive-only peer gives no estimatedPlayoutTimestamp, having no round
//   trip of its own to map the reports with) an estimate: the jitter
//   buffer's delay over the poll (jitterBufferDelay / emitted) + half the
//   candidate pair's round trip + the output's delay. Each figure says which
//   it is. The output's delay: the page plays the track through its audio
//   graph, so the audio context's base + output latency, as the page's own
//   figure has it (the WebSocket's too); media-playout's playout delay
//   (the muted element's way) only when the page gave the graph up for the
//   element, or knows no context.
// - tap-to-sound: the tap to the first played block (WebSocket) or to the
//   first poll whose samples were not all concealed, back-dated by the
//   non-concealed samples it added (WebRTC).
// A run whose page switched transports mid-way (WebRTC, then the WebSocket
// it fell back to) counts each figure on the transport the page asked the
// sound over at that moment (the probe's ways; records without them: the
// one that last delivered audio, transportInUse). Packets still in flight
// on the old way after a switch, and the old player's silence after them,
// are no figure of either. After an outage the sound is back when either
// transport plays again.

export function quantile(values, q) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return null;
  return v[Math.min(v.length - 1, Math.floor(q * v.length))];
}

const within = (times, from, to) => times.filter((t) => t >= from && t < to);

export const GAP_MS = 30;
export const RTC_RATE = 48000;
const GAP_SAMPLES = (GAP_MS * RTC_RATE) / 1000;
// estimatedPlayoutTimestamp may come in NTP milliseconds (since 1900).
const NTP_UNIX_MS = 2208988800000;
// A measured WebRTC latency outside this is a clock that was not the
// agent's wall clock, not a delay.
const LATENCY_SANE_MS = [0, 10000];

// lab: the probe's window.__lab, copied out; endAt: page time the run ended;
// cpuPercent: renderer CPU over the run, measured outside the page; the
// rest (agent CPU, bandwidth) is measured outside too and only carried.
export function figures(lab, { endAt, cpuPercent = null, agentCpuPercent = null, bandwidth = null }) {
  const minutes = Math.max(1e-9, (endAt - (lab.tapAt ?? lab.firstSoundAt ?? 0)) / 60000);
  const ws = wsTrack(lab);
  const rtc = rtcTrack(lab.rtc || [], graphOutputMs(lab));
  const use = transportUse(lab, endAt, ws, rtc);
  const mine = (name) => (t) => use.at(t) === name;
  const wsOn = mine('ws');
  const rtcOn = mine('rtc');
  const wsFrom = lab.firstSoundAt ?? Infinity;
  const sound = [lab.firstSoundAt, rtc.firstSoundAt].filter((t) => t !== null && t !== undefined);
  const firstSound = sound.length ? Math.min(...sound) : null;

  const wsDrops = within(lab.dropouts, wsFrom, endAt).filter(wsOn);
  const rtcDrops = within(rtc.gaps, -Infinity, endAt).filter(rtcOn);
  const wsSpans = [...lab.silenceSpans, ...(lab.silentSince !== null && lab.silentSince !== undefined ? [[lab.silentSince, endAt]] : [])];
  const wsGaps = wsSpans.filter(([a, b]) => b - a >= GAP_MS && a < endAt && wsOn(a)).map(([a]) => a);
  // A run on the WebSocket alone keeps the player's own count of silence.
  const wsSilenceMs = use.share.rtc > 0 ? overlapMs(wsSpans, use.periods('ws')) : lab.silenceMs;
  const latencies = [
    ...lab.samples.filter((s) => s[0] >= wsFrom && wsOn(s[0])).map((s) => s[4]),
    ...rtc.samples.filter((s) => rtcOn(s[0])).map((s) => s[4]),
  ].filter((x) => x !== null);
  const heard = lab.samples.filter((s) => s[0] >= wsFrom);
  const f = {
    minutes,
    asked: lab.transportAsked ?? null,
    used: use.used,
    share: use.share,
    dropoutsPerMin: (wsDrops.length + rtcDrops.length) / minutes,
    dropouts: wsDrops.length + rtcDrops.length,
    gapsPerMin: (wsGaps.length + rtcDrops.length) / minutes,
    concealedPerMin: ((wsSilenceMs * RTC_RATE) / 1000 + rtc.concealedAfterSound) / minutes,
    silentConcealedPerMin: rtc.silentConcealedAfterSound / minutes,
    concealmentEventsPerMin: (wsDrops.length + rtc.concealmentEvents) / minutes,
    lostPerMin: (lab.lost + rtc.packetsLost) / minutes,
    silenceMsPerMin: wsSilenceMs / minutes,
    skips: lab.skips.length,
    stretchedPerMin: rtc.stretched / minutes,
    synthesizedMs: rtc.synthesizedMs,
    latencyMedian: quantile(latencies, 0.5),
    latencyP95: quantile(latencies, 0.95),
    latencySource: [use.share.ws > 0 ? 'page' : null, use.share.rtc > 0 ? rtc.latencySource : null].filter(Boolean).join('+') || null,
    latencyEstimateMedian: quantile(rtc.estimates, 0.5),
    tapToSound: firstSound !== null && lab.tapAt !== null ? firstSound - lab.tapAt : null,
    late: lab.late,
    callbacks: lab.callbacks,
    block: lab.block,
    cpuPercent,
    agentCpuPercent,
    bandwidth,
    rtcPair: rtc.pair,
    targetLast: heard.length ? heard[heard.length - 1][3] : null,
    clockLostMs: lab.clockFix ? lab.clockLostMs : clockLost(heard),
    clockTakenMs: lab.clockFix ? lab.clockTakenMs : 0,
  };
  const start = lab.marks.find((m) => m[0] === 'outage-start');
  const end = lab.marks.find((m) => m[0] === 'outage-end');
  if (start && end) Object.assign(f, outageOverBoth(lab, rtc, use, start[1], end[1]));
  return f;
}

// The outage's figures on the transport whose sound came back first; the
// WebSocket player's first sound counts as its coming back (a page that
// fell back to it had not played it before).
function outageOverBoth(lab, rtc, use, startAt, endAt) {
  const first = lab.firstSoundAt !== null && lab.firstSoundAt !== undefined && lab.firstSoundAt >= startAt ? [lab.firstSoundAt] : [];
  const ws = outageFigures({ ...lab, resumes: [...first, ...lab.resumes].sort((a, b) => a - b) }, startAt, endAt);
  const r = outageFigures(rtc, startAt, endAt);
  if (use.share.rtc === 0) return ws;
  if (use.share.ws === 0) return r;
  const soon = (x) => (x.soundBackAfterLink === null ? Infinity : x.soundBackAfterLink);
  return soon(r) <= soon(ws) ? r : ws;
}

// Which transport carried the sound when in one record (see the top).
export function transportUse(lab, endAt, ws = wsTrack(lab), rtc = rtcTrack(lab.rtc || [], graphOutputMs(lab))) {
  return hasWays(lab) ? pageWays(lab.ways, endAt) : transportInUse(ws.deliveries, rtc.deliveries, endAt);
}

// The output's delay of a track played through the page's audio graph
// (null when the page's console says it moved to the media element, or
// no context is known); lab.console: the page's lines, when kept.
export function graphOutputMs(lab) {
  if ((lab.console || []).some((l) => /on its media element/.test(l))) return null;
  if (typeof lab.outputLatency !== 'number' && typeof lab.baseLatency !== 'number') return null;
  return ((lab.outputLatency || 0) + (lab.baseLatency || 0)) * 1000;
}

const hasWays = (lab) => Array.isArray(lab.ways) && lab.ways.some((w) => w[1] !== null);

// Milliseconds of spans that fall inside periods (both [from, to] lists).
export function overlapMs(spans, periods) {
  let ms = 0;
  for (const [a, b] of spans) for (const [c, d] of periods) ms += Math.max(0, Math.min(b, d) - Math.max(a, c));
  return ms;
}

// The WebSocket side: when audio packets came (from the packet count the
// probe notes with every sample; a record without it has them all at the
// first sound) and the silences of GAP_MS or more.
function wsTrack(lab) {
  const deliveries = [];
  let last = 0;
  for (const s of lab.samples) {
    if (s[7] === undefined || s[7] === null) continue;
    if (s[7] > last) deliveries.push(s[0]);
    last = s[7];
  }
  if (deliveries.length === 0 && lab.firstSoundAt !== null && lab.firstSoundAt !== undefined) deliveries.push(lab.firstSoundAt);
  const gaps = lab.silenceSpans.filter(([a, b]) => b - a >= GAP_MS).map(([a]) => a);
  return { deliveries, gaps };
}

// Which transport carries the sound when: the one that last delivered audio
// (so a silence belongs to the transport that fell silent), and the share of
// the time from the first delivery to the end each one had.
export function transportInUse(wsTimes, rtcTimes, endAt) {
  const events = [...wsTimes.map((t) => [t, 'ws']), ...rtcTimes.map((t) => [t, 'rtc'])].sort((a, b) => a[0] - b[0]);
  const share = { ws: 0, rtc: 0 };
  const changes = [];
  for (let i = 0; i < events.length; i++) {
    const [t, name] = events[i];
    const next = i + 1 < events.length ? events[i + 1][0] : Math.max(t, endAt);
    share[name] += next - t;
    if (!changes.length || changes[changes.length - 1][1] !== name) changes.push([t, name]);
  }
  if (share.ws + share.rtc === 0 && events.length) share[events[0][1]] = 1;
  return inUse(changes, share);
}

// The same from the page's own choice: ways is the probe's [t, 'rtc' | 'ws'
// | null] at each change, null while no sound is asked (the way before it
// holds on).
export function pageWays(ways, endAt) {
  const changes = [];
  for (const [t, name] of ways) if (name !== null && (!changes.length || changes[changes.length - 1][1] !== name)) changes.push([t, name]);
  const share = { ws: 0, rtc: 0 };
  changes.forEach(([t, name], i) => (share[name] += Math.max(0, (i + 1 < changes.length ? changes[i + 1][0] : endAt) - t)));
  if (share.ws + share.rtc === 0 && changes.length) share[changes[0][1]] = 1;
  return inUse(changes, share);
}

// used (the order of the transports), share (of the time, normalised),
// at(t) the one in use at page time t (before the first change the first
// one) and periods(name) its [from, to] spans.
function inUse(changes, share) {
  const total = share.ws + share.rtc;
  const shares = total > 0 ? { ws: share.ws / total, rtc: share.rtc / total } : share;
  const names = [...new Set(changes.map((c) => c[1]))];
  const order = changes.map((c) => c[1]);
  const used = order.length === 0 ? 'none' : order.slice(0, 4).join('→') + (order.length > 4 ? '…' : '');
  const at = (t) => {
    if (names.length < 2) return names[0] ?? null;
    let cur = changes[0][1];
    for (const [ct, name] of changes) {
      if (ct > t) break;
      cur = name;
    }
    return cur;
  };
  const periods = (name) =>
    changes
      .map(([t, n], i) => [i === 0 ? -Infinity : t, i + 1 < changes.length ? changes[i + 1][0] : Infinity, n])
      .filter((p) => p[2] === name)
      .map(([a, b]) => [a, b]);
  return { used, share: shares, changes, at, periods };
}

// The WebRTC side of one page from the probe's stats polls, made to look
// like the WebSocket side: samples in the probe's layout ([t, jitter buffer
// delay, the same, its target, latency, sound in this poll, null, packets
// so far]), gaps of GAP_MS or more (their starts), silence spans, resumes
// and the first sound. Counters are per peer connection; a page that makes
// a new one after an outage starts from zero again.
// contextMs: the audio context's base + output latency in ms, the output's
// delay while the track plays through the page's graph; null: the playout
// delay of media-playout.
export function rtcTrack(records, contextMs = null) {
  const out = {
    samples: [],
    gaps: [],
    silenceSpans: [],
    resumes: [],
    deliveries: [],
    estimates: [],
    firstSoundAt: null,
    concealedAfterSound: 0,
    silentConcealedAfterSound: 0,
    concealmentEvents: 0,
    packetsLost: 0,
    stretched: 0,
    synthesizedMs: 0,
    latencySource: null,
    pair: null,
  };
  const perMs = RTC_RATE / 1000;
  const measured = [];
  for (const rec of records) {
    if (rec.pair) out.pair = rec.pair;
    // The browser answers a poll soon after the last one from its cache:
    // the same report again, which is no new poll.
    const polls = rec.polls.filter((p, i, all) => p.tot !== null && p.tot !== undefined && (i === 0 || p.ts === null || p.ts !== all[i - 1].ts));
    let prev = null;
    let run = null; // a concealment run in progress: { at, samples, heardLast }
    let playoutMs = 0;
    for (const p of polls) {
      const d = (k) => (p[k] ?? 0) - (prev ? prev[k] ?? 0 : 0);
      const since = prev ? prev.t : rec.createdAt;
      const heard = d('tot') - d('conc');
      const sounding = out.firstSoundAt !== null;
      if (contextMs !== null) playoutMs = contextMs;
      else if (d('pcount') > 0) playoutMs = (d('pdelay') / d('pcount')) * 1000;
      if (d('recv') > 0) out.deliveries.push(p.t);
      if (!sounding && heard > 0) out.firstSoundAt = Math.max(since, p.t - heard / perMs) + playoutMs;
      if (sounding) {
        out.concealedAfterSound += Math.max(0, d('conc'));
        out.silentConcealedAfterSound += Math.max(0, d('sconc'));
        out.concealmentEvents += Math.max(0, d('cev'));
        out.stretched += Math.max(0, d('ins')) + Math.max(0, d('rem'));
        out.synthesizedMs += Math.max(0, d('synth')) * 1000;
        // A poll that played nothing at all is as silent as a concealed one.
        const concealed = d('tot') === 0 ? (p.t - since) * perMs : d('conc');
        if (concealed > 0) {
          if (!run) run = { at: since, samples: 0, heardLast: 0 };
          run.samples += concealed;
          run.heardLast = heard;
        } else if (run) {
          if (run.samples >= GAP_SAMPLES) {
            out.gaps.push(run.at);
            out.silenceSpans.push([run.at, run.at + run.samples / perMs]);
          }
          // The sound came back within the last concealing poll, or at its end.
          out.resumes.push(since - Math.max(0, run.heardLast) / perMs);
          run = null;
        }
      }
      const jb = d('jbe') > 0 ? (d('jbd') / d('jbe')) * 1000 : null;
      const target = d('jbe') > 0 && p.jbt !== null ? (d('jbt') / d('jbe')) * 1000 : null;
      const estimate = jb === null ? null : jb + (p.rtt !== null && p.rtt !== undefined ? (p.rtt * 1000) / 2 : 0) + playoutMs;
      if (out.firstSoundAt !== null) {
        measured.push(measuredLatency(p, playoutMs));
        out.estimates.push(estimate);
        out.samples.push([p.t, jb, jb, target, estimate, heard > 0 ? 1 : 0, null, p.recv]);
      }
      prev = p;
    }
    // A run open at the end is a gap the sound never came back from.
    if (run && run.samples >= GAP_SAMPLES) {
      out.gaps.push(run.at);
      out.silenceSpans.push([run.at, run.at + run.samples / perMs]);
    }
    if (prev) out.packetsLost += Math.max(0, prev.lost ?? 0);
  }
  // One kind of latency per run (a mix would show the switch as a jump):
  // measured when most polls had it.
  const have = measured.filter((x) => x !== null).length;
  const estimated = out.estimates.filter((x) => x !== null).length;
  if (have > 0 && have >= estimated / 2) {
    out.latencySource = 'rtcp';
    out.samples.forEach((s, i) => (s[4] = measured[i]));
  } else if (estimated > 0) {
    out.latencySource = 'estimate';
  }
  out.estimates = out.estimates.filter((x) => x !== null);
  return out;
}

// Now on the agent's clock minus the agent-clock time of the sample playing
// now, plus the output's delay; null without a sane figure.
function measuredLatency(p, playoutMs) {
  if (p.ept === null || p.ept === undefined || p.ept <= 0) return null;
  const played = p.ept > NTP_UNIX_MS + 1e12 ? p.ept - NTP_UNIX_MS : p.ept;
  const now = p.ts !== null && p.ts > 1e12 ? p.ts : p.wall;
  const ms = now - played + playoutMs;
  return ms >= LATENCY_SANE_MS[0] && ms <= LATENCY_SANE_MS[1] ? ms : null;
}

// Wall time minus audio clock time over the samples: what the phone's audio
// output lost (a lab artefact when the machine is loaded; 0 on a phone).
function clockLost(samples) {
  const timed = samples.filter((s) => s[6] !== null && s[6] !== undefined);
  if (timed.length < 2) return null;
  const a = timed[0];
  const b = timed[timed.length - 1];
  return b[0] - a[0] - (b[6] - a[6]);
}

// How soon after the link came back there was sound again, and how soon the
// latency was back near its level of the 10 s before the outage.
export function outageFigures(lab, startAt, endAt) {
  const before = lab.samples.filter((s) => s[0] >= startAt - 10000 && s[0] < startAt && s[4] !== null);
  const level = quantile(before.map((s) => s[4]), 0.5);
  // No packet comes while the link is dead, so the first resume after its
  // start is the sound coming back; the end's mark may come a few ms after
  // the link did (runs before the lab marked it first), which counts as 0.
  const resume = lab.resumes.find((t) => t > startAt);
  const band = level === null ? null : Math.max(level * 1.1, level + 10);
  let latencyBack = null;
  if (band !== null && resume !== undefined) {
    const back = lab.samples.find((s) => s[0] >= resume && s[4] !== null && s[4] <= band && s[5] === 1);
    if (back) latencyBack = Math.max(0, back[0] - endAt) / 1000;
  }
  return {
    outageSilenceMs: lab.silenceSpans
      .filter(([a, b]) => b >= startAt && a <= endAt + 10000)
      .reduce((sum, [a, b]) => sum + (b - a), 0),
    soundBackAfterLink: resume === undefined ? null : Math.max(0, resume - endAt) / 1000,
    latencyBackAfterLink: latencyBack,
    latencyBefore: level,
  };
}

// One line of the figures, for the console and the pictures.
export function describeFigures(f) {
  const ms = (v) => (v === null || v === undefined ? '–' : Math.round(v).toString());
  const pct = (v) => (v === null || v === undefined ? '–' : v.toFixed(1));
  const parts = [
    `transport ${f.asked ? f.asked + ' → ' : ''}${f.used ?? 'ws'}`,
    `dropouts/min ${f.dropoutsPerMin.toFixed(2)}`,
    `gaps≥${GAP_MS}ms/min ${(f.gapsPerMin ?? 0).toFixed(2)}`,
    `concealed ${Math.round(f.concealedPerMin ?? 0)} samples/min`,
    `lost/min ${f.lostPerMin.toFixed(1)}`,
    `latency ${ms(f.latencyMedian)}/${ms(f.latencyP95)} ms (${f.latencySource ?? '–'})`,
    `tap-to-sound ${ms(f.tapToSound)} ms`,
    `CPU ${pct(f.cpuPercent)} %, agent ${pct(f.agentCpuPercent)} %`,
  ];
  if (f.bandwidth) parts.push(`${f.bandwidth.downKbps.toFixed(0)}/${f.bandwidth.upKbps.toFixed(0)} kbit/s down/up`);
  if (!f.share || f.share.ws > 0) parts.push(`skips ${f.skips}`, `late ${f.late}/${f.callbacks}`, `block ${f.block}`, `audio clock lost ${ms(f.clockLostMs)} ms`);
  if (f.soundBackAfterLink !== undefined) {
    const s = (v) => (v === null ? 'never' : v.toFixed(2) + ' s');
    parts.push(`sound back ${s(f.soundBackAfterLink)}, latency back ${s(f.latencyBackAfterLink)} after the link`);
  }
  return parts.join(', ');
}
