// A stand-in for the agent that the page cannot tell apart on the wire, for
// what the real agent cannot be made to do on demand: send packets with
// chosen sequence numbers (the wrap from 2^32 - 1 to 0, gaps). It serves the
// page files, answers /api/check and speaks just enough RFC 6455 for one
// browser: unfragmented frames, no extensions.
import http from 'node:http';
import crypto from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { LogLines, repoRoot, freePort } from './agent.mjs';

const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};
// Every page file, as the agent embeds them: hidden and underscore files stay out.
const WEB_FILES = readdirSync(path.join(repoRoot, 'web')).filter((f) => !/^[._]/.test(f));

function frame(opcode, payload) {
  const n = payload.length;
  let head;
  if (n < 126) {
    head = Buffer.from([0x80 | opcode, n]);
  } else if (n < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(n, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, payload]);
}

// Splits the masked client frames out of a byte stream.
function readFrames(state, chunk, onFrame) {
  state.buf = Buffer.concat([state.buf, chunk]);
  for (;;) {
    const b = state.buf;
    if (b.length < 2) return;
    let len = b[1] & 0x7f;
    let off = 2;
    if (len === 126) {
      if (b.length < 4) return;
      len = b.readUInt16BE(2);
      off = 4;
    } else if (len === 127) {
      if (b.length < 10) return;
      len = Number(b.readBigUInt64BE(2));
      off = 10;
    }
    const masked = (b[1] & 0x80) !== 0;
    const maskOff = off;
    if (masked) off += 4;
    if (b.length < off + len) return;
    const payload = Buffer.from(b.subarray(off, off + len));
    if (masked) for (let i = 0; i < len; i++) payload[i] ^= b[maskOff + (i & 3)];
    state.buf = b.subarray(off + len);
    onFrame(b[0] & 0x0f, payload);
  }
}

// The few key names the tests press, with the agent's virtual-key codes.
const VK = { ControlLeft: 0xa2, ShiftLeft: 0xa0, AltLeft: 0xa4, MetaLeft: 0x5b, Enter: 0x0d, Tab: 0x09, Backspace: 0x08, Home: 0x24, F4: 0x73 };
function vkOf(name) {
  if (VK[name] !== undefined) return VK[name];
  const m = /^Key([A-Z])$/.exec(name) || /^Digit([0-9])$/.exec(name);
  return m ? m[1].charCodeAt(0) : undefined;
}
const ACT = { '': 'tap', t: 'tap', d: 'down', u: 'up' };
const clamp = (v, lim) => Math.max(-lim, Math.min(lim, Math.trunc(Number(v) || 0)));

export async function startMockAgent({ pin, port, input = 'log', tone = true, name = 'MOCK-PC' } = {}) {
  const p = port || (await freePort());
  const log = new LogLines();
  const say = (line) => log.feed('00:00:00 ' + line + '\n');
  const files = new Map(WEB_FILES.map((f) => [f, readFileSync(path.join(repoRoot, 'web', f))]));
  const clients = new Set();
  let seq = 0;

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/api/check') {
      res.writeHead(url.searchParams.get('pin') === pin ? 204 : 401, { 'Cache-Control': 'no-store' });
      res.end();
      return;
    }
    const file = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const body = files.get(file);
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('404 page not found\n');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(body);
  });

  server.on('upgrade', (req, socket) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname !== '/ws' || url.searchParams.get('pin') !== pin) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPIN salah\n');
      return;
    }
    const accept = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + WS_GUID).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    socket.setNoDelay(true);
    const c = { socket, audio: false, keys: new Set(), buttons: new Set() };
    clients.add(c);
    say(`HP terhubung: 127.0.0.1 (total ${clients.size})`);
    const sendText = (obj) => socket.write(frame(1, Buffer.from(JSON.stringify(obj))));
    sendText({ channels: 2, input: input !== 'none', name, proto: 2, rate: 48000, type: 'hello', version: '0.2.0' });
    const state = { buf: Buffer.alloc(0) };
    socket.on('data', (chunk) =>
      readFrames(state, chunk, (op, payload) => {
        if (op === 8) socket.end(frame(8, payload.subarray(0, 2)));
        else if (op === 9) socket.write(frame(10, payload));
        else if (op === 1) onMessage(c, payload.toString('utf8'), sendText);
      }),
    );
    const gone = () => {
      if (!clients.delete(c)) return;
      releaseAll(c);
      say(`HP terputus: 127.0.0.1 (sisa ${clients.size})`);
    };
    socket.on('close', gone);
    socket.on('error', gone);
  });

  function releaseAll(c) {
    for (const vk of c.keys) say(`input key vk=0x${vk.toString(16)} up`);
    for (const b of c.buttons) say(`input btn ${b} up`);
    c.keys.clear();
    c.buttons.clear();
  }

  function held(set, id, act) {
    if (act === 'down') {
      if (set.has(id)) return false;
      set.add(id);
    } else if (act === 'up') {
      if (!set.has(id)) return false;
      set.delete(id);
    }
    return true;
  }

  function onMessage(c, text, sendText) {
    let m;
    try {
      m = JSON.parse(text);
    } catch (_) {
      return;
    }
    if (m.type === 'ping') return sendText({ t: m.t === undefined ? null : m.t, type: 'pong' });
    if (m.type === 'audio') {
      c.audio = m.on === true;
      return;
    }
    if (!['btn', 'key', 'move', 'text', 'wheel', 'release'].includes(m.type)) return;
    if (input === 'none') return sendText({ msg: 'kontrol keyboard/mouse dimatikan di agent', type: 'error' });
    const act = ACT[m.a || ''];
    if (m.type === 'key') {
      const vk = vkOf(m.k);
      if (vk === undefined || !act) return sendText({ msg: `tombol tidak dikenal "${m.k}"`, type: 'error' });
      if (held(c.keys, vk, act)) say(`input key vk=0x${vk.toString(16)} ${act}`);
    } else if (m.type === 'btn') {
      const b = m.b || 'left';
      if (held(c.buttons, b, act)) say(`input btn ${b} ${act}`);
    } else if (m.type === 'move' && (m.x || m.y)) {
      say(`input move ${clamp(m.x, 2000)} ${clamp(m.y, 2000)}`);
    } else if (m.type === 'wheel' && (m.x || m.y)) {
      say(`input wheel ${clamp(m.x, 2400)} ${clamp(m.y, 2400)}`);
    } else if (m.type === 'text' && m.s) {
      say(`input text ${JSON.stringify(m.s.replaceAll('\n', '⏎'))}`);
    } else if (m.type === 'release') {
      releaseAll(c);
    }
  }

  // One packet: the sequence number, then frames of a 440 Hz tone at -12 dBFS.
  let phase = 0;
  function packet(number, frames = 480) {
    const b = Buffer.alloc(4 + frames * 4);
    b.writeUInt32LE(number >>> 0, 0);
    for (let i = 0; i < frames; i++) {
      const v = Math.round(Math.sin(phase) * 8192);
      phase += (2 * Math.PI * 440) / 48000;
      b.writeInt16LE(v, 4 + i * 4);
      b.writeInt16LE(v, 6 + i * 4);
    }
    return frame(2, b);
  }

  const t0 = Date.now();
  let sent = 0;
  const ticker = setInterval(() => {
    if (!tone) return;
    const due = Math.floor((Date.now() - t0) / 10);
    for (; sent < due; sent++) {
      const bytes = packet(seq);
      seq = (seq + 1) >>> 0;
      for (const c of clients) if (c.audio) c.socket.write(bytes);
    }
  }, 5);

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(p, '127.0.0.1', resolve);
  });

  return {
    pin,
    port: p,
    log,
    base: `http://127.0.0.1:${p}`,
    url: (query = `?pin=${pin}`) => `http://127.0.0.1:${p}/${query}`,
    audioClients: () => [...clients].filter((c) => c.audio).length,
    // Sends packets with the given sequence numbers to every client that
    // asked for audio, or with {all: true} to every client.
    sendPackets(numbers, { all = false } = {}) {
      for (const n of numbers) for (const c of clients) if (all || c.audio) c.socket.write(packet(n));
    },
    async stop() {
      clearInterval(ticker);
      for (const c of clients) c.socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
