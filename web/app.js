// Page shell, the page's one entry module: finds the document's elements,
// makes the parts the other modules offer and wires them together. The play
// state (playstate.js) is the one value that says what the sound does; every
// event that may change it goes through play(), which carries out what the
// machine asks and redraws.
import { message, encode, parseText, parsePacket, LossCounter } from './protocol.js';
import { Connection, openAgentSocket } from './connection.js';
import * as playstate from './playstate.js';
import { Audio } from './audio.js';
import { RtcAudio } from './rtcaudio.js';
import { Transport } from './transport.js';
import { Status, TEXT, inputGoesThrough, shownFigures } from './status.js';
import { Views } from './views.js';
import { Store } from './store.js';
import { Pairing, takeCredentialsFromAddress, lockedOutText, refusedWaitMs } from './pairing.js';
import { bindSliders, showAutoTarget } from './controls.js';
import { bindInput } from './input.js';
import { exposeTransport } from './testhook.js';

// First of all, before anything can wait: the address's token and PIN leave
// the address bar and the history.
const fromAddress = takeCredentialsFromAddress();

const PING_EVERY_MS = 2000;
// Playing in step needs the agent's clock soon: a few quick pings first.
const QUICK_PING_MS = 200;
const STATS_EVERY_MS = 100;

const $ = (id) => document.getElementById(id);
const ids = (...names) => Object.fromEntries(names.map((n) => [n, $(n)]));

const store = new Store();
const pairing = new Pairing({ store });
pairing.useToken(fromAddress.token);
const status = new Status({
  el: { ...ids('statusText', 'dot', 'stripText', 'stripDot', 'play', 'meterBar', 'sLat', 'sVia', 'sPing', 'sDrop', 'toast'), root: document.body },
});
const loss = new LossCounter();
let rtt = null; // ms, the last round trip of the page's own ping
let toldInputLost = false; // this outage's lost touch was pointed out
let state = playstate.INITIAL;
let helloOnLink = false; // the agent's first hello on this link came (it set up the peer)

// ---- sending and input ----

// Whether the message went out over an open link.
function send(msg) {
  return link.send(encode(msg));
}

const { pad, releaseHeld } = bindInput({ $, store, send });
const views = new Views({
  el: ids('tabs', 'strip', 'pc', 'pinForm', 'pinMsg', 'pinInput', 'ui'),
  views: { speaker: $('v-speaker'), keys: $('v-keys'), pad: $('v-pad') },
  onLeave: releaseHeld,
});

// ---- the sound and the play state ----

const sliderEls = ids('vol', 'volVal', 'boost', 'buf', 'bufVal', 'bufAuto', 'sens', 'sync');
const settings = bindSliders({
  el: sliderEls,
  store,
  speed: pad.sens,
  on: {
    volume: (v) => audio.setVolume(v),
    target: (ms) => {
      audio.setTarget(ms);
      rtcTarget();
    },
    auto: (on) => {
      audio.setAuto(on);
      rtcTarget();
    },
    speed: (v) => (pad.sens = v),
    sync: (on) => {
      audio.setSync(on);
      transport.setSync(on);
      tellSyncNeed();
    },
  },
});

const audio = new Audio({
  targetMs: settings.targetMs,
  auto: settings.auto,
  ceilingMs: Number(sliderEls.buf.max),
  volume: settings.volume,
  sync: settings.sync,
  on: {
    contextState: (s) => play({ type: 'context', state: s }),
    play: () => {
      if (!playstate.isRunning(state)) tap();
    },
    pause: () => {
      if (playstate.isRunning(state)) tap();
    },
  },
});

// When the WebSocket last brought anything: the track is given up only for
// a link that works (rtcaudio.js).
let linkHeardAt = -Infinity;

// The way the sound comes (transport.js): the WebRTC track when the agent
// offers it and the stored setting allows, the WebSocket stream otherwise.
const transport = new Transport({
  setting: store.load('transport', undefined),
  makeRtc: RtcAudio.available() ? (on) => new RtcAudio({ outputMs: () => audio.streamOutputMs(), linkHeardAt: () => linkHeardAt, on }) : null,
  sync: settings.sync,
  on: {
    // The sound goes on the other way at once, from fresh data.
    change: () => {
      audio.restartStream();
      askForAudio();
    },
    log: (text) => console.info('lirvano: ' + text),
  },
});
exposeTransport(transport);

// The jitter buffer of the track follows the buffer slider; with
// "Otomatis" the browser chooses its own.
function rtcTarget() {
  const rtc = transport.peer();
  if (rtc !== null) rtc.setTarget(sliderEls.bufAuto.checked ? null : Number(sliderEls.buf.value));
}
rtcTarget();

// In step, the agent hears every 2 s which delay this phone needs, and once
// when it stops playing in step.
function tellSyncNeed() {
  const need = audio.syncNeed();
  if (need !== null) send(message.sync(need));
}

// Asking the agent for audio starts a new run of packets: the ones it did
// not send while paused are no loss. The way is chosen anew each time.
function askForAudio() {
  loss.restart();
  const overRtc = transport.ask();
  audio.playStream(transport.stream());
  send(message.audio(true, overRtc));
}

const EFFECTS = {
  start: () => {
    audio.start();
    askForAudio();
  },
  resume: () => {
    audio.resume();
    askForAudio();
  },
  rebuild: () => {
    audio.rebuild();
    askForAudio();
  },
  pause: () => {
    audio.pause();
    transport.pause();
    send(message.audio(false));
  },
  rejoin: () => {
    audio.restartStream();
    askForAudio();
  },
  askTap: () => status.toast(TEXT.tapToResume),
};

function play(event) {
  const moved = playstate.next(state, event);
  const changed = moved.state.play !== state.play || moved.state.link !== state.link;
  state = moved.state;
  if (moved.effect !== null) EFFECTS[moved.effect]();
  if (changed) status.draw(state);
}

// While the link is down a tap also tries to reach the agent at once, and
// says so: the button alone would change nothing that can be seen.
function tap() {
  if (link.retryNow()) status.toast(TEXT.retrying);
  play({ type: 'tap' });
  setTimeout(() => play({ type: 'recheck', state: audio.contextState() }), playstate.TAP_RECHECK_MS);
}

// ---- the link ----

const link = new Connection({
  check: (pin) => pairing.check(pin),
  openSocket: (pin) => openAgentSocket(pairing.socketQuery(pin)),
  holdsCredential: () => pairing.holdsCredential(),
  waitMs: (s) => refusedWaitMs(s),
  on: {
    // A refused PIN is not kept: the next visit must not send it again
    // and spend one of the agent's wrong-PIN strikes. A PIN the agent did not
    // compare (a lockout) was not refused.
    askPin: (reason, retryAfterS) => {
      if ((reason === 'wrongPin' || reason === 'newPin') && store.load('pin', '') !== '') store.save('pin', '');
      views.askPin(reason, reason === 'lockedOut' ? lockedOutText(retryAfterS) : undefined);
      views.fillPin(fromAddress.pin);
      fromAddress.pin = '';
    },
    unreachable: () => views.showUnreachable(link.isUnanswered()),
    unanswered: () => {
      if (state.link === 'none') views.showUnreachable(true);
      else play({ type: 'link', link: 'unanswered' });
    },
    paired: (pin) => {
      // Paired by key alone, the page keeps the PIN it had.
      if (pin) store.save('pin', pin);
      views.showPlayer();
    },
    connecting: () => play({ type: 'link', link: 'connecting' }),
    open: () => {
      helloOnLink = false;
      loss.restart();
      toldInputLost = false;
      play({ type: 'link', link: 'open' });
    },
    text: onText,
    binary: onPacket,
    dropped: () => {
      releaseHeld();
      transport.linkDown();
      rtt = null; // a round trip of the old link says nothing about the next
      play({ type: 'link', link: link.isUnanswered() ? 'unanswered' : 'down' });
    },
  },
});

function onText(data) {
  linkHeardAt = performance.now();
  const m = parseText(data);
  if (m === null) return;
  if (m.type === 'hello') {
    audio.setFormat(m.rate);
    views.showPcName(m.name);
    audio.setTitle(m.name);
    views.setInput(m.input);
    audio.agentHello(m);
    // Before the first tap, so that the tap's sound comes quickly. The agent
    // says hello again on the same link when its stream starts afresh (a new
    // rate, a hole in the capture): the peer stays.
    if (!helloOnLink) transport.hello(m, send);
    helloOnLink = true;
  } else if (m.type === 'rtc-answer') {
    if (transport.peer()) transport.peer().onAnswer(m.sdp);
  } else if (m.type === 'rtc-error') {
    if (transport.peer()) transport.peer().onError(m.msg);
  } else if (m.type === 'pong') {
    rtt = performance.now() - m.t;
    audio.agentPong(m, performance.now());
  } else if (m.type === 'sync') {
    audio.agentSync(m);
  } else if (m.type === 'error') {
    status.toast(m.msg);
  }
}

function onPacket(data) {
  linkHeardAt = performance.now();
  const packet = parsePacket(data);
  if (packet === null) return;
  loss.see(packet.seq);
  if (!audio.hasPlayer()) return;
  audio.push(packet.pcm, packet.seq);
  status.meter.see(packet.pcm);
}

// ---- figures ----

// The figures exist once audio was started; the meter moves before too.
function drawStats() {
  const f = playstate.isStarted(state) ? audio.figures() : null;
  const track = f === null ? null : transport.figures();
  if (track !== null) status.meter.seeLevel(audio.streamLevel(track.audioLevel));
  status.drawFigures(f === null ? null : shownFigures(state, f, rtt, loss.lost, track));
  if (f === null) return;
  // With "Otomatis" the label shows what the buffer in use holds: over UDP the
  // browser's own jitter buffer.
  showAutoTarget(sliderEls, track !== null ? track.jitterMs : f.targetMs);
  play({ type: 'sound', playing: track !== null ? track.playing : f.playing });
}

// ---- the page's own events ----

// Back on screen, out of the back-forward cache or a freeze.
function onReturn() {
  if (playstate.wantsSound(state)) audio.checkClock(() => play({ type: 'stale' }));
  link.reconnectNow();
}

// A touch on the keys or the pad while the link is down reaches nobody: the
// first one of each outage says so (the keys and the pad look dimmed too).
function onInputTouch() {
  if (inputGoesThrough(state) || toldInputLost) return;
  toldInputLost = true;
  status.toast(TEXT.inputNotSent);
}

function bindPage() {
  for (const v of [$('v-keys'), $('v-pad')]) v.addEventListener('pointerdown', onInputTouch, true);
  views.bind({ fullscreen: $('fs'), onPin: (pin) => link.pair(pin) });
  // Typing a PIN while the agent refuses them calls off the check planned for the wait's end.
  $('pinInput').addEventListener('input', () => link.stopWaiting());
  $('play').addEventListener('click', tap);
  // A hidden page may never see the pointer-up of a held key or drag.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      releaseHeld();
      send(message.release());
    } else {
      onReturn();
    }
  });
  window.addEventListener('pageshow', (e) => {
    if (e.persisted) onReturn();
    else link.reconnectNow();
  });
  // Page Lifecycle: a frozen page (Android) is thawed with "resume".
  document.addEventListener('resume', onReturn);
  setInterval(() => {
    if (!link.isOpen()) return;
    send(message.ping(performance.now()));
    if (audio.syncNeed()) tellSyncNeed();
  }, PING_EVERY_MS);
  setInterval(() => {
    if (link.isOpen() && audio.wantsQuickPing()) send(message.ping(performance.now()));
  }, QUICK_PING_MS);
  setInterval(drawStats, STATS_EVERY_MS);
}

bindPage();
link.pair(store.load('pin', ''), { stored: true });
