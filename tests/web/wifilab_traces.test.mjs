// The recorded runs of bench/wifilab/traces (a busy and a bad link of the
// lab, 60 s each) replayed through the page's player and automatic buffer:
// the figures must stay exactly these, to the last bit, unless a change to
// the buffer's rules means to change them. Every target the buffer took is
// listed with the ms after the tap of the render that took it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { replay, loadWeb, readRun } from '../../bench/wifilab/replay.mjs';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));
const web = await loadWeb(here('../../web'));
const options = { block: 512, outputMs: 32 };

const EXPECTED = {
  busy: {
    dropouts: 1,
    median: 178.17737370729446,
    p95: 193.6272540738185,
    tapToSound: 213.33333333333258,
    targetAtEnd: 148.05,
    targets: [
      [0, 120],
      [15221.333333332997, 102.9466666667179],
      [21248.00000000024, 103.05666666669228],
      [21482.666666666933, 105.36666666666667],
      [22336.000000000364, 158.05],
      [42346.666666665864, 148.05],
    ],
  },
  bad: {
    dropouts: 3,
    median: 355.38646741708123,
    p95: 437.34692617754143,
    tapToSound: 437.3333333333271,
    targetAtEnd: 390,
    targets: [
      [0, 120],
      [810.6666666666551, 180],
      [2634.666666666668, 218.11666666666667],
      [5717.333333333422, 219.87666666676913],
      [5909.333333333419, 221.0866666667435],
      [6709.333333333374, 221.74666666671789],
      [8650.666666666597, 230.76666666666668],
      [13407.99999999966, 346.15000000000003],
      [24650.6666666675, 381.0266666666411],
      [34880.000000000466, 400],
      [54890.66666666258, 390],
    ],
  },
};

for (const [name, want] of Object.entries(EXPECTED)) {
  test(`the recorded ${name} run replays to the same dropouts, latency and targets`, () => {
    const r = replay(readRun(here(`../../bench/wifilab/traces/${name}.json.gz`)).lab, web, options);
    assert.deepEqual(
      { dropouts: r.dropouts, median: r.median, p95: r.p95, tapToSound: r.tapToSound, targetAtEnd: r.targetAtEnd, targets: r.targets },
      want,
    );
  });
}
