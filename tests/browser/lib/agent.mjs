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

// Ports for the agents the tests start come from below the kernel's ephemeral range
// (32768 and up on Linux): a port from that range can be handed to any program's
// outgoing connection between the check here and the agent's bind, or between two
// agents started on the same port. A port found busy here is passed over.
const PORT_FIRST = 20000;
const PORT_COUNT = 12000;

function portIsFree(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.unref();
    srv.once('error', () => resolve(false));
    // '::' as the agent listens: both IPv6 and IPv4.
    srv.listen({ port, host: '::', ipv6Only: false }, () => srv.close(() => resolve(true)));
  });
}

export async function freePort() {
  for (let tries = 0; tries < 100; tries++) {
    const port = PORT_FIRST + Math.floor(Math.random() * PORT_COUNT);
    if (await portIsFree(port)) return port;
  }
  throw new Error(`no free port among 100 tried in ${PORT_FIRST}-${PORT_FIRST + PORT_COUNT - 1}`);
}

// The agent could not listen on its port: another program took it meanwhile.
export class PortTakenError extends Error {
  constructor(port, log) {
    super(`port ${port} was taken before the agent could listen on it:\n  ${log.join('\n  ')}`);
    this.port = port;
  }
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

// input: 'log' (-log-input), 'none' (-no-input). Without a port the agent gets a free
// one, and another when that one is taken before the agent listens on it; with a port
// given, a taken port is a PortTakenError (the caller may start over on another one).
export async function startAgent({ pin, port, input = 'log' } = {}) {
  if (!existsSync(agentBinary)) {
    throw new Error(`${agentBinary} is missing: build it with cmake --build --preset linux --target lirvano`);
  }
  const attempts = port ? 1 : 5;
  for (let attempt = 1; ; attempt++) {
    try {
      return await startAgentOn(port || (await freePort()), pin, input);
    } catch (e) {
      if (!(e instanceof PortTakenError) || attempt >= attempts) throw e;
    }
  }
}

// Runs `scenario(port)`, which starts agents on that one port (to restart one where a
// page expects it); when the port is taken in between, it runs again on another port.
export async function onOnePort(scenario, { attempts = 3 } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await scenario(await freePort());
    } catch (e) {
      if (!(e instanceof PortTakenError) || attempt >= attempts) throw e;
    }
  }
}

async function startAgentOn(p, pin, input) {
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
  // 'close' rather than 'exit': the log the agent wrote before it ended has been read.
  const exit = new Promise((resolve) => {
    child.on('close', (code, signal) => {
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
      const done = await Promise.race([exit, sleep(10000).then(() => null)]);
      if (done) return done;
      child.kill('SIGKILL');
      return exit;
    },
  };

  // The banner comes once the agent listens: an answer before it would be another
  // program's on the same port.
  try {
    await until(async () => exited || (banner.lines.length > 0 && (await answers(agent.base + '/'))), {
      timeout: 30000,
      every: 50,
      what: `the agent to serve on port ${p}`,
      describe: () => 'log:\n  ' + log.lines.join('\n  '),
    });
  } catch (e) {
    await agent.stop();
    throw e;
  }
  if (exited) {
    if (log.lines.some((l) => l.startsWith(`port ${p} tidak bisa dipakai`))) throw new PortTakenError(p, log.lines);
    throw new Error(`agent exited (${JSON.stringify(exited)}) before serving:\n  ${log.lines.join('\n  ')}`);
  }
  return agent;
}
