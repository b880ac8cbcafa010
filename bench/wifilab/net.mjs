// The lab's network: one namespace for the PC, one per phone, and between
// them emulated links that never touch the machine's own interfaces.
//
//   [pc ns: tap] ── vde_switch ─┬─ wirefilter ── vde_switch ── [phone 0 ns: tap]
//                               └─ wirefilter ── vde_switch ── [phone 1 ns: tap]
//
// The kernel here has no netem qdisc, so delay, jitter and loss come from
// vde2's wirefilter, which sits between two vde switches on their Unix
// sockets; each switch owns a tap device inside its namespace. Addresses
// are static, neighbours are static (no ARP on the link) and there is no
// default route, so nothing can leave. An outage is an nftables rule that
// drops what arrives on either end, as frames lost in the air would be.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { wirefilterArgs } from './profiles.mjs';

const SUBNET = '10.77.18.';
const PC_ADDR = SUBNET + '1';
const PREFIX = 24;
const DEVICE_WAIT_MS = 5000;
// The machine may be shared with builds: everything on the audio road runs
// at a higher priority, so that the lab measures the link and not the load
// (a late audio callback on a phone is the phone's own business).
export const NICE = -10;

// cmd and args under the lab's priority.
function niced(cmd, args) {
  return ['nice', ['-n', String(NICE), cmd, ...args]];
}

function run(cmd, args, input) {
  return execFileSync(cmd, args, { encoding: 'utf8', input, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
}

function ip(...args) {
  return run('ip', args);
}

function sleepSync(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// A long-running helper that keeps its console open on a pipe (vde_switch
// and wirefilter leave when their standard input ends).
function daemon(cmd, args, what) {
  const child = spawn(...niced(cmd, args), { stdio: ['pipe', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (c) => {
    if (err.length < 4000) err += c;
  });
  child.on('error', () => {});
  child.what = what;
  child.errors = () => err;
  return child;
}

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    child.kill('SIGTERM');
  } catch (_) {
    // already gone
  }
}

function macOf(ns, dev) {
  const out = ip('-n', ns, '-br', 'link', 'show', dev);
  const mac = out.trim().split(/\s+/)[2];
  if (!/^[0-9a-f:]{17}$/.test(mac)) throw new Error(`no MAC address for ${dev} in ${ns}: ${out}`);
  return mac;
}

function waitDevice(ns, dev, child) {
  const end = Date.now() + DEVICE_WAIT_MS;
  for (;;) {
    try {
      ip('-n', ns, 'link', 'show', dev);
      return;
    } catch (_) {
      if (child.exitCode !== null || Date.now() > end) {
        throw new Error(`${child.what} made no ${dev} in ${ns}: ${child.errors()}`);
      }
      sleepSync(20);
    }
  }
}

// One end of the lab: a namespace with a vde switch whose tap is the
// namespace's only interface besides loopback.
function makeEnd(dir, ns, tap, addr) {
  ip('netns', 'add', ns);
  // IPv4 only: an IPv6 link-local address appearing a moment after the tap
  // comes up makes Chromium abort loads with ERR_NETWORK_CHANGED.
  run('ip', ['netns', 'exec', ns, 'sysctl', '-q', '-w', 'net.ipv6.conf.all.disable_ipv6=1', 'net.ipv6.conf.default.disable_ipv6=1']);
  ip('-n', ns, 'link', 'set', 'lo', 'up');
  const sock = path.join(dir, ns + '.sw');
  const sw = daemon('ip', ['netns', 'exec', ns, 'vde_switch', '-s', sock, '-t', tap], `vde_switch for ${ns}`);
  waitDevice(ns, tap, sw);
  ip('-n', ns, 'addr', 'add', `${addr}/${PREFIX}`, 'dev', tap);
  ip('-n', ns, 'link', 'set', tap, 'up');
  return { ns, tap, addr, sock, sw, mac: macOf(ns, tap) };
}

export class LabNet {
  // id keeps the names of two labs on one machine apart.
  constructor({ id = process.pid.toString(36) } = {}) {
    this.id = id;
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'wifilab-'));
    this.phones = [];
    this.closed = false;
    try {
      this.pc = makeEnd(this.dir, `wl${id}-pc`, `wl${id}pc`, PC_ADDR);
    } catch (e) {
      this.close();
      throw e;
    }
  }

  get pcAddr() {
    return PC_ADDR;
  }

  // Adds a phone namespace linked to the PC through its own wirefilter.
  addPhone(profile) {
    const i = this.phones.length;
    const end = makeEnd(this.dir, `wl${this.id}-p${i}`, `wl${this.id}p${i}`, SUBNET + (10 + i));
    const phone = { ...end, index: i, profile, wire: null, outageOn: false };
    this.phones.push(phone);
    phone.wire = daemon('wirefilter', ['-v', `${this.pc.sock}:${end.sock}`, ...wirefilterArgs(profile)], `wirefilter for ${end.ns}`);
    ip('-n', this.pc.ns, 'neigh', 'replace', end.addr, 'lladdr', end.mac, 'dev', this.pc.tap, 'nud', 'permanent');
    ip('-n', end.ns, 'neigh', 'replace', PC_ADDR, 'lladdr', this.pc.mac, 'dev', end.tap, 'nud', 'permanent');
    sleepSync(200);
    if (phone.wire.exitCode !== null) throw new Error(`wirefilter ended: ${phone.wire.errors()}`);
    phone.chromium = this.wrapper(phone.ns, 'chromium-p' + i, '/usr/bin/chromium');
    return phone;
  }

  // A script that runs a program inside a namespace with the given
  // arguments, for launchers that want one executable path.
  wrapper(ns, name, exe) {
    const file = path.join(this.dir, name);
    writeFileSync(file, `#!/bin/sh\nexec nice -n ${NICE} ip netns exec ${ns} ${exe} "$@"\n`);
    chmodSync(file, 0o755);
    return file;
  }

  // A process inside the PC's namespace.
  spawnInPc(cmd, args, options) {
    return spawn(...niced('ip', ['netns', 'exec', this.pc.ns, cmd, ...args]), options);
  }

  execInPc(cmd, args) {
    return run('ip', ['netns', 'exec', this.pc.ns, cmd, ...args]);
  }

  // Bytes through a phone's interface so far, as the phone counts them:
  // rx is what came down from the PC, tx what went up.
  phoneBytes(phone) {
    const [link] = JSON.parse(ip('-n', phone.ns, '-s', '-j', 'link', 'show', 'dev', phone.tap));
    const st = link.stats64 || link.stats;
    return { rx: st.rx.bytes, tx: st.tx.bytes };
  }

  // The link of one phone goes dead both ways (on) or comes back (off).
  setOutage(phone, on) {
    if (phone.outageOn === on) return;
    const table = `wifilab_p${phone.index}`;
    const nft = (ns, input) => run('ip', ['netns', 'exec', ns, 'nft', '-f', '-'], input);
    if (on) {
      nft(this.pc.ns, `table inet ${table} { chain in { type filter hook input priority 0; ip saddr ${phone.addr} drop; }; }\n`);
      nft(phone.ns, `table inet ${table} { chain in { type filter hook input priority 0; iifname "${phone.tap}" drop; }; }\n`);
    } else {
      nft(phone.ns, `delete table inet ${table}\n`);
      nft(this.pc.ns, `delete table inet ${table}\n`);
    }
    phone.outageOn = on;
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    for (const p of this.phones) {
      stop(p.wire);
      stop(p.sw);
    }
    if (this.pc) stop(this.pc.sw);
    for (const ns of [...this.phones.map((p) => p.ns), this.pc?.ns].filter(Boolean)) {
      try {
        ip('netns', 'del', ns);
      } catch (_) {
        // never made, or gone
      }
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
