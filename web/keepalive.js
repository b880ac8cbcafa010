// The keep-alive tone, its media element and the media notification: what
// keeps a phone playing with its screen off.
import { quiet } from './browser.js';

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

// The looping media element, the media notification and iOS's playback
// session: what keeps a phone playing in the background. on.play() and
// on.pause() are the notification's buttons.
class BackgroundPlay {
  constructor({ on = {} } = {}) {
    this.on = on;
    this.el = null;
  }

  // Inside the tap itself: iOS and Android allow the media element and
  // the session only from a user gesture.
  start() {
    preferPlaybackSession();
    this.startElement();
    this.bindMediaSession();
  }

  // The media element and the notification follow what the user wants.
  soundWanted(on) {
    const a = this.el;
    if (a) {
      if (on) quiet(a.play());
      else a.pause();
    }
    const ms = navigator.mediaSession;
    if (!ms) return;
    try {
      ms.playbackState = on ? 'playing' : 'paused';
    } catch (_) {
      // Older implementations have no playbackState.
    }
  }

  startElement() {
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
      this.el = a;
    } catch (_) {
      this.el = null;
    }
  }

  // The notification's buttons act like the play button.
  bindMediaSession() {
    const ms = navigator.mediaSession;
    if (!ms) return;
    const handle = (action, fn) => {
      try {
        ms.setActionHandler(action, fn);
      } catch (_) {
        // An action this browser does not know.
      }
    };
    handle('play', () => this.on.play && this.on.play());
    handle('pause', () => this.on.pause && this.on.pause());
  }

  // The PC's name under "Lirvano" in the notification.
  showTitle(name) {
    const ms = navigator.mediaSession;
    if (!ms || typeof window.MediaMetadata !== 'function') return;
    try {
      ms.metadata = new window.MediaMetadata({ title: 'Lirvano', artist: name });
    } catch (_) {
      // Metadata is cosmetic.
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

export {
  BackgroundPlay,
  KeepAliveTone,
  keepAliveWav,
  KEEP_ALIVE_HZ,
  KEEP_ALIVE_RMS_DBFS,
  KEEP_ALIVE_WAV_RATE,
  KEEP_ALIVE_WAV_SECONDS,
};
