// Measures, on a LAN of its own, whether phones still get in while the agent is under
// attack (root, Linux):
//
//   sudo node bench/security_lab.mjs [--pairs 10] [--agent PATH] [--only crowd|budget]
//
// Three network namespaces joined by veth pairs, nothing routed out: the PC's (the agent,
// 192.168.80.1 and 192.168.81.1), the attacker's (192.168.80.10-.73 and a few more) and the
// phone's (192.168.81.x, headless Chromium). Two runs, each with a fresh agent:
//
// - crowd: 64 attacker addresses each hold 4 silent connections and open a new one as each
//   is closed, the pattern that once filled the connection caps; meanwhile new phones (each
//   a fresh browser profile) pair --pairs times by the typed PIN and --pairs times by a QR
//   token, and each must reach the player ("Memutar").
// - budget: one phone pairs by PIN; then an attacker spends the budget of wrong PINs and
//   sends one wrong PIN from each of a few addresses at the end of every pause. The right
//   PIN from a new address is refused (429), as it must be; the first phone, its link lost
//   for 15 s, comes back by itself with its stored key; a new phone with a QR token pairs at
//   once; the first phone, opened again under an address that never paired, passes by its
//   key. Whether the open page notices by itself that its address changed is told too.
//
// Every wait is bounded and the namespaces go when the lab ends, whatever happens; a run
// that cannot pair fails (exit status 1). The attackers are this file run again inside the
// attacker's namespace (--attack crowd|budget).
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync, chmodSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const PC_ATTACK_SIDE = '192.168.80.1';
const PC_PHONE_SIDE = '192.168.81.1';
const CROWD_ADDRESSES = 64;
const CROWD_PER_ADDRESS = 4;
const crowdAddress = (i) => `192.168.80.${10 + i}`;
const BUDGET_ADDRESSES = ['192.168.80.100', '192.168.80.101', '192.168.80.102', '192.168.80.103', '192.168.80.104'];
const FRESH_ATTACK_ADDRESS = '192.168.80.200';
const PORT = 8765; // the namespace is new: nothing else listens there
const PIN = '314159';

function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One request on its own connection from `source`; resolves to { status, retryAfter }.
function request(source, target, text, timeoutMs = 10000) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: target.host, port: target.port, localAddress: source });
    let head = '';
    const done = (result) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(result);
    };
    const timer = setTimeout(() => done({ status: 0, retryAfter: 0 }), timeoutMs);
    socket.setEncoding('latin1');
    socket.on('connect', () => socket.write(text));
    socket.on('data', (chunk) => {
      head += chunk;
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      const lines = head.slice(0, end).split('\r\n');
      const retry = lines.find((l) => /^retry-after:/i.test(l));
      done({ status: Number(lines[0].split(' ')[1]), retryAfter: retry ? Number(retry.split(':')[1]) : 0 });
    });
    socket.on('error', () => done({ status: 0, retryAfter: 0 }));
    socket.on('close', () => done({ status: 0, retryAfter: 0 }));
  });
}

const pinCheck = (target, pin) =>
  `GET /api/check?pin=${pin} HTTP/1.1\r\nHost: ${target.host}:${target.port}\r\nConnection: close\r\n\r\n`;

// --- the attackers (run inside the attacker's namespace) -------------------------------

function report(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

// Silent connections, each opened again as soon as the agent closes it.
async function attackCrowd(target, seconds) {
  const until = Date.now() + seconds * 1000;
  let opened = 0;
  let closed = 0;
  let holding = 0;
  const holder = async (source) => {
    while (Date.now() < until) {
      await new Promise((resolve) => {
        const socket = net.connect({ host: target.host, port: target.port, localAddress: source });
        const stop = setTimeout(() => socket.destroy(), Math.max(0, until - Date.now()));
        let up = false;
        socket.on('connect', () => {
          up = true;
          opened += 1;
          holding += 1;
        });
        socket.on('data', () => {});
        socket.on('error', () => {});
        socket.on('close', () => {
          clearTimeout(stop);
          if (up) {
            holding -= 1;
            if (Date.now() < until) closed += 1;
          }
          resolve();
        });
      });
      await sleep(10);
    }
  };
  const ticker = setInterval(() => report({ t: 'crowd', opened, closed, holding }), 2000);
  await Promise.all(
    Array.from({ length: CROWD_ADDRESSES * CROWD_PER_ADDRESS }, (_, i) => holder(crowdAddress(i % CROWD_ADDRESSES))),
  );
  clearInterval(ticker);
  report({ t: 'crowd', opened, closed, holding, done: true });
}

// Spends the budget of wrong PINs (never eight from one address), then sends one wrong PIN
// from each address at the end of every pause, the fastest the pauses allow.
async function attackBudget(target, seconds) {
  const until = Date.now() + seconds * 1000;
  let guess = 0;
  const wrong = () => String(100000 + (guess++ % 800000)).padStart(6, '0');
  let compared = 0;
  let refused = 0;
  let retryAfter = 0;
  for (let round = 0; round < 7 && retryAfter === 0; round++) {
    for (const source of BUDGET_ADDRESSES) {
      const r = await request(source, target, pinCheck(target, wrong()));
      if (r.status === 401) compared += 1;
      if (r.status === 429) {
        refused += 1;
        retryAfter = r.retryAfter;
        break;
      }
    }
  }
  report({ t: 'budget', spent: retryAfter > 0, compared, refused, retryAfter });
  while (Date.now() < until && retryAfter > 0) {
    const wake = Date.now() + retryAfter * 1000;
    if (wake > until) break;
    await sleep(wake - Date.now());
    const answers = await Promise.all(BUDGET_ADDRESSES.map((s) => request(s, target, pinCheck(target, wrong()))));
    for (const r of answers) {
      if (r.status === 401) compared += 1;
      if (r.status === 429) {
        refused += 1;
        retryAfter = Math.max(1, r.retryAfter);
      }
    }
    report({ t: 'budget', compared, refused, retryAfter, statuses: answers.map((r) => r.status) });
  }
  report({ t: 'budget', compared, refused, done: true });
}

// --- the lab -----------------------------------------------------------------------------

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..');

function ip(args, input) {
  execFileSync('ip', args, { stdio: [input === undefined ? 'ignore' : 'pipe', 'ignore', 'pipe'], input, timeout: 10000 });
}

function makeNetwork() {
  const prefix = `lirvano-seclab-${process.pid}`;
  const ns = { pc: `${prefix}-pc`, attack: `${prefix}-atk`, phone: `${prefix}-ph` };
  const made = [];
  const remove = () => {
    for (const name of made.reverse()) {
      try {
        ip(['netns', 'del', name]);
      } catch (_) {
        // Gone already.
      }
    }
    made.length = 0;
  };
  try {
    for (const name of Object.values(ns)) {
      ip(['netns', 'add', name]);
      made.push(name);
      ip(['-n', name, 'link', 'set', 'lo', 'up']);
    }
    ip(['-n', ns.pc, 'link', 'add', 'atk0', 'type', 'veth', 'peer', 'name', 'atk1', 'netns', ns.attack]);
    ip(['-n', ns.pc, 'link', 'add', 'ph0', 'type', 'veth', 'peer', 'name', 'ph1', 'netns', ns.phone]);
    ip(['-n', ns.pc, 'addr', 'add', PC_ATTACK_SIDE + '/24', 'dev', 'atk0']);
    ip(['-n', ns.pc, 'addr', 'add', PC_PHONE_SIDE + '/24', 'dev', 'ph0']);
    ip(['-n', ns.pc, 'link', 'set', 'atk0', 'up']);
    ip(['-n', ns.pc, 'link', 'set', 'ph0', 'up']);
    const attackers = [
      ...Array.from({ length: CROWD_ADDRESSES }, (_, i) => crowdAddress(i)),
      ...BUDGET_ADDRESSES,
      FRESH_ATTACK_ADDRESS,
    ];
    ip(['-n', ns.attack, '-batch', '-'], attackers.map((a) => `addr add ${a}/24 dev atk1`).join('\n') + '\n');
    ip(['-n', ns.attack, 'link', 'set', 'atk1', 'up']);
    ip(['-n', ns.phone, 'link', 'set', 'ph1', 'up']);
  } catch (e) {
    remove();
    throw e;
  }
  let phoneAddress = null;
  return {
    ns,
    remove,
    // The phone's address as a new DHCP lease gives it: the old one's connections are dead.
    setPhoneAddress(address) {
      if (phoneAddress) ip(['-n', ns.phone, 'addr', 'del', phoneAddress + '/24', 'dev', 'ph1']);
      ip(['-n', ns.phone, 'addr', 'add', address + '/24', 'dev', 'ph1']);
      phoneAddress = address;
    },
    setPhoneLink(up) {
      ip(['-n', ns.phone, 'link', 'set', 'ph1', up ? 'up' : 'down']);
    },
  };
}

function startAgent(network, agentPath) {
  const args = ['netns', 'exec', network.ns.pc, agentPath, '-tone', '-no-browser', '-log-input', '-pin', PIN, '-port', String(PORT)];
  const child = spawn('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  let banner = '';
  child.stderr.setEncoding('utf8');
  child.stdout.setEncoding('utf8');
  child.stderr.on('data', (c) => log.push(...c.split('\n').filter(Boolean)));
  child.stdout.on('data', (c) => (banner += c));
  let exited = false;
  const exit = new Promise((resolve) => child.on('close', () => resolve((exited = true))));
  return {
    log,
    async ready() {
      for (let i = 0; i < 300 && !banner.includes('Tekan Ctrl+C untuk berhenti.'); i++) {
        if (exited) throw new Error('the agent ended:\n' + log.join('\n'));
        await sleep(100);
      }
      if (!banner.includes('Tekan Ctrl+C untuk berhenti.')) throw new Error('the agent printed no banner in 30 s');
    },
    async stop() {
      if (exited) return;
      child.kill('SIGINT');
      if (await Promise.race([exit, sleep(10000).then(() => false)])) return;
      child.kill('SIGKILL');
      await exit;
    },
  };
}

function startAttacker(network, kind, seconds) {
  const args = ['netns', 'exec', network.ns.attack, process.execPath, fileURLToPath(import.meta.url),
    '--attack', kind, '--target', `${PC_ATTACK_SIDE}:${PORT}`, '--seconds', String(seconds)];
  const child = spawn('ip', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const reports = [];
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (c) => {
    const lines = (partial + c).split('\n');
    partial = lines.pop();
    for (const l of lines) if (l) reports.push(JSON.parse(l));
  });
  const exit = new Promise((resolve) => child.on('close', resolve));
  return {
    reports,
    last: () => reports[reports.length - 1],
    async stop() {
      child.kill('SIGTERM');
      await Promise.race([exit, sleep(5000)]);
    },
    exit,
  };
}

// The token of a fresh QR code, as the PC's own browser gets it from /pair and a phone
// reads it (zbarimg on the QR image).
function freshToken(network) {
  const html = execFileSync('ip', ['netns', 'exec', network.ns.pc, 'curl', '-s', '--max-time', '10', `http://127.0.0.1:${PORT}/pair`],
    { encoding: 'utf8', timeout: 15000 });
  // The data URL is an attribute, so its '+' may come as a character reference.
  const m = /src="data:image\/png;base64,((?:[A-Za-z0-9+/=]|&#43;)+)"/.exec(html);
  if (!m) throw new Error('the pairing page holds no QR image');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lirvano-seclab-qr-'));
  try {
    const file = path.join(dir, 'qr.png');
    writeFileSync(file, Buffer.from(m[1].replaceAll('&#43;', '+'), 'base64'));
    const url = execFileSync('zbarimg', ['--nodbus', '-q', '--raw', file], { encoding: 'utf8', timeout: 30000 }).trim();
    const token = /#t=([0-9a-f]{32})$/.exec(url);
    if (!token) throw new Error(`not a pairing URL: ${url}`);
    return token[1];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A check from an attacker address that never paired, run in the attacker's namespace.
function checkFromAttacker(network, pin) {
  // No User-Agent: a plain client, not a browser that another site's page could drive.
  const out = execFileSync('ip', ['netns', 'exec', network.ns.attack, 'curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '-H', 'User-Agent:',
    '--interface', FRESH_ATTACK_ADDRESS, '--max-time', '10', `http://${PC_ATTACK_SIDE}:${PORT}/api/check?pin=${pin}`],
  { encoding: 'utf8', timeout: 15000 });
  return Number(out);
}

async function launchPhoneBrowser(network, dir) {
  const { chromium } = await import('playwright-core');
  const wrapper = path.join(dir, 'chromium-in-phone-ns');
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${network.ns.phone} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o755);
  const home = path.join(dir, 'home');
  return chromium.launch({
    executablePath: wrapper,
    headless: true,
    timeout: 30000,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
}

async function newPhone(browser) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, locale: 'id-ID' });
  context.setDefaultTimeout(30000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

const PAIRED = 'Terhubung — ketuk tombol putar';
const PLAYING = 'Memutar';
const BASE = `http://${PC_PHONE_SIDE}:${PORT}`;

async function waitStatus(page, text, timeoutMs) {
  await page.waitForFunction((t) => document.getElementById('statusText')?.textContent === t, text, { timeout: timeoutMs });
}

// Loads the page (by the typed address with the PIN, or by a QR token), pairs and taps
// play; resolves to the milliseconds from the load to the player, or throws.
async function pairAndPlay(page, how, token) {
  const start = Date.now();
  if (how === 'pin') {
    await page.goto(`${BASE}/?pin=${PIN}`, { timeout: 30000 });
    await page.waitForFunction(() => !document.getElementById('pinForm').hidden, null, { timeout: 30000 });
    await page.tap('#pinForm button[type=submit]');
  } else {
    await page.goto(`${BASE}/#t=${token}`, { timeout: 30000 });
  }
  await waitStatus(page, PAIRED, 30000);
  await page.tap('#play');
  await waitStatus(page, PLAYING, 30000);
  return Date.now() - start;
}

const LINK_LOST_MS = 15000;
const NEW_ADDRESS_WAIT_MS = 20000;

// The page's checks and sockets from now on, with whether each carried the phone's key.
function watchRequests(page, key) {
  let pending = [];
  page.on('request', (r) => {
    const url = r.url().replace(BASE, '');
    if (!url.startsWith('/api/check') && !url.startsWith('/ws')) return;
    pending.push(r.allHeaders().then((h) => ({ url, key: h['x-lirvano-key'] === key })));
  });
  // Sockets are no requests to Playwright; their key is in the query.
  page.on('websocket', (ws) => {
    const url = ws.url().replace(BASE.replace('http:', 'ws:'), '');
    pending.push(Promise.resolve({ url: url.replace(/key=[0-9a-f]+/, 'key=KEY'), key: url === `/ws?key=${key}` }));
  });
  return {
    async take() {
      const taken = pending;
      pending = [];
      return Promise.all(taken);
    },
  };
}

// Whether the page was playing again (after it had noticed the link was down) in time.
async function comesBack(page, timeoutMs) {
  const end = Date.now() + timeoutMs;
  try {
    await waitStatus(page, 'Terputus — menyambung ulang…', timeoutMs).catch(() => {});
    await waitStatus(page, PLAYING, Math.max(1, end - Date.now()));
    return true;
  } catch (_) {
    return false;
  }
}

function summary(ms) {
  if (ms.length === 0) return 'none';
  const s = [...ms].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)]} ms, max ${s[s.length - 1]} ms`;
}

async function crowdRun(network, agentPath, browser, pairs) {
  const agent = startAgent(network, agentPath);
  const results = { pin: [], token: [], failures: [] };
  let attacker = null;
  try {
    await agent.ready();
    attacker = startAttacker(network, 'crowd', 600);
    // The caps are full once the attacker has been closed more than it holds.
    for (let i = 0; i < 100 && !(attacker.last()?.closed > CROWD_ADDRESSES * CROWD_PER_ADDRESS); i++) await sleep(200);
    const before = attacker.last();
    console.log(`crowd: attacker holding ${before?.holding} connections, ${before?.closed} closed by the agent so far`);
    for (const how of ['pin', 'token']) {
      for (let i = 0; i < pairs; i++) {
        // Each phone on an address of its own, as on a real LAN.
        network.setPhoneAddress(`192.168.81.${how === 'pin' ? 20 + i : 120 + i}`);
        const phone = await newPhone(browser);
        try {
          const token = how === 'token' ? freshToken(network) : null;
          results[how].push(await pairAndPlay(phone.page, how, token));
          if (phone.errors.length) results.failures.push(`${how} ${i}: page error ${phone.errors[0]}`);
        } catch (e) {
          results.failures.push(`${how} ${i}: ${String(e.message).split('\n')[0]}`);
        } finally {
          await phone.context.close();
        }
      }
    }
    const after = attacker.last();
    console.log(`crowd: attacker opened ${after.opened}, the agent closed ${after.closed}, holding ${after.holding} at the end`);
  } finally {
    await attacker?.stop();
    await agent.stop();
  }
  console.log(`crowd: by PIN ${results.pin.length}/${pairs} reached the player (${summary(results.pin)})`);
  console.log(`crowd: by QR token ${results.token.length}/${pairs} reached the player (${summary(results.token)})`);
  for (const f of results.failures) console.log(`crowd: FAILED ${f}`);
  return results.pin.length === pairs && results.token.length === pairs && results.failures.length === 0;
}

async function budgetRun(network, agentPath, browser) {
  const agent = startAgent(network, agentPath);
  const failures = [];
  let attacker = null;
  const first = await newPhone(browser);
  try {
    await agent.ready();
    network.setPhoneAddress('192.168.81.2');
    await pairAndPlay(first.page, 'pin');
    const key = await first.page.evaluate(() => localStorage.getItem('lirvano.key'));
    console.log(`budget: the first phone paired by PIN from 192.168.81.2 and holds a key (${/^[0-9a-f]{32}$/.test(key ?? '')})`);

    attacker = startAttacker(network, 'budget', 200);
    for (let i = 0; i < 150 && !attacker.reports.some((r) => 'spent' in r); i++) await sleep(200);
    const spent = attacker.reports.find((r) => 'spent' in r);
    console.log(`budget: spent ${spent?.spent} after ${spent?.compared} wrong PINs compared; pause ${spent?.retryAfter} s`);
    if (!spent?.spent) failures.push('the attacker never spent the budget');
    const control = checkFromAttacker(network, PIN);
    console.log(`budget: the right PIN from an address that never paired answers ${control} (429 while paused)`);
    if (control !== 429) failures.push(`the right PIN during the pause answered ${control}`);

    // The link is lost for a while (out of the Wi-Fi's reach) and comes back on the same
    // address: the agent has dropped the session meanwhile, and the page's next message
    // finds the socket gone.
    const requests = watchRequests(first.page, key);
    network.setPhoneLink(false);
    await sleep(LINK_LOST_MS);
    network.setPhoneLink(true);
    let back = Date.now();
    const sameAddress = await comesBack(first.page, 60000);
    const sameRequests = await requests.take();
    console.log(`budget: link lost for ${LINK_LOST_MS / 1000} s, back on 192.168.81.2: playing again ` +
      `${sameAddress ? `${Date.now() - back} ms later` : 'NOT within 60 s'}, by ${JSON.stringify(sameRequests)}`);
    if (!sameAddress || !sameRequests.some((r) => r.url.startsWith('/ws?key=') && r.key)) failures.push('the phone did not come back by its key on its own address');

    // A new lease with a new address: the open socket's other end is gone for good. Whether
    // the open page notices by itself is the page's matter, told here, not judged.
    network.setPhoneLink(false);
    network.setPhoneAddress('192.168.81.3');
    network.setPhoneLink(true);
    back = Date.now();
    const byItself = await comesBack(first.page, NEW_ADDRESS_WAIT_MS);
    console.log(`budget: the open page under the new address 192.168.81.3: ${byItself
      ? `playing again by itself ${Date.now() - back} ms later` : `no request by itself in ${NEW_ADDRESS_WAIT_MS / 1000} s`} ` +
      `(${JSON.stringify(await requests.take())})`);

    // A new phone, on an address that never sent a PIN, opens the QR code's URL.
    const qrPhone = await newPhone(browser);
    try {
      const ms = await pairAndPlay(qrPhone.page, 'token', freshToken(network));
      console.log(`budget: a new phone opened the QR's URL from 192.168.81.3 and reached the player in ${ms} ms`);
      if (qrPhone.errors.length) failures.push(`QR phone: page error ${qrPhone.errors[0]}`);
    } catch (e) {
      failures.push(`the QR phone did not pair: ${String(e.message).split('\n')[0]}`);
    } finally {
      await qrPhone.context.close();
    }

    // The first phone opened again (its tab was reloaded, or it came back from the home
    // screen) under yet another address that never paired: only its stored key lets it in.
    network.setPhoneLink(false);
    network.setPhoneAddress('192.168.81.4');
    network.setPhoneLink(true);
    back = Date.now();
    try {
      await first.page.reload({ timeout: 30000 });
      await waitStatus(first.page, PAIRED, 30000);
      await first.page.tap('#play');
      await waitStatus(first.page, PLAYING, 30000);
      const seen = await requests.take();
      console.log(`budget: the first phone, opened again from 192.168.81.4, was playing ${Date.now() - back} ms later, ` +
        `by ${JSON.stringify(seen)}`);
      if (!seen.some((r) => r.url === '/api/check' && r.key) || !seen.some((r) => r.url.startsWith('/ws?key=') && r.key)) {
        failures.push('the phone opened again did not pass by its key');
      }
    } catch (e) {
      const status = await first.page.evaluate(() => document.getElementById('statusText')?.textContent).catch(() => '?');
      failures.push(`the first phone opened again did not pair (it shows "${status}"): ${String(e.message).split('\n')[0]}`);
      console.log(`budget: the agent's log ends with:\n  ${agent.log.slice(-15).join('\n  ')}`);
    }
    const paused = attacker.last();
    console.log(`budget: the attacker's last wrong PINs answered ${JSON.stringify(paused.statuses ?? [])}`);
    if (first.errors.length) failures.push(`first phone: page error ${first.errors[0]}`);
    const final = checkFromAttacker(network, PIN);
    console.log(`budget: the right PIN from an address that never paired answers ${final} at the end`);
    if (final !== 429) failures.push(`the right PIN at the end answered ${final}`);
    const last = attacker.last();
    console.log(`budget: the attacker had ${last.compared} wrong PINs compared and ${last.refused} refused`);
  } finally {
    await first.context.close();
    await attacker?.stop();
    await agent.stop();
  }
  for (const f of failures) console.log(`budget: FAILED ${f}`);
  return failures.length === 0;
}

async function lab() {
  if (process.getuid?.() !== 0) {
    console.error('security_lab: needs root (network namespaces)');
    process.exit(2);
  }
  const agentPath = path.resolve(argValue('--agent', path.join(repoRoot, 'build/linux/agent/lirvano')));
  const pairs = Number(argValue('--pairs', '10'));
  const only = argValue('--only', null);
  const network = makeNetwork();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lirvano-seclab-'));
  // The lab as a whole is bounded: a hung step ends it, cleaned up.
  const guard = setTimeout(() => {
    console.error('security_lab: out of time');
    network.remove();
    process.exit(1);
  }, 15 * 60 * 1000);
  const onSignal = () => {
    network.remove();
    process.exit(130);
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  let ok = true;
  let browser = null;
  try {
    browser = await launchPhoneBrowser(network, dir);
    if (only !== 'budget') {
      ok = (await crowdRun(network, agentPath, browser, pairs)) && ok;
    }
    if (only !== 'crowd') ok = (await budgetRun(network, agentPath, browser)) && ok;
  } finally {
    await browser?.close().catch(() => {});
    network.remove();
    rmSync(dir, { recursive: true, force: true });
    clearTimeout(guard);
  }
  console.log(ok ? 'security_lab: every phone got in' : 'security_lab: FAILED');
  process.exit(ok ? 0 : 1);
}

const attack = argValue('--attack', null);
if (attack) {
  const [host, port] = argValue('--target', '').split(':');
  const seconds = Number(argValue('--seconds', '60'));
  const target = { host, port: Number(port) };
  const onStop = () => process.exit(0);
  process.on('SIGTERM', onStop);
  await (attack === 'crowd' ? attackCrowd(target, seconds) : attackBudget(target, seconds));
} else {
  await lab();
}
