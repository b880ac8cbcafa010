// Plays the packet arrivals a lab run recorded (--record-arrivals) through
// the page's own Player and "Otomatis" again, with renders of one block on a
// steady clock, and prints what a listener would have had. The same traces
// give the same result every time, so two versions of the buffer's rules
// can be compared on exactly the same network instead of on two runs of it.
//
//   node bench/wifilab/replay.mjs RUN.json[.gz] [RUN.json ...] [--block 512]
//        [--output-ms 32] [--start-ms MS] [--web DIR] [--verbose] [--json]
//
// --start-ms sets the target to begin with (the page's own by default).
// --web loads the page's player and automatic buffer from another folder
// (the web/ of an older checkout, say: its page files may be ES modules or
// the plain scripts of before), for a side by side comparison; --verbose
// prints each dropout with the target it came at; --json prints each run's
// full figures, the target history among them, instead of the table.
// bench/wifilab/traces/ holds a recorded busy and a bad run.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath, pathToFileURL } from 'node:url';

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
    else if (a === '--json') o.json = true;
    else if (a === '--web') o.web = path.resolve(argv[++i]);
    else if (a.startsWith('--')) throw new Error(`unknown option ${a}`);
    else o.runs.push(a);
  }
  if (o.runs.length === 0) throw new Error('no lab run given (a JSON file written with --record-arrivals)');
  return o;
}

// The page's Player and AutoBuffer from the folder dir, and how the page runs
// one block with them (renderAuto of audio.js). A web/ from before the page
// files were ES modules (it has lirvano.js) is loaded as the scripts it was,
// where the automatic buffer moved the player itself.
export async function loadWeb(dir) {
  if (fs.existsSync(path.join(dir, 'lirvano.js'))) {
    const require = createRequire(path.join(dir, 'replay.cjs'));
    const { AutoBuffer, START_MS } = require('./autobuffer.js');
    const renderAuto = (player, auto, left, right, nowMs) => {
      auto.beforeRender(player, nowMs);
      player.render(left, right);
      auto.afterRender(player, nowMs);
    };
    return { Player: require('./player.js').Player, AutoBuffer, START_MS, renderAuto };
  }
  const load = (file) => import(pathToFileURL(path.join(dir, file)).href);
  const [{ Player }, { AutoBuffer, START_MS }, { renderAuto }] = await Promise.all([load('player.js'), load('autobuffer.js'), load('audio.js')]);
  return { Player, AutoBuffer, START_MS, renderAuto };
}

// A lab run's JSON, gzipped or not.
export function readRun(file) {
  const raw = fs.readFileSync(file);
  return JSON.parse((file.endsWith('.gz') ? zlib.gunzipSync(raw) : raw).toString('utf8'));
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

// One recorded run again: packets at their recorded page times, renders every
// block from the tap on, both in time order (a packet and a render at the
// same moment: the packet first, as the page's event loop would mostly have
// it).
export function replay(lab, { Player, AutoBuffer, START_MS, renderAuto }, { block, outputMs, startMs: startGiven, verbose = false }) {
  // An older copy of web/ may not say where it starts: it started at 80 ms.
  const startMs = startGiven ?? START_MS ?? 80;
  const arrivals = lab && lab.arrivals;
  if (!arrivals || arrivals.length === 0) throw new Error('the run recorded no arrivals (run the lab with --record-arrivals)');
  const blockMs = (block * 1000) / RATE;
  const player = new Player({ outRate: RATE, srcRate: RATE, targetMs: startMs });
  const auto = new AutoBuffer({ blockMs, ceilingMs: CEILING_MS, startMs });
  player.setTarget(auto.targetMs);
  // What the player says of itself (an older one had no state()).
  const seen = typeof player.state === 'function' ? () => player.state() : () => player;
  // [ms after the tap, target] at the start and at every render that changed it.
  const targets = [[0, auto.targetMs]];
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
    const before = seen().underruns;
    renderAuto(player, auto, left, right, t);
    const now = seen();
    if (verbose && now.underruns !== before && firstSoundAt !== null) console.log(`  dropout at ${((t - lab.tapAt) / 1000).toFixed(1)} s, target then ${Math.round(auto.beforeGrowthMs ?? NaN)} ms, now ${Math.round(auto.targetMs)} ms`);
    if (auto.targetMs !== targets[targets.length - 1][1]) targets.push([t - lab.tapAt, auto.targetMs]);
    if (firstSoundAt === null && now.playing) {
      firstSoundAt = t;
      underrunsAtStart = now.underruns;
    }
    if (firstSoundAt !== null && t >= nextSample) {
      nextSample = t + SAMPLE_MS;
      if (now.playing) latencies.push(player.bufferedMs() + blockMs + outputMs);
    }
  }
  latencies.sort((a, b) => a - b);
  const minutes = (endAt - firstSoundAt) / 60000;
  const dropouts = seen().underruns - underrunsAtStart;
  return {
    dropouts,
    minutes,
    perMin: dropouts / minutes,
    median: percentile(latencies, 0.5),
    p95: percentile(latencies, 0.95),
    tapToSound: firstSoundAt - lab.tapAt,
    targetAtEnd: auto.targetMs,
    targets,
  };
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const web = await loadWeb(o.web);
  if (o.json) {
    for (const file of o.runs) console.log(JSON.stringify({ run: path.basename(file), ...replay(readRun(file).lab, web, o) }));
    return;
  }
  console.log('| run | dropouts | /min | latency median / p95 ms | tap to first render ms | target at end ms |');
  console.log('|---|---|---|---|---|---|');
  let total = 0;
  let minutes = 0;
  for (const file of o.runs) {
    let r;
    try {
      r = replay(readRun(file).lab, web, o);
    } catch (e) {
      throw new Error(`${file}: ${e.message}`);
    }
    total += r.dropouts;
    minutes += r.minutes;
    console.log(`| ${path.basename(file).replace(/\.json(\.gz)?$/, '')} | ${r.dropouts} | ${r.perMin.toFixed(2)} | ${Math.round(r.median)} / ${Math.round(r.p95)} | ${Math.round(r.tapToSound)} | ${Math.round(r.targetAtEnd)} |`);
  }
  if (o.runs.length > 1) console.log(`all: ${total} dropouts in ${minutes.toFixed(1)} min, ${(total / minutes).toFixed(2)}/min`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`replay: ${e.message}`);
    process.exitCode = 1;
  });
}
