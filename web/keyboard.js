// On-screen PC keyboard. Every key is sent as its physical key name and the
// agent injects a real key press, so Ctrl, Alt, Win and the F keys work as
// on a desk keyboard. Shift is held down on the PC rather than changing the
// names we send; the shifted labels are only what the user sees.
//
// A key record: `code` is the physical key name sent to the agent, `label`
// what the key shows, `shiftLabel` what it shows while Shift is latched (and
// its corner hint), `width` its share of the row (1 when absent), `kind`
// 'mod' for a latching modifier and 'fn' for the darker function keys.
import { timers as browserTimers } from './browser.js';
import { message } from './protocol.js';

const REPEAT_DELAY = 420;
const REPEAT_EVERY = 55;

const OFF = 0;
const ONE_SHOT = 1;
const LOCKED = 2;

function letters(capitals) {
  return capitals.split('').map((c) => ({ code: 'Key' + c, label: c.toLowerCase(), shiftLabel: c }));
}

function fkeys() {
  const keys = [];
  for (let n = 1; n <= 12; n++) keys.push({ code: 'F' + n, label: 'F' + n });
  return keys;
}

const ROWS = [
  [{ code: 'Escape', label: 'Esc' }, ...fkeys(), { code: 'Delete', label: 'Del' }],
  [
    { code: 'Backquote', label: '`', shiftLabel: '~' },
    { code: 'Digit1', label: '1', shiftLabel: '!' },
    { code: 'Digit2', label: '2', shiftLabel: '@' },
    { code: 'Digit3', label: '3', shiftLabel: '#' },
    { code: 'Digit4', label: '4', shiftLabel: '$' },
    { code: 'Digit5', label: '5', shiftLabel: '%' },
    { code: 'Digit6', label: '6', shiftLabel: '^' },
    { code: 'Digit7', label: '7', shiftLabel: '&' },
    { code: 'Digit8', label: '8', shiftLabel: '*' },
    { code: 'Digit9', label: '9', shiftLabel: '(' },
    { code: 'Digit0', label: '0', shiftLabel: ')' },
    { code: 'Minus', label: '-', shiftLabel: '_' },
    { code: 'Equal', label: '=', shiftLabel: '+' },
    { code: 'Backspace', label: '⌫', width: 1.8, kind: 'fn' },
  ],
  [
    { code: 'Tab', label: 'Tab', width: 1.4, kind: 'fn' },
    ...letters('QWERTYUIOP'),
    { code: 'BracketLeft', label: '[', shiftLabel: '{' },
    { code: 'BracketRight', label: ']', shiftLabel: '}' },
    { code: 'Backslash', label: '\\', shiftLabel: '|', width: 1.4 },
  ],
  [
    { code: 'CapsLock', label: 'Caps', width: 1.7, kind: 'fn' },
    ...letters('ASDFGHJKL'),
    { code: 'Semicolon', label: ';', shiftLabel: ':' },
    { code: 'Quote', label: "'", shiftLabel: '"' },
    { code: 'Enter', label: 'Enter', width: 2.1, kind: 'fn' },
  ],
  [
    { code: 'ShiftLeft', label: 'Shift', width: 2.2, kind: 'mod' },
    ...letters('ZXCVBNM'),
    { code: 'Comma', label: ',', shiftLabel: '<' },
    { code: 'Period', label: '.', shiftLabel: '>' },
    { code: 'Slash', label: '/', shiftLabel: '?' },
    { code: 'ArrowUp', label: '↑', kind: 'fn' },
    { code: 'ShiftRight', label: 'Shift', width: 1.4, kind: 'mod' },
  ],
  [
    { code: 'ControlLeft', label: 'Ctrl', width: 1.4, kind: 'mod' },
    { code: 'MetaLeft', label: 'Win', width: 1.2, kind: 'mod' },
    { code: 'AltLeft', label: 'Alt', width: 1.2, kind: 'mod' },
    { code: 'Space', label: '', width: 5.6 },
    { code: 'AltRight', label: 'Alt', width: 1.1, kind: 'mod' },
    { code: 'ControlRight', label: 'Ctrl', width: 1.1, kind: 'mod' },
    { code: 'ArrowLeft', label: '←', kind: 'fn' },
    { code: 'ArrowDown', label: '↓', kind: 'fn' },
    { code: 'ArrowRight', label: '→', kind: 'fn' },
  ],
];

const EXTRA = [
  { code: 'Home', label: 'Home' },
  { code: 'End', label: 'End' },
  { code: 'PageUp', label: 'PgUp' },
  { code: 'PageDown', label: 'PgDn' },
  { code: 'Insert', label: 'Ins' },
  { code: 'PrintScreen', label: 'PrtSc' },
  { code: 'ContextMenu', label: 'Menu' },
  { code: 'AudioVolumeDown', label: '🔉' },
  { code: 'AudioVolumeMute', label: '🔇' },
  { code: 'AudioVolumeUp', label: '🔊' },
  { code: 'MediaTrackPrevious', label: '⏮' },
  { code: 'MediaPlayPause', label: '⏯' },
  { code: 'MediaTrackNext', label: '⏭' },
];

// The shortcut row: what people do most from a sofa, one tap each. A
// shortcut goes out as ordinary key messages, its modifiers pressed around
// one tap of its key, so the agent sees plain key input.
const SHORTCUTS = [
  { id: 'copy', label: 'Salin', code: 'KeyC', mods: ['ControlLeft'] },
  { id: 'paste', label: 'Tempel', code: 'KeyV', mods: ['ControlLeft'] },
  { id: 'undo', label: 'Urungkan', code: 'KeyZ', mods: ['ControlLeft'] },
  { id: 'selectAll', label: 'Pilih semua', code: 'KeyA', mods: ['ControlLeft'] },
  { id: 'altTab', label: 'Alt+Tab', code: 'Tab', mods: ['AltLeft'] },
  { id: 'desktop', label: 'Win+D', code: 'KeyD', mods: ['MetaLeft'] },
  { id: 'close', label: 'Alt+F4', code: 'F4', mods: ['AltLeft'] },
];

// Latching modifiers: one tap arms a modifier for the next key, a second
// locks it (Alt held over several Tabs), a third lets it go. The agent sees
// only downs and ups, so it holds the real key for as long as we latch.
class Mods {
  constructor(send) {
    this.send = send;
    this.state = new Map();
  }

  tap(code) {
    const s = this.get(code);
    if (s === OFF) {
      this.state.set(code, ONE_SHOT);
      this.down(code);
    } else if (s === ONE_SHOT) {
      this.state.set(code, LOCKED);
    } else {
      this.state.set(code, OFF);
      this.up(code);
    }
  }

  afterKey() {
    for (const [code, s] of this.state) {
      if (s !== ONE_SHOT) continue;
      this.state.set(code, OFF);
      this.up(code);
    }
  }

  reset() {
    for (const [code, s] of this.state) {
      if (s !== OFF) this.up(code);
    }
    this.state.clear();
  }

  shifted() {
    return this.get('ShiftLeft') !== OFF || this.get('ShiftRight') !== OFF;
  }

  get(code) {
    return this.state.get(code) || OFF;
  }

  down(code) {
    this.send(message.keyDown(code));
  }

  up(code) {
    this.send(message.keyUp(code));
  }
}

// A lower-case letter already shows its capital under Shift, so a corner
// hint would only repeat it.
function wantsHint(def) {
  return def.shiftLabel !== undefined && !/^[a-z]$/.test(def.label);
}

function makeKeyNode(doc, def, className) {
  const node = doc.createElement('div');
  node.className = className;
  node.style.flexGrow = String(def.width || 1);
  node.setAttribute('data-k', def.code);
  const label = doc.createElement('span');
  label.textContent = def.label;
  node.appendChild(label);
  if (wantsHint(def)) {
    const hint = doc.createElement('small');
    hint.textContent = def.shiftLabel;
    node.appendChild(hint);
  }
  return { node, label, def };
}

function keyClass(def) {
  return def.kind ? 'key ' + def.kind : 'key';
}

const isModifier = (def) => def.kind === 'mod';

function capturePointer(node, e) {
  try {
    if (node.setPointerCapture) node.setPointerCapture(e.pointerId);
  } catch (_) {
    // Capture is a nicety: without it a finger sliding off still works.
  }
}

// Builds the keys into `el` (the rows), `extraEl` (the extra-key bar,
// optional) and `shortcutEl` (the shortcut row, optional). `send` takes the
// messages of protocol.js; `timers` defaults to the browser's and is a fake
// clock in tests.
function buildKeyboard({ el, extraEl = null, shortcutEl = null, send, haptic = () => {}, timers = browserTimers }) {
  const doc = el.ownerDocument;
  const t = timers;
  const buzz = haptic;
  const mods = new Mods(send);
  const keys = [];

  function redraw() {
    const sh = mods.shifted();
    el.classList.toggle('sh', sh);
    for (const key of keys) {
      if (isModifier(key.def)) {
        const s = mods.get(key.def.code);
        key.node.classList.toggle('on', s === ONE_SHOT);
        key.node.classList.toggle('lock', s === LOCKED);
      } else if (key.def.shiftLabel !== undefined) {
        key.label.textContent = sh ? key.def.shiftLabel : key.def.label;
      }
    }
  }

  function stopRepeat(key) {
    if (key.delay !== null) t.clearTimeout(key.delay);
    if (key.repeat !== null) t.clearInterval(key.repeat);
    key.delay = null;
    key.repeat = null;
  }

  function pressOrdinary(key, e) {
    e.preventDefault();
    capturePointer(key.node, e);
    buzz();
    key.node.classList.add('press');
    key.pressed = true;
    const sendKey = () => send(message.key(key.def.code));
    sendKey();
    stopRepeat(key);
    key.delay = t.setTimeout(() => {
      key.delay = null;
      key.repeat = t.setInterval(sendKey, REPEAT_EVERY);
    }, REPEAT_DELAY);
  }

  function releaseOrdinary(key) {
    if (!key.pressed) return;
    key.pressed = false;
    stopRepeat(key);
    key.node.classList.remove('press');
    mods.afterKey();
    redraw();
  }

  function pressModifier(key, e) {
    e.preventDefault();
    capturePointer(key.node, e);
    buzz();
    key.node.classList.add('press');
    mods.tap(key.def.code);
    redraw();
  }

  function releaseModifier(key) {
    key.node.classList.remove('press');
  }

  // A modifier the user has latched already stays as it is: pressing it
  // again would be lost on the agent, and letting it go would end the latch
  // behind the page's back. A latched one-shot modifier joins the chord
  // (Shift with "Urungkan" is redo) and is let go after it, as after a key.
  function sendShortcut(def) {
    const extra = def.mods.filter((code) => mods.get(code) === OFF);
    for (const code of extra) send(message.keyDown(code));
    send(message.key(def.code));
    for (const code of [...extra].reverse()) send(message.keyUp(code));
    mods.afterKey();
    redraw();
  }

  function addShortcut(def) {
    const node = doc.createElement('div');
    node.className = 'key xk sc';
    node.setAttribute('data-shortcut', def.id);
    node.textContent = def.label;
    node.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      capturePointer(node, e);
      buzz();
      node.classList.add('press');
      sendShortcut(def);
    });
    const lift = () => node.classList.remove('press');
    node.addEventListener('pointerup', lift);
    node.addEventListener('pointercancel', lift);
    node.addEventListener('contextmenu', (e) => e.preventDefault());
    shortcutEl.appendChild(node);
  }

  function bind(key) {
    const press = isModifier(key.def) ? pressModifier : pressOrdinary;
    const release = isModifier(key.def) ? releaseModifier : releaseOrdinary;
    key.node.addEventListener('pointerdown', (e) => press(key, e));
    key.node.addEventListener('pointerup', () => release(key));
    key.node.addEventListener('pointercancel', () => release(key));
    key.node.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  function addKey(parent, def, className) {
    const key = makeKeyNode(doc, def, className);
    key.pressed = false;
    key.delay = null;
    key.repeat = null;
    bind(key);
    parent.appendChild(key.node);
    keys.push(key);
  }

  el.textContent = '';
  for (const row of ROWS) {
    const rowNode = doc.createElement('div');
    rowNode.className = 'krow';
    for (const def of row) addKey(rowNode, def, keyClass(def));
    el.appendChild(rowNode);
  }
  if (extraEl) {
    for (const def of EXTRA) addKey(extraEl, def, 'key xk');
  }
  if (shortcutEl) {
    shortcutEl.textContent = '';
    for (const def of SHORTCUTS) addShortcut(def);
  }
  redraw();

  return {
    reset() {
      mods.reset();
      redraw();
    },
  };
}

export { ROWS, EXTRA, SHORTCUTS, Mods, buildKeyboard };
