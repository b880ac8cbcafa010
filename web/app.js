// Page shell: PIN pairing, the WebSocket link to the agent with reconnection,
// the audio graph around the Player, live statistics, the view tabs and the
// text dialog. Everything lives in this one closure; the only globals used are
// the ones the other page scripts publish (Player, LirvanoKeyboard,
// LirvanoTouchpad). Under Node (a module object with exports) only the pure
// keep-alive helpers are published, for the unit tests, and no page is run.
(function () {
  'use strict';

  // ---- keeping the phone playing with the screen off ----
  //
  // Mobile browsers stop a page in the background unless it is audible:
  // Android Chrome freezes it (no WebSocket messages any more) once it has
  // been silent, where "silent" means below about -72 dBFS, and mutes Web
  // Audio of a background tab unless a media element shows a notification.
  // The PC's loopback capture sends nothing while the PC is quiet, so the
  // page would fall silent exactly when nothing plays. A faint tone far below
  // hearing (27 Hz at -50 dBFS RMS) is mixed into every output block, and a
  // looping media element plays the same tone to keep the notification.
  const KEEP_ALIVE_HZ = 27;
  const KEEP_ALIVE_RMS_DBFS = -50;
  const KEEP_ALIVE_PEAK = Math.SQRT2 * Math.pow(10, KEEP_ALIVE_RMS_DBFS / 20);
  // 10 s at 8000 Hz hold exactly 270 periods of 27 Hz, so the loop has no seam.
  const KEEP_ALIVE_WAV_RATE = 8000;
  const KEEP_ALIVE_WAV_SECONDS = 10;
  const TWO_PI = 2 * Math.PI;

  // Adds the faint tone to an output block in place; the phase runs on from
  // block to block so the tone itself has no clicks.
  class KeepAliveTone {
    constructor(rate, freq = KEEP_ALIVE_HZ, peak = KEEP_ALIVE_PEAK) {
      this.step = (TWO_PI * freq) / rate;
      this.peak = peak;
      this.phase = 0;
    }

    mix(outL, outR) {
      const peak = this.peak;
      const step = this.step;
      let phase = this.phase;
      for (let i = 0; i < outL.length; i++) {
        const v = peak * Math.sin(phase);
        outL[i] += v;
        outR[i] += v;
        phase += step;
        if (phase >= TWO_PI) phase -= TWO_PI;
      }
      this.phase = phase;
    }
  }

  // A mono 16-bit PCM WAV file of the faint tone, as bytes.
  function keepAliveWav({
    rate = KEEP_ALIVE_WAV_RATE,
    seconds = KEEP_ALIVE_WAV_SECONDS,
    freq = KEEP_ALIVE_HZ,
    peak = KEEP_ALIVE_PEAK,
  } = {}) {
    const frames = Math.round(rate * seconds);
    const dataBytes = frames * 2;
    const bytes = new Uint8Array(44 + dataBytes);
    const v = new DataView(bytes.buffer);
    const ascii = (off, text) => {
      for (let i = 0; i < text.length; i++) bytes[off + i] = text.charCodeAt(i);
    };
    ascii(0, 'RIFF');
    v.setUint32(4, 36 + dataBytes, true);
    ascii(8, 'WAVE');
    ascii(12, 'fmt ');
    v.setUint32(16, 16, true); // fmt chunk size
    v.setUint16(20, 1, true); // PCM
    v.setUint16(22, 1, true); // mono
    v.setUint32(24, rate, true);
    v.setUint32(28, rate * 2, true); // bytes per second
    v.setUint16(32, 2, true); // bytes per frame
    v.setUint16(34, 16, true); // bits per sample
    ascii(36, 'data');
    v.setUint32(40, dataBytes, true);
    const scale = peak * 32767;
    for (let i = 0; i < frames; i++) {
      v.setInt16(44 + 2 * i, Math.round(scale * Math.sin((TWO_PI * freq * i) / rate)), true);
    }
    return bytes;
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = {
      KeepAliveTone,
      keepAliveWav,
      KEEP_ALIVE_HZ,
      KEEP_ALIVE_RMS_DBFS,
      KEEP_ALIVE_WAV_RATE,
      KEEP_ALIVE_WAV_SECONDS,
    };
    return;
  }

  const SPN = 2048; // frames per processing block of the audio graph
  const STORE_PREFIX = 'lirvano.';
  const PING_EVERY_MS = 2000;
  const STATS_EVERY_MS = 100;
  const UNREACHABLE_RETRY_MS = 2000;
  const TOAST_MS = 5000;
  const PLAY_REDRAW_MS = 50;
  const METER_GAIN = 140; // the bar reaches full width at about -3 dBFS
  const METER_DECAY = 0.6;
  const PEAK_STRIDE = 16;
  const CLOCK_CHECK_MS = 500;
  const QUICK_PING_MS = 200;

  const TEXT = {
    connecting: 'Menghubungkan…',
    unreachable: 'Laptop tidak terjangkau…',
    pair: 'Pasangkan dengan laptop',
    askPin: 'Masukkan PIN yang tampil di layar laptop.',
    wrongPin: 'PIN salah. Cek layar laptop (PIN berganti tiap agent dibuka ulang).',
    lockedOut: 'Terlalu banyak salah PIN. Tunggu 1 menit.',
    newPin: 'Agent di laptop dibuka ulang: masukkan PIN baru.',
    paired: 'Terhubung',
    pairedTap: 'Terhubung — ketuk tombol',
    dropped: 'Terputus — menyambung ulang…',
    playing: 'Memutar',
    waiting: 'Menunggu suara dari laptop…',
    pause: 'Jeda',
    resume: 'Lanjut',
    start1: 'Ketuk untuk',
    start2: 'mulai',
    tapToResume: 'Suara dihentikan HP. Ketuk tombol untuk melanjutkan.',
  };

  const $ = (id) => document.getElementById(id);
  const el = {
    tabs: $('tabs'),
    pc: $('pc'),
    pinForm: $('pinForm'),
    pinMsg: $('pinMsg'),
    pinInput: $('pinInput'),
    ui: $('ui'),
    play: $('play'),
    dot: $('dot'),
    statusText: $('statusText'),
    meterBar: $('meterBar'),
    vol: $('vol'),
    volVal: $('volVal'),
    buf: $('buf'),
    bufVal: $('bufVal'),
    sync: $('sync'),
    sLat: $('sLat'),
    sPing: $('sPing'),
    sDrop: $('sDrop'),
    sens: $('sens'),
    typeBtn: $('typeBtn'),
    fs: $('fs'),
    textDlg: $('textDlg'),
    textIn: $('textIn'),
    textCancel: $('textCancel'),
    textSend: $('textSend'),
    textSendEnter: $('textSendEnter'),
    toast: $('toast'),
  };
  const views = { speaker: $('v-speaker'), keys: $('v-keys'), pad: $('v-pad') };

  // ---- page state ----
  let pin = queryPin() || load('pin', '');
  let srcRate = 48000;
  let pcName = '';
  let lastSeq = -1;
  let lost = 0;
  let rtt = null;
  let started = false;
  let retry = 0;
  let peak = 0;
  let inputOn = false;
  let view = 'speaker';

  let ws = null;
  let ctx = null;
  let player = null;
  let syncMode = null; // playing in step with the other phones ("Sinkron"), beside the player
  let outputClock = null; // when the blocks of the graph are heard
  let gain = null;
  let toastTimer = null;

  let paired = false; // the PIN passed its check and the page keeps a link
  let retryTimer = null; // the pending back-off wait
  let rechecking = false;
  let wantSound = false; // started and not paused by the user
  let graphStale = false; // the audio clock stopped behind the browser's back
  let keepAliveEl = null;

  // ---- small helpers ----

  // Local storage can be missing or throw (private mode, disabled cookies):
  // the defaults then stay in force and writes are dropped.
  function load(key, fallback) {
    try {
      const v = window.localStorage.getItem(STORE_PREFIX + key);
      return v === null ? fallback : v;
    } catch (_) {
      return fallback;
    }
  }

  function loadNumber(key, fallback) {
    const v = Number(load(key, fallback));
    return Number.isFinite(v) ? v : fallback;
  }

  function save(key, value) {
    try {
      window.localStorage.setItem(STORE_PREFIX + key, String(value));
    } catch (_) {
      // Settings simply do not survive a reload then.
    }
  }

  function queryPin() {
    try {
      return new URLSearchParams(window.location.search).get('pin') || '';
    } catch (_) {
      return '';
    }
  }

  // Promises of optional browser features (resume, fullscreen, lock) may
  // reject; none of those failures matter to the page.
  function quiet(p) {
    if (p && typeof p.catch === 'function') p.catch(() => {});
  }

  function socketOpen() {
    return ws !== null && ws.readyState === WebSocket.OPEN;
  }

  // Input messages are only worth anything live: while the link is down they
  // are dropped rather than queued, and the agent has released what was held.
  function send(msg) {
    if (socketOpen()) ws.send(JSON.stringify(msg));
  }

  function haptic() {
    try {
      if (navigator.vibrate) navigator.vibrate(8);
    } catch (_) {
      // Vibration is a nicety.
    }
  }

  function setStatus(text, tone) {
    el.statusText.textContent = text;
    el.dot.className = 'dot ' + tone;
  }

  function toast(text) {
    el.toast.textContent = text;
    el.toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.toast.hidden = true;
    }, TOAST_MS);
  }

  // A context whose clock no longer moves (iOS after the back-forward cache)
  // reports "running" but plays nothing: it counts as stopped.
  function contextRunning() {
    return ctx !== null && ctx.state === 'running' && !graphStale;
  }

  // ---- views and input availability ----

  function showView(name) {
    if (name !== view) {
      keyboard.reset();
      pad.reset();
    }
    view = name;
    for (const key of Object.keys(views)) views[key].hidden = key !== name;
    for (const b of el.tabs.querySelectorAll('[data-view]')) {
      b.classList.toggle('act', b.getAttribute('data-view') === name);
    }
  }

  function setInput(on) {
    inputOn = on;
    for (const b of el.tabs.querySelectorAll('[data-input]')) b.hidden = !on;
    if (!inputOn && view !== 'speaker') showView('speaker');
  }

  // ---- PIN flow ----

  function askPin(message) {
    paired = false;
    el.pc.textContent = TEXT.pair;
    el.pinMsg.textContent = message || TEXT.askPin;
    el.ui.hidden = true;
    el.tabs.hidden = true;
    showView('speaker');
    el.pinForm.hidden = false;
    el.pinInput.value = '';
    el.pinInput.focus();
  }

  function checkPin() {
    return fetch('/api/check?pin=' + encodeURIComponent(pin), { cache: 'no-store' });
  }

  async function begin() {
    if (!pin) {
      askPin();
      return;
    }
    let res;
    try {
      res = await checkPin();
    } catch (_) {
      el.pc.textContent = TEXT.unreachable;
      setTimeout(begin, UNREACHABLE_RETRY_MS);
      return;
    }
    if (res.status === 401) {
      askPin(TEXT.wrongPin);
      return;
    }
    if (res.status === 429) {
      askPin(TEXT.lockedOut);
      return;
    }
    save('pin', pin);
    paired = true;
    forgetPinInAddress();
    el.pinForm.hidden = true;
    el.ui.hidden = false;
    el.tabs.hidden = false;
    connect();
  }

  // The PIN must not stay in the address bar or the history, where anyone
  // looking at the phone (or its history) could read it.
  function forgetPinInAddress() {
    try {
      window.history.replaceState(null, '', window.location.pathname);
    } catch (_) {
      // An address that cannot be rewritten keeps working as it is.
    }
  }

  // ---- connection ----

  function connect() {
    const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    const sock = new WebSocket(scheme + '//' + window.location.host + '/ws?pin=' + encodeURIComponent(pin));
    sock.binaryType = 'arraybuffer';
    ws = sock;
    setStatus(TEXT.connecting, 'warn');
    sock.onopen = () => {
      retry = 0;
      lastSeq = -1;
      setStatus(started ? TEXT.paired : TEXT.pairedTap, 'ok');
      if (started && contextRunning()) {
        player.setFormat(srcRate);
        send({ type: 'audio', on: true });
      }
    };
    sock.onmessage = (e) => {
      if (typeof e.data === 'string') onText(e.data);
      else onPacket(e.data);
    };
    sock.onclose = () => {
      if (ws === sock) ws = null;
      onClosed();
    };
  }

  function onText(data) {
    let m;
    try {
      m = JSON.parse(data);
    } catch (_) {
      return;
    }
    if (!m || typeof m !== 'object') return;
    if (m.type === 'hello') onHello(m);
    else if (m.type === 'pong') {
      if (typeof m.t === 'number') rtt = performance.now() - m.t;
      if (syncMode) syncMode.pong(m, performance.now());
    } else if (m.type === 'sync') {
      if (syncMode) syncMode.syncMessage(m);
    } else if (m.type === 'error') toast(String(m.msg));
  }

  function onHello(m) {
    // A rate of 0 would give the player an empty ring; the agent never sends one.
    if (Number(m.rate) > 0) srcRate = Number(m.rate);
    pcName = m.name || 'Laptop';
    el.pc.textContent = pcName;
    setMediaMetadata();
    if (player) player.setFormat(srcRate);
    if (syncMode) syncMode.hello(m);
    setInput(Boolean(m.input));
  }

  function onPacket(buf) {
    if (!(buf instanceof ArrayBuffer) || buf.byteLength < 4) return;
    // Sequence numbers are unsigned 32-bit and wrap; >>> 0 keeps the
    // arithmetic modulo 2^32 in JavaScript's doubles.
    const seq = new DataView(buf).getUint32(0, true);
    if (lastSeq !== -1 && seq !== ((lastSeq + 1) >>> 0)) lost += (seq - lastSeq - 1) >>> 0;
    lastSeq = seq;
    if (!player) return;
    const pcm = new Int16Array(buf, 4, (buf.byteLength - 4) >> 1);
    if (!syncMode.push(seq, pcm)) player.push(pcm);
    for (let i = 0; i < pcm.length; i += PEAK_STRIDE) {
      const a = Math.abs(pcm[i]);
      if (a > peak) peak = a;
    }
  }

  function onClosed() {
    // The agent releases whatever this phone held; the page forgets it too.
    keyboard.reset();
    pad.reset();
    setStatus(TEXT.dropped, 'bad');
    const wait = Math.min(5000, 500 * Math.pow(2, retry));
    retry += 1;
    clearTimeout(retryTimer);
    retryTimer = setTimeout(recheck, wait);
  }

  // A new agent start draws a new PIN: a 401 here means the stored one is
  // stale, and reconnecting with it would only feed the lockout.
  async function recheck() {
    retryTimer = null;
    rechecking = true;
    let res = null;
    try {
      res = await checkPin();
    } catch (_) {
      res = null;
    }
    rechecking = false;
    if (res !== null && res.status === 401) {
      askPin(TEXT.newPin);
      return;
    }
    connect();
  }

  // Back on screen, or out of the back-forward cache or a freeze: a phone
  // that was away for minutes should not sit out the rest of a 5 s wait.
  function reconnectNow() {
    if (!paired || rechecking || ws !== null) return;
    clearTimeout(retryTimer);
    recheck();
  }

  // ---- audio ----

  function buildGraph() {
    const AC = window.AudioContext || window.webkitAudioContext;
    const c = new AC({ latencyHint: 'interactive' });
    ctx = c;
    player = new Player({ outRate: c.sampleRate, srcRate, targetMs: Number(el.buf.value) });
    syncMode = new LirvanoSync.SyncMode({ player, now: () => performance.now() });
    outputClock = new LirvanoSync.OutputClock();
    if (el.sync.checked) send(syncMode.setOn(true));
    gain = c.createGain();
    gain.gain.value = Number(el.vol.value) / 100;
    const tone = new KeepAliveTone(c.sampleRate);
    const proc = c.createScriptProcessor(SPN, 1, 2);
    proc.onaudioprocess = (e) => {
      const out = e.outputBuffer;
      const left = out.getChannelData(0);
      const right = out.getChannelData(1);
      if (syncMode.on) syncMode.render(left, right, playAt(c, e));
      else player.render(left, right);
      // Never digitally silent while running, whatever the player gave.
      tone.mix(left, right);
    };
    proc.connect(gain);
    gain.connect(c.destination);
    c.addEventListener('statechange', () => onContextState(c));
  }

  // When the first frame of the block being rendered is heard, on the page's clock.
  function playAt(c, e) {
    return outputClock.playTime({
      playbackTime: e.playbackTime,
      currentTime: c.currentTime,
      outputTimestamp: c.getOutputTimestamp ? c.getOutputTimestamp() : null,
      outputLatency: c.outputLatency,
      baseLatency: c.baseLatency,
      nowMs: performance.now(),
      frames: e.outputBuffer.length,
      sampleRate: c.sampleRate,
    });
  }

  // Everything here runs inside the tap itself, before anything waits: iOS
  // and Android only allow sound and the media element from a user gesture.
  function startAudio() {
    preferPlaybackSession();
    startKeepAlive();
    buildGraph();
    quiet(ctx.resume());
    send({ type: 'audio', on: true });
    started = true;
    setMediaMetadata();
    soundWanted(true);
  }

  function pauseAudio() {
    soundWanted(false);
    quiet(ctx.suspend());
    send({ type: 'audio', on: false });
  }

  function resumeAudio() {
    player.setFormat(srcRate);
    quiet(ctx.resume());
    send({ type: 'audio', on: true });
    soundWanted(true);
  }

  // A context that went stale is replaced by a new one in the tap.
  function rebuildAudio() {
    const old = ctx;
    graphStale = false;
    buildGraph();
    if (old) quiet(old.close());
    quiet(ctx.resume());
    send({ type: 'audio', on: true });
    soundWanted(true);
  }

  // Pausing tells the agent to stop sending, so no audio crosses the network;
  // resuming starts from fresh data, not from what was left in the ring.
  function togglePlay() {
    if (!started) startAudio();
    else if (graphStale) rebuildAudio();
    else if (contextRunning()) pauseAudio();
    else resumeAudio();
    setTimeout(drawPlay, PLAY_REDRAW_MS);
  }

  // ---- background playback: media element, media session, iOS ----

  function soundWanted(on) {
    wantSound = on;
    if (keepAliveEl) {
      if (on) quiet(keepAliveEl.play());
      else keepAliveEl.pause();
    }
    const ms = navigator.mediaSession;
    if (ms) {
      try {
        ms.playbackState = on ? 'playing' : 'paused';
      } catch (_) {
        // Older implementations have no playbackState.
      }
    }
  }

  // iOS: without a playback session the ringer switch mutes the page and the
  // background stops it (Safari 16.4+).
  function preferPlaybackSession() {
    try {
      if (navigator.audioSession) navigator.audioSession.type = 'playback';
    } catch (_) {
      // Not every browser lets the type be set.
    }
  }

  function startKeepAlive() {
    try {
      const a = document.createElement('audio');
      a.id = 'keepAlive';
      a.loop = true;
      a.muted = false;
      a.volume = 1;
      a.preload = 'auto';
      a.setAttribute('playsinline', '');
      a.src = URL.createObjectURL(new Blob([keepAliveWav()], { type: 'audio/wav' }));
      document.body.appendChild(a);
      keepAliveEl = a;
    } catch (_) {
      keepAliveEl = null;
    }
    bindMediaSession();
  }

  function bindMediaSession() {
    const ms = navigator.mediaSession;
    if (!ms) return;
    const handle = (action, fn) => {
      try {
        ms.setActionHandler(action, fn);
      } catch (_) {
        // An action this browser does not know.
      }
    };
    // The notification's buttons act like the play button.
    handle('play', () => {
      if (!contextRunning()) togglePlay();
    });
    handle('pause', () => {
      if (contextRunning()) togglePlay();
    });
  }

  function setMediaMetadata() {
    const ms = navigator.mediaSession;
    if (!ms || !started || typeof window.MediaMetadata !== 'function') return;
    try {
      ms.metadata = new window.MediaMetadata({ title: 'Lirvano', artist: pcName });
    } catch (_) {
      // Metadata is cosmetic.
    }
  }

  // iOS interrupts the context for calls and Siri and may hand it back as
  // "suspended"; resume() then only works inside a tap, so ask for one.
  function onContextState(c) {
    if (c !== ctx) return;
    if (c.state === 'interrupted') return;
    if (c.state === 'suspended' && wantSound) toast(TEXT.tapToResume);
    if (started) drawPlay();
  }

  // Coming back from the back-forward cache, iOS can leave a context that
  // says "running" while its clock stands still; the next tap rebuilds it.
  function checkClock() {
    const c = ctx;
    if (!c || !wantSound || graphStale || c.state !== 'running') return;
    const t0 = c.currentTime;
    setTimeout(() => {
      if (c !== ctx || !wantSound || c.state !== 'running' || c.currentTime !== t0) return;
      graphStale = true;
      toast(TEXT.tapToResume);
      drawPlay();
    }, CLOCK_CHECK_MS);
  }

  function onReturn() {
    checkClock();
    reconnectNow();
  }

  function drawPlay() {
    const running = contextRunning();
    el.play.classList.toggle('on', running);
    if (running) el.play.textContent = TEXT.pause;
    else if (started) el.play.textContent = TEXT.resume;
    else el.play.replaceChildren(TEXT.start1, document.createElement('br'), TEXT.start2);
  }

  // ---- statistics ----

  function drawStats() {
    el.meterBar.style.width = Math.min(100, (peak / 32768) * METER_GAIN) + '%';
    peak *= METER_DECAY;
    if (!player || !ctx) return;
    const outputDelay =
      ((ctx.outputLatency || 0) + (ctx.baseLatency || 0)) * 1000 + (SPN / ctx.sampleRate) * 1000;
    const latency = player.bufferedMs() + outputDelay + (rtt !== null ? rtt / 2 : 0);
    el.sLat.textContent = Math.round(latency) + ' ms';
    el.sPing.textContent = rtt !== null ? Math.round(rtt) + ' ms' : '–';
    el.sDrop.textContent = String(player.underruns + lost);
    if (socketOpen() && contextRunning()) {
      if (player.playing) setStatus(TEXT.playing, 'ok');
      else setStatus(TEXT.waiting, 'warn');
    }
  }

  // ---- controls ----

  function bindSliders() {
    el.vol.addEventListener('input', () => {
      const v = Number(el.vol.value);
      el.volVal.textContent = v + '%';
      save('vol', v);
      if (gain) gain.gain.value = v / 100;
    });
    el.buf.addEventListener('input', () => {
      const v = Number(el.buf.value);
      el.bufVal.textContent = v + ' ms';
      save('buf', v);
      if (player) player.setTarget(v);
    });
    // Off, the agent is told once that this phone needs no common delay any more.
    el.sync.addEventListener('change', () => {
      save('sync', el.sync.checked ? '1' : '0');
      if (syncMode) send(syncMode.setOn(el.sync.checked));
    });
    el.sens.value = String(pad.sens);
    el.sens.addEventListener('input', () => {
      pad.sens = Number(el.sens.value);
      save('sens', el.sens.value);
    });
  }

  function bindPadButtons() {
    for (const block of document.querySelectorAll('.pbtns [data-btn]')) {
      const b = block.getAttribute('data-btn');
      let down = false;
      block.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        try {
          if (block.setPointerCapture) block.setPointerCapture(e.pointerId);
        } catch (_) {
          // Without capture a finger sliding off still releases on lift.
        }
        down = true;
        block.classList.add('press');
        haptic();
        send({ type: 'btn', b, a: 'd' });
      });
      const up = () => {
        if (!down) return;
        down = false;
        block.classList.remove('press');
        send({ type: 'btn', b, a: 'u' });
      };
      block.addEventListener('pointerup', up);
      block.addEventListener('pointercancel', up);
      block.addEventListener('contextmenu', (e) => e.preventDefault());
    }
  }

  function toggleFullscreen() {
    const d = document;
    try {
      if (d.fullscreenElement || d.webkitFullscreenElement) {
        const exit = d.exitFullscreen || d.webkitExitFullscreen;
        if (exit) quiet(exit.call(d));
        return;
      }
      const root = d.documentElement;
      const request = root.requestFullscreen || root.webkitRequestFullscreen;
      if (!request) return;
      // The prefixed call gives no promise; Promise.resolve covers both.
      Promise.resolve(request.call(root)).then(lockLandscape, () => {});
    } catch (_) {
      // Full screen is optional.
    }
  }

  function lockLandscape() {
    if (view === 'speaker') return;
    try {
      const o = window.screen && window.screen.orientation;
      if (o && o.lock) quiet(o.lock('landscape'));
    } catch (_) {
      // Many browsers refuse the lock; the rotate hint covers them.
    }
  }

  function bindTextDialog() {
    el.typeBtn.addEventListener('click', () => {
      keyboard.reset();
      if (el.textDlg.showModal) el.textDlg.showModal();
      else el.textDlg.setAttribute('open', '');
      el.textIn.focus();
    });
    const sendText = (withEnter) => {
      const s = el.textIn.value;
      if (s !== '') send({ type: 'text', s });
      if (withEnter) send({ type: 'key', k: 'Enter' });
      el.textIn.value = '';
      el.textIn.focus();
    };
    el.textSend.addEventListener('click', () => sendText(false));
    el.textSendEnter.addEventListener('click', () => sendText(true));
    el.textCancel.addEventListener('click', () => {
      if (el.textDlg.close) el.textDlg.close();
      else el.textDlg.removeAttribute('open');
    });
  }

  function bindPage() {
    for (const b of el.tabs.querySelectorAll('[data-view]')) {
      b.addEventListener('click', () => showView(b.getAttribute('data-view')));
    }
    el.play.addEventListener('click', togglePlay);
    el.fs.addEventListener('click', toggleFullscreen);
    el.pinForm.addEventListener('submit', (e) => {
      e.preventDefault();
      pin = el.pinInput.value.trim();
      begin();
    });
    // A hidden page may never see the pointer-up of a held key or drag.
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        keyboard.reset();
        pad.reset();
        send({ type: 'release' });
      } else {
        if (started) drawPlay();
        onReturn();
      }
    });
    window.addEventListener('pageshow', (e) => {
      if (e.persisted) onReturn();
      else reconnectNow();
    });
    // Page Lifecycle: a frozen page (Android) is thawed with "resume".
    document.addEventListener('resume', onReturn);
    setInterval(() => {
      if (!socketOpen()) return;
      send({ type: 'ping', t: performance.now() });
      if (syncMode && syncMode.on) send(syncMode.report());
    }, PING_EVERY_MS);
    // Playing in step needs the agent's clock soon: a few quick pings first.
    setInterval(() => {
      if (socketOpen() && syncMode && syncMode.wantsQuickPing()) send({ type: 'ping', t: performance.now() });
    }, QUICK_PING_MS);
    setInterval(drawStats, STATS_EVERY_MS);
  }

  // ---- start ----

  const bufMs = loadNumber('buf', 80);
  const volPct = loadNumber('vol', 100);
  el.buf.value = String(bufMs);
  el.bufVal.textContent = el.buf.value + ' ms';
  el.vol.value = String(volPct);
  el.volVal.textContent = el.vol.value + '%';
  el.sync.checked = load('sync', '0') === '1';

  const keyboard = LirvanoKeyboard.buildKeyboard($('kb'), $('kbExtra'), send, haptic);
  const pad = LirvanoTouchpad.bindTouchpad($('pad'), send, {
    sensitivity: loadNumber('sens', 1.2),
    haptic,
  });

  bindSliders();
  bindPadButtons();
  bindTextDialog();
  bindPage();
  begin();
})();
