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
import { MAX_SPEED_NUDGE, silence, limitNudge, framesNeeded, framesOf } from './audioutil.js';

const RING_SECONDS = 2;
const SKIP_MARGIN_SECONDS = 0.05;
const AVG_WEIGHT = 0.05;
const SAMPLE_SCALE = 1 / 32768;

export class Player {
  constructor({ outRate, srcRate = 48000, targetMs = 80 }) {
    this.outRate = outRate;
    this.targetMs = targetMs;
    this.underruns = 0;
    this.skips = 0;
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

  // Drops the oldest `frames` frames buffered, from the averaged fill too.
  drop(frames) {
    this.r += frames;
    this.avgFill -= frames;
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
    if (fill > target * 2 + this.srcRate * SKIP_MARGIN_SECONDS) {
      this.r = this.w - target;
      fill = target;
      this.avgFill = target;
      this.skips++;
    }

    this.avgFill += (fill - this.avgFill) * AVG_WEIGHT;
    const err = (this.avgFill - target) / Math.max(target, 1);
    const step = (this.srcRate / this.outRate) * (1 + limitNudge(err * MAX_SPEED_NUDGE));
    this.renderAt(outL, outR, step, framesNeeded(n, step));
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
