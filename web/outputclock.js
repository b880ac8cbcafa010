// When a block of the audio graph is heard, for playing in step (sync.js):
// blockPlayTime and OutputClock tell, from the audio context's clocks, when
// the first frame of the block being rendered reaches the speaker. Times are
// milliseconds on the page's performance clock.

// The local time at which the first frame of a block is heard. playbackTime
// is the context time the graph gave the block. getOutputTimestamp pairs
// the context time now at the speaker with its local time, so it already
// holds the whole output path; without it, the reported latencies are added
// to the context's own clock instead.
export function blockPlayTime({ playbackTime, currentTime, outputTimestamp, outputLatency, baseLatency, nowMs }) {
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

export class OutputClock {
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
