// On-screen PC keyboard. Every key is sent as its physical key name and the
// agent injects a real key press, so Ctrl, Alt, Win and the F keys work as
// on a desk keyboard. Shift is held down on the PC rather than changing the
// names we send; the shifted labels are only what the user sees.
//
// The keys themselves are laid out in keylayout.js.
import { timers as browserTimers } from './browser.js';
import { message } from './protocol.js';
import { ROWS, EXTRA, SHORTCUTS } from './keylayout.js';

const REPEAT_DELAY = 420;
const REPEAT_EVERY = 55;

const OFF = 0;
const ONE_SHOT = 1;
const LOCKED = 2;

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

export { Mods, buildKeyboard };
