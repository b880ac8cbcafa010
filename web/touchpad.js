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

// `send` takes the messages of protocol.js; `timers` defaults to the
// browser's and is a fake clock in tests. `afterGesture` runs when a click,
// a drag or a scroll is over: a modifier armed for one key is let go then.
class Pad {
  constructor({ send, sensitivity = 1, haptic = () => {}, timers = browserTimers, afterGesture = () => {} }) {
    this.send = send;
    this.afterGesture = afterGesture;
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
      this.gesture = { t0: t, maxFingers: n, travel: 0, scrolled: false };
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
    if (this.pts.size >= 2) {
      this.scroll(dx, dy);
    } else {
      this.point(dx, dy, d);
    }
  }

  // Natural scrolling as on the phone itself: fingers moving up scroll the
  // page down, which is a negative (towards the user) wheel turn.
  scroll(dx, dy) {
    this.wy += dy * WHEEL_PER_PX;
    this.wx -= dx * WHEEL_PER_PX;
    if (this.gesture.travel > TAP_SLOP) this.gesture.scrolled = true;
  }

  point(dx, dy, d) {
    const accel = 1 + Math.min(ACCEL_MAX_EXTRA, d / ACCEL_PX);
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

// The strip's buttons carry data-btn ("left", "middle", "right"): a touch
// holds the PC's button down until the finger lifts, so a drag can start
// there; a click no pointer started (Enter, a screen reader, switch access)
// is a whole click.
function bindPadButtons({ blocks, send, haptic = () => {} }) {
  for (const block of blocks) {
    const b = block.getAttribute('data-btn');
    let down = false;
    let byPointer = false;
    block.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      try {
        if (block.setPointerCapture) block.setPointerCapture(e.pointerId);
      } catch (_) {
        // Without capture a finger sliding off still releases on lift.
      }
      byPointer = true;
      down = true;
      block.classList.add('press');
      haptic();
      send(message.buttonDown(b));
    });
    const up = () => {
      if (!down) return;
      down = false;
      block.classList.remove('press');
      send(message.buttonUp(b));
    };
    block.addEventListener('pointerup', up);
    block.addEventListener('pointercancel', () => {
      byPointer = false;
      up();
    });
    block.addEventListener('click', () => {
      if (byPointer) {
        byPointer = false;
        return;
      }
      send(message.buttonDown(b));
      send(message.buttonUp(b));
    });
    block.addEventListener('contextmenu', (e) => e.preventDefault());
  }
}

export { Pad, bindTouchpad, bindPadButtons };
