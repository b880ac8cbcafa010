// Touchpad gestures. Pad holds all the logic and never touches the document,
// so it runs under Node with fake timers; bindTouchpad feeds it touch events
// and flushes its accumulated motion once per animation frame, so a burst of
// touch events costs at most one "move" and one "wheel" message per frame.
import { timers as browserTimers } from './browser.js';
import { message } from './protocol.js';

const TAP_MS = 230;
const TAP_SLOP = 10;
const HOLD_MS = 450;
const WHEEL_PER_PX = 4;
const ACCEL_PX = 6;
const ACCEL_MAX_EXTRA = 3;
// Two fingers that spread or close by this much more than they travel
// together are a pinch: Ctrl+wheel, the zoom of most PC programs.
const PINCH_PX = 24;
const PINCH_WHEEL_PER_PX = 4;
// Three fingers travelling this far together are a swipe.
const SWIPE_PX = 60;
// What a three-finger swipe sends: Windows' desktop switch and task view
// (and show the desktop), as its own touchpads do.
const SWIPES = {
  left: { mods: ['ControlLeft', 'MetaLeft'], code: 'ArrowRight' },
  right: { mods: ['ControlLeft', 'MetaLeft'], code: 'ArrowLeft' },
  up: { mods: ['MetaLeft'], code: 'Tab' },
  down: { mods: ['MetaLeft'], code: 'KeyD' },
};

function browserRequestFrame(fn) {
  return requestAnimationFrame(fn);
}

function tapButton(fingers) {
  if (fingers >= 3) return 'middle';
  if (fingers === 2) return 'right';
  return 'left';
}

// Truncation towards zero without handing out -0 (it would read as a
// motion in tests and means nothing on the wire).
function whole(x) {
  return Math.trunc(x) || 0;
}

function swipeDirection(x, y) {
  if (Math.abs(x) >= Math.abs(y)) return x < 0 ? 'left' : 'right';
  return y < 0 ? 'up' : 'down';
}

function spread(points) {
  const [a, b] = points;
  return Math.hypot(a.x - b.x, a.y - b.y);
}

// `send` takes the messages of protocol.js; `timers` defaults to the
// browser's and is a fake clock in tests. `afterGesture` runs when a click,
// a drag or a scroll is over: a modifier armed for one key is let go then.
// `ctrlHeld()` says whether Ctrl is latched already (a pinch then uses it).
// The settings: `natural` scrolling (fingers up scroll the page down, as on
// the phone; off is the classic way round), `scrollSpeed` a factor on the
// wheel, `accel` pointer acceleration on or off.
class Pad {
  constructor({
    send,
    sensitivity = 1,
    haptic = () => {},
    timers = browserTimers,
    afterGesture = () => {},
    ctrlHeld = () => false,
    natural = true,
    scrollSpeed = 1,
    accel = true,
  }) {
    this.send = send;
    this.afterGesture = afterGesture;
    this.ctrlHeld = ctrlHeld;
    this.natural = natural;
    this.scrollSpeed = scrollSpeed;
    this.accel = accel;
    this.sens = sensitivity;
    this.haptic = haptic;
    this.timers = timers;
    this.pts = new Map();
    this.mx = 0;
    this.my = 0;
    this.wx = 0;
    this.wy = 0;
    this.dragging = false;
    this.gesture = null;
    this.holdTimer = null;
  }

  start(touches, t) {
    for (const p of touches) this.pts.set(p.id, { x: p.x, y: p.y });
    const n = this.pts.size;
    if (!this.gesture) {
      this.gesture = { t0: t, maxFingers: n, travel: 0, scrolled: false, pan: 0, pinch: 0, mode: null, sx: 0, sy: 0 };
    } else if (n > this.gesture.maxFingers) {
      this.gesture.maxFingers = n;
    }
    this.cancelHold();
    if (n === 1 && !this.dragging) {
      this.holdTimer = this.timers.setTimeout(() => this.onHold(), HOLD_MS);
    }
  }

  onHold() {
    this.holdTimer = null;
    const g = this.gesture;
    if (this.pts.size !== 1 || !g || g.travel >= TAP_SLOP || g.maxFingers > 1) return;
    this.dragging = true;
    this.haptic();
    this.send(message.buttonDown('left'));
  }

  move(touches) {
    let dx = 0;
    let dy = 0;
    let count = 0;
    const before = this.pts.size === 2 ? spread([...this.pts.values()]) : null;
    for (const p of touches) {
      const last = this.pts.get(p.id);
      if (!last) continue;
      dx += p.x - last.x;
      dy += p.y - last.y;
      count++;
      last.x = p.x;
      last.y = p.y;
    }
    if (count === 0 || !this.gesture) return;
    dx /= count;
    dy /= count;
    const d = Math.hypot(dx, dy);
    this.gesture.travel += d;
    if (this.pts.size >= 3) {
      this.swipe(dx, dy);
    } else if (this.pts.size === 2) {
      this.twoFingers(dx, dy, d, before);
    } else {
      this.point(dx, dy, d);
    }
  }

  // Two fingers scroll, unless they spread or close more than they move
  // together: then the gesture is a pinch to its end.
  twoFingers(dx, dy, d, before) {
    const g = this.gesture;
    const now = [...this.pts.values()];
    const change = before === null ? 0 : spread(now) - before;
    g.pan += d;
    g.pinch += change;
    if (g.mode === null && Math.abs(g.pinch) >= PINCH_PX && Math.abs(g.pinch) > g.pan) {
      g.mode = 'pinch';
      this.wx = 0;
      this.wy = 0;
      g.heldCtrl = !this.ctrlHeld();
      if (g.heldCtrl) this.send(message.keyDown('ControlLeft'));
      this.wy += g.pinch * PINCH_WHEEL_PER_PX * this.scrollSpeed;
      g.scrolled = true;
      return;
    }
    if (g.mode === 'pinch') {
      this.wy += change * PINCH_WHEEL_PER_PX * this.scrollSpeed;
      return;
    }
    this.scroll(dx, dy);
  }

  swipe(dx, dy) {
    const g = this.gesture;
    g.sx += dx;
    g.sy += dy;
    if (g.travel > TAP_SLOP) g.scrolled = true;
    if (g.mode === 'swiped' || Math.hypot(g.sx, g.sy) < SWIPE_PX) return;
    g.mode = 'swiped';
    const chord = SWIPES[swipeDirection(g.sx, g.sy)];
    this.haptic();
    for (const code of chord.mods) this.send(message.keyDown(code));
    this.send(message.key(chord.code));
    for (const code of [...chord.mods].reverse()) this.send(message.keyUp(code));
  }

  // The scroll strip along the pad's edge: one finger, wheel only.
  scrollBy(dx, dy) {
    const sign = this.natural ? 1 : -1;
    this.wy += sign * dy * WHEEL_PER_PX * this.scrollSpeed;
    this.wx -= sign * dx * WHEEL_PER_PX * this.scrollSpeed;
  }

  // Natural scrolling as on the phone itself: fingers moving up scroll the
  // page down, which is a negative (towards the user) wheel turn.
  scroll(dx, dy) {
    this.scrollBy(dx, dy);
    if (this.gesture.travel > TAP_SLOP) this.gesture.scrolled = true;
  }

  point(dx, dy, d) {
    const accel = this.accel ? 1 + Math.min(ACCEL_MAX_EXTRA, d / ACCEL_PX) : 1;
    this.mx += dx * this.sens * accel;
    this.my += dy * this.sens * accel;
  }

  end(ids, t) {
    for (const id of ids) this.pts.delete(id);
    if (this.pts.size > 0 || !this.gesture) return;
    this.cancelHold();
    const g = this.gesture;
    this.gesture = null;
    if (this.dragging) {
      this.flush();
      this.dragging = false;
      this.send(message.buttonUp('left'));
      this.afterGesture();
      return;
    }
    if (t - g.t0 <= TAP_MS && g.travel < TAP_SLOP && !g.scrolled) {
      this.haptic();
      this.send(message.click(tapButton(g.maxFingers)));
      this.afterGesture();
    } else if (g.scrolled) {
      this.flush();
      if (g.heldCtrl) this.send(message.keyUp('ControlLeft'));
      this.afterGesture();
    }
  }

  // Whole units go out, fractions stay, so slow slides are not lost.
  flush() {
    const ix = whole(this.mx);
    const iy = whole(this.my);
    if (ix !== 0 || iy !== 0) {
      this.mx -= ix;
      this.my -= iy;
      this.send(message.move(ix, iy));
    }
    const jx = whole(this.wx);
    const jy = whole(this.wy);
    if (jx !== 0 || jy !== 0) {
      this.wx -= jx;
      this.wy -= jy;
      this.send(message.wheel(jx, jy));
    }
  }

  reset() {
    this.cancelHold();
    if (this.dragging) this.send(message.buttonUp('left'));
    if (this.gesture && this.gesture.heldCtrl) this.send(message.keyUp('ControlLeft'));
    this.dragging = false;
    this.gesture = null;
    this.pts.clear();
    this.mx = 0;
    this.my = 0;
    this.wx = 0;
    this.wy = 0;
  }

  cancelHold() {
    if (this.holdTimer !== null) this.timers.clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }
}

function touchList(list) {
  const out = [];
  for (let i = 0; i < list.length; i++) {
    const tc = list[i];
    out.push({ id: tc.identifier, x: tc.clientX, y: tc.clientY });
  }
  return out;
}

// Feeds the touches on `el` to a new Pad made with the same options and
// returns the pad. requestFrame replaces requestAnimationFrame (tests only).
function bindTouchpad({ el, requestFrame = browserRequestFrame, ...padOptions }) {
  const pad = new Pad(padOptions);
  const listen = (type, handler) =>
    el.addEventListener(
      type,
      (e) => {
        e.preventDefault();
        handler(touchList(e.changedTouches), e.timeStamp);
      },
      { passive: false },
    );
  const lifted = (touches, t) => pad.end(touches.map((p) => p.id), t);
  listen('touchstart', (touches, t) => pad.start(touches, t));
  listen('touchmove', (touches) => pad.move(touches));
  listen('touchend', lifted);
  listen('touchcancel', lifted);

  const frame = () => {
    pad.flush();
    requestFrame(frame);
  };
  requestFrame(frame);
  return pad;
}

export { Pad, bindTouchpad };
