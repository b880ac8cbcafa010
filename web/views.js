// Which part of the page is shown: the PIN form or the player, the three
// views behind the tabs (speaker, keys, pad), the tabs that need the agent to
// accept input, the PC's name line, and full screen with its landscape lock.
import { quiet } from './browser.js';

const TEXT = {
  unreachable: 'Laptop tidak terjangkau…',
  pair: 'Pasangkan dengan laptop',
  askPin: 'Masukkan PIN yang tampil di layar laptop.',
  wrongPin: 'PIN salah. Cek layar laptop (PIN berganti tiap agent dibuka ulang).',
  lockedOut: 'Terlalu banyak salah PIN. Tunggu 1 menit.',
  newPin: 'Agent di laptop dibuka ulang: masukkan PIN baru.',
};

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
    fullscreen.addEventListener('click', () => this.toggleFullscreen());
    this.el.pinForm.addEventListener('submit', (e) => {
      e.preventDefault();
      onPin(this.el.pinInput.value.trim());
    });
  }

  show(name) {
    if (name !== this.current) this.onLeave(name);
    this.current = name;
    for (const key of Object.keys(this.views)) this.views[key].hidden = key !== name;
    for (const b of this.el.tabs.querySelectorAll('[data-view]')) {
      b.classList.toggle('act', b.getAttribute('data-view') === name);
    }
    this.drawStrip();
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

  // reason: 'askPin', 'wrongPin', 'lockedOut' or 'newPin'.
  askPin(reason) {
    const el = this.el;
    el.pc.textContent = TEXT.pair;
    el.pinMsg.textContent = TEXT[reason] || TEXT.askPin;
    el.ui.hidden = true;
    el.tabs.hidden = true;
    this.show('speaker');
    el.pinForm.hidden = false;
    el.pinInput.value = '';
    el.pinInput.focus();
  }

  showPlayer() {
    this.el.pinForm.hidden = true;
    this.el.ui.hidden = false;
    this.el.tabs.hidden = false;
    this.drawStrip();
  }

  showUnreachable() {
    this.el.pc.textContent = TEXT.unreachable;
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
