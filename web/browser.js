// What the page files share about the browser itself: its timers in the form
// every module takes, and quiet().

// Wrapped rather than stored: the browser's timer functions throw "Illegal
// invocation" when called as methods of another object. Tests hand modules
// a fake clock of the same shape instead.
export const timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id),
};

// Promises of optional browser features (resume, full screen, orientation
// lock, play) may reject; none of those failures matter to the page.
export function quiet(p) {
  if (p && typeof p.catch === 'function') p.catch(() => {});
}
