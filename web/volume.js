// The volume: the slider's percent as a gain, and the louder range above
// 100 % that the user must ask for ("Penguat"). Above 100 % the samples are
// driven past full scale, so they go through a soft limiter that never lets
// a sample reach it: loud passages are rounded off instead of clipped.

export const VOLUME_TOP = 100;
export const BOOST_TOP = 200;
// A tap on the track moves the thumb at once to where it lands; louder than
// this in one step would startle (or hurt, in earphones).
export const MAX_RAISE = 25;
// Below this level the limiter leaves samples as they are.
export const LIMIT_KNEE = 0.8;
// The limiter's ceiling leaves room for the keep-alive tone mixed in after it
// (keepalive.js, under 0.005 at its peak).
export const LIMIT_CEILING = 0.99;

// The volume after a move of the slider from `from` to `wanted` percent:
// down as far as asked, up by at most MAX_RAISE, never past the top.
export function steppedVolume(from, wanted, top) {
  const v = Math.min(wanted, top);
  return Math.max(0, Math.min(v, from + MAX_RAISE));
}

// How the percent is applied: `gain` on the graph (at most 1) and `drive`,
// the factor past full scale the limiter takes over (1 below 100 %).
export function volumeParts(percent) {
  const p = Math.max(0, percent) / VOLUME_TOP;
  return { gain: Math.min(1, p), drive: Math.max(1, p) };
}

// Identity up to the knee, then a curve that meets the line with the same
// slope and approaches the ceiling without reaching it.
export function softLimit(y) {
  const a = Math.abs(y);
  if (a <= LIMIT_KNEE) return y;
  const room = LIMIT_CEILING - LIMIT_KNEE;
  const shaped = LIMIT_KNEE + room * Math.tanh((a - LIMIT_KNEE) / room);
  return y < 0 ? -shaped : shaped;
}

// Drives a block of samples in place; a drive of 1 leaves them untouched.
export function driveBlock(samples, drive) {
  if (drive <= 1) return;
  for (let i = 0; i < samples.length; i++) samples[i] = softLimit(samples[i] * drive);
}
