// On-screen PC keyboard. Every key is sent as its physical key name and the
// agent injects a real key press, so Ctrl, Alt, Win and the F keys work as
// on a desk keyboard. Shift is held down on the PC rather than changing the
// names we send; the shifted labels are only what the user sees.
//
// The keys themselves are laid out in keylayout.js: the full PC layout, or
// for an upright phone a phone-shaped one whose other keys sit on layers.
// Every key is a <button> with a spoken name, so it works by touch, by a
// click and by Enter (screen readers and switch access send clicks).
import { timers as browserTimers } from './browser.js';
import { message } from './protocol.js';
import { ROWS, EXTRA, SHORTCUTS, PHONE_LAYERS, keyName } from './keylayout.js';
import { OFF, ONE_SHOT, LOCKED, Mods } from './modifiers.js';
import { isLetter, isModifier, makeKeyNode, keyClass, capturePointer, bindActivation } from './keynode.js';

const REPEAT_DELAY = 420;
const REPEAT_EVERY = 55;
// How long after a rebuild a click that no pointer on the new keys started
// is taken for the old touch's.
const GHOST_CLICK_MS = 700;
// "Kunci PC" asks for a second tap within this time.
const LOCK_CONFIRM_MS = 3000;
const LOCK_TEXT = { idle: 'Kunci PC', armed: 'Ketuk lagi: kunci', armedName: 'Ketuk lagi untuk mengunci PC' };

// Builds the keys into `el` (the rows), `extraEl` (the extra-key bar,
// optional), `shortcutEl` (the shortcut row, optional) and `layerEl` (the
// phone layout's layer bar, optional). `send` takes the messages of
// protocol.js; `mods` may be shared with the touchpad; `timers` defaults to
// the browser's and is a fake clock in tests. `layout` is 'pc' or 'phone'.
function buildKeyboard({
  el,
  extraEl = null,
  shortcutEl = null,
  layerEl = null,
  send,
  mods = new Mods(send),
  haptic = () => {},
  timers = browserTimers,
  layout = 'pc',
  ownShortcuts = { load: () => [], save: () => {} },
  askName = (chord) => (typeof prompt === 'function' ? prompt('Nama pintasan ' + chord + ':', chord) : chord),
}) {
  const doc = el.ownerDocument;
  const t = timers;
  const buzz = haptic;
  let keys = [];
  let caps = false;
  let current = layout;
  let layer = PHONE_LAYERS[0].id;
  // The user's own shortcuts, and the chord being picked for a new one
  // (null while none is): its modifiers are only marked, nothing is sent,
  // and the next key ends it.
  let own = ownShortcuts.load();
  let picking = null;
  const ghost = { until: 0 };

  function redraw() {
    const sh = mods.shifted();
    el.classList.toggle('sh', sh);
    el.classList.toggle('caps', caps);
    for (const key of keys) {
      if (key.def.code === 'CapsLock') {
        key.node.classList.toggle('lock', caps);
        key.node.setAttribute('aria-pressed', String(caps));
      } else if (isModifier(key.def)) {
        const s = picking ? (picking.has(key.def.code) ? ONE_SHOT : OFF) : mods.get(key.def.code);
        key.node.classList.toggle('on', s === ONE_SHOT);
        key.node.classList.toggle('lock', s === LOCKED);
        key.node.setAttribute('aria-pressed', String(s !== OFF));
      } else if (key.def.shiftLabel !== undefined) {
        const upper = isLetter(key.def) ? sh !== caps : sh;
        key.label.textContent = upper ? key.def.shiftLabel : key.def.label;
        key.node.setAttribute('aria-label', keyName(key.def, sh));
      }
    }
  }
  mods.onChange(redraw);

  function stopRepeat(key) {
    if (key.delay !== null) t.clearTimeout(key.delay);
    if (key.repeat !== null) t.clearInterval(key.repeat);
    key.delay = null;
    key.repeat = null;
  }

  // A symbol of the phone layout's layers is its key with Shift held, unless
  // Shift is latched already.
  function sendKey(def) {
    const addShift = def.shift && !mods.shifted();
    if (addShift) send(message.keyDown('ShiftLeft'));
    send(message.key(def.code));
    if (addShift) send(message.keyUp('ShiftLeft'));
    if (def.code === 'CapsLock') caps = !caps;
  }

  function chordText(modCodes, code) {
    const label = (c) => (c.startsWith('Key') || c.startsWith('Digit') ? c.slice(c.startsWith('Key') ? 3 : 5) : c);
    const MOD_LABELS = { ControlLeft: 'Ctrl', ShiftLeft: 'Shift', AltLeft: 'Alt', MetaLeft: 'Win', ControlRight: 'Ctrl', ShiftRight: 'Shift', AltRight: 'Alt' };
    return [...modCodes.map((m) => MOD_LABELS[m] || m), label(code)].join('+');
  }

  function startPicking() {
    mods.reset();
    picking = new Set();
    el.classList.add('picking');
    showLayer('abc');
  }

  function finishPicking(code) {
    ghost.until = Date.now() + GHOST_CLICK_MS;
    const chordMods = [...picking];
    picking = null;
    el.classList.remove('picking');
    const chord = chordText(chordMods, code);
    const name = askName(chord);
    if (name !== null && String(name).trim() !== '') {
      own = [...own, { id: 'own' + own.length + '-' + code, label: String(name).trim().slice(0, 24), code, mods: chordMods, own: true }];
      ownShortcuts.save(own);
    }
    showLayer('short');
    build();
  }

  function forget(def) {
    own = own.filter((d) => d.id !== def.id);
    ownShortcuts.save(own);
    build();
  }

  function pressOrdinary(key, e) {
    if (picking) {
      e.preventDefault();
      finishPicking(key.def.code);
      return;
    }
    e.preventDefault();
    capturePointer(key.node, e);
    buzz();
    key.node.classList.add('press');
    key.pressed = true;
    sendKey(key.def);
    stopRepeat(key);
    if (key.def.code === 'CapsLock') return;
    key.delay = t.setTimeout(() => {
      key.delay = null;
      key.repeat = t.setInterval(() => sendKey(key.def), REPEAT_EVERY);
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

  function activateOrdinary(key) {
    if (picking) {
      finishPicking(key.def.code);
      return;
    }
    sendKey(key.def);
    mods.afterKey();
    redraw();
  }

  function tapModifier(code) {
    if (!picking) {
      mods.tap(code);
      return;
    }
    if (picking.has(code)) picking.delete(code);
    else picking.add(code);
    redraw();
  }

  function pressModifier(key, e) {
    e.preventDefault();
    capturePointer(key.node, e);
    buzz();
    key.node.classList.add('press');
    tapModifier(key.def.code);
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

  function addShortcut(parent, def, className) {
    const node = doc.createElement('button');
    node.type = 'button';
    node.className = className;
    node.setAttribute('data-shortcut', def.id);
    node.textContent = def.label;
    bindActivation(node, {
      press: (e) => {
        e.preventDefault();
        capturePointer(node, e);
        buzz();
        node.classList.add('press');
        sendShortcut(def);
      },
      release: () => node.classList.remove('press'),
      activate: () => sendShortcut(def),
      ghost,
    });
    if (def.own) {
      node.setAttribute('data-own', '');
      node.addEventListener('contextmenu', () => {
        if (typeof confirm === 'function' && confirm('Hapus pintasan "' + def.label + '"?')) forget(def);
      });
    }
    parent.appendChild(node);
  }

  // "Kunci PC" locks the PC on a second tap: a stray touch must not lock it.
  function addLockButton(parent) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = parent === el ? 'key sc lockpc' : 'key xk sc lockpc';
    b.setAttribute('data-lock', '');
    let timer = null;
    const disarm = () => {
      if (timer !== null) t.clearTimeout(timer);
      timer = null;
      b.classList.remove('armed');
      b.textContent = LOCK_TEXT.idle;
      b.setAttribute('aria-label', LOCK_TEXT.idle);
    };
    b.addEventListener('click', () => {
      if (timer === null) {
        buzz();
        b.classList.add('armed');
        b.textContent = LOCK_TEXT.armed;
        b.setAttribute('aria-label', LOCK_TEXT.armedName);
        timer = t.setTimeout(disarm, LOCK_CONFIRM_MS);
        return;
      }
      disarm();
      send(message.lock());
    });
    disarm();
    parent.appendChild(b);
  }

  // "+ Baru" (a new shortcut): the chord is then picked on the letter keys (its
  // modifiers first), and named. A long press on one of the user's own
  // shortcuts offers to forget it.
  function addPickButton(parent) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = parent === el ? 'key sc rec' : 'key xk sc rec';
    b.setAttribute('data-pick', '');
    b.textContent = '+ Baru';
    b.setAttribute('aria-label', 'Buat pintasan baru');
    b.addEventListener('click', startPicking);
    parent.appendChild(b);
  }

  function bind(key) {
    const mod = isModifier(key.def);
    bindActivation(key.node, {
      press: (e) => (mod ? pressModifier : pressOrdinary)(key, e),
      release: () => (mod ? releaseModifier : releaseOrdinary)(key),
      activate: () => (mod ? tapModifier(key.def.code) : activateOrdinary(key)),
      ghost,
    });
  }

  function addKey(parent, def, className) {
    if (def.gap) {
      const spacer = doc.createElement('div');
      spacer.className = 'kgap';
      spacer.style.flexGrow = String(def.width);
      parent.appendChild(spacer);
      return;
    }
    const key = makeKeyNode(doc, def, className);
    key.pressed = false;
    key.delay = null;
    key.repeat = null;
    bind(key);
    parent.appendChild(key.node);
    keys.push(key);
  }

  function addRows(rows) {
    for (const row of rows) {
      const rowNode = doc.createElement('div');
      rowNode.className = 'krow';
      for (const def of row) addKey(rowNode, def, keyClass(def));
      el.appendChild(rowNode);
    }
  }

  function letGoPressed() {
    for (const key of keys) {
      stopRepeat(key);
      key.pressed = false;
      key.node.classList.remove('press');
    }
  }

  function buildPc() {
    addRows(ROWS);
    if (extraEl) {
      extraEl.hidden = false;
      for (const def of EXTRA) addKey(extraEl, def, 'key xk');
    }
    if (shortcutEl) {
      shortcutEl.hidden = false;
      for (const def of [...SHORTCUTS, ...own]) addShortcut(shortcutEl, def, 'key xk sc');
      addPickButton(shortcutEl);
      addLockButton(shortcutEl);
    }
    if (layerEl) layerEl.hidden = true;
  }

  function buildLayerBar() {
    for (const l of PHONE_LAYERS) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'key xk kl';
      b.setAttribute('data-layer', l.id);
      b.setAttribute('aria-label', l.name);
      b.setAttribute('aria-pressed', String(l.id === layer));
      b.classList.toggle('act', l.id === layer);
      b.textContent = l.label;
      b.addEventListener('click', () => showLayer(l.id));
      layerEl.appendChild(b);
    }
  }

  function buildPhone() {
    if (extraEl) extraEl.hidden = true;
    if (shortcutEl) shortcutEl.hidden = true;
    if (layerEl) {
      layerEl.hidden = false;
      buildLayerBar();
    }
    const l = PHONE_LAYERS.find((x) => x.id === layer);
    el.setAttribute('data-layer', l.id);
    el.classList.toggle('grid', Boolean(l.shortcuts));
    if (l.shortcuts) {
      for (const def of [...SHORTCUTS, ...own]) addShortcut(el, def, 'key sc');
      addPickButton(el);
      addLockButton(el);
    } else {
      addRows(l.rows);
    }
  }

  function build() {
    letGoPressed();
    keys = [];
    el.textContent = '';
    el.classList.remove('grid');
    if (extraEl) extraEl.textContent = '';
    if (shortcutEl) shortcutEl.textContent = '';
    if (layerEl) layerEl.textContent = '';
    el.setAttribute('data-layout', current);
    if (current === 'phone') buildPhone();
    else buildPc();
    redraw();
  }

  function showLayer(id) {
    if (!PHONE_LAYERS.some((l) => l.id === id)) return;
    layer = id;
    if (current === 'phone') build();
  }

  build();

  return {
    mods,
    // The latches end; a key under a finger repeats until it lifts.
    reset() {
      mods.reset();
      redraw();
    },
    setLayout(name) {
      if (name === current) return;
      current = name;
      build();
    },
    showLayer,
    startPicking,
    layout: () => current,
  };
}

export { buildKeyboard };
