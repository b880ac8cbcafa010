// Link profiles of the Wi-Fi lab: what one phone's emulated link does to
// every frame, in both directions. Delays are wirefilter's "base+range"
// (uniform between base − range and base + range). wirefilter keeps frames
// in order unless told otherwise (-N); real Wi-Fi retransmits at the link
// layer and delivers in order, so the in-order profiles are the main ones.
export const PROFILES = {
  clean: { delay: null, loss: 0, reorder: false, outage: null, about: 'no delay, no loss' },
  good: { delay: '3+2', loss: 0, reorder: false, outage: null, about: '3 ± 2 ms' },
  busy: { delay: '15+15', loss: 0.5, reorder: false, outage: null, about: '15 ± 15 ms, 0.5 % loss, in order' },
  bad: { delay: '40+40', loss: 2, reorder: false, outage: null, about: '40 ± 40 ms, 2 % loss, in order' },
  // The link goes dead both ways for 3 s in the middle of the run.
  outage: { delay: null, loss: 0, reorder: false, outage: { seconds: 3 }, about: '3 s outage, otherwise clean' },
  // Not part of the default set: wirefilter reorders here, real Wi-Fi does not.
  'busy-reorder': { delay: '8+15', loss: 0.5, reorder: true, outage: null, about: '8 ± 15 ms, 0.5 % loss, reordering' },
};

export const DEFAULT_SET = ['clean', 'good', 'busy', 'bad', 'outage'];

export function profile(name) {
  const p = PROFILES[name];
  if (!p) throw new Error(`unknown link profile ${JSON.stringify(name)}; known: ${Object.keys(PROFILES).join(', ')}`);
  return { name, ...p };
}

// wirefilter's command line for a profile.
export function wirefilterArgs(p) {
  const args = [];
  if (p.delay) args.push('-d', p.delay);
  if (p.loss) args.push('-l', String(p.loss));
  if (p.reorder) args.push('-N');
  return args;
}
