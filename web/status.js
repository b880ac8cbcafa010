// What the page shows about itself: the status line and its dot (in the
// speaker view and, in the same words, in the strip above the keyboard and
// the touchpad), the play button, the live figures (latency and the
// transport it is over, ping, drops), the level meter, the toasts, and the look of input that goes nowhere while
// the link is down. The status, the button and that look are drawn from the
// play state of playstate.js and nothing else; statusFor and buttonFor say
// how.
import { timers as browserTimers } from './browser.js';
import { isRunning } from './playstate.js';

const TOAST_MS = 5000;
const METER_GAIN = 140; // the bar reaches full width at about -3 dBFS
const METER_DECAY = 0.6;
const PEAK_STRIDE = 16;
const FULL_SCALE = 32768;

const TEXT = {
  connecting: 'Menghubungkan…',
  dropped: 'Terputus — menyambung ulang…',
  unanswered: 'Lirvano di komputer tidak menjawab — pastikan masih berjalan dan HP di WiFi yang sama',
  retrying: 'Mencoba menyambung lagi…',
  paired: 'Terhubung',
  pairedTap: 'Terhubung — ketuk tombol putar',
  playing: 'Memutar',
  paused: 'Dijeda',
  waiting: 'Menunggu suara dari komputer…',
  pause: 'Jeda',
  resume: 'Lanjut',
  start1: 'Ketuk untuk',
  start2: 'mulai',
  unknown: '–',
  tapToResume: 'Suara dihentikan HP. Ketuk tombol untuk melanjutkan.',
  inputNotSent: 'Tidak terhubung — ketukan tidak sampai ke komputer.',
};

// What the status line says while the link is open, by play state.
const OPEN_STATUS = {
  idle: { text: TEXT.pairedTap, tone: 'ok' },
  starting: { text: TEXT.waiting, tone: 'warn' },
  playing: { text: TEXT.playing, tone: 'ok' },
  waiting: { text: TEXT.waiting, tone: 'warn' },
  paused: { text: TEXT.paused, tone: 'off' },
  interrupted: { text: TEXT.paired, tone: 'ok' },
  held: { text: TEXT.paired, tone: 'ok' },
  stale: { text: TEXT.paired, tone: 'ok' },
};

// The status line's text and dot tone; null before the first connection,
// when the line keeps what the document has.
function statusFor(state) {
  if (state.link === 'connecting') return { text: TEXT.connecting, tone: 'warn' };
  if (state.link === 'down') return { text: TEXT.dropped, tone: 'bad' };
  if (state.link === 'unanswered') return { text: TEXT.unanswered, tone: 'bad' };
  if (state.link === 'open') return OPEN_STATUS[state.play];
  return null;
}

// The play button: its label (null for the two-line "tap to start") and
// whether it shows as on. Lost sound (the link is down) is not playing.
function buttonFor(state) {
  if (isRunning(state)) return { label: TEXT.pause, on: true };
  if (state.play === 'idle') return { label: null, on: false };
  return { label: TEXT.resume, on: false };
}

// The figures drawn from the state, the audio's figures (Audio.figures()),
// the last round trip in ms (or null), the packets lost and, while the
// sound comes over the WebRTC track, its figures (Transport.figures(), else
// null). Latency is only measured while sound flows over an open link and
// the round trip only over an open link: otherwise they show "–", not the
// last value frozen. Both ways count half the round trip for the network;
// the WebSocket stream's buffer or the track's jitter buffer, and the
// output's delay, are the rest.
function shownFigures(state, f, rttMs, lost, track = null) {
  const linkOpen = state.link === 'open';
  const flowing = linkOpen && isRunning(state);
  const network = rttMs !== null ? rttMs / 2 : 0;
  const rtt = linkOpen ? rttMs : null;
  if (track !== null) {
    const latencyMs = flowing && track.latencyMs !== null ? track.latencyMs + network : null;
    return { latencyMs, rttMs: rtt, drops: track.drops, transport: 'UDP' };
  }
  const latencyMs = flowing ? f.bufferedMs + f.outputDelayMs + network : null;
  return { latencyMs, rttMs: rtt, drops: f.underruns + lost, transport: 'TCP' };
}

// The figures as shown: latency and round trip rounded in ms ("–" while
// unknown), drops as a count, the transport as it is.
function figureTexts({ latencyMs, rttMs, drops, transport = 'TCP' }) {
  return {
    latency: latencyMs === null ? TEXT.unknown : Math.round(latencyMs) + ' ms',
    ping: rttMs === null ? TEXT.unknown : Math.round(rttMs) + ' ms',
    drops: String(drops),
    transport,
  };
}

// The level meter: the largest sample seen, decaying at each draw.
class LevelMeter {
  constructor() {
    this.peak = 0;
  }

  see(pcm) {
    let peak = this.peak;
    for (let i = 0; i < pcm.length; i += PEAK_STRIDE) {
      const a = Math.abs(pcm[i]);
      if (a > peak) peak = a;
    }
    this.peak = peak;
  }

  // A peak already measured, 0..1 of full scale (the WebRTC track's).
  seeLevel(level) {
    this.peak = Math.max(this.peak, level * FULL_SCALE);
  }

  // The bar's width in percent; every reading lets the peak fall.
  take() {
    const width = Math.min(100, (this.peak / FULL_SCALE) * METER_GAIN);
    this.peak *= METER_DECAY;
    return width;
  }
}

// Whether input the user gives now reaches the agent: only over an open
// link (before the first one there are no input views to touch).
function inputGoesThrough(state) {
  return state.link === 'open' || state.link === 'none';
}

// el: { statusText, dot, stripText, stripDot, play, meterBar, sLat, sVia,
// sPing, sDrop, toast } and root, the element whose class 'offline' dims the keys
// and the pad while input goes nowhere.
class Status {
  constructor({ el, timers = browserTimers }) {
    this.el = el;
    this.timers = timers;
    this.meter = new LevelMeter();
    this.toastTimer = null;
  }

  draw(state) {
    const status = statusFor(state);
    if (status !== null) {
      this.el.statusText.textContent = status.text;
      this.el.dot.className = 'dot ' + status.tone;
      this.el.stripText.textContent = status.text;
      this.el.stripDot.className = 'dot ' + status.tone;
    }
    this.el.root.classList.toggle('offline', !inputGoesThrough(state));
    const button = buttonFor(state);
    const play = this.el.play;
    play.classList.toggle('on', button.on);
    if (button.label !== null) play.textContent = button.label;
    else play.replaceChildren(TEXT.start1, play.ownerDocument.createElement('br'), TEXT.start2);
  }

  // figures: { latencyMs, rttMs, drops, transport }, or null before audio exists,
  // when only the meter moves.
  drawFigures(figures) {
    this.el.meterBar.style.width = this.meter.take() + '%';
    if (figures === null) return;
    const t = figureTexts(figures);
    this.el.sLat.textContent = t.latency;
    if (this.el.sVia.textContent !== t.transport) this.el.sVia.textContent = t.transport;
    this.el.sPing.textContent = t.ping;
    this.el.sDrop.textContent = t.drops;
  }

  // Shows the text; it goes 5 s after the last one.
  toast(text) {
    const box = this.el.toast;
    box.textContent = text;
    box.hidden = false;
    this.timers.clearTimeout(this.toastTimer);
    this.toastTimer = this.timers.setTimeout(() => {
      box.hidden = true;
    }, TOAST_MS);
  }
}

export { Status, LevelMeter, statusFor, buttonFor, figureTexts, shownFigures, inputGoesThrough, TEXT };
