// The keep-alive helpers: the WAV file that the media element loops and the
// faint tone mixed into every output block. Both must stay above the
// browsers' -72 dBFS "audible" cut-off and far below hearing.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  KeepAliveTone,
  keepAliveWav,
  KEEP_ALIVE_HZ,
  KEEP_ALIVE_RMS_DBFS,
  KEEP_ALIVE_WAV_RATE,
  KEEP_ALIVE_WAV_SECONDS,
} from '../../web/keepalive.js';

const AUDIBLE_CUTOFF_DBFS = -72;
const dbfs = (rms) => 20 * Math.log10(rms);

function rmsOf(samples, fullScale = 1) {
  let sum = 0;
  for (const s of samples) sum += (s / fullScale) ** 2;
  return Math.sqrt(sum / samples.length);
}

function parseWav(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (off, n) => String.fromCharCode(...bytes.subarray(off, off + n));
  const dataBytes = v.getUint32(40, true);
  return {
    riff: ascii(0, 4),
    riffSize: v.getUint32(4, true),
    wave: ascii(8, 4),
    fmt: ascii(12, 4),
    fmtSize: v.getUint32(16, true),
    format: v.getUint16(20, true),
    channels: v.getUint16(22, true),
    rate: v.getUint32(24, true),
    byteRate: v.getUint32(28, true),
    blockAlign: v.getUint16(32, true),
    bits: v.getUint16(34, true),
    data: ascii(36, 4),
    dataBytes,
    samples: new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + 44 + dataBytes)),
  };
}

test('the keep-alive WAV is a canonical mono 16-bit PCM file of at least 10 s', () => {
  const bytes = keepAliveWav();
  const w = parseWav(bytes);
  assert.deepEqual(
    { riff: w.riff, wave: w.wave, fmt: w.fmt, fmtSize: w.fmtSize, format: w.format, channels: w.channels, bits: w.bits, data: w.data },
    { riff: 'RIFF', wave: 'WAVE', fmt: 'fmt ', fmtSize: 16, format: 1, channels: 1, bits: 16, data: 'data' },
  );
  assert.equal(w.rate, KEEP_ALIVE_WAV_RATE);
  assert.equal(w.byteRate, w.rate * 2);
  assert.equal(w.blockAlign, 2);
  assert.equal(w.riffSize, bytes.length - 8);
  assert.equal(w.dataBytes, bytes.length - 44);
  assert.equal(w.dataBytes, KEEP_ALIVE_WAV_RATE * KEEP_ALIVE_WAV_SECONDS * 2);
  assert.ok(w.samples.length / w.rate >= 10, 'Android shows the media notification only past 5 s');
});

test('the keep-alive WAV is a faint tone: -50 dBFS RMS, above the -72 dBFS cut-off', () => {
  const { samples } = parseWav(keepAliveWav());
  const level = dbfs(rmsOf(samples, 32768));
  assert.ok(Math.abs(level - KEEP_ALIVE_RMS_DBFS) < 0.3, `RMS level ${level.toFixed(2)} dBFS`);
  assert.ok(level > AUDIBLE_CUTOFF_DBFS + 20);
  const peak = Math.max(...samples.map(Math.abs));
  assert.ok(dbfs(peak / 32768) < -45, `peak ${dbfs(peak / 32768).toFixed(1)} dBFS`);
  // No 10 ms stretch is near silence: the browser measures short windows.
  const win = KEEP_ALIVE_WAV_RATE / 100;
  for (let i = 0; i + win <= samples.length; i += win * 7) {
    assert.ok(dbfs(rmsOf(samples.subarray(i, i + win), 32768)) > AUDIBLE_CUTOFF_DBFS, `window at ${i}`);
  }
});

test('the keep-alive WAV holds whole periods of the tone, so its loop has no seam', () => {
  const { samples, rate } = parseWav(keepAliveWav());
  let rising = 0;
  for (let i = 1; i < samples.length; i++) if (samples[i - 1] < 0 && samples[i] >= 0) rising += 1;
  // The first sample starts a period; the wrap back to it is the last rising edge.
  assert.equal(rising + 1, KEEP_ALIVE_HZ * KEEP_ALIVE_WAV_SECONDS);
  assert.equal(samples[0], 0);
  assert.ok(samples[1] > 0 && samples.at(-1) < 0, 'the last sample leads straight into the first');
  assert.ok(Math.abs(samples.at(-1) + samples[1]) <= 1);
  assert.equal(rate * KEEP_ALIVE_WAV_SECONDS, samples.length);
});

test('other WAV sizes follow the arguments', () => {
  const w = parseWav(keepAliveWav({ rate: 4000, seconds: 2 }));
  assert.equal(w.rate, 4000);
  assert.equal(w.samples.length, 8000);
});

test('the mixed tone is added on top of what the player wrote, at -50 dBFS', () => {
  const rate = 48000;
  const tone = new KeepAliveTone(rate);
  const left = new Float32Array(rate);
  const right = new Float32Array(rate);
  tone.mix(left, right);
  const level = dbfs(rmsOf(left));
  assert.ok(Math.abs(level - KEEP_ALIVE_RMS_DBFS) < 0.1, `RMS ${level.toFixed(2)} dBFS`);
  assert.deepEqual(left, right);

  const music = new Float32Array(4).fill(0.5);
  const again = new KeepAliveTone(rate);
  again.mix(music, new Float32Array(4));
  assert.equal(music[0], 0.5, 'the tone starts at phase 0');
  assert.ok(music[1] > 0.5 && music[1] < 0.5001, 'and only adds a trace');
});

test('the mixed tone runs on from block to block without a jump', () => {
  const rate = 44100;
  const whole = new Float32Array(4096);
  new KeepAliveTone(rate).mix(whole, new Float32Array(4096));
  const tone = new KeepAliveTone(rate);
  const blocks = new Float32Array(4096);
  for (let off = 0; off < 4096; off += 2048) {
    tone.mix(blocks.subarray(off, off + 2048), new Float32Array(2048));
  }
  for (let i = 0; i < 4096; i++) assert.ok(Math.abs(whole[i] - blocks[i]) < 1e-7, `sample ${i}`);
});
