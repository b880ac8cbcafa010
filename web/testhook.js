// window.lirvanoTestHook is the one door the Wi-Fi lab (bench/wifilab) has
// into the page: the classes whose prototypes its probe watches (Player,
// SyncPlayer), the automatic buffer it can run around a player, and how that
// buffer's decisions are applied. The page itself never reads it.
import { Player } from './player.js';
import { AutoBuffer } from './autobuffer.js';
import { SyncPlayer } from './sync.js';
import { applyDecision } from './audio.js';

window.lirvanoTestHook = Object.freeze({ Player, AutoBuffer, SyncPlayer, applyDecision });
