// A local network of the test's own: a network namespace whose one
// interface has a private address (a veth pair, both ends inside, nothing
// routed out), with the agent and Chromium started in it. There the agent
// sees a LAN address, draws its QR codes, and the page can be opened at
// that address, where Chromium sends no Sec-Fetch-Site over plain HTTP.
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync, chmodSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { agentBinary, LogLines } from './agent.mjs';
import { chromiumPath } from './browser.mjs';
import { until, sleep } from './wait.mjs';

export const LAN_ADDRESS = '192.168.77.2';
const CLOSING = 'Tekan Ctrl+C untuk berhenti.';

function run(args) {
  execFileSync(args[0], args.slice(1), { stdio: 'ignore', timeout: 10000 });
}

// The namespace, or null when this machine cannot make one (not root, no ip).
export function makeLanNamespace() {
  if (process.getuid?.() !== 0) return null;
  const name = `lirvano-pairpage-${process.pid}`;
  const steps = [
    ['ip', 'netns', 'add', name],
    ['ip', '-n', name, 'link', 'set', 'lo', 'up'],
    ['ip', '-n', name, 'link', 'add', 'lan0', 'type', 'veth', 'peer', 'name', 'lan1'],
    ['ip', '-n', name, 'addr', 'add', LAN_ADDRESS + '/24', 'dev', 'lan0'],
    ['ip', '-n', name, 'link', 'set', 'lan0', 'up'],
    ['ip', '-n', name, 'link', 'set', 'lan1', 'up'],
    ['ip', '-n', name, 'route', 'add', 'default', 'via', '192.168.77.1', 'dev', 'lan0'],
  ];
  try {
    for (const step of steps) run(step);
  } catch (_) {
    try {
      run(['ip', 'netns', 'del', name]);
    } catch (_) {
      // It was never made.
    }
    return null;
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lirvano-lan-'));
  // Playwright starts "Chromium" through this, so the browser lives in the namespace too.
  const chromium = path.join(dir, 'chromium-in-lan');
  writeFileSync(chromium, `#!/bin/sh\nexec ip netns exec ${name} ${chromiumPath()} "$@"\n`);
  chmodSync(chromium, 0o755);
  return {
    name,
    chromium,
    remove() {
      rmSync(dir, { recursive: true, force: true });
      run(['ip', 'netns', 'del', name]);
    },
  };
}

// The agent in the namespace, ready once its banner is complete (it prints
// the banner after it listens). The namespace is new, so any port is free.
export async function startAgentInLan(lan, { pin, port = 8765 }) {
  const args = ['netns', 'exec', lan.name, agentBinary, '-tone', '-no-browser', '-log-input', '-pin', pin, '-port', String(port)];
  const child = spawn('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = new LogLines();
  const banner = new LogLines();
  child.stderr.setEncoding('utf8');
  child.stdout.setEncoding('utf8');
  child.stderr.on('data', (c) => log.feed(c));
  child.stdout.on('data', (c) => banner.feed(c));
  let exited = null;
  const exit = new Promise((resolve) => child.on('close', (code, signal) => resolve((exited = { code, signal }))));
  const agent = {
    pin,
    port,
    log,
    banner,
    base: `http://${LAN_ADDRESS}:${port}`,
    url: (query = `?pin=${pin}`) => `http://${LAN_ADDRESS}:${port}/${query}`,
    async stop() {
      if (exited) return exited;
      child.kill('SIGINT');
      const done = await Promise.race([exit, sleep(10000).then(() => null)]);
      if (done) return done;
      child.kill('SIGKILL');
      return exit;
    },
  };
  try {
    await until(() => exited || banner.lines.some((l) => l.trim() === CLOSING), {
      timeout: 30000,
      what: 'the agent in the namespace to print its banner',
      describe: () => 'log:\n  ' + log.lines.join('\n  '),
    });
  } catch (e) {
    await agent.stop();
    throw e;
  }
  if (exited) throw new Error(`agent exited (${JSON.stringify(exited)}):\n  ${log.lines.join('\n  ')}`);
  return agent;
}
