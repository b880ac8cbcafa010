// The phone as the PC's keyboard and pointer: the on-screen keyboard, the
// touchpad and its buttons, and the text dialog, bound to the page's elements.
// Everything they send goes through send().
import { buildKeyboard } from './keyboard.js';
import { bindTouchpad } from './touchpad.js';
import { bindPadButtons } from './controls.js';
import { bindTextDialog } from './textdialog.js';
import { bindLiveType } from './livetype.js';

const DEFAULT_SPEED = 1.2;

function haptic() {
  try {
    if (navigator.vibrate) navigator.vibrate(8);
  } catch (_) {
    // Vibration is a nicety.
  }
}

// $ finds an element of the page by id; store holds the settings. Gives the
// touchpad (whose speed the slider sets) and releaseHeld().
export function bindInput({ $, store, send }) {
  const keyboard = buildKeyboard({ el: $('kb'), extraEl: $('kbExtra'), shortcutEl: $('kbShortcuts'), send, haptic });
  const pad = bindTouchpad({ el: $('pad'), send, sensitivity: store.loadNumber('sens', DEFAULT_SPEED), haptic });
  bindPadButtons({ blocks: document.querySelectorAll('.pbtns [data-btn]'), send, haptic });
  const textDialog = bindTextDialog({
    els: {
      dialog: $('textDlg'),
      input: $('textIn'),
      send: $('textSend'),
      sendEnter: $('textSendEnter'),
      close: $('textCancel'),
      enterSends: $('textEnterSends'),
    },
    send,
    enterSends: store.load('enterSends', '0') === '1',
    saveEnterSends: (on) => store.save('enterSends', on ? '1' : '0'),
    onOpen: () => keyboard.reset(),
  });
  bindLiveType({ field: $('liveIn'), send });
  $('typeBtn').addEventListener('click', textDialog.open);
  return {
    pad,
    // What a finger holds is let go: the agent does the same on its side.
    releaseHeld() {
      keyboard.reset();
      pad.reset();
    },
  };
}
