// "Otomatis": picks the player's target by itself, from what the network does.
// Pure logic beside the Player: the audio module calls it for every packet and
// around every render with the player's state() and the time in ms, and
// applies the decision it returns (a new target, a trim, a drop); it owns no
// timer and touches no document, so it runs under Node with fake time.
//
// Rules, in the order they matter to a listener:
// - A dropout grows the target ×1.5 at once. The player is refilling then
//   anyway, so a larger target only makes that refill a little longer.
// - It also grows to one block + 10 ms + a tenth more than the packet
//   lateness of the second worst second of the last 30 s (lateness from the
//   earliest packet, so the typical lateness, which the buffer's average
//   already holds, is margin on top). A link that got worse is followed
//   before it drops out, and one dropout is enough to learn what the link
//   needs.
// - It starts higher than a calm link needs: a target that grows without a
//   dropout does not grow the fill (the player's speed nudge gains a few ms
//   a minute), so only the start can give the first stalls room.
// - 15 s after a start without a dropout it goes straight to what the
//   lateness so far asks for.
// - While nothing drops out it shrinks 10 ms every 20 s, but never below
//   what the lateness says is needed, nor below one block + 10 ms, nor
//   below one block + a margin + the deepest the fill fell below the target
//   at a render over the last minute (a swing that comes once in a while
//   must still be covered at the next step); what the buffer then holds
//   above the target is dropped at once.
// - Playback that starts above the target (the fill is only checked once per
//   block) drops the excess at once, instead of draining it for many seconds.
// - A refill that waits longer than an outage limit is a dead link, not
//   jitter: the growth of its dropout is taken back, and lateness history
//   is started afresh when packets come back.
import { framesOf } from './audioutil.js';
import { seqDistance } from './protocol.js';
const GROW_FACTOR = 1.5;
// The target before anything is known. From a start of 80 ms a busy link
// dropped out at its first stall of 100 ms: the lateness had grown the
// target by then, but not the fill. 40 ms more costs the first sound as
// much, and a calm link is cut down at the settle.
const START_MS = 120;
// The second worst second of 30 s is a sample of the link's stalls, not
// their bound: on busy Wi-Fi one a tenth longer comes every minute or two.
// In proportion, so that a calm link's few ms cost next to nothing. (In
// replays of eight recorded busy runs a tenth halved the dropouts; more
// than that only added latency.)
const LATENESS_MARGIN = 1.1;
const SHRINK_STEP_MS = 10;
const STABLE_MS = 20000;
const FLOOR_MARGIN_MS = 10;
const LATENESS_WINDOW_MS = 30000;
const BUCKET_MS = 1000;
// Lateness above this is a dead link; so is a refill that waits this long.
const OUTAGE_MS = 1000;
// After a start, once the lateness of this long is known, the target goes
// straight to what it asks for (a start knows nothing yet, a calm link
// should not take minutes of 10 ms steps to get there). A few seconds are
// too few: a busy link can be calm that long between two stalls.
const SETTLE_MS = 15000;
// A start may exceed the target by up to a packet without being trimmed.
const START_SLACK_MS = 10;
// An excess smaller than this is left to the player's speed nudge.
const EXCESS_SLACK_MS = 5;
// Offsets that stay this much higher for a whole bucket mean the sender paused.
const BASE_SHIFT_MS = 50;
// A render must find a block in the buffer; this much more is kept for
// swings of the fill not seen yet.
const SWING_MARGIN_MS = 5;
// The deepest swing is remembered for this many steps (a minute of calm
// ticks), the dropout's own among them.
const SWING_STEPS = 3;

// Where a run of playback is: waiting for its first sound after a start,
// settling (SETTLE_MS of calm still to come before the target goes straight
// to what the lateness asks for), or steady (settled, dropped out, or
// switched on while playing).
const PHASE = Object.freeze({ WAITING: 'waiting', SETTLING: 'settling', STEADY: 'steady' });

// What the player must do around a render: take a new target (null: keep
// its own), keep only the newest trimTo frames (null: all of them), drop
// the oldest `drop` frames (0: none). Applied in that order.
function decision(targetMs = null, trimTo = null, drop = 0) {
  return { targetMs, trimTo, drop };
}

// Worst lateness of packets over a sliding window: each packet's arrival
// time minus the time its audio was made (sequence × packet length), taken
// relative to the earliest such offset in the window. Buckets of one second
// keep the memory small and constant.
//
// A PC that goes quiet sends nothing, and its next packets all arrive
// "late" by the pause: the offsets move up for good. A bucket only counts
// once the bucket after it has shown that the offsets came back down (a
// stall on the link); if they stayed up, the history before is dropped.
// Lateness beyond the outage limit is a dead link and never counts.
class LatenessWindow {
  constructor(windowMs = LATENESS_WINDOW_MS) {
    this.windowMs = windowMs;
    this.reset();
  }

  reset() {
    this.buckets = [];
    this.seq0 = null;
  }

  add(nowMs, seq, packetMs) {
    if (this.seq0 === null) this.seq0 = seq;
    const offset = nowMs - seqDistance(this.seq0, seq) * packetMs;
    const key = Math.floor(nowMs / BUCKET_MS);
    const last = this.buckets[this.buckets.length - 1];
    if (last && last.key === key) {
      if (offset < last.min) last.min = offset;
      if (offset > last.max) last.max = offset;
      return;
    }
    this.closeBucket();
    this.buckets.push({ key, min: offset, max: offset });
    const oldest = Math.floor((nowMs - this.windowMs) / BUCKET_MS);
    while (this.buckets.length > 1 && this.buckets[0].key <= oldest) this.buckets.shift();
  }

  // The newest bucket is complete: if its offsets stayed above those of
  // the one before, the sender paused and the history before it goes.
  closeBucket() {
    const n = this.buckets.length;
    if (n < 2) return;
    if (this.buckets[n - 1].min > this.buckets[n - 2].min + BASE_SHIFT_MS) {
      this.buckets = [this.buckets[n - 1]];
    }
  }

  // The second worst second of the window: one late packet alone is not
  // what the link does (the player's main thread was busy, say), and if
  // it was, the dropout it causes grows the target anyway.
  worstMs() {
    // The newest bucket is still open and the one before it unconfirmed.
    const counted = this.buckets.length - 2;
    if (counted <= 0) return 0;
    let base = Infinity;
    for (const b of this.buckets) if (b.min < base) base = b.min;
    let worst = 0;
    let second = 0;
    for (let i = 0; i < counted; i++) {
      const late = this.buckets[i].max - base;
      if (late > OUTAGE_MS) continue;
      if (late > worst) {
        second = worst;
        worst = late;
      } else if (late > second) {
        second = late;
      }
    }
    return second;
  }
}

class AutoBuffer {
  // blockMs: the output block in ms (frames / output rate); ceilingMs: the
  // buffer slider's top; startMs: the target to begin with (one learned
  // before, or START_MS).
  constructor({ blockMs, ceilingMs, startMs = START_MS }) {
    this.blockMs = blockMs;
    this.floorMs = blockMs + FLOOR_MARGIN_MS;
    this.swingMs = 0; // how far below the target a render found the fill, deepest since the last step
    this.earlierSwings = []; // the same for the steps before, newest last
    this.ceilingMs = ceilingMs;
    this.targetMs = this.clamp(startMs);
    this.lateness = new LatenessWindow();
    this.lastEventMs = null;
    this.underruns = null;
    this.dropoutAt = null;
    this.beforeGrowthMs = null;
    this.outage = false;
    this.dropDue = false;
    this.phase = PHASE.WAITING;
    this.settleAt = null; // while settling: when it settles
  }

  clamp(ms) {
    return Math.min(this.ceilingMs, Math.max(this.floorMs, ms));
  }

  // What the lateness of the last 30 s asks for.
  neededMs() {
    return this.floorMs + LATENESS_MARGIN * this.lateness.worstMs();
  }

  // The smallest target the fill's swings allow: the fill falls below the
  // target between packets and renders, or when packets are held up, by
  // about as much whatever the target is.
  swingAllowsMs() {
    return this.blockMs + SWING_MARGIN_MS + Math.max(this.swingMs, ...this.earlierSwings);
  }

  // One step down, taken where the lateness and the fill both allow it.
  stepDown(toMs) {
    const smaller = Math.max(toMs, this.clamp(this.neededMs()), this.swingAllowsMs());
    this.earlierSwings.push(this.swingMs);
    if (this.earlierSwings.length >= SWING_STEPS) this.earlierSwings.shift();
    this.swingMs = 0;
    if (smaller >= this.targetMs) return;
    this.targetMs = smaller;
    this.dropDue = true;
  }

  // Switched on again while playing: it goes on from the target in use.
  startFrom(ms) {
    this.targetMs = this.clamp(ms);
    this.underruns = null;
    this.lastEventMs = null;
    this.dropoutAt = null;
    this.beforeGrowthMs = null;
    this.phase = PHASE.STEADY;
  }

  // A new stream or a resume: the player starts from an empty ring, and the
  // sequence numbers may restart.
  reset() {
    this.lateness.reset();
    this.dropoutAt = null;
    this.beforeGrowthMs = null;
    this.phase = PHASE.WAITING;
  }

  onPacket(nowMs, seq, packetMs) {
    this.lateness.add(nowMs, seq, packetMs);
    const needed = this.clamp(this.neededMs());
    if (needed > this.targetMs) this.targetMs = needed;
  }

  // Before the render, from the player's state(): trims a start that
  // overshoots, and tells a dead link from a dropout.
  beforeRender(state, nowMs) {
    if (this.lastEventMs === null) this.lastEventMs = nowMs;
    if (state.playing) {
      const drop = this.dropDue ? this.excess(state) : 0;
      this.dropDue = false;
      // The fill the render finds, after the drop.
      const bufferedMs = ((state.w - (state.r + drop)) * 1000) / state.srcRate;
      this.swingMs = Math.max(this.swingMs, this.targetMs - bufferedMs);
      return decision(null, null, drop);
    }
    if (this.dropoutAt !== null && this.beforeGrowthMs !== null && nowMs - this.dropoutAt > OUTAGE_MS) {
      this.targetMs = this.beforeGrowthMs;
      this.beforeGrowthMs = null;
    }
    const target = framesOf(this.targetMs, state.srcRate);
    const slack = (START_SLACK_MS * state.srcRate) / 1000;
    return decision(this.targetMs, state.w - state.r > target + slack ? target : null);
  }

  // After the render: a dropout grows the target, a long calm shrinks it.
  afterRender(state, nowMs) {
    if (this.underruns === null) this.underruns = state.underruns;
    if (state.underruns !== this.underruns) {
      this.underruns = state.underruns;
      this.beforeGrowthMs = this.targetMs;
      this.dropoutAt = nowMs;
      this.targetMs = this.clamp(Math.max(this.targetMs * GROW_FACTOR, this.neededMs()));
      this.lastEventMs = nowMs;
      this.phase = PHASE.STEADY;
    } else if (state.playing) {
      this.dropoutAt = null;
      this.beforeGrowthMs = null;
      if (this.phase === PHASE.WAITING) {
        this.phase = PHASE.SETTLING;
        this.settleAt = nowMs + SETTLE_MS;
      } else if (this.phase === PHASE.SETTLING && nowMs >= this.settleAt) {
        this.phase = PHASE.STEADY;
        this.lastEventMs = nowMs;
        this.stepDown(0);
      } else if (nowMs - this.lastEventMs >= STABLE_MS) {
        this.lastEventMs = nowMs;
        this.stepDown(this.targetMs - SHRINK_STEP_MS);
        this.dropDue = true;
      }
    }
    return decision(this.targetMs);
  }

  // The player's speed nudge drains an excess with a time constant of half
  // the target in seconds (over two minutes at 260 ms), so a smaller
  // target alone would take minutes to be heard. What the average fill
  // holds above the target is dropped at once instead, at most once per
  // calm tick, before the render that follows it. The fill right now may
  // be low between two packets: it is never taken below the target, as
  // the next render may come before the next packet. Gives the frames to
  // drop, 0 when the excess is too small to bother.
  excess(state) {
    const target = state.targetFrames;
    const excess = Math.min(state.avgFill - target, state.w - state.r - target);
    return excess <= (EXCESS_SLACK_MS * state.srcRate) / 1000 ? 0 : excess;
  }
}

export { AutoBuffer, LatenessWindow, PHASE, START_MS, LATENESS_MARGIN, GROW_FACTOR, SHRINK_STEP_MS, STABLE_MS, SETTLE_MS, FLOOR_MARGIN_MS, OUTAGE_MS };
