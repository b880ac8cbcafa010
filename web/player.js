// Jitter buffer, sample-rate converter and clock-drift corrector for the PC's
// audio stream. Pure logic: the page shell owns the audio graph and calls
// push() for every network packet and render() for every output block.
//
// Positions (w, r) are absolute frame counts since the last setFormat(), not
// ring indices, so "how much is buffered" is always a plain subtraction and
// the ring slot of frame k is k % cap.
const RING_SECONDS = 2;
const SKIP_MARGIN_SECONDS = 0.05;
const AVG_WEIGHT = 0.05;
const MAX_SPEED_NUDGE = 0.002;
// Interpolation reads frame i0 + 1, so a block needs this much beyond its steps.
const READ_AHEAD_FRAMES = 2;
const SAMPLE_SCALE = 1 / 32768;

class Player {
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
    return Math.round(this.targetMs * this.srcRate / 1000);
  }

  bufferedMs() {
    return (this.w - this.r) * 1000 / this.srcRate;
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
    const adj = clamp(err * MAX_SPEED_NUDGE, -MAX_SPEED_NUDGE, MAX_SPEED_NUDGE);
    const step = (this.srcRate / this.outRate) * (1 + adj);

    if (fill < Math.ceil(n * step) + READ_AHEAD_FRAMES) {
      this.playing = false;
      this.underruns++;
      return silence(outL, outR);
    }

    this.r = this.resample(outL, outR, n, step);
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

function silence(outL, outR) {
  outL.fill(0);
  outR.fill(0);
}

function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

export { Player };
