// Plays the packet arrivals a lab run recorded (--record-arrivals) through
// the page's own Player and "Otomatis" again, with renders of one block on a
// steady clock, and prints what a listener would have had. The same traces
// give the same result every time, so two versions of the buffer's rules
// can be compared on exactly the same network instead of on two runs of it.
//
//   node bench/wifilab/replay.mjs RUN.json [RUN.json ...] [--block 512]
//        [--output-ms 32] [--start-ms MS] [--web DIR] [--verbose]
//
// --start-ms sets the target to begin with (the page's own by default).
// --web loads player.js and autobuffer.js from another folder (an older
// copy of web/, say), for a side by side comparison; --verbose prints each
// dropout with the target it came at.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RATE = 48000;
const PACKET_FRAMES = 480;
const PACKET_MS = 10;
const SAMPLE_MS = 100;
const CEILING_MS = 400;

function parseArgs(argv) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const o = { runs: [], block: 512, outputMs: 32, startMs: null, web: path.join(here, '..', '..', 'web') };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--block') o.block = Number(argv[++i]);
    else if (a === '--output-ms') o.outputMs = Number(argv[++i]);
    else if (a === '--start-ms') o.startMs = Number(argv[++i]);
    else if (a === '--verbose') o.verbose = true;
    else if (a === '--web') o.web = path.resolve(argv[++i]);
    else if (a.startsWith('--')) throw new Error(`unknown option ${a}`);
    else o.runs.push(a);
  }
  if (o.runs.length === 0) throw new Error('no lab run given (a JSON file written with --record-arrivals)');
  return o;
}

function loadWeb(dir) {
  const require = createRequire(path.join(dir, 'replay.cjs'));
  const { AutoBuffer, START_MS } = require('./autobuffer.js');
  return { Player: require('./player.js').Player, AutoBuffer, START_MS };
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

// One recorded run again: packets at their recorded page times, renders every
// block from the tap on, both in time order (a packet and a render at the
// same moment: the packet first, as the page's event loop would mostly have
// it).
export function replay(lab, { Player, AutoBuffer, START_MS }, { block, outputMs, startMs: startGiven, verbose = false }) {
  // An older copy of web/ may not say where it starts: it started at 80 ms.
  const startMs = startGiven ?? START_MS ?? 80;
  const arrivals = lab && lab.arrivals;
  if (!arrivals || arrivals.length === 0) throw new Error('the run recorded no arrivals (run the lab with --record-arrivals)');
  const blockMs = (block * 1000) / RATE;
  const player = new Player({ outRate: RATE, srcRate: RATE, targetMs: startMs });
  const auto = new AutoBuffer({ blockMs, ceilingMs: CEILING_MS, startMs });
  player.setTarget(auto.targetMs);
  const pcm = new Int16Array(2 * PACKET_FRAMES);
  const left = new Float32Array(block);
  const right = new Float32Array(block);
  const endAt = arrivals[arrivals.length - 1][0];
  let next = 0;
  let firstSoundAt = null;
  let underrunsAtStart = 0;
  const latencies = [];
  let nextSample = 0;
  for (let t = lab.tapAt; t <= endAt; t += blockMs) {
    while (next < arrivals.length && arrivals[next][0] <= t) {
      const [at, seq] = arrivals[next++];
      player.push(pcm);
      auto.onPacket(at, seq, PACKET_MS);
    }
    auto.beforeRender(player, t);
    const before = player.underruns;
    player.render(left, right);
    auto.afterRender(player, t);
    if (verbose && player.underruns !== before && firstSoundAt !== null) console.log(`  dropout at ${((t - lab.tapAt) / 1000).toFixed(1)} s, target then ${Math.round(auto.beforeGrowthMs ?? NaN)} ms, now ${Math.round(auto.targetMs)} ms`);
    if (firstSoundAt === null && player.playing) {
      firstSoundAt = t;
      underrunsAtStart = player.underruns;
    }
    if (firstSoundAt !== null && t >= nextSample) {
      nextSample = t + SAMPLE_MS;
      if (player.playing) latencies.push(player.bufferedMs() + blockMs + outputMs);
    }
  }
  latencies.sort((a, b) => a - b);
  const minutes = (endAt - firstSoundAt) / 60000;
  const dropouts = player.underruns - underrunsAtStart;
  return {
    dropouts,
    minutes,
    perMin: dropouts / minutes,
    median: percentile(latencies, 0.5),
    p95: percentile(latencies, 0.95),
    tapToSound: firstSoundAt - lab.tapAt,
    targetAtEnd: auto.targetMs,
  };
}

function main() {
  const o = parseArgs(process.argv.slice(2));
  const web = loadWeb(o.web);
  console.log('| run | dropouts | /min | latency median / p95 ms | tap to first render ms | target at end ms |');
  console.log('|---|---|---|---|---|---|');
  let total = 0;
  let minutes = 0;
  for (const file of o.runs) {
    let r;
    try {
      r = replay(JSON.parse(fs.readFileSync(file, 'utf8')).lab, web, o);
    } catch (e) {
      throw new Error(`${file}: ${e.message}`);
    }
    total += r.dropouts;
    minutes += r.minutes;
    console.log(`| ${path.basename(file, '.json')} | ${r.dropouts} | ${r.perMin.toFixed(2)} | ${Math.round(r.median)} / ${Math.round(r.p95)} | ${Math.round(r.tapToSound)} | ${Math.round(r.targetAtEnd)} |`);
  }
  if (o.runs.length > 1) console.log(`all: ${total} dropouts in ${minutes.toFixed(1)} min, ${(total / minutes).toFixed(2)}/min`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (e) {
    console.error(`replay: ${e.message}`);
    process.exitCode = 1;
  }
}
