import { test } from 'node:test';
import assert from 'node:assert/strict';
import { steppedVolume, volumeParts, softLimit, driveBlock, MAX_RAISE, LIMIT_KNEE, VOLUME_TOP, BOOST_TOP } from '../../web/volume.js';

test('a move of the slider raises the volume by at most a quarter, lowers it as far as asked', () => {
  // [from, wanted, top, expected]
  const cases = [
    [50, 100, VOLUME_TOP, 50 + MAX_RAISE],
    [0, 100, VOLUME_TOP, MAX_RAISE],
    [90, 100, VOLUME_TOP, 100],
    [100, 200, BOOST_TOP, 125],
    [100, 200, VOLUME_TOP, 100],
    [80, 81, VOLUME_TOP, 81],
    [100, 0, VOLUME_TOP, 0],
    [180, 20, BOOST_TOP, 20],
    [30, -5, VOLUME_TOP, 0],
  ];
  for (const [from, wanted, top, expected] of cases) {
    assert.equal(steppedVolume(from, wanted, top), expected, `${from} -> ${wanted} (top ${top})`);
  }
});

test('up to 100 % the volume is a plain gain; above, a drive the limiter takes', () => {
  const cases = [
    [0, { gain: 0, drive: 1 }],
    [50, { gain: 0.5, drive: 1 }],
    [100, { gain: 1, drive: 1 }],
    [150, { gain: 1, drive: 1.5 }],
    [200, { gain: 1, drive: 2 }],
  ];
  for (const [percent, parts] of cases) assert.deepEqual(volumeParts(percent), parts, `${percent} %`);
});

test('the limiter leaves quiet samples alone and never lets a driven one reach full scale', () => {
  for (const y of [0, 0.1, -0.5, LIMIT_KNEE, -LIMIT_KNEE]) assert.equal(softLimit(y), y, `sample ${y}`);
  // A full-scale sine and a square, both at the largest drive.
  const n = 4800;
  const sine = Float32Array.from({ length: n }, (_, i) => Math.sin((2 * Math.PI * 440 * i) / 48000));
  const square = Float32Array.from({ length: n }, (_, i) => (i % 96 < 48 ? 1 : -1));
  for (const [name, block] of [['sine', sine], ['square', square]]) {
    const driven = Float32Array.from(block);
    driveBlock(driven, BOOST_TOP / VOLUME_TOP);
    let peak = 0;
    for (const v of driven) peak = Math.max(peak, Math.abs(v));
    assert.ok(peak < 0.995, `${name}: peak ${peak} stays under full scale with the keep-alive tone's room`);
    assert.ok(peak > 0.95, `${name}: peak ${peak} is loud`);
    // The limiter keeps the order of levels: louder in, louder out.
    for (let i = 1; i < n; i++) {
      if (block[i] > block[i - 1]) assert.ok(driven[i] >= driven[i - 1], `${name}: monotone at ${i}`);
    }
  }
  // A quiet passage gains the full drive.
  const quiet = Float32Array.from([0.1, -0.2, 0.3]);
  driveBlock(quiet, 2);
  assert.deepEqual([...quiet].map((v) => +v.toFixed(6)), [0.2, -0.4, 0.6]);
  // A drive of 1 leaves everything as it was.
  const same = Float32Array.from([0.99, -1, 0.5]);
  driveBlock(same, 1);
  assert.deepEqual([...same], [...Float32Array.from([0.99, -1, 0.5])]);
});
