// Playing in step with the other phones ("Sinkron" mode). Pure logic, used
// by the page only while the mode is on:
//
// - ClockOffset (clockfit.js) follows the agent's steady clock, and
//   OutputClock (outputclock.js) tells when a block reaches the speaker.
// - SyncPlayer drives a Player so that the frame captured at agent time c is
//   heard at agent time c + D, where the delay D is the same on every phone.
//   It also works out the delay this phone needs, which the agent collects
//   from all phones to choose D.
// - SyncMode is the page's side of it: the agent's messages in, the packets
//   and the blocks while the mode is on, the need to tell the agent out.
//
// Times are milliseconds: local ones on the page's performance clock, agent
// ones on the agent's steady clock.
import { MAX_SPEED_NUDGE, silence, limitNudge, framesNeeded } from './audioutil.js';
import { seqAfter, signedSeqDistance } from './protocol.js';
import { ClockOffset } from './clockfit.js';
import { MAX_SYNC_DELAY_MS } from './wire.js';

// ---- the common play-out time ----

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
// A lower delay is not jumped to: every phone plays faster by this much
// (6 ms a second) until it is there, all from the same agent time, so they
// stay in step on the way. With the nudge on top, 0.8 % at most: not heard
// as a change of pitch. The agent lowers its delay by less than this a
// message, so each step is done before the next comes.
const DELAY_SLEW = 0.006;
const STUCK_MS = 8;
const STUCK_FOR_MS = 1000;
// The nudge is proportional to the smoothed error: 1 ms off gives 0.1 %.
const NUDGE_PER_MS = 0.001;
const ERROR_WEIGHT = 0.2;
// The delay this phone needs: the longest packet transit and output lead
// seen over the last NEED_BUCKETS × NEED_BUCKET_MS, plus a margin for what
// was not seen yet. The two longest are taken apart, which already leaves
// room: the longest transit rarely meets the longest lead.
const NEED_BUCKET_MS = 2000;
const NEED_BUCKETS = 15;
const NEED_MARGIN_MS = 5;

class SyncPlayer {
  constructor({ player, clock }) {
    this.player = player;
    this.clock = clock;
    this.anchor = null; // { seq, start }: packet seq's first frame was captured at agent time start
    this.delayMs = null; // the common delay D from the agent
    this.ramp = null; // { from, at, to }: on the way down from `from` ms, since agent time `at`
    this.firstNoteAt = null; // local time of the first transit seen
    this.framesPerPacket = Math.floor(player.state().srcRate / 100);
    this.jumps = 0;
    this.transit = new WindowMax(NEED_BUCKETS);
    this.lead = new WindowMax(NEED_BUCKETS);
    this.bucketStart = null;
    this.reset();
  }

  // Empties the player (a new stream, a pause, a new connection).
  reset(srcRate = this.player.state().srcRate) {
    this.player.setFormat(srcRate);
    this.framesPerPacket = Math.floor(srcRate / 100);
    this.baseSeq = null; // the packet whose first frame is the player's frame 0
    this.nextSeq = null;
    this.writtenTo = this.player.state().w;
    this.errAvg = 0;
    this.stuckSince = null;
  }

  setAnchor(seq, start) {
    if (Number.isFinite(seq) && Number.isFinite(start)) this.anchor = { seq, start };
  }

  // The agent's delay, sent at agent time atMs (null: from the next block
  // on). Up, it holds at once; down, the phone gets there at DELAY_SLEW.
  setDelay(ms, atMs = null) {
    if (!Number.isFinite(ms) || ms <= 0) return;
    const to = Math.min(ms, MAX_SYNC_DELAY_MS);
    if (this.delayMs === null) {
      this.delayMs = to;
      return;
    }
    const at = Number.isFinite(atMs) ? atMs : null;
    const from = this.delayAt(at);
    this.ramp = to < from ? { from, at, to } : null;
    this.delayMs = to;
  }

  // The delay in force at agent time atMs: the agent's, or the way to it.
  delayAt(atMs) {
    const ramp = this.ramp;
    if (ramp === null) return this.delayMs;
    if (ramp.at === null) {
      if (atMs === null) return ramp.from;
      ramp.at = atMs;
    }
    const d = ramp.from - DELAY_SLEW * Math.max(0, atMs === null ? 0 : atMs - ramp.at);
    if (d > ramp.to) return d;
    this.ramp = null;
    return ramp.to;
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
    const s = p.state();
    if (s.w !== this.writtenTo) {
      this.framesPerPacket = Math.floor(s.srcRate / 100);
      this.baseSeq = null;
      this.nextSeq = null;
    }
    if (this.nextSeq !== null) {
      const gap = signedSeqDistance(this.nextSeq, seq);
      if (gap < 0) return; // late or repeated: its place has passed
      if (gap > MAX_FILLED_GAP) this.reset();
      else if (gap > 0) p.push(new Int16Array(2 * gap * this.framesPerPacket));
    }
    if (this.baseSeq === null) this.baseSeq = seq;
    this.nextSeq = seqAfter(seq);
    p.push(pcm);
    this.writtenTo = p.state().w;
    if (this.clock.ready() && this.anchor !== null) {
      if (this.firstNoteAt === null) this.firstNoteAt = arrivedMs;
      this.noteNeed(arrivedMs, this.transit, this.clock.agentTime(arrivedMs) - this.captureTime(seq));
    }
  }

  // Agent time at which the first frame of packet seq was captured.
  captureTime(seq) {
    const packets = signedSeqDistance(this.anchor.seq, seq);
    return this.anchor.start + (packets * this.framesPerPacket * 1000) / this.player.state().srcRate;
  }

  // The player's frame that is due at the speaker at local time playAtMs,
  // under the delay delayMs.
  dueFrame(playAtMs, delayMs = this.delayMs) {
    const captured = this.clock.agentTime(playAtMs) - delayMs;
    const sinceBase = signedSeqDistance(this.baseSeq, this.anchor.seq) * this.framesPerPacket;
    return sinceBase + ((captured - this.anchor.start) * this.player.state().srcRate) / 1000;
  }

  // Renders one block whose first frame is heard at local time playAtMs;
  // nowMs is the local time of the call.
  render(outL, outR, playAtMs, nowMs) {
    const p = this.player;
    const s = p.state();
    // The lead is the output's own, in step or not: the need is known
    // before the agent sends a delay.
    this.noteNeed(nowMs, this.lead, playAtMs - nowMs + (outL.length * 1000) / s.outRate);
    if (!this.ready()) return p.render(outL, outR);
    if (this.baseSeq === null || s.w !== this.writtenTo) return silence(outL, outR);

    const n = outL.length;
    const baseStep = s.srcRate / s.outRate;
    const playAgent = this.clock.agentTime(playAtMs);
    const delay = this.delayAt(playAgent);
    // On the way down the due frame runs ahead at DELAY_SLEW: so does the read.
    const slew = this.ramp === null ? 0 : DELAY_SLEW;
    const due = this.dueFrame(playAtMs, delay);
    const need = framesNeeded(n, baseStep * (1 + slew + MAX_SPEED_NUDGE));

    let playing = s.playing;
    if (playing) {
      const errFrames = s.r - due;
      this.errAvg += (errFrames - this.errAvg) * ERROR_WEIGHT;
      const stuck = Math.abs(this.errAvg) > (STUCK_MS * s.srcRate) / 1000;
      if (!stuck) this.stuckSince = null;
      else if (this.stuckSince === null) this.stuckSince = nowMs;
      if (Math.abs(errFrames) > (JUMP_MS * s.srcRate) / 1000 || (stuck && nowMs - this.stuckSince >= STUCK_FOR_MS)) {
        p.stop(); // start again below, at the due frame
        playing = false;
        this.jumps++;
      }
    }
    if (!playing) {
      // Waiting for the common time: the due frame has not been captured yet
      // (due < 0), or it has not all arrived (an underrun refills to here).
      if (due < s.w - (s.cap - 1) || due < 0 || due + need > s.w) return silence(outL, outR);
      p.seek(due);
      this.errAvg = 0;
      this.stuckSince = null;
    }
    // Too little buffered is an underrun of the player.
    const errMs = (this.errAvg * 1000) / s.srcRate;
    p.renderAt(outL, outR, baseStep * (1 + slew + limitNudge(-errMs * NUDGE_PER_MS)), need);
  }

  // The delay this phone needs to have every frame in hand when it is due:
  // its longest packet transit plus its longest output lead (the time from
  // a render call to the end of the block at the speaker), over the recent
  // window, with a margin. Null until both have been seen.
  needMs() {
    const transit = this.transit.max();
    const lead = this.lead.max();
    if (transit === null || lead === null) return null;
    return Math.min(MAX_SYNC_DELAY_MS, Math.ceil(transit + lead + NEED_MARGIN_MS));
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

// The need is told once the link and the output were seen this long: a
// first guess would set the common delay far above what any phone needs,
// and a delay comes down only at the slew's pace. Until then the phone
// says it needs none, and plays as the plain player. One that still knows
// nothing after NEED_WAIT_MS (no capture times from the agent) asks for
// FIRST_NEED_MS.
const NEED_SEEN_MS = 3000;
const NEED_WAIT_MS = 10000;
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
    this.onSince = null;
  }

  // Switching either way starts the player afresh, so the frames count from
  // the next packet.
  setOn(on) {
    this.on = Boolean(on);
    this.onSince = this.on ? this.now() : null;
    this.sync.reset();
  }

  // The agent's messages, as parsed JSON objects; receivedMs is when a pong came.
  hello(m) {
    this.sync.setAnchor(m.seq, m.start);
  }

  syncMessage(m) {
    this.sync.setAnchor(m.seq, m.start);
    // The capture time of the newest packet is when the agent sent it, the
    // same on every phone: their ways down start together.
    this.sync.setDelay(m.delay, m.start);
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
    const now = this.now();
    const need = this.sync.needMs();
    const seenSince = this.sync.firstNoteAt;
    if (need !== null && seenSince !== null && now - seenSince >= NEED_SEEN_MS) return need;
    return now - this.onSince >= NEED_WAIT_MS ? FIRST_NEED_MS : 0;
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

export { SyncPlayer, SyncMode, NEED_MARGIN_MS, DELAY_SLEW, NEED_SEEN_MS, NEED_WAIT_MS, FIRST_NEED_MS };
