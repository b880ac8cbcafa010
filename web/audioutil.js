// Rules the players share: how a block is silenced, how far the read speed
// may be nudged, how much a block needs buffered, frames from milliseconds.

// The largest change of the read speed either way: 0.2 %, which closes 2 ms
// in a second and is not heard as a change of pitch.
export const MAX_SPEED_NUDGE = 0.002;
// Interpolation reads frame i0 + 1, so a block needs this much beyond its steps.
export const READ_AHEAD_FRAMES = 2;

export function silence(outL, outR) {
  outL.fill(0);
  outR.fill(0);
}

export function clamp(x, lo, hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

// A speed change held within what the nudge may do.
export function limitNudge(adj) {
  return clamp(adj, -MAX_SPEED_NUDGE, MAX_SPEED_NUDGE);
}

// Source frames a block of n output frames read at `step` must find buffered.
export function framesNeeded(n, step) {
  return Math.ceil(n * step) + READ_AHEAD_FRAMES;
}

// Whole frames of ms at rate.
export function framesOf(ms, rate) {
  return Math.round((ms * rate) / 1000);
}
