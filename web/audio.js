// The sound on the phone: the audio context and its processing node around the
// Player, the WebRTC track's way through the same graph (streamroute.js),
// the volume, the automatic buffer and playing in step, the
// stopped-clock check, and (through keepalive.js) what keeps a phone playing
// in the background. It does what the play state machine
// asks and reports what the context does; it decides nothing itself.
import { timers as browserTimers, quiet } from './browser.js';
import { Player } from './player.js';
import { SyncMode } from './sync.js';
import { OutputClock } from './outputclock.js';
import { KeepAliveTone, BackgroundPlay } from './keepalive.js';
import { AutoBuffer, START_MS as AUTO_START_MS } from './autobuffer.js';
import { volumeParts, driveBlock } from './volume.js';
import { StreamRoute } from './streamroute.js';

// Frames per processing block of the audio graph. Each block is output
// delay, and each render needs a whole block buffered, so the block is
// latency twice over: at 512 frames (10.7 ms at 48 kHz) instead of 2048,
// good Wi-Fi plays at half the latency. 256 frames gave late callbacks
// (blocks played before the page filled them) on a renderer slowed down
// to phone speed; 512 did not.
const BLOCK_FRAMES = 512;
const CLOCK_CHECK_MS = 500;

// Options: srcRate, targetMs (the buffer slider's), auto (the automatic
// buffer on, "Otomatis"), ceilingMs (the slider's top, which the automatic
// buffer never passes), volume (percent) and sync (playing in step with the
// other phones, "Sinkron", sync.js) to begin with, timers, now() in ms, and
// the callbacks on.contextState(state) for the running graph's context and
// on.play() / on.pause() for the media notification's buttons.
class Audio {
  constructor({
    srcRate = 48000,
    targetMs,
    auto = false,
    ceilingMs = 400,
    volume,
    sync = false,
    timers = browserTimers,
    now = () => performance.now(),
    on = {},
  }) {
    this.srcRate = srcRate;
    this.targetMs = targetMs;
    this.auto = auto;
    this.ceilingMs = ceilingMs;
    this.autoBuffer = null;
    this.blockFrames = BLOCK_FRAMES;
    this.now = now;
    this.volume = volume;
    this.syncOn = sync;
    this.syncMode = null; // beside the player, from the first start on
    this.lastHello = null; // the agent's newest hello
    this.timers = timers;
    this.on = on;
    this.ctx = null;
    this.player = null;
    this.gain = null;
    this.background = new BackgroundPlay({ on });
    this.title = '';
    this.stream = null; // the WebRTC track's stream while the sound comes over it
    this.route = null;
  }

  // Everything here runs inside the tap itself, before anything waits: iOS
  // and Android only allow sound and the media element from a user gesture.
  start() {
    this.background.start();
    this.buildGraph();
    quiet(this.ctx.resume());
    this.background.showTitle(this.title);
    this.background.soundWanted(true);
  }

  pause() {
    this.background.soundWanted(false);
    quiet(this.ctx.suspend());
  }

  // Resuming starts from fresh data, not from what was left in the ring.
  resume() {
    this.restartStream();
    quiet(this.ctx.resume());
    this.background.soundWanted(true);
  }

  // A context that went stale is replaced by a new one in the tap.
  rebuild() {
    const old = this.ctx;
    this.buildGraph();
    if (old) quiet(old.close());
    quiet(this.ctx.resume());
    this.background.soundWanted(true);
  }

  // A new link: the stream starts again from fresh data.
  restartStream() {
    if (this.player) this.player.setFormat(this.srcRate);
    if (this.autoBuffer) this.autoBuffer.reset();
  }

  // A "hello": its rate when usable (null keeps the one in force), and the
  // ring restarts.
  setFormat(rate) {
    if (rate !== null) this.srcRate = rate;
    this.restartStream();
  }

  // A packet's samples and its sequence number, which tells the automatic
  // buffer how late it came, and playing in step where each frame belongs.
  push(pcm, seq) {
    if (!this.player) return;
    if (!this.syncMode.push(seq, pcm)) this.player.push(pcm);
    if (this.auto) this.autoBuffer.onPacket(this.now(), seq, (pcm.length * 500) / this.srcRate);
  }

  // ---- playing in step ----

  // Switching either way starts the stream afresh.
  setSync(on) {
    this.syncOn = on;
    if (this.syncMode) this.syncMode.setOn(on);
  }

  // The delay in ms this phone needs in step, 0 when not in step; null
  // before the first start, when there is nothing to tell.
  syncNeed() {
    return this.syncMode ? this.syncMode.report() : null;
  }

  wantsQuickPing() {
    return this.syncMode !== null && this.syncMode.wantsQuickPing();
  }

  // The agent's hello, pong (receivedMs: when it came) and sync messages, parsed.
  // The hello is kept: it may come before the first start (the stream ran
  // for other phones), and the mode made then needs its capture times.
  agentHello(m) {
    this.lastHello = m;
    if (this.syncMode) this.syncMode.hello(m);
  }

  agentPong(m, receivedMs) {
    if (this.syncMode) this.syncMode.pong(m, receivedMs);
  }

  agentSync(m) {
    if (this.syncMode) this.syncMode.syncMessage(m);
  }

  hasPlayer() {
    return this.player !== null;
  }

  // ---- the WebRTC track ----

  // The stream to play (the WebSocket's player then gets nothing and plays
  // silence beside it), or null for the WebSocket stream alone. Before the
  // first start the stream waits for the graph.
  playStream(stream) {
    if (stream === this.stream) return;
    this.stream = stream;
    this.routeStream();
  }

  // The track's level for the meter (0..1); browserLevel is the browser's
  // own (inbound-rtp audioLevel) or null.
  streamLevel(browserLevel) {
    return this.route ? this.route.level(this.now(), browserLevel) : 0;
  }

  // The output's delay after the WebRTC jitter buffer, in ms: the track does
  // not pass the processing node's block.
  streamOutputMs() {
    const c = this.ctx;
    return c ? ((c.outputLatency || 0) + (c.baseLatency || 0)) * 1000 : 0;
  }

  routeStream() {
    if (this.route) this.route.stop();
    this.route = null;
    if (!this.stream || !this.ctx) return;
    this.route = new StreamRoute({ ctx: this.ctx, into: this.gain, percent: this.volume });
    this.route.play(this.stream);
  }

  setVolume(percent) {
    this.volume = percent;
    if (this.gain) this.gain.gain.value = volumeParts(percent).gain;
    if (this.route) this.route.setVolume(percent);
  }

  // The slider's target: the automatic buffer is off from now on.
  setTarget(ms) {
    this.targetMs = ms;
    this.auto = false;
    if (this.player) this.player.setTarget(ms);
  }

  // The automatic buffer on (it goes on from what it had learned, the
  // slider's choice was the user's for this network) or off (back to the
  // slider's target).
  setAuto(on) {
    this.auto = on;
    if (!this.player) return;
    if (on) this.autoBuffer.startFrom(this.autoBuffer.targetMs);
    else this.player.setTarget(this.targetMs);
  }

  // The PC's name, shown in the media notification once audio started.
  setTitle(name) {
    this.title = name;
    if (this.ctx) this.background.showTitle(name);
  }

  // What the figures need, or null before the first start.
  figures() {
    const c = this.ctx;
    if (!this.player || !c) return null;
    const outputDelayMs = ((c.outputLatency || 0) + (c.baseLatency || 0)) * 1000 + (this.blockFrames / c.sampleRate) * 1000;
    const p = this.player.state();
    return {
      bufferedMs: this.player.bufferedMs(),
      outputDelayMs,
      underruns: p.underruns,
      playing: p.playing,
      targetMs: p.targetMs,
    };
  }

  contextState() {
    return this.ctx ? this.ctx.state : null;
  }

  // Coming back from the back-forward cache, iOS can leave a context that
  // says "running" while its clock stands still: onStale runs when the
  // clock did not move for a while.
  checkClock(onStale) {
    const c = this.ctx;
    if (!c || c.state !== 'running') return;
    const t0 = c.currentTime;
    this.timers.setTimeout(() => {
      if (c === this.ctx && c.state === 'running' && c.currentTime === t0) onStale();
    }, CLOCK_CHECK_MS);
  }

  buildGraph() {
    const AC = window.AudioContext || window.webkitAudioContext;
    const c = new AC({ latencyHint: 'interactive' });
    this.ctx = c;
    // A ScriptProcessor, not an AudioWorklet: worklets need a secure context, and the page is plain HTTP.
    const proc = c.createScriptProcessor(BLOCK_FRAMES, 1, 2);
    // The browser may round the size: the figures use the real one.
    this.blockFrames = proc.bufferSize;
    // A rebuilt graph keeps what the automatic buffer learned.
    const startMs = this.autoBuffer ? this.autoBuffer.targetMs : AUTO_START_MS;
    const auto = new AutoBuffer({ blockMs: (proc.bufferSize * 1000) / c.sampleRate, ceilingMs: this.ceilingMs, startMs });
    this.autoBuffer = auto;
    const player = new Player({ outRate: c.sampleRate, srcRate: this.srcRate, targetMs: this.auto ? auto.targetMs : this.targetMs });
    this.player = player;
    const syncMode = new SyncMode({ player, now: () => performance.now(), from: this.syncMode });
    if (this.syncMode === null && this.lastHello !== null) syncMode.hello(this.lastHello);
    syncMode.setOn(this.syncOn);
    this.syncMode = syncMode;
    const outputClock = new OutputClock();
    this.gain = c.createGain();
    this.gain.gain.value = volumeParts(this.volume).gain;
    const tone = new KeepAliveTone(c.sampleRate);
    proc.onaudioprocess = (e) => {
      const out = e.outputBuffer;
      const left = out.getChannelData(0);
      const right = out.getChannelData(1);
      if (syncMode.on) {
        // In step the play-out time decides, not a buffer target.
        syncMode.render(left, right, outputClock.playTime(blockTimes(c, e)));
      } else if (this.auto) {
        renderAuto(player, auto, left, right, this.now());
      } else {
        player.render(left, right);
      }
      const { drive } = volumeParts(this.volume);
      driveBlock(left, drive);
      driveBlock(right, drive);
      // Never digitally silent while running, whatever the player gave.
      tone.mix(left, right);
    };
    proc.connect(this.gain);
    this.gain.connect(c.destination);
    c.addEventListener('statechange', () => {
      if (c === this.ctx && this.on.contextState) this.on.contextState(c.state);
    });
    this.routeStream();
  }
}

// What the automatic buffer decided (autobuffer.js), carried out on the player.
function applyDecision(player, d) {
  if (d.targetMs !== null) player.setTarget(d.targetMs);
  if (d.trimTo !== null) player.trimTo(d.trimTo);
  if (d.drop > 0) player.drop(d.drop);
}

// One block with the automatic buffer: its decisions before and after the
// player's render, at the time nowMs.
function renderAuto(player, auto, left, right, nowMs) {
  applyDecision(player, auto.beforeRender(player.state(), nowMs));
  player.render(left, right);
  applyDecision(player, auto.afterRender(player.state(), nowMs));
}

// What OutputClock needs to know when the block of e is heard.
function blockTimes(c, e) {
  return {
    playbackTime: e.playbackTime,
    currentTime: c.currentTime,
    outputTimestamp: c.getOutputTimestamp ? c.getOutputTimestamp() : null,
    outputLatency: c.outputLatency,
    baseLatency: c.baseLatency,
    nowMs: performance.now(),
    frames: e.outputBuffer.length,
    sampleRate: c.sampleRate,
  };
}

export { Audio, applyDecision, renderAuto };
