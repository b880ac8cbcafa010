// The wire between the page and the agent, in one place: one builder for each
// message the page sends, `encode` that turns a message into the text frame,
// one parser for each text message the agent sends and one for its binary
// audio packets. Nothing else in the page builds or reads the JSON.
// ---- outgoing ----

const message = {
  // Asks the agent to start or stop sending audio to this phone: with rtc
  // over the WebRTC track instead of the WebSocket. Off stops both.
  audio: (on, rtc = false) => (on && rtc ? { type: 'audio', on: true, rtc: true } : { type: 'audio', on: Boolean(on) }),
  // WebRTC: the page's offer (its SDP), and the page giving up on the peer.
  rtcOffer: (sdp) => ({ type: 'rtc-offer', sdp }),
  rtcStop: () => ({ type: 'rtc-stop' }),
  // t is the page's high-resolution clock in ms; the agent echoes it in "pong".
  ping: (t) => ({ type: 'ping', t }),
  // Text typed with the phone's own keyboard, injected as characters.
  text: (s) => ({ type: 'text', s }),
  // A whole key stroke (down and up) by physical key name.
  key: (code) => ({ type: 'key', k: code }),
  keyDown: (code) => ({ type: 'key', k: code, a: 'd' }),
  keyUp: (code) => ({ type: 'key', k: code, a: 'u' }),
  // A whole click of "left", "right" or "middle".
  click: (button) => ({ type: 'btn', b: button }),
  buttonDown: (button) => ({ type: 'btn', b: button, a: 'd' }),
  buttonUp: (button) => ({ type: 'btn', b: button, a: 'u' }),
  // Relative pointer motion and wheel turns, in whole units.
  move: (x, y) => ({ type: 'move', x, y }),
  wheel: (x, y) => ({ type: 'wheel', x, y }),
  // Lets go of every key and button this phone holds on the PC.
  release: () => ({ type: 'release' }),
  // Locks the PC's session (its lock screen).
  lock: () => ({ type: 'lock' }),
  // Playing in step: the common delay this phone needs, in whole ms; 0 when
  // it no longer plays in step.
  sync: (need) => ({ type: 'sync', need }),
};

function encode(message) {
  return JSON.stringify(message);
}

// ---- incoming ----

const DEFAULT_PC_NAME = 'Komputer';
const SEQ_BYTES = 4;

// A text frame of the agent as one of
//   { type: 'hello', rate (null when unusable), name, input, rtc, seq, start }
//   { type: 'pong', t, now }
//   { type: 'sync', delay, seq, start }
//   { type: 'error', msg }
//   { type: 'rtc-answer', sdp }
//   { type: 'rtc-error', msg }
// or null for anything else, which the page ignores. seq and start say
// when a packet was captured (its first frame, in ms on the agent's steady
// clock), now is that clock when the agent answered; each is null where the
// agent did not send it. rtc says the agent can offer WebRTC.
const numberOrNull = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const isSeq = (v) => Number.isInteger(v) && v >= 0 && v <= 0xffffffff;
function parseText(data) {
  let m;
  try {
    m = JSON.parse(data);
  } catch (_) {
    return null;
  }
  if (!m || typeof m !== 'object') return null;
  if (m.type === 'hello') return parseHello(m);
  if (m.type === 'pong') return typeof m.t === 'number' ? { type: 'pong', t: m.t, now: numberOrNull(m.now) } : null;
  if (m.type === 'sync') return parseSync(m);
  if (m.type === 'error') return { type: 'error', msg: String(m.msg) };
  if (m.type === 'rtc-answer') return typeof m.sdp === 'string' && m.sdp !== '' ? { type: 'rtc-answer', sdp: m.sdp } : null;
  if (m.type === 'rtc-error') return { type: 'rtc-error', msg: m.msg === undefined ? '' : String(m.msg) };
  return null;
}

function parseHello(m) {
  // A rate of 0 would give the player an empty ring; the agent never sends one.
  const rate = Number(m.rate) > 0 ? Number(m.rate) : null;
  return {
    type: 'hello',
    rate,
    name: m.name || DEFAULT_PC_NAME,
    input: Boolean(m.input),
    rtc: m.rtc === true,
    seq: isSeq(m.seq) ? m.seq : null,
    start: numberOrNull(m.start),
  };
}

function parseSync(m) {
  const delay = numberOrNull(m.delay);
  const start = numberOrNull(m.start);
  if (delay === null || delay <= 0 || !isSeq(m.seq) || start === null) return null;
  return { type: 'sync', delay, seq: m.seq, start };
}

// A binary frame: a little-endian unsigned 32-bit sequence number, then
// interleaved stereo signed 16-bit samples. Null when it is too short.
function parsePacket(buf) {
  if (!(buf instanceof ArrayBuffer) || buf.byteLength < SEQ_BYTES) return null;
  const seq = new DataView(buf).getUint32(0, true);
  const pcm = new Int16Array(buf, SEQ_BYTES, (buf.byteLength - SEQ_BYTES) >> 1);
  return { seq, pcm };
}

// ---- sequence numbers ----

// Sequence numbers are unsigned 32-bit and wrap; >>> 0 keeps the arithmetic
// modulo 2^32 in JavaScript's doubles. The whole page counts packets
// between two of them with these.
const SEQ_SPACE = 4294967296;

// The number after seq.
function seqAfter(seq) {
  return (seq + 1) >>> 0;
}

// How many packets from `from` on to `to`, forward round the circle.
function seqDistance(from, to) {
  return (to - from) >>> 0;
}

// to − from as a signed packet count, the shorter way round the circle.
function signedSeqDistance(from, to) {
  const d = seqDistance(from, to);
  return d >= SEQ_SPACE / 2 ? d - SEQ_SPACE : d;
}

// Counts the packets a gap in the sequence numbers says were lost.
class LossCounter {
  constructor() {
    this.lost = 0;
    this.lastSeq = -1;
  }

  // A new link starts a new sequence: its first packet is no gap.
  restart() {
    this.lastSeq = -1;
  }

  see(seq) {
    if (this.lastSeq !== -1 && seq !== seqAfter(this.lastSeq)) {
      this.lost += seqDistance(seqAfter(this.lastSeq), seq);
    }
    this.lastSeq = seq;
  }
}

export { message, encode, parseText, parsePacket, LossCounter, seqAfter, seqDistance, signedSeqDistance };
