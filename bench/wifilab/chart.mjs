// One picture per phone and run: latency shown on the page, the buffered
// audio and the target over time, with dropouts, skips and late callbacks
// marked and an outage shaded. Drawn on a canvas in the lab's own Chromium
// and saved as PNG, so no plotting package is needed. A second picture puts
// the runs of one link over different transports together: the latency of
// each over time, and its dropouts in a lane of its own.
import { rtcTrack, transportUse, graphOutputMs } from './metrics.mjs';

const WIDTH = 1200;
const HEIGHT = 520;

function chartPage(data) {
  return `<!doctype html><html><body style="margin:0;background:#fff">
<canvas id="c" width="${WIDTH}" height="${HEIGHT}"></canvas>
<script>
const d = ${JSON.stringify(data)};
const c = document.getElementById('c');
const g = c.getContext('2d');
const L = 70, R = 20, T = 58, B = 60;
const w = c.width - L - R, h = c.height - T - B;
const t1 = Math.max(1, d.seconds);
let yMax = 50;
for (const s of d.samples) yMax = Math.max(yMax, s[1] || 0, s[3] || 0, s[4] || 0);
yMax = Math.ceil(Math.min(yMax, 2000) / 50) * 50;
const X = (t) => L + (t / t1) * w;
const Y = (v) => T + h - (Math.min(v, yMax) / yMax) * h;
g.font = '14px sans-serif';
g.fillStyle = '#000';
g.fillText(d.title, L, 22);
g.font = '12px sans-serif';
g.fillStyle = '#333';
g.fillText(d.subtitle, L, 42);
if (d.outage) {
  g.fillStyle = 'rgba(120,120,120,0.18)';
  g.fillRect(X(d.outage[0]), T, X(d.outage[1]) - X(d.outage[0]), h);
}
g.strokeStyle = '#ddd';
g.fillStyle = '#555';
g.lineWidth = 1;
const yStep = yMax > 600 ? 200 : yMax > 250 ? 100 : 50;
for (let v = 0; v <= yMax; v += yStep) {
  g.beginPath(); g.moveTo(L, Y(v)); g.lineTo(L + w, Y(v)); g.stroke();
  g.fillText(v + ' ms', 8, Y(v) + 4);
}
const xStep = t1 > 120 ? 30 : t1 > 40 ? 10 : 5;
for (let t = 0; t <= t1; t += xStep) {
  g.beginPath(); g.moveTo(X(t), T); g.lineTo(X(t), T + h); g.stroke();
  g.fillText(t + ' s', X(t) - 8, T + h + 16);
}
function line(col, color, width, dash) {
  g.strokeStyle = color; g.lineWidth = width; g.setLineDash(dash || []);
  g.beginPath();
  let on = false;
  for (const s of d.samples) {
    const v = s[col];
    if (v === null || v === undefined) { on = false; continue; }
    if (on) g.lineTo(X(s[0]), Y(v)); else g.moveTo(X(s[0]), Y(v));
    on = true;
  }
  g.stroke(); g.setLineDash([]);
}
line(1, '#2a9d4b', 1.2);
line(3, '#888', 1.5, [6, 4]);
line(4, '#1f5fbf', 1.8);
function ticks(times, color, y0, y1) {
  g.strokeStyle = color; g.lineWidth = 1.5;
  for (const t of times) { g.beginPath(); g.moveTo(X(t), y0); g.lineTo(X(t), y1); g.stroke(); }
}
// Dropouts across the whole height, faint, so a cluster shows at a glance.
for (const t of d.dropouts) {
  g.strokeStyle = 'rgba(214,40,40,0.25)'; g.lineWidth = 1;
  g.beginPath(); g.moveTo(X(t), T); g.lineTo(X(t), T + h); g.stroke();
}
ticks(d.dropouts, '#d62828', T + h, T + h - 18);
ticks(d.skips, '#f08c00', T, T + 12);
ticks(d.late, '#8e44ad', T + h + 22, T + h + 30);
const legend = [['#1f5fbf', 'latency (sLat; WebRTC: rtcp or estimate)'], ['#2a9d4b', 'buffered audio (lowest per 100 ms; WebRTC: jitter buffer)'],
  ['#888', 'target'], ['#d62828', 'dropout'], ['#f08c00', 'skip'], ['#8e44ad', 'late callback']];
let x = L;
for (const [color, text] of legend) {
  g.fillStyle = color; g.fillRect(x, c.height - 18, 14, 8);
  g.fillStyle = '#333'; g.fillText(text, x + 18, c.height - 10);
  x += g.measureText(text).width + 42;
}
</script></body></html>`;
}

// samples as the probe keeps them, times shifted so 0 is the tap; a page
// that played over WebRTC has its stats in the same layout (rtcTrack).
export function chartData({ title, subtitle, lab, endAt }) {
  const rtc = rtcTrack(lab.rtc || [], graphOutputMs(lab));
  const t0 = lab.tapAt ?? (lab.samples[0] ? lab.samples[0][0] : 0);
  const sec = (t) => (t - t0) / 1000;
  const mark = (name) => lab.marks.find((m) => m[0] === name);
  const start = mark('outage-start');
  const end = mark('outage-end');
  return {
    title,
    subtitle,
    seconds: sec(endAt),
    samples: [...lab.samples, ...rtc.samples].sort((a, b) => a[0] - b[0]).map((s) => [sec(s[0]), s[1], s[2], s[3], s[4], s[5]]),
    dropouts: [...lab.dropouts, ...rtc.gaps].map(sec),
    skips: (lab.skips || []).map(sec),
    late: (lab.lateAt || []).map(sec),
    outage: start && end ? [sec(start[1]), sec(end[1])] : null,
  };
}

export async function drawChart(browser, data, file) {
  await savePicture(browser, chartPage(data), file);
}

// Saves the canvas #c of a picture page (WIDTH x HEIGHT) as PNG.
export async function savePicture(browser, html, file) {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
  try {
    const page = await context.newPage();
    await page.setContent(html);
    await page.locator('#c').screenshot({ path: file });
  } finally {
    await context.close();
  }
}

const COMPARE_COLORS = { ws: '#1f5fbf', rtc: '#e07b00' };

// One run for the comparison picture: latency over time and the dropouts
// (as the figures count them), times from the tap.
export function comparisonData({ transport, figures: f, lab, endAt }) {
  const t0 = lab.tapAt ?? (lab.samples[0] ? lab.samples[0][0] : 0);
  const sec = (t) => (t - t0) / 1000;
  const mark = (name) => lab.marks.find((m) => m[0] === name);
  const start = mark('outage-start');
  const end = mark('outage-end');
  const rtc = rtcTrack(lab.rtc || [], graphOutputMs(lab));
  const use = transportUse(lab, endAt, undefined, rtc);
  const on = (name) => (t) => use.at(t) === name;
  const latency = [];
  for (const s of lab.samples) if (lab.firstSoundAt !== null && s[0] >= lab.firstSoundAt && on('ws')(s[0])) latency.push([sec(s[0]), s[4]]);
  for (const s of rtc.samples) if (on('rtc')(s[0])) latency.push([sec(s[0]), s[4]]);
  latency.sort((a, b) => a[0] - b[0]);
  const drops = [];
  drops.push(...lab.dropouts.filter((t) => lab.firstSoundAt !== null && t >= lab.firstSoundAt && on('ws')(t)));
  drops.push(...rtc.gaps.filter(on('rtc')));
  const ms = (v) => (v === null || v === undefined ? '–' : Math.round(v));
  return {
    transport,
    label: `${transport}${f.used !== transport ? ' (played over ' + f.used + ')' : ''}: latency ${ms(f.latencyMedian)}/${ms(f.latencyP95)} ms (${f.latencySource ?? '–'}), dropouts/min ${f.dropoutsPerMin.toFixed(2)}`,
    seconds: sec(endAt),
    latency,
    dropouts: drops.map(sec),
    outage: start && end ? [sec(start[1]), sec(end[1])] : null,
  };
}

function comparisonPage(data) {
  return `<!doctype html><html><body style="margin:0;background:#fff">
<canvas id="c" width="${WIDTH}" height="${HEIGHT}"></canvas>
<script>
const d = ${JSON.stringify(data)};
const colors = ${JSON.stringify(COMPARE_COLORS)};
const c = document.getElementById('c');
const g = c.getContext('2d');
const lanes = d.runs.length;
const L = 70, R = 20, T = 58, laneH = 22, B = 40 + lanes * (laneH + 16);
const w = c.width - L - R, h = c.height - T - B;
const t1 = Math.max(1, ...d.runs.map((r) => r.seconds));
let yMax = 50;
for (const r of d.runs) for (const s of r.latency) if (s[1] !== null) yMax = Math.max(yMax, s[1]);
yMax = Math.ceil(Math.min(yMax, 2000) / 50) * 50;
const X = (t) => L + (t / t1) * w;
const Y = (v) => T + h - (Math.min(v, yMax) / yMax) * h;
g.font = '14px sans-serif';
g.fillStyle = '#000';
g.fillText(d.title, L, 22);
g.font = '12px sans-serif';
g.fillStyle = '#333';
g.fillText(d.subtitle, L, 42);
for (const r of d.runs) {
  if (!r.outage) continue;
  g.fillStyle = 'rgba(120,120,120,0.14)';
  g.fillRect(X(r.outage[0]), T, X(r.outage[1]) - X(r.outage[0]), h);
}
g.strokeStyle = '#ddd';
g.fillStyle = '#555';
g.lineWidth = 1;
const yStep = yMax > 600 ? 200 : yMax > 250 ? 100 : 50;
for (let v = 0; v <= yMax; v += yStep) {
  g.beginPath(); g.moveTo(L, Y(v)); g.lineTo(L + w, Y(v)); g.stroke();
  g.fillText(v + ' ms', 8, Y(v) + 4);
}
const xStep = t1 > 120 ? 30 : t1 > 40 ? 10 : 5;
for (let t = 0; t <= t1; t += xStep) {
  g.beginPath(); g.moveTo(X(t), T); g.lineTo(X(t), T + h); g.stroke();
  g.fillText(t + ' s', X(t) - 8, T + h + 16);
}
d.runs.forEach((r, k) => {
  const color = colors[r.transport] || '#444';
  g.strokeStyle = color; g.lineWidth = 1.6;
  g.beginPath();
  let on = false;
  for (const [t, v] of r.latency) {
    if (v === null) { on = false; continue; }
    if (on) g.lineTo(X(t), Y(v)); else g.moveTo(X(t), Y(v));
    on = true;
  }
  g.stroke();
  const y0 = T + h + 26 + k * (laneH + 16);
  g.fillStyle = '#f4f4f4'; g.fillRect(L, y0, w, laneH);
  g.strokeStyle = color; g.lineWidth = 1.5;
  for (const t of r.dropouts) { g.beginPath(); g.moveTo(X(t), y0); g.lineTo(X(t), y0 + laneH); g.stroke(); }
  g.fillStyle = color; g.fillRect(L, y0 + laneH + 4, 14, 8);
  g.fillStyle = '#333'; g.fillText(r.label + ' (dropouts marked in the lane above)', L + 18, y0 + laneH + 12);
});
</script></body></html>`;
}

// data: { title, subtitle, runs: [comparisonData(...), ...] }
export async function drawComparison(browser, data, file) {
  await savePicture(browser, comparisonPage(data), file);
}
