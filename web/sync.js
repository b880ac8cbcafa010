// Playing in step with the other phones ("Sinkron" mode). Pure logic, used
// by the page only while the mode is on:
//
// - ClockOffset follows the agent's steady clock from the page's ping/pong
//   exchanges, so the page knows the agent's time of any local instant.
// - blockPlayTime and OutputClock tell, from the audio context's clocks, when
//   the first frame of the block being rendered reaches the speaker.
// - SyncPlayer drives a Player so that the frame captured at agent time c is
//   heard at agent time c + D, where the delay D is the same on every phone.
//   It also works out the delay this phone needs, which the agent collects
//   from all phones to choose D.
// - SyncMode is the page's side of it: the agent's messages in, the packets
//   and the blocks while the mode is on, the need to tell the agent out.
//
// Times are milliseconds: local ones on the page's performance clock, agent
// ones on the agent's steady clock.
// ---- the agent's clock ----

// Samples older than this no longer shape the estimate: long enough to see
// a drift of the two clocks through the noise, short enough that a drift
// which changes (a phone warming up) is followed.
const CLOCK_WINDOW_MS = 10 * 60 * 1000;
const CLOCK_MIN_SAMPLES = 5;
const CLOCK_MAX_SAMPLES = 400;
// An exchange with a long round trip was delayed on one way or the other,
// and by how much on which way is not known, so its midpoint can be off by
// up to half its round trip: each counts by 1 / (its round trip − the
// fastest + this)², so those a few ms slower than the fastest count about
// as much as it, slow ones next to nothing. (Trusting only the fastest few
// would let one exchange far quicker than all others make a line through a
// single point, without a drift.)
const CLOCK_RTT_SLACK_MS = 3;
// A drift is only fitted once the exchanges this close to the fastest span
// CLOCK_MIN_FIT_SPAN_MS, and never steeper than two quartz clocks can
// differ: over a shorter span the noise of a few samples would make a
// slope far beyond the true one.
const CLOCK_SPAN_RTT_MS = 7;
const CLOCK_MIN_FIT_SPAN_MS = 10 * 1000;
const CLOCK_MAX_DRIFT = 300e-6;
// The agent read its clock somewhere between the ping leaving and the pong
// coming back, so every exchange bounds the offset from both sides: below
// by agent − received, above by agent − sent. The tightest bounds of the
// recent exchanges usually come from different ones (one quick on the way
// out, another on the way back), so their middle is far closer than the
// middle of any one exchange on a jittery link. Only the last couple of
// minutes count, as the fitted drift is not exact.
const CLOCK_BOUNDS_WINDOW_MS = 2 * 60 * 1000;

class ClockOffset {
  constructor() {
    this.samples = []; // { at: local midpoint, offset: agent - local, rtt }, oldest first
    this.fit = null; // { at, offset, slope }: offset(t) = offset + slope × (t − at)
  }

  // A few exchanges first: the very first ones of a link are often slow.
  ready() {
    return this.samples.length >= CLOCK_MIN_SAMPLES;
  }

  // One exchange: the ping left at sentMs and its pong arrived at
  // receivedMs (both local); the agent wrote agentMs into the pong.
  addSample(sentMs, agentMs, receivedMs) {
    const rtt = receivedMs - sentMs;
    if (![sentMs, agentMs, receivedMs].every(Number.isFinite) || rtt < 0) return;
    const at = (sentMs + receivedMs) / 2;
    this.samples.push({ at, offset: agentMs - at, rtt });
    while (this.samples.length > CLOCK_MAX_SAMPLES || at - this.samples[0].at > CLOCK_WINDOW_MS) {
      this.samples.shift();
    }
    this.fit = fitBest(this.samples);
  }

  // The agent's clock at the local instant localMs.
  agentTime(localMs) {
    const f = this.fit;
    return localMs + f.offset + f.slope * (localMs - f.at);
  }
}

// A straight line through the exchanges, each weighted by its round trip,
// moved to the middle of the recent bounds where they agree with it.
function fitBest(samples) {
  const line = fitLine(samples);
  const latest = samples[samples.length - 1].at;
  let lower = -Infinity;
  let upper = Infinity;
  for (const s of samples) {
    if (latest - s.at > CLOCK_BOUNDS_WINDOW_MS) continue;
    const drift = line.slope * (s.at - line.at);
    lower = Math.max(lower, s.offset - s.rtt / 2 - drift);
    upper = Math.min(upper, s.offset + s.rtt / 2 - drift);
  }
  // Bounds that cross say the drift is not known well enough yet.
  if (lower <= upper) line.offset = (lower + upper) / 2;
  return line;
}

function fitLine(samples) {
  let fastest = Infinity;
  for (const s of samples) fastest = Math.min(fastest, s.rtt);
  const weight = (s) => 1 / (s.rtt - fastest + CLOCK_RTT_SLACK_MS) ** 2;
  let sw = 0;
  let sumAt = 0;
  let sumOffset = 0;
  let first = Infinity;
  let last = -Infinity;
  for (const s of samples) {
    const w = weight(s);
    sw += w;
    sumAt += w * s.at;
    sumOffset += w * s.offset;
  }
  const at = sumAt / sw;
  const offset = sumOffset / sw;
  let sxx = 0;
  let sxy = 0;
  for (const s of samples) {
    const w = weight(s);
    if (s.rtt - fastest <= CLOCK_SPAN_RTT_MS) {
      first = Math.min(first, s.at);
      last = Math.max(last, s.at);
    }
    sxx += w * (s.at - at) * (s.at - at);
    sxy += w * (s.at - at) * (s.offset - offset);
  }
  const slope = last - first >= CLOCK_MIN_FIT_SPAN_MS && sxx > 0 ? clamp(sxy / sxx, -CLOCK_MAX_DRIFT, CLOCK_MAX_DRIFT) : 0;
  return { at, offset, slope };
}

// ---- when a block is heard ----

// The local time at which the first frame of a block is heard. playbackTime
// is the context time the graph gave the block. getOutputTimestamp pairs
// the context time now at the speaker with its local time, so it already
// holds the whole output path; without it, the reported latencies are added
// to the context's own clock instead.
function blockPlayTime({ playbackTime, currentTime, outputTimestamp, outputLatency, baseLatency, nowMs }) {
  const ts = outputTimestamp;
  if (ts && ts.contextTime > 0 && Number.isFinite(ts.performanceTime) && ts.performanceTime > 0) {
    return ts.performanceTime + (playbackTime - ts.contextTime) * 1000;
  }
  return nowMs + (playbackTime - currentTime + (outputLatency || 0) + (baseLatency || 0)) * 1000;
}

// The blocks of the graph are heard back to back, each one block after the
// one before; but the play times the browser reports for them are taken
// when the audio thread happens to run, rounded to its own chunks, so they
// step unevenly around the true ones by several ms. OutputClock counts the
// blocks and smooths the reported times against that count, so a block's
// play time does not jitter with them. A reading far off the count is a
// glitch (a late callback), until several in a row say the line moved (the
// context was suspended, a block was skipped).
const OUTPUT_WEIGHT = 0.05;
const OUTPUT_GLITCH_MS = 15;
const OUTPUT_MOVED_AFTER = 8;

class OutputClock {
  constructor() {
    this.next = null; // the smoothed local play time of the next block, ms
    this.offLine = 0;
  }

  // The arguments of blockPlayTime, plus frames (the block's length) and
  // sampleRate (the context's); gives the smoothed play time of the block.
  playTime(args) {
    const reading = blockPlayTime(args);
    const blockMs = (args.frames * 1000) / args.sampleRate;
    if (this.next === null || this.offLine >= OUTPUT_MOVED_AFTER) {
      this.next = reading;
      this.offLine = 0;
    } else if (Math.abs(reading - this.next) > OUTPUT_GLITCH_MS) {
      this.offLine++;
    } else {
      this.offLine = 0;
      this.next += (reading - this.next) * OUTPUT_WEIGHT;
    }
    const at = this.next;
    this.next += blockMs;
    return at;
  }
}

// ---- the common play-out time ----

const SEQ_SPACE = 4294967296;
// A gap of up to this many packets is filled with silence, which keeps
// every later frame at its place; a longer one (the agent paused the audio,
// the link stalled) starts the stream afresh at the packet that came.
const MAX_FILLED_GAP = 50;
// Off by more than this, the position jumps; below it, the read speed is
// nudged by at most MAX_SPEED_NUDGE, which closes 2 ms in a second. An
// output whose clock runs off by more than the nudge can follow (a stalling
// audio thread) stays off by more than STUCK_MS: after STUCK_FOR_MS of that
// it jumps as well.
const JUMP_MS = 20;
const STUCK_MS = 8;
const STUCK_FOR_MS = 1000;
const MAX_SPEED_NUDGE = 0.002;
// The nudge is proportional to the smoothed error: 1 ms off gives 0.1 %.
const NUDGE_PER_MS = 0.001;
const ERROR_WEIGHT = 0.2;
// Interpolation reads one frame beyond the block's last step (as in Player).
const READ_AHEAD_FRAMES = 2;
// The delay this phone needs: the longest packet transit and output lead
// seen over the last NEED_BUCKETS × NEED_BUCKET_MS, plus a margin for what
// was not seen yet.
const NEED_BUCKET_MS = 2000;
const NEED_BUCKETS = 15;
const NEED_MARGIN_MS = 15;
const MAX_DELAY_MS = 1500;

class SyncPlayer {
  constructor({ player, clock }) {
    this.player = player;
    this.clock = clock;
    this.anchor = null; // { seq, start }: packet seq's first frame was captured at agent time start
    this.delayMs = null; // the common delay D from the agent
    this.framesPerPacket = Math.floor(player.srcRate / 100);
    this.jumps = 0;
    this.transit = new WindowMax(NEED_BUCKETS);
    this.lead = new WindowMax(NEED_BUCKETS);
    this.bucketStart = null;
    this.reset();
  }

  // Empties the player (a new stream, a pause, a new connection).
  reset(srcRate = this.player.srcRate) {
    this.player.setFormat(srcRate);
    this.framesPerPacket = Math.floor(srcRate / 100);
    this.baseSeq = null; // the packet whose first frame is the player's frame 0
    this.nextSeq = null;
    this.writtenTo = this.player.w;
    this.errAvg = 0;
    this.stuckSince = null;
  }

  setAnchor(seq, start) {
    if (Number.isFinite(seq) && Number.isFinite(start)) this.anchor = { seq, start };
  }

  setDelay(ms) {
    if (Number.isFinite(ms) && ms > 0) this.delayMs = Math.min(ms, MAX_DELAY_MS);
  }

  // The mode needs the agent's clock, its capture times and the delay; until
  // they are known the player plays as it would without the mode.
  ready() {
    return this.clock.ready() && this.anchor !== null && this.delayMs !== null;
  }

  // One audio packet arrived at local time arrivedMs. Missing packets become
  // silence, so the player's frame k stays the k-th frame after baseSeq.
  push(seq, pcm, arrivedMs) {
    const p = this.player;
    // The page empties the player itself (a new hello, a pause, a new
    // link): the frames then count afresh from the next packet.
    if (p.w !== this.writtenTo) {
      this.framesPerPacket = Math.floor(p.srcRate / 100);
      this.baseSeq = null;
      this.nextSeq = null;
    }
    if (this.nextSeq !== null) {
      const gap = (seq - this.nextSeq + SEQ_SPACE) % SEQ_SPACE;
      if (gap >= SEQ_SPACE / 2) return; // late or repeated: its place has passed
      if (gap > MAX_FILLED_GAP) this.reset();
      else if (gap > 0) p.push(new Int16Array(2 * gap * this.framesPerPacket));
    }
    if (this.baseSeq === null) this.baseSeq = seq;
    this.nextSeq = (seq + 1) % SEQ_SPACE;
    p.push(pcm);
    this.writtenTo = p.w;
    if (this.clock.ready() && this.anchor !== null) {
      this.noteNeed(arrivedMs, this.transit, this.clock.agentTime(arrivedMs) - this.captureTime(seq));
    }
  }

  // Agent time at which the first frame of packet seq was captured.
  captureTime(seq) {
    const packets = signedSeqDistance(this.anchor.seq, seq);
    return this.anchor.start + (packets * this.framesPerPacket * 1000) / this.player.srcRate;
  }

  // The player's frame that is due at the speaker at local time playAtMs.
  dueFrame(playAtMs) {
    const captured = this.clock.agentTime(playAtMs) - this.delayMs;
    const sinceBase = signedSeqDistance(this.baseSeq, this.anchor.seq) * this.framesPerPacket;
    return sinceBase + ((captured - this.anchor.start) * this.player.srcRate) / 1000;
  }

  // Renders one block whose first frame is heard at local time playAtMs;
  // nowMs is the local time of the call.
  render(outL, outR, playAtMs, nowMs) {
    const p = this.player;
    if (!this.ready()) return p.render(outL, outR);
    this.noteNeed(nowMs, this.lead, playAtMs - nowMs + (outL.length * 1000) / p.outRate);
    if (this.baseSeq === null || this.player.w !== this.writtenTo) return silence(outL, outR);

    const n = outL.length;
    const baseStep = p.srcRate / p.outRate;
    const due = this.dueFrame(playAtMs);
    const need = Math.ceil(n * baseStep * (1 + MAX_SPEED_NUDGE)) + READ_AHEAD_FRAMES;

    if (p.playing) {
      const errFrames = p.r - due;
      this.errAvg += (errFrames - this.errAvg) * ERROR_WEIGHT;
      const stuck = Math.abs(this.errAvg) > (STUCK_MS * p.srcRate) / 1000;
      if (!stuck) this.stuckSince = null;
      else if (this.stuckSince === null) this.stuckSince = nowMs;
      if (Math.abs(errFrames) > (JUMP_MS * p.srcRate) / 1000 || (stuck && nowMs - this.stuckSince >= STUCK_FOR_MS)) {
        p.playing = false; // start again below, at the due frame
        this.jumps++;
      }
    }
    if (!p.playing) {
      // Waiting for the common time: the due frame has not been captured yet
      // (due < 0), or it has not all arrived (an underrun refills to here).
      if (due < p.w - (p.cap - 1) || due < 0 || due + need > p.w) return silence(outL, outR);
      p.r = due;
      p.playing = true;
      this.errAvg = 0;
      this.stuckSince = null;
    }
    if (p.r + need > p.w) {
      p.playing = false;
      p.underruns++;
      return silence(outL, outR);
    }
    const errMs = (this.errAvg * 1000) / p.srcRate;
    const adj = clamp(-errMs * NUDGE_PER_MS, -MAX_SPEED_NUDGE, MAX_SPEED_NUDGE);
    p.r = p.resample(outL, outR, n, baseStep * (1 + adj));
  }

  // The delay this phone needs to have every frame in hand when it is due:
  // its longest packet transit plus its longest output lead (the time from
  // a render call to the end of the block at the speaker), over the recent
  // window, with a margin. Null until both have been seen.
  needMs() {
    const transit = this.transit.max();
    const lead = this.lead.max();
    if (transit === null || lead === null) return null;
    return Math.min(MAX_DELAY_MS, Math.ceil(transit + lead + NEED_MARGIN_MS));
  }

  noteNeed(nowMs, window, value) {
    if (this.bucketStart === null || nowMs - this.bucketStart >= NEED_BUCKET_MS || nowMs < this.bucketStart) {
      this.bucketStart = nowMs;
      this.transit.next();
      this.lead.next();
    }
    window.note(value);
  }
}

// ---- the mode on the page ----

// Until this phone has seen its own link, it asks for this much.
const FIRST_NEED_MS = 200;
// The first pings come quickly, so the clock is known within seconds: on a
// jittery link it takes a few dozen before one was quick each way.
const QUICK_PINGS = 30;

// The page's side of the mode, between the page shell and SyncPlayer: it
// takes the agent's messages, the packets and the output blocks while the
// mode is on, and says what to tell the agent. Off, it takes nothing and
// the page runs its player as it always did.
class SyncMode {
  // from: the mode of an earlier player of the same page, whose agent
  // clock, capture times and delay still hold.
  constructor({ player, now, from = null }) {
    this.now = now;
    this.clock = from ? from.clock : new ClockOffset();
    this.sync = new SyncPlayer({ player, clock: this.clock });
    if (from) {
      this.sync.anchor = from.sync.anchor;
      this.sync.delayMs = from.sync.delayMs;
    }
    this.on = false;
  }

  // Switching either way starts the player afresh, so the frames count from
  // the next packet.
  setOn(on) {
    this.on = Boolean(on);
    this.sync.reset();
  }

  // The agent's messages, as parsed JSON objects; receivedMs is when a pong came.
  hello(m) {
    this.sync.setAnchor(m.seq, m.start);
  }

  syncMessage(m) {
    this.sync.setAnchor(m.seq, m.start);
    this.sync.setDelay(m.delay);
  }

  pong(m, receivedMs) {
    if (typeof m.t === 'number' && typeof m.now === 'number') this.clock.addSample(m.t, m.now, receivedMs);
  }

  wantsQuickPing() {
    return this.on && this.clock.samples.length < QUICK_PINGS;
  }

  // True when the mode took the packet.
  push(seq, pcm) {
    if (!this.on) return false;
    this.sync.push(seq, pcm, this.now());
    return true;
  }

  // True when the mode rendered the block, whose first frame is heard at playAtMs.
  render(outL, outR, playAtMs) {
    if (!this.on) return false;
    this.sync.render(outL, outR, playAtMs, this.now());
    return true;
  }

  // What the agent must know: the delay in whole ms this phone needs, 0 when off.
  report() {
    if (!this.on) return 0;
    const need = this.sync.needMs();
    return need === null ? FIRST_NEED_MS : need;
  }
}

// The largest value seen over the last few buckets.
class WindowMax {
  constructor(buckets) {
    this.buckets = [];
    this.size = buckets;
  }

  next() {
    this.buckets.push(-Infinity);
    if (this.buckets.length > this.size) this.buckets.shift();
  }

  note(value) {
    if (this.buckets.length === 0) this.next();
    const last = this.buckets.length - 1;
    if (value > this.buckets[last]) this.buckets[last] = value;
  }

  max() {
    const m = Math.max(...this.buckets);
    return m === -Infinity ? null : m;
  }
}

// to − from as a signed packet count, the shorter way round the 32-bit circle.
function signedSeqDistance(from, to) {
  const d = (to - from + SEQ_SPACE) % SEQ_SPACE;
  return d >= SEQ_SPACE / 2 ? d - SEQ_SPACE : d;
}

function silence(outL, outR) {
  outL.fill(0);
  outR.fill(0);
}

function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

export { ClockOffset, OutputClock, SyncPlayer, SyncMode, blockPlayTime, signedSeqDistance };
