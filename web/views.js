// Which part of the page is shown: the PIN form or the player, the three
// views behind the tabs (speaker, keys, pad), the tabs that need the agent to
// accept input, the PC's name line, and full screen with its landscape lock.
import { quiet } from './browser.js';

// Screen readers skip a live region's change back to the words it had; an
// empty moment between lets them hear the same error again.
const ANNOUNCE_GAP_MS = 50;

const TEXT = {
  unreachable: 'Komputer tidak terjangkau…',
  unanswered: 'Lirvano di komputer tidak menjawab — pastikan masih berjalan dan HP di WiFi yang sama',
  pair: 'Pasangkan dengan komputer',
  askPin: 'Masukkan PIN yang tampil di layar komputer.',
  emptyPin: 'Ketik dulu PIN yang tampil di layar komputer, lalu ketuk Hubungkan.',
  wrongPin: 'PIN salah. Cek lagi PIN di layar komputer.',
  lockedOut: 'Terlalu banyak PIN salah. Tunggu 1 menit.',
  newPin: 'PIN sudah berganti — masukkan PIN baru dari layar komputer',
};

// The reasons that say the typed PIN did not do: the field is marked invalid.
const PIN_ERRORS = new Set(['emptyPin', 'wrongPin', 'lockedOut']);

// el: { tabs, strip, pc, pinForm, pinMsg, pinInput, ui }; views: { speaker,
// keys, pad } elements; onLeave(next) runs before the view `next` is shown
// (what a finger held on the old one must be let go).
class Views {
  constructor({ el, views, onLeave = () => {} }) {
    this.el = el;
    this.views = views;
    this.onLeave = onLeave;
    this.current = 'speaker';
    this.inputOn = false;
  }

  // The tabs show their views, the full-screen button toggles it, and the
  // PIN the form sends goes to onPin.
  bind({ fullscreen, onPin }) {
    for (const b of this.el.tabs.querySelectorAll('[data-view]')) {
      b.addEventListener('click', () => this.show(b.getAttribute('data-view')));
    }
    this.el.tabs.querySelector('[role=tablist]').addEventListener('keydown', (e) => this.moveTab(e));
    fullscreen.addEventListener('click', () => this.toggleFullscreen());
    this.el.pinForm.addEventListener('submit', (e) => {
      e.preventDefault();
      const pin = this.el.pinInput.value.trim();
      if (pin === '') this.tellPin('emptyPin');
      else onPin(pin);
    });
  }

  show(name) {
    if (name !== this.current) this.onLeave(name);
    this.current = name;
    for (const key of Object.keys(this.views)) this.views[key].hidden = key !== name;
    for (const b of this.el.tabs.querySelectorAll('[data-view]')) {
      const selected = b.getAttribute('data-view') === name;
      b.classList.toggle('act', selected);
      b.setAttribute('aria-selected', String(selected));
      // One stop for the whole tab list when moving by Tab; arrows move inside.
      b.tabIndex = selected ? 0 : -1;
    }
    this.drawStrip();
  }

  // Left and right arrows (and Home, End) pick the neighbouring tab, as in
  // every tab list a screen reader knows.
  moveTab(e) {
    const tabs = [...this.el.tabs.querySelectorAll('[data-view]')].filter((b) => !b.hidden);
    const at = tabs.indexOf(e.target.closest('[data-view]'));
    if (at < 0) return;
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const tab = tabs[(to + tabs.length) % tabs.length];
    this.show(tab.getAttribute('data-view'));
    tab.focus();
  }

  // The status strip stands above the views that have no status line of
  // their own, while the player is shown.
  drawStrip() {
    this.el.strip.hidden = this.current === 'speaker' || this.el.tabs.hidden;
  }

  // Until the first "hello" the input tabs stay as the document has them.
  setInput(on) {
    this.inputOn = on;
    for (const b of this.el.tabs.querySelectorAll('[data-input]')) b.hidden = !on;
    if (!on && this.current !== 'speaker') this.show('speaker');
  }

  // The form's message, marked as new each time it is given (the same error
  // twice must not look like nothing happened); the message is a live
  // region, emptied first so that the same words are read out again.
  tellPin(reason, message) {
    const { pinMsg, pinInput } = this.el;
    const error = PIN_ERRORS.has(reason);
    pinInput.setAttribute('aria-invalid', error ? 'true' : 'false');
    pinMsg.classList.toggle('err', error);
    pinMsg.classList.remove('again');
    pinMsg.textContent = '';
    // Reading the layout restarts the animation the class brings.
    void pinMsg.offsetWidth;
    pinMsg.classList.add('again');
    setTimeout(() => {
      pinMsg.textContent = message || TEXT[reason] || TEXT.askPin;
    }, ANNOUNCE_GAP_MS);
    pinInput.focus();
  }

  // reason: 'askPin', 'wrongPin', 'lockedOut' or 'newPin'; message, when
  // given, says it instead (a lockout with its wait).
  askPin(reason, message) {
    const el = this.el;
    el.pc.textContent = TEXT.pair;
    this.tellPin(reason, message);
    el.ui.hidden = true;
    el.tabs.hidden = true;
    this.show('speaker');
    el.pinForm.hidden = false;
    el.pinInput.value = '';
    el.pinInput.focus();
  }

  // A PIN the address brought is only written into the form: sending it
  // stays the user's choice.
  fillPin(pin) {
    this.el.pinInput.value = pin;
  }

  showPlayer() {
    this.el.pinForm.hidden = true;
    this.el.ui.hidden = false;
    this.el.tabs.hidden = false;
    this.drawStrip();
  }

  // long: no answer for a while, so the agent has likely stopped.
  showUnreachable(long) {
    this.el.pc.textContent = long ? TEXT.unanswered : TEXT.unreachable;
  }

  showPcName(name) {
    this.el.pc.textContent = name;
  }

  toggleFullscreen() {
    const d = document;
    try {
      if (d.fullscreenElement || d.webkitFullscreenElement) {
        const exit = d.exitFullscreen || d.webkitExitFullscreen;
        if (exit) quiet(exit.call(d));
        return;
      }
      const root = d.documentElement;
      const request = root.requestFullscreen || root.webkitRequestFullscreen;
      if (!request) return;
      // The prefixed call gives no promise; Promise.resolve covers both.
      Promise.resolve(request.call(root)).then(() => this.lockLandscape(), () => {});
    } catch (_) {
      // Full screen is optional.
    }
  }

  lockLandscape() {
    if (this.current === 'speaker') return;
    try {
      const o = window.screen && window.screen.orientation;
      if (o && o.lock) quiet(o.lock('landscape'));
    } catch (_) {
      // Many browsers refuse the lock; the rotate hint covers them.
    }
  }
}

export { Views, TEXT };
