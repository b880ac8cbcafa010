// The WebRTC track on its way to the speaker: through the page's own audio
// graph, so that the volume, the "Penguat" limiter, the level meter and the
// keep-alive tone beside it stay what they are for the WebSocket stream, or,
// when that way stays silent while the browser hears sound, through a media
// element of its own.
//
// Chromium feeds a remote WebRTC stream into Web Audio only while the stream
// also plays in a media element, so the element plays it muted all along.
import { quiet } from './browser.js';
import { VOLUME_TOP, BOOST_TOP, softLimit, volumeParts } from './volume.js';

// The shaper's curve covers inputs up to the largest drive, scaled down into
// its -1..1 range by the gain before it.
const DRIVE_RANGE = BOOST_TOP / VOLUME_TOP;
const CURVE_POINTS = 4097;
const ANALYSER_SIZE = 2048;
// The graph counts as silent below this peak while the browser's own level
// of the received sound (inbound-rtp audioLevel, 0..1) is at least
// HEARD_LEVEL, and has failed once that lasted GRAPH_SILENT_MS.
const SILENT_PEAK = 0.0005;
const HEARD_LEVEL = 0.01;
const GRAPH_SILENT_MS = 2000;

// The limiter of volume.js as a shaper's curve, over inputs already divided
// by DRIVE_RANGE.
function limiterCurve(points = CURVE_POINTS) {
  const curve = new Float32Array(points);
  for (let i = 0; i < points; i++) curve[i] = softLimit(((2 * i) / (points - 1) - 1) * DRIVE_RANGE);
  return curve;
}

// Whether the graph has failed: see() at each look with the time in ms, the
// graph's peak and the browser's level (null when unknown), true once the
// graph stayed silent while the browser heard sound for GRAPH_SILENT_MS.
class GraphCheck {
  constructor() {
    this.silentSince = null;
  }

  see(nowMs, graphPeak, browserLevel) {
    const suspicious = graphPeak < SILENT_PEAK && browserLevel !== null && browserLevel >= HEARD_LEVEL;
    if (!suspicious) {
      this.silentSince = null;
      return false;
    }
    if (this.silentSince === null) this.silentSince = nowMs;
    return nowMs - this.silentSince >= GRAPH_SILENT_MS;
  }
}

// One stream on one context: ctx the running AudioContext, into the node the
// sound goes to (the page's volume gain), percent the volume. doc makes the
// media element.
class StreamRoute {
  constructor({ ctx, into, percent, doc = document }) {
    this.ctx = ctx;
    this.into = into;
    this.doc = doc;
    this.el = null;
    this.source = null;
    this.pre = null;
    this.shaper = null;
    this.analyser = null;
    this.samples = null;
    this.driven = false;
    this.onElement = false;
    this.percent = percent;
    this.check = new GraphCheck();
  }

  play(stream) {
    const el = this.doc.createElement('audio');
    el.muted = true;
    el.autoplay = true;
    el.setAttribute('playsinline', '');
    el.srcObject = stream;
    this.el = el;
    quiet(el.play());
    try {
      const c = this.ctx;
      this.source = c.createMediaStreamSource(stream);
      this.pre = c.createGain();
      this.shaper = c.createWaveShaper();
      this.shaper.curve = limiterCurve();
      this.analyser = c.createAnalyser();
      this.analyser.fftSize = ANALYSER_SIZE;
      this.samples = new Float32Array(this.analyser.fftSize);
      this.source.connect(this.pre);
      this.shaper.connect(this.analyser);
      this.analyser.connect(this.into);
      this.driven = null;
      this.setVolume(this.percent);
    } catch (_) {
      this.playOnElement();
    }
  }

  // Past 100 % the samples go through the limiter; below it they pass as
  // they are, as they do in the WebSocket stream's graph.
  setVolume(percent) {
    this.percent = percent;
    const { gain, drive } = volumeParts(percent);
    if (this.onElement) {
      this.el.volume = gain;
      return;
    }
    if (!this.pre) return;
    const driven = drive > 1;
    this.pre.gain.value = driven ? drive / DRIVE_RANGE : 1;
    if (driven === this.driven) return;
    if (this.driven !== null) this.pre.disconnect();
    this.pre.connect(driven ? this.shaper : this.analyser);
    this.driven = driven;
  }

  // The peak since the last look (0..1) while the graph plays; on the
  // element, the browser's own level. browserLevel: inbound-rtp's
  // audioLevel, or null. A graph that stays silent while the browser hears
  // sound is given up for the element.
  level(nowMs, browserLevel) {
    if (this.onElement || !this.analyser) return browserLevel === null ? 0 : browserLevel;
    this.analyser.getFloatTimeDomainData(this.samples);
    let peak = 0;
    for (let i = 0; i < this.samples.length; i++) {
      const a = Math.abs(this.samples[i]);
      if (a > peak) peak = a;
    }
    if (this.check.see(nowMs, peak, browserLevel)) {
      console.warn('lirvano: the WebRTC track stays silent in the audio graph; playing it on its media element');
      this.playOnElement();
      return browserLevel;
    }
    return peak;
  }

  // The element plays the sound itself: the volume up to 100 %, no limiter.
  playOnElement() {
    this.disconnectGraph();
    this.onElement = true;
    if (!this.el) return;
    this.el.muted = false;
    this.setVolume(this.percent);
    quiet(this.el.play());
  }

  stop() {
    this.disconnectGraph();
    if (!this.el) return;
    this.el.pause();
    this.el.srcObject = null;
    this.el = null;
  }

  disconnectGraph() {
    for (const node of [this.source, this.pre, this.shaper, this.analyser]) {
      try {
        if (node) node.disconnect();
      } catch (_) {
        // Already apart.
      }
    }
    this.source = null;
    this.pre = null;
    this.shaper = null;
    this.analyser = null;
  }
}

export { StreamRoute, GraphCheck, limiterCurve, DRIVE_RANGE };
