// The touchpad's controls beside the pad itself: its mouse buttons and the
// one-handed scroll strip along its edge.
import { message } from './protocol.js';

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

// The scroll strip along the pad's edge: a thumb sliding there scrolls,
// one-handed, without a second finger.
function bindScrollStrip({ el, pad }) {
  let last = null;
  const listen = (type, handler) =>
    el.addEventListener(
      type,
      (e) => {
        e.preventDefault();
        handler(e.changedTouches[0]);
      },
      { passive: false },
    );
  listen('touchstart', (t) => {
    last = { x: t.clientX, y: t.clientY };
  });
  listen('touchmove', (t) => {
    if (!last) return;
    pad.scrollBy(0, t.clientY - last.y);
    last = { x: t.clientX, y: t.clientY };
  });
  const end = () => {
    if (last === null) return;
    last = null;
    pad.flush();
    pad.afterGesture();
  };
  listen('touchend', end);
  listen('touchcancel', end);
}

export { bindPadButtons, bindScrollStrip };
