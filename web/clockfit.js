// The agent's clock as the page sees it, for playing in step (sync.js):
// ClockOffset follows the agent's steady clock from the page's ping/pong
// exchanges, so the page knows the agent's time of any local instant. Times
// are milliseconds: local ones on the page's performance clock, agent ones on
// the agent's steady clock.
import { clamp } from './audioutil.js';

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

export class ClockOffset {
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
