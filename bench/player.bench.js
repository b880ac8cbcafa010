// Speed of the page's audio player: one render of a 2048-frame output block
// (the page's processing block) and one push of a 10 ms packet at 48 kHz.
// The audio callback has about 42 ms per block; we aim for 50 us or less.
// Run: node bench/player.bench.js
import { Player } from '../web/player.js';

const BLOCK = 2048;
const PACKET = 480;

function packet(frames) {
  const pcm = new Int16Array(2 * frames);
  for (let i = 0; i < pcm.length; i++) pcm[i] = Math.round(Math.sin(i * 0.01) * 20000);
  return pcm;
}

// Median of `rounds` timings of `batch` calls, in microseconds per call.
function measure(fn, batch, rounds) {
  for (let i = 0; i < batch * 5; i++) fn(); // let the JIT settle
  const perCall = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) fn();
    perCall.push(Number(process.hrtime.bigint() - t0) / 1000 / batch);
  }
  perCall.sort((a, b) => a - b);
  return { median: perCall[rounds >> 1], min: perCall[0], max: perCall[rounds - 1] };
}

// Renders the same buffered audio again and again: the read position and the
// averaged fill are put back after each call, so every timed call takes the
// full resampling path and no push is mixed into the figure.
function renderCase(outRate) {
  const p = new Player({ outRate, srcRate: 48000, targetMs: 80 });
  const outL = new Float32Array(BLOCK);
  const outR = new Float32Array(BLOCK);
  p.push(packet(p.targetFrames()));
  p.seek(0.25); // a read position with a fraction, as in steady playback
  const { r, avgFill } = p.state();
  return () => {
    p.render(outL, outR);
    if (!p.state().playing) throw new Error('benchmark fell into silence');
    p.seek(r);
    p.avgFill = avgFill;
  };
}

function pushCase() {
  const p = new Player({ outRate: 48000 });
  const pcm = packet(PACKET);
  return () => p.push(pcm);
}

function report(name, m) {
  const f = (x) => x.toFixed(2).padStart(7);
  console.log(`${name.padEnd(34)} median ${f(m.median)} us   min ${f(m.min)} us   max ${f(m.max)} us`);
}

report('render 2048 frames, 48 -> 48 kHz', measure(renderCase(48000), 500, 101));
report('render 2048 frames, 48 -> 44.1 kHz', measure(renderCase(44100), 500, 101));
report('push 480 frames', measure(pushCase(), 5000, 101));
