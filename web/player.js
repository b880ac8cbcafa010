// Jitter buffer, sample-rate converter and clock-drift corrector for the PC's
// audio stream. Pure logic: the page shell owns the audio graph and calls
// push() for every network packet and render() for every output block.
//
// The ring and its cursors are the player's own: other parts read them
// through state() and move them only through the verbs below (seek, stop,
// trimTo, drop, renderAt).
//
// Positions (w, r) are absolute frame counts since the last setFormat(), not
// ring indices, so "how much is buffered" is always a plain subtraction and
// the ring slot of frame k is k % cap.
//
// A drop (a smaller target of the automatic buffer) is never a cut in the
// sound: a cut of even 5 ms is heard as a click in music or a tone. The
// excess is played out a little faster instead (the same read speed that
// follows the clock drift, only further), and where the buffered audio holds
// a nearly silent stretch long enough, what is left goes there at once.
import { MAX_SPEED_NUDGE, silence, limitNudge, framesNeeded, framesOf } from './audioutil.js';

const RING_SECONDS = 2;
const SKIP_MARGIN_SECONDS = 0.05;
const AVG_WEIGHT = 0.05;
const SAMPLE_SCALE = 1 / 32768;
// How much faster a drop is played out: 0.8 % (14 cents) is not heard as a
// change of pitch, and sheds 8 ms a second: the 90 ms of a settle in 11 s.
export const DROP_SPEED = 0.008;
// The speed changes by at most DROP_SPEED over this long, up and down, so
// that no step of pitch is heard either.
const DROP_RAMP_SECONDS = 0.5;
// A stretch of the buffered audio whose samples all stay below this (about
// -60 dBFS) is silence to a listener; a drop of more than QUIET_MIN_MS that
// finds one is cut there, with a crossfade of QUIET_FADE_FRAMES on each
// side of the cut inside the stretch.
const QUIET_LEVEL = 0.001;
const QUIET_MIN_MS = 5;
const QUIET_FADE_FRAMES = 96;

export class Player {
  constructor({ outRate, srcRate = 48000, targetMs = 80 }) {
    this.outRate = outRate;
    this.targetMs = targetMs;
    this.underruns = 0;
    this.skips = 0;
    this.quietCuts = 0;
    this.setFormat(srcRate);
  }

  // Discards everything buffered: after a new "hello" or a pause, playback
  // must start from fresh data, not from what was left in the ring.
  setFormat(srcRate) {
    this.srcRate = srcRate;
    this.cap = srcRate * RING_SECONDS;
    this.buf = new Float32Array(2 * this.cap);
    this.w = 0;
    this.r = 0;
    this.playing = false;
    this.avgFill = this.targetFrames();
    this.dropLeft = 0; // frames still to shed by playing faster
    this.dropSpeed = 0; // how much faster than the fill's nudge the last block read
    this.quietFrom = 0; // where the nearly silent stretch being scanned began
    this.scannedTo = 0; // frames before this are scanned for silence
  }

  setTarget(ms) {
    this.targetMs = ms;
  }

  targetFrames() {
    return framesOf(this.targetMs, this.srcRate);
  }

  bufferedMs() {
    return (this.w - this.r) * 1000 / this.srcRate;
  }

  // A copy of what the others may know: the cursors (w, r, cap in frames),
  // the rates, the target, the averaged fill and the counts.
  state() {
    return {
      playing: this.playing,
      w: this.w,
      r: this.r,
      cap: this.cap,
      srcRate: this.srcRate,
      outRate: this.outRate,
      targetMs: this.targetMs,
      targetFrames: this.targetFrames(),
      avgFill: this.avgFill,
      underruns: this.underruns,
      skips: this.skips,
      dropLeft: this.dropLeft,
      quietCuts: this.quietCuts,
    };
  }

  push(pcm) {
    const frames = pcm.length >> 1;
    const buf = this.buf;
    const cap = this.cap;
    let w = this.w;
    for (let i = 0; i < frames; i++) {
      const slot = 2 * (w % cap);
      buf[slot] = pcm[2 * i] * SAMPLE_SCALE;
      buf[slot + 1] = pcm[2 * i + 1] * SAMPLE_SCALE;
      w++;
    }
    this.w = w;
    // Keep one frame short of a full ring, so floor(r) is never overwritten.
    if (w - this.r > cap - 1) this.r = w - (cap - 1);
  }

  // ---- the verbs ----

  // Plays on from source frame `frame` (which may lie between two frames).
  seek(frame) {
    this.r = frame;
    this.playing = true;
  }

  // Stops playing, without an underrun: the next start decides where.
  stop() {
    this.playing = false;
  }

  // Keeps only the newest `frames` frames buffered.
  trimTo(frames) {
    this.r = this.w - frames;
  }

  // Drops `frames` frames of what is buffered, without a cut that is heard:
  // they are played out faster over the next seconds, or taken out of a
  // nearly silent stretch. Never below the target: what the fill holds
  // above it at a render bounds what is still to drop.
  drop(frames) {
    this.dropLeft += frames;
  }

  // One block read at `step` source frames per output frame. Fewer than
  // `need` frames buffered is an underrun: silence, and playing stops until
  // the next start. True when the block played.
  renderAt(outL, outR, step, need) {
    if (this.w - this.r < need) {
      this.playing = false;
      this.underruns++;
      silence(outL, outR);
      return false;
    }
    this.r = this.resample(outL, outR, outL.length, step);
    return true;
  }

  // ---- playing to the target ----

  render(outL, outR) {
    const n = outL.length;
    const target = this.targetFrames();
    let fill = this.w - this.r;

    if (!this.playing) {
      if (fill < target) return silence(outL, outR);
      this.playing = true;
      this.avgFill = fill;
    }

    // A burst after a stall: drop the backlog instead of keeping the delay.
    // What is being dropped is no backlog: the target it drains to is
    // reached through it.
    if (fill > (target + this.dropLeft) * 2 + this.srcRate * SKIP_MARGIN_SECONDS) {
      this.r = this.w - target;
      fill = target;
      this.avgFill = target;
      this.dropLeft = 0;
      this.skips++;
    }

    fill -= this.cutQuiet(fill - target);
    this.avgFill += (fill - this.avgFill) * AVG_WEIGHT;
    const err = (this.avgFill - target) / Math.max(target, 1);
    const nudge = limitNudge(err * MAX_SPEED_NUDGE);
    const base = this.srcRate / this.outRate;
    const speed = this.dropSpeedFor(n, fill - target, nudge);
    const step = base * (1 + (speed > 0 ? speed : nudge));
    if (this.renderAt(outL, outR, step, framesNeeded(n, step))) this.dropLeft = Math.max(0, this.dropLeft - n * base * speed);
  }

  // The extra speed of this block for what is left to drop: up to
  // DROP_SPEED, reached and left along a ramp, and slow enough at the end to
  // stop where the drop ends. 0 when nothing is left to drop.
  dropSpeedFor(n, aboveTarget, nudge) {
    this.dropLeft = Math.min(this.dropLeft, Math.max(0, aboveTarget));
    const seconds = n / this.outRate;
    const ramp = (DROP_SPEED / DROP_RAMP_SECONDS) * seconds;
    // Decelerating by `ramp` a block from speed v sheds about v² / (2 ramp)
    // blocks' worth: the speed that still stops within what is left.
    const left = this.dropLeft / (n * (this.srcRate / this.outRate));
    const stopping = Math.sqrt(2 * ramp * left);
    const wanted = this.dropLeft < 1 ? 0 : Math.min(DROP_SPEED, stopping);
    const from = Math.max(this.dropSpeed, nudge);
    const speed = Math.min(wanted, from + ramp);
    this.dropSpeed = speed > nudge ? speed : 0;
    return this.dropSpeed;
  }

  // Takes what is left to drop out of a nearly silent stretch of the
  // buffered audio, if one long enough has come in; returns the frames
  // taken. Only frames after the next block's read are looked at, each once.
  cutQuiet(aboveTarget) {
    const left = Math.floor(Math.min(this.dropLeft, aboveTarget));
    if (left < framesOf(QUIET_MIN_MS, this.srcRate)) {
      this.scannedTo = 0;
      return 0;
    }
    const buf = this.buf;
    const cap = this.cap;
    const first = Math.floor(this.r) + 2 * QUIET_FADE_FRAMES;
    if (this.scannedTo < first) this.scannedTo = first;
    if (this.quietFrom < first) this.quietFrom = first;
    const wanted = left + 2 * QUIET_FADE_FRAMES;
    for (let k = this.scannedTo; k < this.w; k++) {
      const slot = 2 * (k % cap);
      if (Math.abs(buf[slot]) >= QUIET_LEVEL || Math.abs(buf[slot + 1]) >= QUIET_LEVEL) {
        this.quietFrom = k + 1;
        continue;
      }
      if (k + 1 - this.quietFrom < wanted) continue;
      this.cutOut(this.quietFrom + QUIET_FADE_FRAMES, left);
      this.scannedTo = 0;
      this.dropLeft -= left;
      this.quietCuts++;
      return left;
    }
    this.scannedTo = this.w;
    return 0;
  }

  // Removes the `count` frames from frame `at` on: the frames before them
  // move up by `count`, and the last QUIET_FADE_FRAMES of those fade into
  // the frames after the cut.
  cutOut(at, count) {
    const buf = this.buf;
    const cap = this.cap;
    for (let i = 0; i < QUIET_FADE_FRAMES; i++) {
      const t = (i + 1) / (QUIET_FADE_FRAMES + 1);
      const a = 2 * ((at - QUIET_FADE_FRAMES + i) % cap);
      const b = 2 * ((at + count - QUIET_FADE_FRAMES + i) % cap);
      buf[b] = buf[a] * (1 - t) + buf[b] * t;
      buf[b + 1] = buf[a + 1] * (1 - t) + buf[b + 1] * t;
    }
    const from = Math.floor(this.r);
    for (let k = at - QUIET_FADE_FRAMES - 1; k >= from; k--) {
      const a = 2 * (k % cap);
      const b = 2 * ((k + count) % cap);
      buf[b] = buf[a];
      buf[b + 1] = buf[a + 1];
    }
    this.r += count;
  }

  // Linear interpolation between neighbouring source frames; returns the
  // read position after the block.
  resample(outL, outR, n, step) {
    const buf = this.buf;
    const cap = this.cap;
    let r = this.r;
    for (let i = 0; i < n; i++) {
      const i0 = Math.floor(r);
      const f = r - i0;
      const a = 2 * (i0 % cap);
      const b = 2 * ((i0 + 1) % cap);
      outL[i] = buf[a] + (buf[b] - buf[a]) * f;
      outR[i] = buf[a + 1] + (buf[b + 1] - buf[a + 1]) * f;
      r += step;
    }
    return r;
  }
}
