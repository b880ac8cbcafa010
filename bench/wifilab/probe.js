// Runs in the phone page before its own scripts (an init script of the lab)
// and watches it from outside, without the page knowing:
// - the Player, caught when the page sets window.lirvanoTestHook (app.js), for
//   every render: did it play, did it drop out or skip, how much was buffered;
// - the processing node's callbacks: how many came after their block was due;
// - the WebSocket: packets and gaps in their sequence numbers, arrival times;
// - the play button: the tap, for the time from tap to sound;
// - which way the page itself asks the sound (the test hook's transport()),
//   at each change, so a figure belongs to the transport the listener hears;
// - every RTCPeerConnection the page makes: its getStats() every 60 ms
//   (the received audio, the candidate pair, the playout), so the lab's
//   WebRTC figures come from the browser and not from the page.
// Everything is collected in window.__lab; the lab reads it at the end.
(function () {
  'use strict';
  const SAMPLE_MS = 100;
  const lab = {
    tapAt: null,
    firstSoundAt: null,
    callbacks: 0,
    late: 0,
    callbackMs: 0,
    block: 0,
    renders: 0,
    silentBlocks: 0,
    silenceMs: 0,
    dropouts: [], // page times of underruns after the first sound
    skips: [],
    resumes: [], // page times sound came back after a silence
    silenceSpans: [], // [from, to] page times of silences after the first sound
    silentSince: null, // start of a silence still going on
    lateAt: [],
    packets: 0,
    lost: 0,
    arrivals: [], // [page time, seq] of every packet, when asked for
    recordArrivals: false,
    forceBlock: 0,
    tryAuto: 0,
    auto: null,
    clockFix: true,
    clockLostMs: 0,
    clockTakenMs: 0,
    samples: [], // [t, buffered min, buffered last, target, sLat, playing, audio clock, WebSocket packets so far]
    rtc: [], // per peer connection: { createdAt, states: [[t, connectionState]], pair, polls: [...] }
    ways: [], // [page time, 'rtc' | 'ws' | null] at each change of the page's way
    marks: [],
    player: null,
    ctx: null,
    event: null,
  };
  window.__lab = lab;

  let bufMin = Infinity;
  let silentSince = null;

  // Headless Chromium plays into a fake output driven by a timer; when the
  // machine is loaded (or the VM's CPU is taken away) its ticks come late
  // and are skipped, so the audio clock loses time and the buffer swells as
  // if the phone had stopped playing. A phone's hardware clock does not stop:
  // the frames it would have played in that time are taken from the buffer
  // here (never more than it holds), and the lost time is reported. The
  // loss must hold over several blocks, so a late callback alone is no loss.
  const CLOCK_WINDOW = 16;
  const CLOCK_LOSS_MS = 15;
  let clockBase = null;
  const clockRecent = [];
  function keepClock(player, n) {
    if (!lab.clockFix || !lab.ctx) return;
    const behind = performance.now() - lab.ctx.currentTime * 1000;
    clockRecent.push(behind);
    if (clockRecent.length > CLOCK_WINDOW) clockRecent.shift();
    const settled = Math.min(...clockRecent);
    if (clockBase === null || settled < clockBase) clockBase = settled;
    const lost = settled - clockBase;
    if (lost < CLOCK_LOSS_MS || clockRecent.length < CLOCK_WINDOW) return;
    clockBase += lost;
    lab.clockLostMs += lost;
    const s = player.state();
    if (!s.playing) return;
    const need = Math.ceil((n * s.srcRate) / s.outRate) + 2;
    const frames = Math.min((lost * s.srcRate) / 1000, Math.max(0, s.w - s.r - need));
    player.seek(s.r + frames);
    lab.clockTakenMs += (frames * 1000) / s.srcRate;
  }

  // lab.tryAuto (the lab's --try-auto START_MS) runs the automatic buffer
  // around a page that does not use it yet, to tune it before wiring it in.
  function tryAuto(player, blockFrames) {
    if (!lab.tryAuto || !hook) return null;
    if (!lab.auto) {
      lab.auto = new hook.AutoBuffer({
        blockMs: (blockFrames * 1000) / player.state().outRate,
        ceilingMs: 400,
        startMs: lab.tryAuto,
      });
    }
    return lab.auto;
  }

  function patchPlayer(P) {
    if (!P || !P.prototype || P.prototype.__labPatched) return;
    const render = P.prototype.render;
    P.prototype.render = function (outL, outR) {
      lab.player = this;
      const { underruns, skips } = this.state();
      const buffered = this.bufferedMs();
      if (buffered < bufMin) bufMin = buffered;
      keepClock(this, outL.length);
      const auto = tryAuto(this, outL.length);
      if (auto) hook.applyDecision(this, auto.beforeRender(this.state(), performance.now()));
      render.call(this, outL, outR);
      if (auto) hook.applyDecision(this, auto.afterRender(this.state(), performance.now()));
      lab.renders++;
      const now = performance.now();
      const after = this.state();
      const played = after.playing && after.underruns === underruns;
      if (after.skips !== skips) lab.skips.push(now);
      if (played && lab.firstSoundAt === null) {
        const e = lab.event;
        const ahead = e && lab.ctx ? (e.playbackTime - lab.ctx.currentTime) * 1000 : 0;
        lab.firstSoundAt = now + ahead + (lab.ctx ? (lab.ctx.outputLatency || 0) * 1000 : 0);
      }
      if (lab.firstSoundAt !== null && !played && silentSince === null) silentSince = now;
      if (played && silentSince !== null) {
        lab.silenceSpans.push([silentSince, now]);
        lab.resumes.push(now);
        silentSince = null;
      }
      lab.silentSince = silentSince;
      if (lab.firstSoundAt !== null && !played) {
        lab.silentBlocks++;
        lab.silenceMs += (outL.length * 1000) / after.outRate;
      }
      if (lab.firstSoundAt !== null && after.underruns !== underruns) lab.dropouts.push(now);
    };
    const setFormat = P.prototype.setFormat;
    P.prototype.setFormat = function (rate) {
      if (lab.auto) lab.auto.reset();
      return setFormat.call(this, rate);
    };
    P.prototype.__labPatched = true;
  }

  // The page sets its test hook once, before any render: its Player is
  // caught there.
  let hook;
  Object.defineProperty(window, 'lirvanoTestHook', {
    configurable: true,
    get: () => hook,
    set: (h) => {
      hook = h;
      if (h) patchPlayer(h.Player);
    },
  });

  // A callback whose block should already be playing came too late: the
  // audio thread played silence or an old block instead.
  const BaseCtx = window.BaseAudioContext || window.AudioContext;
  const create = BaseCtx.prototype.createScriptProcessor;
  const handlerProp = Object.getOwnPropertyDescriptor(ScriptProcessorNode.prototype, 'onaudioprocess');
  // lab.forceBlock (the lab's --block) tries another block size without
  // rebuilding the page; the page's own figures still assume its own.
  BaseCtx.prototype.createScriptProcessor = function (size, ...rest) {
    const node = create.call(this, lab.forceBlock || size, ...rest);
    const ctx = this;
    lab.ctx = ctx;
    lab.block = node.bufferSize;
    Object.defineProperty(node, 'onaudioprocess', {
      configurable: true,
      get: () => handlerProp.get.call(node),
      set: (fn) => {
        const wrapped = fn && function (e) {
          const start = performance.now();
          lab.callbacks++;
          if (ctx.currentTime > e.playbackTime) {
            lab.late++;
            lab.lateAt.push(start);
          }
          lab.event = e;
          try {
            return fn.call(this, e);
          } finally {
            lab.event = null;
            lab.callbackMs += performance.now() - start;
          }
        };
        handlerProp.set.call(node, wrapped);
      },
    });
    return node;
  };

  const NativeSocket = window.WebSocket;
  window.WebSocket = function (...args) {
    const ws = new NativeSocket(...args);
    let lastSeq = -1;
    ws.addEventListener('open', () => {
      lastSeq = -1;
    });
    ws.addEventListener('message', (e) => {
      if (!(e.data instanceof ArrayBuffer) || e.data.byteLength < 4) return;
      const seq = new DataView(e.data).getUint32(0, true);
      if (lastSeq !== -1 && seq !== ((lastSeq + 1) >>> 0)) lab.lost += (seq - lastSeq - 1) >>> 0;
      lastSeq = seq;
      lab.packets++;
      if (lab.auto && lab.player) lab.auto.onPacket(performance.now(), seq, ((e.data.byteLength - 4) / 4) * 1000 / lab.player.srcRate);
      if (lab.recordArrivals) lab.arrivals.push([performance.now(), seq]);
    });
    return ws;
  };
  window.WebSocket.prototype = NativeSocket.prototype;
  for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) window.WebSocket[k] = NativeSocket[k];

  // Each peer connection the page makes is watched from birth: a subclass
  // keeps the page's own calls and instanceof checks working. Its stats are
  // polled until it closes; a poll still in flight is not overlapped. The
  // browser keeps a report for 50 ms and answers from it, so polls are a
  // little further apart than that.
  const RTC_POLL_MS = 60;
  const NativePC = window.RTCPeerConnection;
  if (NativePC) {
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
    const pollOnce = async (pc, rec) => {
      const report = await pc.getStats();
      const t = performance.now();
      let inbound = null;
      let pair = null;
      let playout = null;
      let transport = null;
      const byId = new Map();
      report.forEach((s) => {
        byId.set(s.id, s);
        if (s.type === 'inbound-rtp' && s.kind === 'audio' && (!inbound || (s.packetsReceived || 0) > (inbound.packetsReceived || 0))) inbound = s;
        else if (s.type === 'transport') transport = s;
        else if (s.type === 'media-playout' && s.kind === 'audio') playout = s;
      });
      if (transport && transport.selectedCandidatePairId) pair = byId.get(transport.selectedCandidatePairId) || null;
      if (!pair) report.forEach((s) => {
        if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') pair = s;
      });
      if (pair) {
        const l = byId.get(pair.localCandidateId);
        const r = byId.get(pair.remoteCandidateId);
        const desc = `${l ? l.candidateType + ' ' + (l.protocol || '') : '?'} -> ${r ? r.candidateType + ' ' + (r.address || r.ip || '') + ':' + (r.port || '') : '?'}`;
        if (rec.pair !== desc) rec.pair = desc;
      }
      const i = inbound || {};
      rec.polls.push({
        t,
        wall: performance.timeOrigin + t,
        ts: num(i.timestamp),
        recv: num(i.packetsReceived),
        lost: num(i.packetsLost),
        bytes: num(i.bytesReceived),
        jbd: num(i.jitterBufferDelay),
        jbe: num(i.jitterBufferEmittedCount),
        jbt: num(i.jitterBufferTargetDelay),
        conc: num(i.concealedSamples),
        sconc: num(i.silentConcealedSamples),
        cev: num(i.concealmentEvents),
        tot: num(i.totalSamplesReceived),
        ins: num(i.insertedSamplesForDeceleration),
        rem: num(i.removedSamplesForAcceleration),
        ept: num(i.estimatedPlayoutTimestamp),
        jit: num(i.jitter),
        rtt: pair ? num(pair.currentRoundTripTime) : null,
        pairRx: pair ? num(pair.bytesReceived) : null,
        pairTx: pair ? num(pair.bytesSent) : null,
        pdelay: playout ? num(playout.totalPlayoutDelay) : null,
        pcount: playout ? num(playout.totalSamplesCount) : null,
        synth: playout ? num(playout.synthesizedSamplesDuration) : null,
        state: pc.connectionState,
      });
    };
    const watch = (pc) => {
      const rec = { createdAt: performance.now(), states: [], pair: null, polls: [], pollErrors: 0 };
      lab.rtc.push(rec);
      pc.addEventListener('connectionstatechange', () => rec.states.push([performance.now(), pc.connectionState]));
      let busy = false;
      const timer = setInterval(() => {
        if (pc.signalingState === 'closed' || pc.connectionState === 'closed') {
          clearInterval(timer);
          rec.states.push([performance.now(), 'closed']);
          return;
        }
        if (busy) return;
        busy = true;
        pollOnce(pc, rec)
          .catch(() => rec.pollErrors++)
          .finally(() => {
            busy = false;
          });
      }, RTC_POLL_MS);
    };
    class LabPeerConnection extends NativePC {
      constructor(...args) {
        super(...args);
        watch(this);
      }
    }
    window.RTCPeerConnection = LabPeerConnection;
    if (window.webkitRTCPeerConnection) window.webkitRTCPeerConnection = LabPeerConnection;
  }

  document.addEventListener(
    'pointerdown',
    (e) => {
      if (lab.tapAt === null && e.target && e.target.closest && e.target.closest('#play')) lab.tapAt = performance.now();
    },
    true,
  );
  document.addEventListener(
    'click',
    (e) => {
      if (lab.tapAt === null && e.target && e.target.closest && e.target.closest('#play')) lab.tapAt = performance.now();
    },
    true,
  );

  lab.mark = (name) => lab.marks.push([name, performance.now()]);

  // The way is looked at as often as the stats are polled, so a switch is
  // placed within one poll.
  const WAY_EVERY_MS = 60;
  setInterval(() => {
    const h = window.lirvanoTestHook;
    if (!h || typeof h.transport !== 'function') return;
    const way = h.transport();
    const last = lab.ways.length ? lab.ways[lab.ways.length - 1][1] : undefined;
    if (way !== last) lab.ways.push([performance.now(), way]);
  }, WAY_EVERY_MS);

  setInterval(() => {
    const p = lab.player;
    if (!p) return;
    const latEl = document.getElementById('sLat');
    const lat = latEl ? parseFloat(latEl.textContent) : NaN;
    const buffered = p.bufferedMs();
    lab.samples.push([
      performance.now(),
      Number.isFinite(bufMin) ? bufMin : buffered,
      buffered,
      p.targetMs,
      Number.isFinite(lat) ? lat : null,
      p.playing ? 1 : 0,
      lab.ctx ? lab.ctx.currentTime * 1000 : null,
      lab.packets,
    ]);
    if (lab.ctx) {
      lab.baseLatency = lab.ctx.baseLatency;
      lab.outputLatency = lab.ctx.outputLatency;
    }
    bufMin = Infinity;
  }, SAMPLE_MS);
})();
