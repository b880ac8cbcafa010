// window.lirvanoTestHook is the one door the Wi-Fi lab (bench/wifilab) has
// into the page: the classes whose prototypes its probe watches (Player,
// SyncPlayer), the automatic buffer it can run around a player, how that
// buffer's decisions are applied, and which way the sound comes: rtc() is
// the WebRTC peer (RtcAudio, or null without WebRTC; its figures() are the
// track's last statistics) and transport() 'rtc' or 'ws' while sound is
// asked for, null otherwise. The page itself never reads it.
import { Player } from './player.js';
import { AutoBuffer } from './autobuffer.js';
import { SyncPlayer } from './sync.js';
import { applyDecision } from './audio.js';

let shown = null;

// The page's Transport (transport.js), once it exists.
function exposeTransport(transport) {
  shown = transport;
}

window.lirvanoTestHook = Object.freeze({
  Player,
  AutoBuffer,
  SyncPlayer,
  applyDecision,
  rtc: () => (shown === null ? null : shown.peer()),
  transport: () => (shown === null || !shown.asked ? null : shown.overRtc ? 'rtc' : 'ws'),
});

export { exposeTransport };
