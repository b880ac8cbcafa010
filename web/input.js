// The phone as the PC's keyboard and pointer: the on-screen keyboard, live
// typing, the touchpad and its buttons, and the text dialog, bound to the
// page's elements. Everything they send goes through send().
import { buildKeyboard } from './keyboard.js';
import { Mods, buildModifierBar } from './modifiers.js';
import { bindTouchpad } from './touchpad.js';
import { bindPadButtons, bindScrollStrip } from './padcontrols.js';
import { bindPadSettings } from './padsettings.js';
import { bindTextDialog } from './textdialog.js';
import { bindLiveType } from './livetype.js';

const DEFAULT_SPEED = 1.2;
// An upright phone gets the phone-shaped keyboard; a landscape screen or a
// tablet has room for the PC's.
const PHONE_LAYOUT_QUERY = '(orientation: portrait) and (max-width: 599px)';
// The views whose keys and pad share the latched modifiers.
const INPUT_VIEWS = new Set(['keys', 'pad']);

function haptic() {
  try {
    if (navigator.vibrate) navigator.vibrate(8);
  } catch (_) {
    // Vibration is a nicety.
  }
}

function phoneLayoutQuery() {
  try {
    return window.matchMedia ? window.matchMedia(PHONE_LAYOUT_QUERY) : null;
  } catch (_) {
    return null;
  }
}

// A pad button let go ends a click, like a key: an armed modifier goes then.
function afterButtonUp(send, mods) {
  return (msg) => {
    send(msg);
    if (msg.type === 'btn' && msg.a === 'u') mods.afterKey();
  };
}

// The keyboard view with a pad below it (beside it on a short landscape
// screen), one tap away and remembered.
function bindCombo({ button, view, combo, store }) {
  const apply = (on) => {
    combo.hidden = !on;
    view.classList.toggle('with-pad', on);
    button.setAttribute('aria-pressed', String(on));
  };
  apply(store.load('combo', '0') === '1');
  button.addEventListener('click', () => {
    const on = combo.hidden;
    store.save('combo', on ? '1' : '0');
    apply(on);
  });
}

// The user's own shortcuts as stored on the phone; anything unreadable is
// left out rather than breaking the keyboard.
function storedShortcuts(store) {
  const valid = (d) =>
    d && typeof d.id === 'string' && typeof d.label === 'string' && typeof d.code === 'string' && Array.isArray(d.mods) && d.mods.every((m) => typeof m === 'string');
  return {
    load() {
      try {
        const list = JSON.parse(store.load('ownShortcuts', '[]'));
        return Array.isArray(list) ? list.filter(valid).map((d) => ({ ...d, own: true })) : [];
      } catch (_) {
        return [];
      }
    },
    save: (list) => store.save('ownShortcuts', JSON.stringify(list.map(({ id, label, code, mods }) => ({ id, label, code, mods })))),
  };
}

// $ finds an element of the page by id; store holds the settings. Gives the
// touchpad (whose speed the slider sets) and releaseHeld(next).
export function bindInput({ $, store, send }) {
  const mods = new Mods(send);
  const query = phoneLayoutQuery();
  const keyboard = buildKeyboard({
    el: $('kb'),
    extraEl: $('kbExtra'),
    shortcutEl: $('kbShortcuts'),
    layerEl: $('kbLayers'),
    send,
    mods,
    haptic,
    layout: query && query.matches ? 'phone' : 'pc',
    ownShortcuts: storedShortcuts(store),
  });
  if (query && query.addEventListener) {
    query.addEventListener('change', () => keyboard.setLayout(query.matches ? 'phone' : 'pc'));
  }
  buildModifierBar({ el: $('padMods'), mods, haptic });
  const padOptions = {
    send,
    sensitivity: store.loadNumber('sens', DEFAULT_SPEED),
    haptic,
    afterGesture: () => mods.afterKey(),
    ctrlHeld: () => mods.get('ControlLeft') !== 0,
  };
  const pads = [bindTouchpad({ el: $('pad'), ...padOptions }), bindTouchpad({ el: $('kbPad'), ...padOptions })];
  bindScrollStrip({ el: $('padStrip'), pad: pads[0] });
  bindPadSettings({ el: { natural: $('padNatural'), accel: $('padAccel'), scrollSpeed: $('scrollSpeed') }, store, pads });
  for (const sel of ['.pbtns [data-btn]', '.cbtns [data-btn]']) {
    bindPadButtons({ blocks: document.querySelectorAll(sel), send: afterButtonUp(send, mods), haptic });
  }
  bindCombo({ button: $('comboBtn'), view: $('v-keys'), combo: $('combo'), store });
  bindLiveType({ field: $('liveIn'), send });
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
  $('typeBtn').addEventListener('click', textDialog.open);
  // The speed slider sets both pads.
  const pad = {
    get sens() {
      return pads[0].sens;
    },
    set sens(v) {
      for (const p of pads) p.sens = v;
    },
  };
  return {
    pad,
    // What a finger holds is let go: the agent does the same on its side.
    // Between the keyboard and the touchpad the latched modifiers stay, so
    // Ctrl+click and Ctrl+wheel work; anywhere else (or with no next view,
    // a lost link) they go too.
    releaseHeld(next) {
      for (const p of pads) p.reset();
      if (!INPUT_VIEWS.has(next)) keyboard.reset();
    },
  };
}
