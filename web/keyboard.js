// On-screen PC keyboard. Every key is sent as its physical key name and the
// agent injects a real key press, so Ctrl, Alt, Win and the F keys work as
// on a desk keyboard. Shift is held down on the PC rather than changing the
// names we send; the shifted labels are only what the user sees.
(function (root) {
  'use strict';

  const REPEAT_DELAY = 420;
  const REPEAT_EVERY = 55;

  const OFF = 0;
  const ONE_SHOT = 1;
  const LOCKED = 2;

  function letters(s) {
    return s.split('').map((c) => ({ k: 'Key' + c, l: c.toLowerCase(), s: c }));
  }

  function fkeys() {
    const keys = [];
    for (let n = 1; n <= 12; n++) keys.push({ k: 'F' + n, l: 'F' + n });
    return keys;
  }

  const ROWS = [
    [{ k: 'Escape', l: 'Esc' }, ...fkeys(), { k: 'Delete', l: 'Del' }],
    [
      { k: 'Backquote', l: '`', s: '~' },
      { k: 'Digit1', l: '1', s: '!' },
      { k: 'Digit2', l: '2', s: '@' },
      { k: 'Digit3', l: '3', s: '#' },
      { k: 'Digit4', l: '4', s: '$' },
      { k: 'Digit5', l: '5', s: '%' },
      { k: 'Digit6', l: '6', s: '^' },
      { k: 'Digit7', l: '7', s: '&' },
      { k: 'Digit8', l: '8', s: '*' },
      { k: 'Digit9', l: '9', s: '(' },
      { k: 'Digit0', l: '0', s: ')' },
      { k: 'Minus', l: '-', s: '_' },
      { k: 'Equal', l: '=', s: '+' },
      { k: 'Backspace', l: '⌫', w: 1.8, c: 'fn' },
    ],
    [
      { k: 'Tab', l: 'Tab', w: 1.4, c: 'fn' },
      ...letters('QWERTYUIOP'),
      { k: 'BracketLeft', l: '[', s: '{' },
      { k: 'BracketRight', l: ']', s: '}' },
      { k: 'Backslash', l: '\\', s: '|', w: 1.4 },
    ],
    [
      { k: 'CapsLock', l: 'Caps', w: 1.7, c: 'fn' },
      ...letters('ASDFGHJKL'),
      { k: 'Semicolon', l: ';', s: ':' },
      { k: 'Quote', l: "'", s: '"' },
      { k: 'Enter', l: 'Enter', w: 2.1, c: 'fn' },
    ],
    [
      { k: 'ShiftLeft', l: 'Shift', w: 2.2, mod: true },
      ...letters('ZXCVBNM'),
      { k: 'Comma', l: ',', s: '<' },
      { k: 'Period', l: '.', s: '>' },
      { k: 'Slash', l: '/', s: '?' },
      { k: 'ArrowUp', l: '↑', c: 'fn' },
      { k: 'ShiftRight', l: 'Shift', w: 1.4, mod: true },
    ],
    [
      { k: 'ControlLeft', l: 'Ctrl', w: 1.4, mod: true },
      { k: 'MetaLeft', l: 'Win', w: 1.2, mod: true },
      { k: 'AltLeft', l: 'Alt', w: 1.2, mod: true },
      { k: 'Space', l: '', w: 5.6 },
      { k: 'AltRight', l: 'Alt', w: 1.1, mod: true },
      { k: 'ControlRight', l: 'Ctrl', w: 1.1, mod: true },
      { k: 'ArrowLeft', l: '←', c: 'fn' },
      { k: 'ArrowDown', l: '↓', c: 'fn' },
      { k: 'ArrowRight', l: '→', c: 'fn' },
    ],
  ];

  const EXTRA = [
    { k: 'Home', l: 'Home' },
    { k: 'End', l: 'End' },
    { k: 'PageUp', l: 'PgUp' },
    { k: 'PageDown', l: 'PgDn' },
    { k: 'Insert', l: 'Ins' },
    { k: 'PrintScreen', l: 'PrtSc' },
    { k: 'ContextMenu', l: 'Menu' },
    { k: 'AudioVolumeDown', l: '🔉' },
    { k: 'AudioVolumeMute', l: '🔇' },
    { k: 'AudioVolumeUp', l: '🔊' },
    { k: 'MediaTrackPrevious', l: '⏮' },
    { k: 'MediaPlayPause', l: '⏯' },
    { k: 'MediaTrackNext', l: '⏭' },
  ];

  // Latching modifiers: one tap arms a modifier for the next key, a second
  // locks it (Alt held over several Tabs), a third lets it go. The agent sees
  // only downs and ups, so it holds the real key for as long as we latch.
  class Mods {
    constructor(send) {
      this.send = send;
      this.state = new Map();
    }

    tap(k) {
      const s = this.get(k);
      if (s === OFF) {
        this.state.set(k, ONE_SHOT);
        this.down(k);
      } else if (s === ONE_SHOT) {
        this.state.set(k, LOCKED);
      } else {
        this.state.set(k, OFF);
        this.up(k);
      }
    }

    afterKey() {
      for (const [k, s] of this.state) {
        if (s !== ONE_SHOT) continue;
        this.state.set(k, OFF);
        this.up(k);
      }
    }

    reset() {
      for (const [k, s] of this.state) {
        if (s !== OFF) this.up(k);
      }
      this.state.clear();
    }

    shifted() {
      return this.get('ShiftLeft') !== OFF || this.get('ShiftRight') !== OFF;
    }

    get(k) {
      return this.state.get(k) || OFF;
    }

    down(k) {
      this.send({ type: 'key', k, a: 'd' });
    }

    up(k) {
      this.send({ type: 'key', k, a: 'u' });
    }
  }

  const browserTimers = {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id),
  };

  // A lower-case letter already shows its capital under Shift, so a corner
  // hint would only repeat it.
  function wantsHint(def) {
    return def.s !== undefined && !/^[a-z]$/.test(def.l);
  }

  function makeKeyNode(doc, def, className) {
    const node = doc.createElement('div');
    node.className = className;
    node.style.flexGrow = String(def.w || 1);
    node.setAttribute('data-k', def.k);
    const label = doc.createElement('span');
    label.textContent = def.l;
    node.appendChild(label);
    if (wantsHint(def)) {
      const hint = doc.createElement('small');
      hint.textContent = def.s;
      node.appendChild(hint);
    }
    return { node, label, def };
  }

  function keyClass(def) {
    let cls = 'key';
    if (def.mod) cls += ' mod';
    if (def.c) cls += ' ' + def.c;
    return cls;
  }

  function capturePointer(node, e) {
    try {
      if (node.setPointerCapture) node.setPointerCapture(e.pointerId);
    } catch (_) {
      // Capture is a nicety: without it a finger sliding off still works.
    }
  }

  // timers ({setTimeout, clearTimeout, setInterval, clearInterval}) is for
  // tests; the page always uses the browser's.
  function buildKeyboard(el, extraEl, send, haptic, timers) {
    const doc = el.ownerDocument || root.document;
    const t = timers || browserTimers;
    const buzz = haptic || function () {};
    const mods = new Mods(send);
    const keys = [];

    function redraw() {
      const sh = mods.shifted();
      el.classList.toggle('sh', sh);
      for (const key of keys) {
        if (key.def.mod) {
          const s = mods.get(key.def.k);
          key.node.classList.toggle('on', s === ONE_SHOT);
          key.node.classList.toggle('lock', s === LOCKED);
        } else if (key.def.s !== undefined) {
          key.label.textContent = sh ? key.def.s : key.def.l;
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
      const sendKey = () => send({ type: 'key', k: key.def.k });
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
      mods.tap(key.def.k);
      redraw();
    }

    function releaseModifier(key) {
      key.node.classList.remove('press');
    }

    function bind(key) {
      const press = key.def.mod ? pressModifier : pressOrdinary;
      const release = key.def.mod ? releaseModifier : releaseOrdinary;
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
    redraw();

    return {
      reset() {
        mods.reset();
        redraw();
      },
    };
  }

  const api = { ROWS, EXTRA, Mods, buildKeyboard };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.LirvanoKeyboard = api;
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
