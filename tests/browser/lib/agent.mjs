// Starts the real agent for the browser tests and reads its log, so a test
// can wait for the exact "input ..." lines that a touch on the page causes.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { until, sleep } from './wait.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const agentBinary =
  process.env.LIRVANO_AGENT_BIN || path.join(repoRoot, 'build/linux/agent/lirvano');

// A port the kernel just handed out and released; the agent binds it next.
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Lines of a process's log with the "HH:MM:SS " prefix taken off.
export class LogLines {
  constructor() {
    this.lines = [];
    this.partial = '';
  }

  feed(chunk) {
    const text = this.partial + chunk;
    const parts = text.split('\n');
    this.partial = parts.pop();
    for (const line of parts) this.lines.push(line.replace(/^\d\d:\d\d:\d\d /, ''));
  }

  mark() {
    return this.lines.length;
  }

  since(from = 0, prefix = '') {
    return this.lines.slice(from).filter((l) => l.startsWith(prefix));
  }

  // The input lines since a mark, in order: what the injector was given.
  input(from = 0) {
    return this.since(from, 'input ');
  }

  async waitFor(match, { from = 0, timeout = 10000 } = {}) {
    const test = typeof match === 'string' ? (l) => l === match : (l) => match.test(l);
    return until(() => this.lines.slice(from).find(test), {
      timeout,
      what: `log line ${match}`,
      describe: () => 'log since mark:\n  ' + this.lines.slice(from).join('\n  '),
    });
  }

  // Waits until the input lines since a mark are exactly the expected ones
  // (and stay so for a moment, so a stray extra line is caught too).
  async waitForInput(expected, { from = 0, timeout = 10000, settle = 300 } = {}) {
    const same = () => JSON.stringify(this.input(from)) === JSON.stringify(expected);
    await until(same, {
      timeout,
      what: 'input lines ' + JSON.stringify(expected),
      describe: () => 'seen: ' + JSON.stringify(this.input(from)),
    });
    await sleep(settle);
    if (!same()) {
      throw new Error(`input lines changed after matching: ${JSON.stringify(this.input(from))}`);
    }
  }
}

async function answers(url) {
  try {
    const res = await fetch(url, { cache: 'no-store' });
    await res.arrayBuffer();
    return res.status === 200;
  } catch (_) {
    return false;
  }
}

// input: 'log' (-log-input), 'none' (-no-input).
export async function startAgent({ pin, port, input = 'log' } = {}) {
  if (!existsSync(agentBinary)) {
    throw new Error(`${agentBinary} is missing: build it with cmake --build --preset linux --target lirvano`);
  }
  const p = port || (await freePort());
  const args = ['-tone', '-no-browser', '-pin', pin, '-port', String(p)];
  args.push(input === 'none' ? '-no-input' : '-log-input');
  const child = spawn(agentBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = new LogLines();
  const banner = new LogLines();
  child.stderr.setEncoding('utf8');
  child.stdout.setEncoding('utf8');
  child.stderr.on('data', (c) => log.feed(c));
  child.stdout.on('data', (c) => banner.feed(c));
  let exited = null;
  const exit = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      resolve(exited);
    });
  });

  const agent = {
    pin,
    port: p,
    log,
    banner,
    child,
    base: `http://127.0.0.1:${p}`,
    url: (query = `?pin=${pin}`) => `http://127.0.0.1:${p}/${query}`,
    async stop() {
      if (exited) return exited;
      child.kill('SIGINT');
      const done = await Promise.race([exit, sleep(5000).then(() => null)]);
      if (done) return done;
      child.kill('SIGKILL');
      return exit;
    },
  };

  try {
    await until(async () => exited || (await answers(agent.base + '/')), {
      timeout: 15000,
      every: 50,
      what: `the agent to serve on port ${p}`,
      describe: () => 'log:\n  ' + log.lines.join('\n  '),
    });
  } catch (e) {
    await agent.stop();
    throw e;
  }
  if (exited) {
    throw new Error(`agent exited (${JSON.stringify(exited)}) before serving:\n  ${log.lines.join('\n  ')}`);
  }
  return agent;
}
