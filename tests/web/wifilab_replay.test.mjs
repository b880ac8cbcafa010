// The replay of recorded arrivals, on records made by hand: a steady link, a
// link that stalls once, and a record without arrivals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { replay, loadWeb } from '../../bench/wifilab/replay.mjs';

const web = await loadWeb(fileURLToPath(new URL('../../web', import.meta.url)));
const options = { block: 512, outputMs: 32 };

// Packets of 10 ms made every 10 ms from the tap on, each arriving 2 ms after
// it was made plus what delay(made) adds, in order.
function record(seconds, delay = () => 0) {
  const arrivals = [];
  let last = 0;
  for (let seq = 0; seq < seconds * 100; seq++) {
    const made = 1000 + seq * 10;
    last = Math.max(last, made + 2 + delay(made));
    arrivals.push([last, seq]);
  }
  return { tapAt: 1000, arrivals };
}

test('a steady link replays without a dropout, at the latency the buffer settles to', () => {
  const r = replay(record(60), web, options);
  assert.equal(r.dropouts, 0);
  assert.ok(Math.abs(r.minutes - 1) < 0.01, `${r.minutes} min`);
  // Settled 15 s after the start: 40 s of the minute at one block + 10 ms,
  // heard a block and the output delay later.
  const settled = r.targetAtEnd + 512 / 48 + 32;
  assert.ok(Math.abs(r.median - settled) < 12, `median ${r.median} for ${settled}`);
  // The first render that finds the start's target buffered.
  assert.ok(r.tapToSound >= web.START_MS - 11 && r.tapToSound < web.START_MS + 30, `first render ${r.tapToSound} ms after the tap`);
});

test('a stall longer than the buffer is one dropout, per minute of sound', () => {
  const stallAt = 40000;
  const r = replay(record(60, (made) => (made >= stallAt && made < stallAt + 300 ? stallAt + 300 - made : 0)), web, options);
  assert.equal(r.dropouts, 1);
  assert.ok(Math.abs(r.perMin - 1 / r.minutes) < 1e-9);
});

test('a record without arrivals is refused with a reason', () => {
  assert.throws(() => replay({ tapAt: 0, arrivals: [] }, web, options), /--record-arrivals/);
});
