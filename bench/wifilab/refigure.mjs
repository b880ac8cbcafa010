#!/usr/bin/env node
// Works the figures of a lab run out again from the .json files it wrote
// (after metrics.mjs changed), and writes them back with comparison.md and
// the pictures, one per run and one per link with every transport:
//   node bench/wifilab/refigure.mjs DIR [--label TEXT]
// What was measured outside the page (CPU, bandwidth) is carried over.
import { chromium } from 'playwright-core';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chartData, drawChart, comparisonData, drawComparison } from './chart.mjs';
import { figures, describeFigures } from './metrics.mjs';
import { profile } from './profiles.mjs';
import { TABLE_HEAD, COMPARISON_NOTES, tableRow } from './table.mjs';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: refigure.mjs DIR [--label TEXT]');
  process.exit(2);
}
const labelAt = process.argv.indexOf('--label');
const label = labelAt > 0 ? process.argv[labelAt + 1] : '';
// A name without the fields is link-transport-phoneN, as lab.mjs makes it.
const NAME = /^(?:.*-)?([a-z-]+?)-(ws|rtc)-phone(\d+)\.json$/;

const runs = [];
for (const file of readdirSync(dir).filter((n) => NAME.test(n)).sort()) {
  const run = JSON.parse(readFileSync(path.join(dir, file), 'utf8'));
  if (!run.lab || !run.figures) continue;
  const [, link, transport, phone] = file.match(NAME);
  const old = run.figures;
  if (!run.lab.console && run.console) run.lab.console = run.console;
  const f = figures(run.lab, { endAt: run.endAt, cpuPercent: old.cpuPercent, agentCpuPercent: old.agentCpuPercent, bandwidth: old.bandwidth });
  const p = profile(run.profile ?? link);
  run.figures = f;
  run.subtitle = `${p.about}; ${describeFigures(f)}`;
  writeFileSync(path.join(dir, file), JSON.stringify(run));
  runs.push({ base: file.replace(/\.json$/, ''), link: run.link ?? link, transport: run.transport ?? transport, i: Number(phone), profile: p, run });
  console.log(`${file}: ${describeFigures(f)}`);
}

const transports = [...new Set(runs.map((r) => r.transport))];
const links = [...new Set(runs.map((r) => r.link))];
const seconds = Math.round(runs.length ? runs[0].run.figures.minutes * 60 : 0);
let text = `# ${label || 'Wi-Fi lab'}: ${transports.join(' vs ')}, about ${seconds} s per run\n\n` + TABLE_HEAD;
for (const link of links) for (const t of transports) for (const r of runs.filter((x) => x.link === link && x.transport === t)) text += tableRow(r.base.replace(/-phone\d+$/, ''), r.i, r.profile, r.run.figures);
writeFileSync(path.join(dir, 'comparison.md'), text + COMPARISON_NOTES);

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
try {
  for (const r of runs) {
    const { lab, endAt, subtitle } = r.run;
    await drawChart(browser, chartData({ title: r.base.replace(/-phone(\d+)$/, ', phone $1'), subtitle, lab, endAt }), path.join(dir, r.base + '.png'));
  }
  for (const link of links) {
    for (const i of [...new Set(runs.filter((r) => r.link === link).map((r) => r.i))]) {
      const these = runs.filter((r) => r.link === link && r.i === i);
      const data = these.map((r) => comparisonData({ transport: r.transport, figures: r.run.figures, lab: r.run.lab, endAt: r.run.endAt }));
      const png = path.join(dir, `${link}-phone${i}-transports.png`);
      await drawComparison(browser, { title: `${link}, phone ${i}: ${these.map((r) => r.transport).join(' vs ')}`, subtitle: these[0].profile.about, runs: data }, png);
      console.log(png);
    }
  }
} finally {
  await browser.close();
}
