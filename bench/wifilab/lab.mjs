#!/usr/bin/env node
// The Wi-Fi lab: the agent (with its test tone) in one network namespace,
// each phone a headless Chromium in its own namespace, an emulated Wi-Fi
// link between them, and the listener's experience measured from inside the
// phone page. Needs root (namespaces), vde2, nftables and chromium.
//
//   node bench/wifilab/lab.mjs [--profiles clean,good,busy,bad,outage]
//        [--seconds 180] [--phones 1] [--mix busy,good] [--throttle 4]
//        [--transport ws,rtc] [--set buf=200] [--block 512] [--try-auto 40]
//        [--agent PATH] [--agent-arg ARG]... [--out DIR] [--label TEXT]
//        [--pc-sysctl net.ipv4.tcp_thin_linear_timeouts=1] [--record-arrivals]
//        [--check]
//
// --transport sets the page's setting of that name: 'ws' (the WebSocket
// only, the default) or 'rtc' (WebRTC, the WebSocket as its fallback). With
// both, each profile is run once per transport, the two runs next to each
// other and their order swapped from one profile to the next, so both see
// the same minutes of the machine. The figures say which transport actually
// carried the sound (a page that could not set up WebRTC falls back), and
// comparison.md and one picture per profile put the transports side by side.
// The whole comparison (every default profile, both transports, 150 s each;
// about 26 minutes; its figures are in results/transports):
//   node bench/wifilab/lab.mjs --transport ws,rtc --seconds 150 --out build/wifilab-transports
// Each run keeps its raw record, the page's "lirvano: " console lines and the
// agent's log in the folder; refigure.mjs works the figures out again from
// the records after metrics.mjs changed.
//
// --check (the smoke test) fails unless every phone played sound without a
// page error; it judges no figure, as a loaded machine makes them worse.
//
// Each profile is one run with fresh namespaces, agent and browsers; --mix
// instead makes one run with one phone per listed profile. runLab() is the
// same as a function, for scripts that want to drive phones themselves.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync, appendFileSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { LabNet } from './net.mjs';
import { profile, DEFAULT_SET } from './profiles.mjs';
import { figures, describeFigures } from './metrics.mjs';
import { chartData, drawChart, comparisonData, drawComparison } from './chart.mjs';
import { TABLE_HEAD, COMPARISON_NOTES, tableRow } from './table.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../..');
const PROBE = path.join(here, 'probe.js');
const PORT = 8765;
const PIN = '246810';
const READY_MS = 15000;
const CLK_TCK = 100;
const AUDIO_RT_PRIORITY = 10;
const TRANSPORTS = ['ws', 'rtc'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(fn, timeout, what) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// ---- renderer CPU, read from /proc ----

function procTable() {
  const rows = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      let env = '';
      try {
        env = readFileSync(`/proc/${name}/environ`, 'utf8');
      } catch (_) {
        // sandboxed processes hide theirs
      }
      rows.push({ pid: Number(name), ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), cmd, env });
    } catch (_) {
      // the process ended meanwhile
    }
  }
  return rows;
}

// The processes of one browser. It is known by the HOME the lab gave it
// (sandboxed processes hide their environment, so they are found as its
// descendants).
function browserProcesses(home) {
  const rows = procTable();
  const below = new Set(rows.filter((r) => r.env.split('\0').includes('HOME=' + home)).map((r) => r.pid));
  for (let grew = true; grew; ) {
    grew = false;
    for (const r of rows) {
      if (!below.has(r.pid) && below.has(r.ppid)) {
        below.add(r.pid);
        grew = true;
      }
    }
  }
  return rows.filter((r) => below.has(r.pid));
}

// CPU ticks of every renderer of one browser, by pid.
function rendererTicks(home) {
  const out = new Map();
  for (const r of browserProcesses(home)) if (r.cmd.includes('--type=renderer')) out.set(r.pid, r.ticks);
  return out;
}

// Headless Chromium plays into a fake output whose clock is a timer: on a
// loaded machine its ticks come late and are skipped, the audio clock loses
// time and the buffer swells as if packets came in bursts. Real phones have
// a hardware clock. The audio service (a few per cent of a core) therefore
// runs round-robin real-time, all its threads; the renderer, whose late
// callbacks are measured, does not.
function boostAudioService(home) {
  let boosted = 0;
  for (const r of browserProcesses(home)) {
    if (!r.cmd.includes(process.env.LAB_RT_MATCH || 'AudioService')) continue;
    try {
      execFileSync('chrt', ['-a', '-r', '-p', String(AUDIO_RT_PRIORITY), String(r.pid)], { stdio: 'ignore' });
      boosted++;
    } catch (_) {
      // without the right to, the run goes on at normal priority
    }
  }
  return boosted;
}

// CPU ticks of a process and everything below it, by pid.
function treeTicks(pid) {
  const rows = procTable();
  const below = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const r of rows) {
      if (!below.has(r.pid) && below.has(r.ppid)) {
        below.add(r.pid);
        grew = true;
      }
    }
  }
  return new Map(rows.filter((r) => below.has(r.pid)).map((r) => [r.pid, r.ticks]));
}

function cpuPercent(first, last, seconds) {
  let ticks = 0;
  for (const [pid, t] of last) ticks += t - (first.get(pid) || 0);
  return (100 * ticks) / CLK_TCK / seconds;
}

// ---- the agent ----

async function startAgent(net, binary, extraArgs) {
  const args = ['-tone', '-no-browser', '-no-input', '-pin', PIN, '-port', String(PORT), ...extraArgs];
  const child = net.spawnInPc(binary, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (c) => {
    if (log.length < 20000) log += c;
  });
  const answers = () => {
    try {
      return net.execInPc('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', `http://127.0.0.1:${PORT}/`]) === '200';
    } catch (_) {
      return false;
    }
  };
  await until(() => child.exitCode !== null || answers(), READY_MS, 'the agent to serve');
  if (child.exitCode !== null) throw new Error(`agent ended: ${log}`);
  return {
    child,
    log: () => log,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGINT');
      await Promise.race([new Promise((r) => child.once('exit', r)), sleep(3000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
}

// ---- phones ----

async function openPhone(net, phone, { throttle, settings, recordArrivals, block, tryAuto, clockFix }) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'wifilab-chromium-'));
  const browser = await chromium.launch({
    executablePath: phone.chromium,
    headless: true,
    timeout: 30000,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
    args: [
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding',
      '--autoplay-policy=no-user-gesture-required',
      ...(process.env.LAB_CHROMIUM_ARGS || '').split(' ').filter(Boolean),
    ],
  });
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  await context.addInitScript({ path: PROBE });
  await context.addInitScript(
    ([s, rec, forced, auto, clockFix]) => {
      window.__lab.clockFix = clockFix;
      window.__lab.transportAsked = s.transport ?? null;
      for (const [k, v] of Object.entries(s)) localStorage.setItem('lirvano.' + k, v);
      window.__lab.recordArrivals = rec;
      window.__lab.forceBlock = forced;
      window.__lab.tryAuto = auto;
    },
    [settings, recordArrivals, block, tryAuto, clockFix],
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The page's own lines (a fallback's reason among them), with the time.
  const consoleLines = [];
  const t0 = Date.now();
  page.on('console', (m) => {
    const text = m.text();
    if (text.startsWith('lirvano: ') && consoleLines.length < 500) consoleLines.push(`${((Date.now() - t0) / 1000).toFixed(2)} s ${text}`);
  });
  if (throttle > 1) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });
  }
  const paired = () => page.evaluate(() => /ketuk/i.test(document.getElementById('statusText')?.textContent || ''));
  try {
    // A first load that stalls is tried once more.
    for (let attempt = 1; ; attempt++) {
      try {
        await page.goto(`http://${net.pcAddr}:${PORT}/?pin=${PIN}`, { timeout: 30000 });
        // The address's PIN only fills the form; a phone that paired before passes by its key.
        const form = () => page.evaluate(() => document.getElementById('pinForm')?.hidden === false);
        await until(async () => (await form()) || (await paired()), 15000, `phone ${phone.index} to show the form`);
        if (await form()) await page.click('#pinForm button[type=submit]');
        await until(paired, 15000, `phone ${phone.index} to pair`);
        break;
      } catch (e) {
        if (attempt === 2) throw e;
      }
    }
  } catch (e) {
    const seen = await page.evaluate(() => document.body.innerText.slice(0, 300)).catch(() => '?');
    await browser.close().catch(() => {});
    throw new Error(`${e.message}; the page shows: ${JSON.stringify(seen)}`);
  }
  return {
    phone,
    browser,
    page,
    errors,
    consoleLines,
    home,
    async close() {
      await browser.close().catch(() => {});
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// One run: phones is a list of { profile, throttle, settings }. Returns per
// phone the figures and the probe's raw record. onPlaying(phones, net), if
// given, runs once every phone has tapped play and may drive the run itself.
export async function runLab({
  phones,
  seconds = 60,
  agent = process.env.LIRVANO_AGENT_BIN || path.join(repoRoot, 'build/linux/agent/lirvano'),
  agentArgs = [],
  pcSysctls = [],
  recordArrivals = false,
  onPlaying = null,
} = {}) {
  if (!existsSync(agent)) throw new Error(`${agent} is missing: build it with cmake --build --preset linux --target lirvano`);
  const net = new LabNet();
  const open = [];
  let agentProc = null;
  // Ctrl+C must not leave namespaces and switches behind.
  const onSignal = () => {
    if (agentProc) agentProc.child.kill('SIGKILL');
    net.close();
    process.exit(130);
  };
  process.once('SIGINT', onSignal);
  process.once('SIGTERM', onSignal);
  try {
    const setups = phones.map((p) => ({ throttle: 1, settings: {}, block: 0, tryAuto: 0, clockFix: true, ...p, profile: profile(p.profile) }));
    const ends = setups.map((s) => net.addPhone(s.profile));
    // Kernel settings of the PC's namespace only (TCP ones are per namespace).
    for (const kv of pcSysctls) net.execInPc('sysctl', ['-q', '-w', kv]);
    agentProc = await startAgent(net, agent, agentArgs);
    for (let i = 0; i < setups.length; i++) {
      try {
        open.push(await openPhone(net, ends[i], { ...setups[i], recordArrivals }));
      } catch (e) {
        throw new Error(`${e.message}\nagent log:\n${agentProc.log()}`);
      }
    }
    await Promise.all(open.map((o) => o.page.tap('#play')));
    // The tap made the audio context, and with it the audio service.
    await until(() => open.every((o) => boostAudioService(o.home) > 0), 5000, 'the audio service').catch(() => {});
    const cpuFirst = open.map((o) => rendererTicks(o.home));
    const agentFirst = treeTicks(agentProc.child.pid);
    const bytesFirst = open.map((o) => net.phoneBytes(o.phone));
    const t0 = Date.now();
    // Each phone's bytes once a second, both ways, for the traffic over time.
    const traffic = open.map(() => []);
    let trafficAt = 0;
    if (onPlaying) await onPlaying(open, net);
    const outage = setups.map((s) => s.profile.outage);
    const outageAt = seconds / 2;
    let outageDone = false;
    while (Date.now() - t0 < seconds * 1000) {
      await sleep(200);
      const el = (Date.now() - t0) / 1000;
      if (el - trafficAt >= 1) {
        trafficAt = el;
        open.forEach((o, i) => {
          const b = net.phoneBytes(o.phone);
          traffic[i].push([el, b.rx - bytesFirst[i].rx, b.tx - bytesFirst[i].tx]);
        });
      }
      if (!outageDone && outage.some(Boolean) && el >= outageAt) {
        outageDone = true;
        await outageFor(net, open, outage);
      }
    }
    const elapsed = (Date.now() - t0) / 1000;
    const agentCpu = cpuPercent(agentFirst, treeTicks(agentProc.child.pid), elapsed);
    const bytesLast = open.map((o) => net.phoneBytes(o.phone));
    const results = [];
    for (let i = 0; i < open.length; i++) {
      const o = open[i];
      const cpu = cpuPercent(cpuFirst[i], rendererTicks(o.home), elapsed);
      const bandwidth = {
        downKbps: ((bytesLast[i].rx - bytesFirst[i].rx) * 8) / 1000 / elapsed,
        upKbps: ((bytesLast[i].tx - bytesFirst[i].tx) * 8) / 1000 / elapsed,
        perSecond: traffic[i],
      };
      const { lab, endAt } = await o.page.evaluate(() => {
        const l = window.__lab;
        const { player, ctx, event, mark, ...rest } = l;
        return { lab: JSON.parse(JSON.stringify(rest)), endAt: performance.now() };
      });
      lab.console = o.consoleLines;
      const f = figures(lab, { endAt, cpuPercent: cpu, agentCpuPercent: agentCpu, bandwidth: { downKbps: bandwidth.downKbps, upKbps: bandwidth.upKbps } });
      results.push({ profile: setups[i].profile, setup: setups[i], lab, endAt, errors: o.errors, console: o.consoleLines, traffic: bandwidth.perSecond, figures: f });
    }
    return { results, agentLog: agentProc.log, chartBrowser: open[0]?.browser, close: () => closeAll(open, agentProc, net, onSignal) };
  } catch (e) {
    await closeAll(open, agentProc, net, onSignal);
    throw e;
  }
}

async function closeAll(open, agentProc, net, onSignal) {
  process.removeListener('SIGINT', onSignal);
  process.removeListener('SIGTERM', onSignal);
  for (const o of open) await o.close();
  if (agentProc) await agentProc.stop();
  net.close();
}

// The link of every phone whose profile has an outage goes dead at once and
// comes back after the profile's seconds; the pages note both moments.
async function outageFor(net, open, outage) {
  const hit = open.filter((_, i) => outage[i]);
  const secs = Math.max(...outage.filter(Boolean).map((o) => o.seconds));
  for (const o of hit) net.setOutage(o.phone, true);
  await Promise.all(hit.map((o) => o.page.evaluate(() => window.__lab.mark('outage-start'))));
  await sleep(secs * 1000);
  // Marked before the link is back, so that no sound can come before it.
  await Promise.all(hit.map((o) => o.page.evaluate(() => window.__lab.mark('outage-end'))));
  for (const o of hit) net.setOutage(o.phone, false);
}

// ---- the command line ----

function parseArgs(argv) {
  const o = { profiles: DEFAULT_SET, transports: ['ws'], seconds: 180, phones: 1, mix: null, throttle: 1, block: 0, tryAuto: 0, clockFix: true, pcSysctls: [], agentArgs: [], check: false, settings: {}, agent: undefined, out: null, label: '', recordArrivals: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--profiles') o.profiles = next().split(',');
    else if (a === '--seconds') o.seconds = Number(next());
    else if (a === '--transport') {
      o.transports = next().split(',');
      const wrong = o.transports.filter((t) => !TRANSPORTS.includes(t));
      if (wrong.length || !o.transports.length) throw new Error(`--transport takes ${TRANSPORTS.join(', ')}; not ${wrong.join(', ')}`);
    }
    else if (a === '--phones') o.phones = Number(next());
    else if (a === '--mix') o.mix = next().split(',');
    else if (a === '--throttle') o.throttle = Number(next());
    else if (a === '--block') o.block = Number(next());
    else if (a === '--try-auto') o.tryAuto = Number(next());
    else if (a === '--no-clock-fix') o.clockFix = false;
    else if (a === '--pc-sysctl') o.pcSysctls.push(next());
    else if (a === '--agent-arg') o.agentArgs.push(next());
    else if (a === '--set') {
      for (const kv of next().split(',')) {
        const [k, v] = kv.split('=');
        o.settings[k] = v;
      }
    } else if (a === '--agent') o.agent = next();
    else if (a === '--out') o.out = next();
    else if (a === '--label') o.label = next();
    else if (a === '--record-arrivals') o.recordArrivals = true;
    else if (a === '--check') o.check = true;
    else throw new Error(`unknown option ${a}`);
  }
  return o;
}

// Runs in the order they are made: for each link (a profile, or the --mix
// set), one run per transport, the order of the transports swapped from one
// link to the next.
export function planRuns({ profiles, phones = 1, mix = null, transports = ['ws'] }) {
  const links = mix ? [mix] : profiles.map((p) => Array.from({ length: phones }, () => p));
  const runs = [];
  links.forEach((l, i) => {
    const order = i % 2 === 0 ? transports : [...transports].reverse();
    for (const transport of order) runs.push({ links: l, transport });
  });
  return runs;
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const out = o.out || path.join(repoRoot, 'build/wifilab');
  mkdirSync(out, { recursive: true });
  const table = path.join(out, 'results.md');
  if (!existsSync(table)) writeFileSync(table, TABLE_HEAD);
  else if (!readFileSync(table, 'utf8').includes(TABLE_HEAD)) appendFileSync(table, '\n' + TABLE_HEAD);
  const failed = [];
  const done = []; // { link, transport, name, i, profile, figures, chart }
  for (const { links, transport } of planRuns(o)) {
    const link = links.join('+') + (o.throttle > 1 ? `-cpu${o.throttle}x` : '') + (o.block ? `-block${o.block}` : '') + (o.tryAuto ? `-auto${o.tryAuto}` : '');
    const name = (o.label ? o.label + '-' : '') + link + '-' + transport;
    console.log(`== ${name}: ${o.seconds} s`);
    const settings = { ...o.settings, transport };
    const run = await runLab({
      phones: links.map((l) => ({ profile: l, throttle: o.throttle, settings, block: o.block, tryAuto: o.tryAuto, clockFix: o.clockFix })),
      seconds: o.seconds,
      agent: o.agent,
      agentArgs: o.agentArgs,
      pcSysctls: o.pcSysctls,
      recordArrivals: o.recordArrivals,
    });
    try {
      for (let i = 0; i < run.results.length; i++) {
        const r = run.results[i];
        const f = r.figures;
        console.log(`  phone ${i} ${r.profile.name}: ${describeFigures(f)}`);
        if (f.asked === 'rtc' && f.used !== 'rtc') console.log(`  phone ${i} asked for WebRTC and played over ${f.used}`);
        if (r.errors.length) console.log(`  page errors: ${r.errors.join(' | ')}`);
        for (const line of r.console) console.log(`  page: ${line}`);
        if (o.check && (r.errors.length || f.tapToSound === null || f.used === 'none')) failed.push(`${name} phone ${i}`);
        appendFileSync(table, tableRow(name, i, r.profile, f));
        const base = path.join(out, `${name}-phone${i}`);
        const subtitle = `${r.profile.about}; ${describeFigures(f)}`;
        const chart = chartData({ title: `${name}, phone ${i}`, subtitle, lab: r.lab, endAt: r.endAt });
        await drawChart(run.chartBrowser, chart, base + '.png');
        writeFileSync(base + '.json', JSON.stringify({ figures: f, subtitle, endAt: r.endAt, settings: r.setup.settings, throttle: r.setup.throttle, profile: r.profile.name, transport, link, traffic: r.traffic, console: r.console, lab: r.lab }));
        console.log(`  picture ${base}.png`);
        done.push({ link, transport, name, i, profile: r.profile, figures: f, chart: comparisonData({ transport, figures: f, lab: r.lab, endAt: r.endAt }) });
      }
      writeFileSync(path.join(out, `${name}-agent.log`), run.agentLog());
    } finally {
      await run.close();
    }
  }
  console.log(`table ${table}`);
  await writeComparison(out, o, done);
  if (failed.length) throw new Error(`no sound, or page errors, on: ${failed.join(', ')}`);
}

// comparison.md (this invocation's runs, the transports of a link next to
// each other) and one picture per link and phone with every transport.
async function writeComparison(out, o, done) {
  const file = path.join(out, 'comparison.md');
  let text = `# ${o.label || 'Wi-Fi lab'}: ${o.transports.join(' vs ')}, ${o.seconds} s per run\n\n` + TABLE_HEAD;
  const links = [...new Set(done.map((d) => d.link))];
  for (const link of links) {
    for (const t of o.transports) for (const d of done.filter((x) => x.link === link && x.transport === t)) text += tableRow(d.name, d.i, d.profile, d.figures);
  }
  writeFileSync(file, text + COMPARISON_NOTES);
  console.log(`comparison ${file}`);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
  try {
    for (const link of links) {
      const phones = [...new Set(done.filter((d) => d.link === link).map((d) => d.i))];
      for (const i of phones) {
        const runs = done.filter((d) => d.link === link && d.i === i);
        const png = path.join(out, `${(o.label ? o.label + '-' : '') + link}-phone${i}-transports.png`);
        await drawComparison(browser, { title: `${link}, phone ${i}: ${runs.map((r) => r.transport).join(' vs ')}`, subtitle: runs[0].profile.about, runs: runs.map((r) => r.chart) }, png);
        console.log(`  picture ${png}`);
      }
    }
  } finally {
    await browser.close();
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  });
}
