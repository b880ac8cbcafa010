// The latching modifiers the keyboard and the touchpad share, and the bar of
// them the touchpad shows.
import { message } from './protocol.js';
import { makeKeyNode, capturePointer, bindActivation } from './keynode.js';

const OFF = 0;
const ONE_SHOT = 1;
const LOCKED = 2;

// Latching modifiers: one tap arms a modifier for the next key, a second
// locks it (Alt held over several Tabs), a third lets it go. The agent sees
// only downs and ups, so it holds the real key for as long as we latch.
// The touchpad shares them: a click or a scroll counts as the next key.
class Mods {
  constructor(send) {
    this.send = send;
    this.state = new Map();
    this.listeners = [];
  }

  // fn() runs after every change of a latch, wherever it came from.
  onChange(fn) {
    this.listeners.push(fn);
  }

  changed() {
    for (const fn of this.listeners) fn();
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
    this.changed();
  }

  afterKey() {
    let any = false;
    for (const [code, s] of this.state) {
      if (s !== ONE_SHOT) continue;
      this.state.set(code, OFF);
      this.up(code);
      any = true;
    }
    if (any) this.changed();
  }

  reset() {
    for (const [code, s] of this.state) {
      if (s !== OFF) this.up(code);
    }
    this.state.clear();
    this.changed();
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

// A bar of the latching modifiers for another view (the touchpad): the same
// latches as the keyboard's, shown and tapped there.
const BAR_MODS = [
  { code: 'ControlLeft', label: 'Ctrl', kind: 'mod' },
  { code: 'ShiftLeft', label: 'Shift', kind: 'mod' },
  { code: 'AltLeft', label: 'Alt', kind: 'mod' },
  { code: 'MetaLeft', label: 'Win', kind: 'mod' },
];

function buildModifierBar({ el, mods, haptic = () => {} }) {
  const doc = el.ownerDocument;
  const keys = [];
  el.textContent = '';
  for (const def of BAR_MODS) {
    const key = makeKeyNode(doc, def, 'key mod');
    bindActivation(key.node, {
      press: (e) => {
        e.preventDefault();
        capturePointer(key.node, e);
        haptic();
        mods.tap(def.code);
      },
      release: () => {},
      activate: () => mods.tap(def.code),
    });
    el.appendChild(key.node);
    keys.push(key);
  }
  const redraw = () => {
    for (const key of keys) {
      const s = mods.get(key.def.code);
      key.node.classList.toggle('on', s === ONE_SHOT);
      key.node.classList.toggle('lock', s === LOCKED);
      key.node.setAttribute('aria-pressed', String(s !== OFF));
    }
  };
  mods.onChange(redraw);
  redraw();
}

export { OFF, ONE_SHOT, LOCKED, Mods, buildModifierBar };
