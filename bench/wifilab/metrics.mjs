// Turns what the probe collected in one phone page into the lab's figures.
// Pure: page times in ms, no I/O, so the figures can be checked by hand.

export function quantile(values, q) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return null;
  return v[Math.min(v.length - 1, Math.floor(q * v.length))];
}

const within = (times, from, to) => times.filter((t) => t >= from && t < to);

// lab: the probe's window.__lab, copied out; endAt: page time the run ended;
// cpuPercent: renderer CPU over the run, measured outside the page.
export function figures(lab, { endAt, cpuPercent = null }) {
  const from = lab.firstSoundAt ?? lab.tapAt ?? 0;
  const minutes = Math.max(1e-9, (endAt - (lab.tapAt ?? from)) / 60000);
  const heard = lab.samples.filter((s) => s[0] >= from);
  const latencies = heard.map((s) => s[4]).filter((x) => x !== null);
  const f = {
    minutes,
    dropoutsPerMin: within(lab.dropouts, from, endAt).length / minutes,
    dropouts: within(lab.dropouts, from, endAt).length,
    lostPerMin: lab.lost / minutes,
    silenceMsPerMin: lab.silenceMs / minutes,
    skips: lab.skips.length,
    latencyMedian: quantile(latencies, 0.5),
    latencyP95: quantile(latencies, 0.95),
    tapToSound: lab.firstSoundAt !== null && lab.tapAt !== null ? lab.firstSoundAt - lab.tapAt : null,
    late: lab.late,
    callbacks: lab.callbacks,
    block: lab.block,
    cpuPercent,
    targetLast: heard.length ? heard[heard.length - 1][3] : null,
    clockLostMs: lab.clockFix ? lab.clockLostMs : clockLost(heard),
    clockTakenMs: lab.clockFix ? lab.clockTakenMs : 0,
  };
  const start = lab.marks.find((m) => m[0] === 'outage-start');
  const end = lab.marks.find((m) => m[0] === 'outage-end');
  if (start && end) Object.assign(f, outageFigures(lab, start[1], end[1]));
  return f;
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
  const resume = lab.resumes.find((t) => t >= endAt);
  const band = level === null ? null : Math.max(level * 1.1, level + 10);
  let latencyBack = null;
  if (band !== null && resume !== undefined) {
    const back = lab.samples.find((s) => s[0] >= resume && s[4] !== null && s[4] <= band && s[5] === 1);
    if (back) latencyBack = (back[0] - endAt) / 1000;
  }
  return {
    outageSilenceMs: lab.silenceSpans
      .filter(([a, b]) => b >= startAt && a <= endAt + 10000)
      .reduce((sum, [a, b]) => sum + (b - a), 0),
    soundBackAfterLink: resume === undefined ? null : (resume - endAt) / 1000,
    latencyBackAfterLink: latencyBack,
    latencyBefore: level,
  };
}

// One line of the figures, for the console and the pictures.
export function describeFigures(f) {
  const ms = (v) => (v === null ? '–' : Math.round(v).toString());
  const parts = [
    `dropouts/min ${f.dropoutsPerMin.toFixed(2)}`,
    `lost/min ${f.lostPerMin.toFixed(1)}`,
    `silence ${ms(f.silenceMsPerMin)} ms/min`,
    `skips ${f.skips}`,
    `latency ${ms(f.latencyMedian)}/${ms(f.latencyP95)} ms`,
    `tap-to-sound ${ms(f.tapToSound)} ms`,
    `late ${f.late}/${f.callbacks}`,
    `block ${f.block}`,
    `CPU ${f.cpuPercent === null ? '–' : f.cpuPercent.toFixed(1)} %`,
    `audio clock lost ${f.clockLostMs === null || f.clockLostMs === undefined ? '–' : Math.round(f.clockLostMs)} ms`,
  ];
  if (f.soundBackAfterLink !== undefined) {
    const s = (v) => (v === null ? 'never' : v.toFixed(2) + ' s');
    parts.push(`sound back ${s(f.soundBackAfterLink)}, latency back ${s(f.latencyBackAfterLink)} after the link`);
  }
  return parts.join(', ');
}
