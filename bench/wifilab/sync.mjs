#!/usr/bin/env node
// Phones in step ("Sinkron"), measured in the Wi-Fi lab: two or more
// headless phones with the mode on, each on its own emulated link. Every
// block a page plays is noted with the time its first frame is heard (from
// the page's getOutputTimestamp, as the page itself computes it) and the
// stream position there (the player's read position as a sequence number).
// The page clocks are mapped onto the lab's monotonic clock, so the time at
// which each phone plays each position can be compared; the figures are the
// differences between phone 0 and each other phone.
//
//   node bench/wifilab/sync.mjs [--mix good,good] [--seconds 120]
//        [--settle 10] [--rejoin 40] [--out DIR] [--label TEXT]
//
// --rejoin S reloads the last phone S seconds in (a phone that joins late)
// and reports how long after its tap it played in step (within 5 ms of
// phone 0) and how far apart they were over the 4 s after that.
import { mkdirSync, writeFileSync, appendFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runLab } from './lab.mjs';
import { quantile } from './metrics.mjs';
import { savePicture } from './chart.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../..');
const IN_STEP_MS = 5; // "in step": the difference is below this
const CONTINUOUS_PACKETS = 10; // neighbouring blocks this close play without a jump between them

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const labMs = () => Number(process.hrtime.bigint()) / 1e6;

// Installed in a page: notes every block the mode plays.
function installRecorder() {
  const proto = window.lirvanoTestHook.SyncPlayer.prototype;
  const rec = { blocks: [], underruns: [], jumps: [], delays: [], needs: [], clockLoss: [] };
  window.__syncLab = rec;
  if (proto.__labRender) return;
  const render = proto.render;
  proto.__labRender = render;
  proto.render = function (outL, outR, playAtMs, nowMs) {
    const r = window.__syncLab;
    const { r: r0, underruns } = this.player.state();
    const jumps = this.jumps;
    const ready = this.ready();
    render.call(this, outL, outR, playAtMs, nowMs);
    const p = this.player.state();
    if (ready && this.baseSeq !== null && p.playing && p.r !== r0) {
      r.blocks.push([playAtMs, this.baseSeq + r0 / this.framesPerPacket]);
    }
    if (p.underruns !== underruns) r.underruns.push(nowMs);
    if (this.jumps !== jumps) r.jumps.push(nowMs);
    const lastNeed = r.needs[r.needs.length - 1];
    if (!lastNeed || nowMs - lastNeed[0] >= 1000) r.needs.push([nowMs, this.transit.max(), this.lead.max(), this.needMs()]);
    // How far the audio clock fell behind the page's: Chromium's fake output
    // loses time when the machine is loaded (a phone's hardware does not).
    const ctx = window.__lab && window.__lab.ctx;
    if (ctx) {
      const behind = performance.now() - ctx.currentTime * 1000;
      if (r.behindBase === undefined || behind < r.behindBase) r.behindBase = behind;
      const lastLoss = r.clockLoss[r.clockLoss.length - 1];
      const lost = behind - r.behindBase;
      if (!lastLoss || nowMs - lastLoss[0] >= 250) {
        const fit = this.clock.fit;
        r.clockLoss.push([nowMs, lost, (this.errAvg * 1000) / p.srcRate, fit ? fit.slope * 1e6 : null, this.anchor ? this.anchor.seq : null, this.anchor ? this.anchor.start : null, fit ? this.clock.agentTime(nowMs) - nowMs : null]);
      }
    }
    const last = r.delays[r.delays.length - 1];
    if (ready && (!last || last[1] !== this.delayMs)) r.delays.push([nowMs, this.delayMs]);
  };
}

// lab time − page time, from the exchange with the shortest round trip.
async function pageOffset(page) {
  let best = null;
  for (let i = 0; i < 30; i++) {
    const sent = labMs();
    const pageNow = await page.evaluate(() => performance.now());
    const back = labMs();
    if (best === null || back - sent < best.rtt) best = { rtt: back - sent, offset: (sent + back) / 2 - pageNow };
  }
  return best;
}

async function prepare(page) {
  await page.evaluate(installRecorder);
  return pageOffset(page);
}

async function collect(page, calibration) {
  const end = await pageOffset(page);
  const rec = await page.evaluate(() => window.__syncLab);
  const shift = (t) => t + calibration.offset;
  return {
    blocks: rec.blocks.map(([t, s]) => [shift(t), s]),
    underruns: rec.underruns.map(shift),
    jumps: rec.jumps.map(shift),
    delays: rec.delays.map(([t, d]) => [shift(t), d]),
    needs: rec.needs.map(([t, ...v]) => [shift(t), ...v]),
    // The agent runs on this machine's monotonic clock, the lab's own: the
    // page's estimate of it can be checked against the truth.
    clockLoss: rec.clockLoss.map(([t, ...v]) => [shift(t), ...v.slice(0, 5), v[5] === null ? null : v[5] - calibration.offset]),
    calibration: { startRtt: calibration.rtt, endRtt: end.rtt, offsetMovedMs: end.offset - calibration.offset, offset: calibration.offset },
  };
}

// The lab time at which b plays stream position s, or null when b did not
// play it continuously.
function timeOfPosition(blocks, s) {
  let lo = 0;
  let hi = blocks.length - 1;
  if (hi < 1 || s < blocks[0][1] || s > blocks[hi][1]) return null;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (blocks[mid][1] <= s) lo = mid;
    else hi = mid;
  }
  const [t0, s0] = blocks[lo];
  const [t1, s1] = blocks[hi];
  if (s1 <= s0 || s1 - s0 > CONTINUOUS_PACKETS) return null;
  return t0 + ((s - s0) * (t1 - t0)) / (s1 - s0);
}

// Differences (a − b, ms) over lab time for every block a played.
function differences(a, b) {
  const out = [];
  for (const [t, s] of a.blocks) {
    const tb = timeOfPosition(b.blocks, s);
    if (tb !== null) out.push([t, t - tb]);
  }
  return out;
}

function stats(diffs, fromMs) {
  const abs = diffs.filter(([t]) => t >= fromMs).map(([, d]) => Math.abs(d));
  return {
    blocks: abs.length,
    median: quantile(abs, 0.5),
    p95: quantile(abs, 0.95),
    max: abs.length ? Math.max(...abs) : null,
  };
}

// A phone that joins late: how long after `from` its first block within
// IN_STEP_MS of the other phone played, and the largest difference over the
// 4 s after that one.
function rejoined(diffs, fromMs) {
  const after = diffs.filter(([t]) => t >= fromMs);
  const first = after.find(([, d]) => Math.abs(d) < IN_STEP_MS);
  if (!first) return null;
  const next = after.filter(([t]) => t > first[0] && t <= first[0] + 4000).map(([, d]) => Math.abs(d));
  return { seconds: (first[0] - fromMs) / 1000, maxAfter: next.length ? Math.max(...next) : null };
}

function chartPage(data) {
  return `<!doctype html><html><body style="margin:0;background:#fff">
<canvas id="c" width="1200" height="520"></canvas>
<script>
const d = ${JSON.stringify(data)};
const c = document.getElementById('c');
const g = c.getContext('2d');
const L = 70, R = 20, T = 58, B = 60;
const w = c.width - L - R, h = c.height - T - B;
const t1 = Math.max(1, d.seconds);
const yMax = d.yMax;
const X = (t) => L + (t / t1) * w;
const Y = (v) => T + h / 2 - (Math.max(-yMax, Math.min(yMax, v)) / yMax) * (h / 2);
g.font = '14px sans-serif'; g.fillStyle = '#000'; g.fillText(d.title, L, 22);
g.font = '12px sans-serif'; g.fillStyle = '#333'; g.fillText(d.subtitle, L, 42);
g.strokeStyle = '#ddd'; g.fillStyle = '#555'; g.lineWidth = 1;
const step = yMax > 20 ? 10 : yMax > 8 ? 5 : 1;
for (let v = -yMax; v <= yMax; v += step) {
  g.beginPath(); g.moveTo(L, Y(v)); g.lineTo(L + w, Y(v)); g.stroke();
  g.fillText(v + ' ms', 8, Y(v) + 4);
}
const xStep = t1 > 120 ? 30 : t1 > 40 ? 10 : 5;
for (let t = 0; t <= t1; t += xStep) {
  g.beginPath(); g.moveTo(X(t), T); g.lineTo(X(t), T + h); g.stroke();
  g.fillText(t + ' s', X(t) - 8, T + h + 16);
}
const colors = ['#1f5fbf', '#2a9d4b', '#8e44ad', '#f08c00'];
d.series.forEach((s, i) => {
  g.fillStyle = colors[i % colors.length];
  for (const [t, v] of s.points) g.fillRect(X(t) - 1, Y(v) - 1, 2, 2);
});
function ticks(times, color, y0, y1) {
  g.strokeStyle = color; g.lineWidth = 1.5;
  for (const t of times) { g.beginPath(); g.moveTo(X(t), y0); g.lineTo(X(t), y1); g.stroke(); }
}
d.underruns.forEach((u, i) => ticks(u, '#d62828', T + h - i * 10, T + h - 8 - i * 10));
d.jumps.forEach((u) => ticks(u, '#f08c00', T, T + 12));
let x = L;
const legend = d.series.map((s, i) => [colors[i % colors.length], s.name]).concat([['#d62828', 'dropout'], ['#f08c00', 'jump']]);
for (const [color, text] of legend) {
  g.fillStyle = color; g.fillRect(x, c.height - 18, 14, 8);
  g.fillStyle = '#333'; g.fillText(text, x + 18, c.height - 10);
  x += g.measureText(text).width + 42;
}
</script></body></html>`;
}

async function drawPicture(browser, data, file) {
  await savePicture(browser, chartPage(data), file);
}

function parseArgs(argv) {
  const o = { mix: ['good', 'good'], seconds: 120, settle: 10, rejoin: null, out: null, label: '' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--mix') o.mix = next().split(',');
    else if (a === '--seconds') o.seconds = Number(next());
    else if (a === '--settle') o.settle = Number(next());
    else if (a === '--rejoin') o.rejoin = Number(next());
    else if (a === '--out') o.out = next();
    else if (a === '--label') o.label = next();
    else throw new Error(`unknown option ${a}`);
  }
  if (o.mix.length < 2) throw new Error('--mix needs two phones or more');
  return o;
}

const TABLE_HEAD =
  '| run | pair | links | blocks compared | median ms | p95 ms | max ms | dropouts/min (each phone) | jumps (each phone) | common delay at end ms | rejoined in step after |\n' +
  '|---|---|---|---|---|---|---|---|---|---|---|\n';

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const out = o.out || path.join(repoRoot, 'build/wifilab');
  mkdirSync(out, { recursive: true });
  const name = (o.label ? o.label + '-' : '') + 'sync-' + o.mix.join('+');
  console.log(`== ${name}: ${o.seconds} s`);
  const pages = [];
  const calibrations = [];
  let startedAt = null;
  let rejoinedAt = null;
  let rejoinDone = null;
  const run = await runLab({
    phones: o.mix.map((p) => ({ profile: p, settings: { sync: '1' } })),
    seconds: o.seconds,
    onPlaying: async (open) => {
      startedAt = labMs();
      for (const ph of open) {
        pages.push(ph.page);
        calibrations.push(await prepare(ph.page));
      }
      if (o.rejoin !== null) {
        const last = open.length - 1;
        rejoinDone = (async () => {
          await sleep(o.rejoin * 1000);
          const page = open[last].page;
          const before = await collect(page, calibrations[last]);
          await page.reload();
          await page.waitForFunction(() => /ketuk/i.test(document.getElementById('statusText')?.textContent || ''), null, { timeout: 20000 });
          await page.tap('#play');
          rejoinedAt = labMs();
          calibrations[last] = await prepare(page);
          return before;
        })();
      }
    },
  });
  try {
    const earlier = rejoinDone ? await rejoinDone : null;
    const phones = [];
    for (let i = 0; i < pages.length; i++) phones.push(await collect(pages[i], calibrations[i]));
    if (earlier) {
      const last = phones.length - 1;
      phones[last].blocks = earlier.blocks.concat(phones[last].blocks);
      phones[last].underruns = earlier.underruns.concat(phones[last].underruns);
      phones[last].jumps = earlier.jumps.concat(phones[last].jumps);
      phones[last].needs = earlier.needs.concat(phones[last].needs);
      phones[last].clockLoss = earlier.clockLoss.concat(phones[last].clockLoss);
    }
    const minutes = (labMs() - startedAt) / 60000;
    const from = startedAt + o.settle * 1000;
    const table = path.join(out, 'sync-results.md');
    if (!existsSync(table)) writeFileSync(table, TABLE_HEAD);
    const series = [];
    const dropouts = phones.map((p) => (p.underruns.filter((t) => t >= from).length / minutes).toFixed(2)).join(' / ');
    const jumps = phones.map((p) => p.jumps.length).join(' / ');
    const delayAtEnd = phones[0].delays.length ? phones[0].delays.at(-1)[1] : null;
    const rows = [];
    for (let i = 1; i < phones.length; i++) {
      const diffs = differences(phones[0], phones[i]);
      const st = stats(diffs, from);
      const rejoin = rejoinedAt !== null && i === phones.length - 1 ? rejoined(diffs, rejoinedAt) : null;
      const pair = `0–${i}`;
      const links = `${o.mix[0]} / ${o.mix[i]}`;
      const f = (v) => (v === null ? '–' : v.toFixed(2));
      const line = `pair ${pair} (${links}): median ${f(st.median)} ms, p95 ${f(st.p95)} ms, max ${f(st.max)} ms over ${st.blocks} blocks after ${o.settle} s`;
      const rejoinText = rejoin === null ? 'never' : `${rejoin.seconds.toFixed(2)} s, then at most ${f(rejoin.maxAfter)} ms for 4 s`;
      console.log('  ' + line + (rejoinedAt !== null && i === phones.length - 1 ? `; after the tap that rejoined: in step ${rejoinText}` : ''));
      rows.push(
        `| ${name} | ${pair} | ${links} | ${st.blocks} | ${f(st.median)} | ${f(st.p95)} | ${f(st.max)} | ${dropouts} | ${jumps} | ${delayAtEnd ?? '–'} | ${rejoinedAt === null || i !== phones.length - 1 ? '' : rejoin === null ? 'never' : `${rejoin.seconds.toFixed(2)} s (then ≤ ${f(rejoin.maxAfter)} ms)`} |\n`,
      );
      series.push({ name: `phone 0 − phone ${i} (${links})`, points: diffs.map(([t, d]) => [(t - startedAt) / 1000, d]), stats: st });
    }
    for (const r of rows) appendFileSync(table, r);
    console.log(`  dropouts/min ${dropouts}, jumps ${jumps}, common delay at end ${delayAtEnd} ms`);
    for (const [i, p] of phones.entries()) {
      console.log(`  phone ${i} clock mapping: round trips ${p.calibration.startRtt.toFixed(2)} / ${p.calibration.endRtt.toFixed(2)} ms, moved ${p.calibration.offsetMovedMs.toFixed(2)} ms`);
      const clockErrors = p.clockLoss.filter((c) => c[0] >= from && c[6] !== null).map((c) => Math.abs(c[6]));
      if (clockErrors.length) {
        console.log(`  phone ${i} agent clock as the page estimates it: off by median ${quantile(clockErrors, 0.5).toFixed(2)} ms, max ${Math.max(...clockErrors).toFixed(2)} ms after ${o.settle} s`);
      }
    }
    const worst = Math.max(5, ...series.flatMap((s) => s.points.filter(([t]) => t > o.settle).map(([, d]) => Math.abs(d))));
    const yMax = Math.min(100, Math.ceil(worst / 5) * 5);
    const base = path.join(out, name);
    const s0 = series[0].stats;
    const f = (v) => (v === null ? '–' : v.toFixed(1));
    await drawPicture(
      run.chartBrowser,
      {
        title: `${name}: when each phone plays the same audio, phone 0 minus the other (ms)`,
        subtitle: `after ${o.settle} s: |difference| median ${f(s0.median)}, p95 ${f(s0.p95)}, max ${f(s0.max)} ms; dropouts/min ${dropouts}; jumps ${jumps}; common delay ${delayAtEnd} ms`,
        seconds: (labMs() - startedAt) / 1000,
        yMax,
        series,
        underruns: phones.map((p) => p.underruns.map((t) => (t - startedAt) / 1000)),
        jumps: phones.map((p) => p.jumps.map((t) => (t - startedAt) / 1000)),
      },
      base + '.png',
    );
    writeFileSync(base + '.json', JSON.stringify({ mix: o.mix, settle: o.settle, series: series.map((s) => ({ name: s.name, stats: s.stats })), phones }));
    console.log(`  picture ${base}.png\n  table ${table}`);
  } finally {
    await run.close();
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  });
}
