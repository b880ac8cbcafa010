#!/usr/bin/env node
// Draws the pictures of a lab run again from the .json files it wrote next to
// them, e.g. after the picture itself changed:
//   node bench/wifilab/redraw.mjs DIR
import { chromium } from 'playwright-core';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { chartData, drawChart } from './chart.mjs';
import { describeFigures } from './metrics.mjs';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: redraw.mjs DIR');
  process.exit(2);
}
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
try {
  for (const name of readdirSync(dir).filter((n) => n.endsWith('.json')).sort()) {
    const run = JSON.parse(readFileSync(path.join(dir, name), 'utf8'));
    if (!run.lab || !run.figures) continue;
    const base = name.replace(/\.json$/, '');
    const endAt = run.endAt ?? run.lab.samples[run.lab.samples.length - 1][0];
    const data = chartData({ title: base.replace(/-phone(\d+)$/, ', phone $1'), subtitle: run.subtitle ?? describeFigures(run.figures), lab: run.lab, endAt });
    await drawChart(browser, data, path.join(dir, base + '.png'));
    console.log(path.join(dir, base + '.png'));
  }
} finally {
  await browser.close();
}
