import test from 'node:test';
import assert from 'node:assert/strict';
import { Pad, bindTouchpad } from '../../web/touchpad.js';
import { bindPadButtons, bindScrollStrip } from '../../web/padcontrols.js';
import { FakeClock, FakeDocument, recorder } from './fakes.js';

const LEFT_DOWN = { type: 'btn', b: 'left', a: 'd' };
const LEFT_UP = { type: 'btn', b: 'left', a: 'u' };
const click = (b) => ({ type: 'btn', b });

function setup(opts = {}) {
  const clock = new FakeClock();
  const { sent, send } = recorder();
  let buzzes = 0;
  const pad = new Pad({ send, haptic: () => buzzes++, timers: clock, ...opts });
  // Touch ids are finger numbers; each finger starts at (100 * id, 100).
  const at = (id, dx = 0, dy = 0) => ({ id, x: 100 * id + dx, y: 100 + dy });
  const land = (ids) => pad.start(ids.map((id) => at(id)), clock.now);
  const lift = (ids) => pad.end(ids, clock.now);
  const wait = (ms) => clock.advance(ms);
  const types = () => sent.map((m) => m.type);
  return { pad, clock, sent, at, land, lift, wait, types, buzzes: () => buzzes };
}

// Slides the given fingers together by (dx, dy) in `steps` equal events.
function slide(s, ids, dx, dy, steps, flushEach = false) {
  for (let i = 1; i <= steps; i++) {
    s.pad.move(ids.map((id) => s.at(id, (dx * i) / steps, (dy * i) / steps)));
    if (flushEach) s.pad.flush();
  }
}

function total(sent, type, axis) {
  return sent.filter((m) => m.type === type).reduce((sum, m) => sum + m[axis], 0);
}

test('defaults: speed 1, no-op haptic', () => {
  const { sent, send } = recorder();
  const pad = new Pad({ send, timers: new FakeClock() });
  assert.equal(pad.sens, 1);
  pad.haptic();
  assert.equal(new Pad({ send, sensitivity: 1.2 }).sens, 1.2);
  assert.equal(sent.length, 0);
});

test('taps: the finger count picks the button; too long or too far is no tap', () => {
  const cases = [
    { name: '1 finger, 100 ms, 3 px', fingers: [1], ms: 100, travel: 3, want: [click('left')] },
    { name: '1 finger, 230 ms', fingers: [1], ms: 230, travel: 0, want: [click('left')] },
    { name: '1 finger, 300 ms', fingers: [1], ms: 300, travel: 3, want: [] },
    { name: '1 finger, 100 ms, 10 px', fingers: [1], ms: 100, travel: 10, want: [] },
    { name: '2 fingers', fingers: [1, 2], ms: 120, travel: 2, want: [click('right')] },
    { name: '3 fingers', fingers: [1, 2, 3], ms: 120, travel: 2, want: [click('middle')] },
    { name: '4 fingers', fingers: [1, 2, 3, 4], ms: 120, travel: 0, want: [click('middle')] },
  ];
  for (const c of cases) {
    const s = setup();
    s.land(c.fingers);
    if (c.travel) slide(s, c.fingers, c.travel, 0, 1);
    s.wait(c.ms);
    s.lift(c.fingers);
    const clicks = s.sent.filter((m) => m.type === 'btn');
    assert.deepEqual(clicks, c.want, c.name);
    assert.equal(s.buzzes(), clicks.length, c.name);
  }
});

test('fingers landing and lifting one by one still make one tap', () => {
  const s = setup();
  s.land([1]);
  s.wait(20);
  s.land([2]);
  s.wait(50);
  s.lift([1]);
  assert.deepEqual(s.sent, []);
  s.wait(50);
  s.lift([2]);
  assert.deepEqual(s.sent, [click('right')]);
});

test('a two-finger slide of 20 px scrolls and does not click', () => {
  const s = setup();
  s.land([1, 2]);
  slide(s, [1, 2], 0, -20, 4);
  s.pad.flush();
  s.wait(100);
  s.lift([1, 2]);
  assert.deepEqual(s.types(), ['wheel']);
  assert.deepEqual(s.sent[0], { type: 'wheel', x: 0, y: -80 });
});

test('scroll direction and amount: 30 px is one notch, natural direction', () => {
  const cases = [
    { name: 'fingers up', dx: 0, dy: -30, want: { x: 0, y: -120 } },
    { name: 'fingers down', dx: 0, dy: 30, want: { x: 0, y: 120 } },
    { name: 'fingers left', dx: -30, dy: 0, want: { x: 120, y: 0 } },
    { name: 'fingers right', dx: 30, dy: 0, want: { x: -120, y: 0 } },
  ];
  for (const c of cases) {
    const s = setup();
    s.land([1, 2]);
    slide(s, [1, 2], c.dx, c.dy, 7, true);
    s.lift([1, 2]);
    const got = { x: total(s.sent, 'wheel', 'x'), y: total(s.sent, 'wheel', 'y') };
    assert.ok(Math.abs(got.x + s.pad.wx - c.want.x) < 1e-9, c.name);
    assert.ok(Math.abs(got.y + s.pad.wy - c.want.y) < 1e-9, c.name);
    assert.ok(Math.abs(got.x - c.want.x) <= 1 && Math.abs(got.y - c.want.y) <= 1, c.name);
    assert.ok(s.types().every((t) => t === 'wheel'), c.name);
  }
});

test('two fingers moving apart average out: a pinch does not scroll', () => {
  const s = setup();
  s.land([1, 2]);
  s.pad.move([s.at(1, -10, 0), s.at(2, 10, 0)]);
  s.pad.flush();
  assert.deepEqual(s.sent, []);
});

test('pointer acceleration: 1 for slow motion, up to 4 from 18 px per event', () => {
  const cases = [
    { d: 2, factor: 1 + 2 / 6 },
    { d: 6, factor: 2 },
    { d: 18, factor: 4 },
    { d: 40, factor: 4 },
  ];
  for (const { d, factor } of cases) {
    for (const sens of [1, 1.2]) {
      const s = setup({ sensitivity: sens });
      s.land([1]);
      s.pad.move([s.at(1, d * 0.6, -d * 0.8)]);
      assert.ok(Math.abs(s.pad.mx - d * 0.6 * sens * factor) < 1e-9, `d ${d} sens ${sens}`);
      assert.ok(Math.abs(s.pad.my + d * 0.8 * sens * factor) < 1e-9, `d ${d} sens ${sens}`);
    }
  }
});

test('a slow slide keeps its fractions: 2 px per event moves 2.67 per event, nothing lost', () => {
  const s = setup();
  s.land([1]);
  slide(s, [1], 60, 0, 30, true);
  const per = 2 * (1 + 2 / 6);
  const moved = total(s.sent, 'move', 'x');
  assert.ok(Math.abs(moved + s.pad.mx - 30 * per) < 1e-9);
  assert.ok(Math.abs(s.pad.mx) < 1);
  assert.ok(s.sent.every((m) => Number.isInteger(m.x) && Number.isInteger(m.y)));
  assert.deepEqual(s.sent[0], { type: 'move', x: 2, y: 0 }, 'the first frame sends the whole part');
});

test('negative motion truncates towards zero', () => {
  const s = setup();
  s.land([1]);
  s.pad.move([s.at(1, -1.5, -0.5)]);
  s.pad.flush();
  // d = 1.58, factor 1.26: x = -1.89 -> -1, y = -0.63 -> 0
  assert.deepEqual(s.sent, [{ type: 'move', x: -1, y: 0 }]);
  assert.ok(s.pad.mx < 0 && s.pad.mx > -1);
});

test('one move and one wheel message per flush, whatever the number of events', () => {
  const s = setup();
  s.land([1]);
  slide(s, [1], 50, 50, 25);
  s.pad.wx = 3.5;
  s.pad.flush();
  assert.deepEqual(s.types(), ['move', 'wheel']);
  s.pad.flush();
  assert.equal(s.sent.length, 2, 'nothing new to send');
});

test('touches the pad does not know are skipped', () => {
  const s = setup();
  s.pad.move([s.at(1, 5, 5)]);
  s.land([1]);
  s.pad.move([s.at(9, 50, 50)]);
  s.pad.flush();
  assert.deepEqual(s.sent, []);
  assert.equal(s.pad.gesture.travel, 0);
});

test('hold-drag: left down after 450 ms with a buzz, moves while held, final flush then up', () => {
  const s = setup();
  s.land([1]);
  s.wait(449);
  assert.deepEqual(s.sent, []);
  s.wait(1);
  assert.deepEqual(s.sent, [LEFT_DOWN]);
  assert.equal(s.buzzes(), 1);
  assert.equal(s.pad.dragging, true);

  slide(s, [1], 30, 0, 3, true);
  s.pad.move([s.at(1, 35, 0)]); // not flushed before the lift
  s.lift([1]);
  assert.equal(s.sent.at(-1).type, 'btn');
  assert.deepEqual(s.sent.at(-1), LEFT_UP);
  assert.deepEqual(s.types(), ['btn', 'move', 'move', 'move', 'move', 'btn']);
  assert.equal(s.pad.dragging, false);
  assert.equal(s.buzzes(), 1, 'a drag end is no tap');
  assert.equal(s.clock.pending(), 0);
});

test('no drag after moving past the slop, with a second finger, or after an early lift', () => {
  const cases = [
    { name: 'moved 10 px first', act: (s) => slide(s, [1], 10, 0, 2) },
    {
      name: 'second finger at 200 ms',
      act: (s) => {
        s.wait(200);
        s.land([2]);
      },
    },
    {
      name: 'second finger came and went',
      act: (s) => {
        s.wait(100);
        s.land([2]);
        s.wait(50);
        s.lift([2]);
      },
    },
  ];
  for (const c of cases) {
    const s = setup();
    s.land([1]);
    c.act(s);
    s.wait(1000);
    assert.ok(!s.sent.some((m) => m.type === 'btn'), c.name);
    assert.equal(s.pad.dragging, false, c.name);
  }
  const s = setup();
  s.land([1]);
  s.wait(100);
  s.lift([1]);
  s.wait(1000);
  assert.deepEqual(s.sent, [click('left')]);
  assert.equal(s.clock.pending(), 0, 'the hold timer is cancelled on lift');
});

test('reset during a drag sends left up once; the later lift sends nothing', () => {
  const s = setup();
  s.land([1]);
  s.wait(450);
  s.pad.move([s.at(1, 0.5, 0)]);
  s.pad.reset();
  assert.deepEqual(s.sent, [LEFT_DOWN, LEFT_UP]);
  s.pad.reset();
  s.lift([1]);
  s.pad.flush();
  assert.deepEqual(s.sent, [LEFT_DOWN, LEFT_UP]);
  assert.equal(s.pad.pts.size, 0);
  assert.deepEqual([s.pad.mx, s.pad.my, s.pad.wx, s.pad.wy], [0, 0, 0, 0]);
  assert.equal(s.pad.gesture, null);
});

test('reset cancels a pending hold', () => {
  const s = setup();
  s.land([1]);
  s.wait(200);
  s.pad.reset();
  s.wait(1000);
  assert.deepEqual(s.sent, []);
  assert.equal(s.clock.pending(), 0);
});

function fakeSurface() {
  const el = new FakeDocument().createElement('div');
  const frames = [];
  const touch = (type, touches, timeStamp) =>
    el.dispatch(type, {
      timeStamp,
      changedTouches: touches.map(([identifier, clientX, clientY]) => ({ identifier, clientX, clientY })),
    });
  const runFrame = () => frames.shift()();
  return { el, frames, touch, runFrame };
}

test('bindTouchpad: touch events reach the pad and every frame flushes', () => {
  const clock = new FakeClock();
  const { sent, send } = recorder();
  const surface = fakeSurface();
  const pad = bindTouchpad({
    el: surface.el,
    send,
    sensitivity: 1.5,
    requestFrame: (fn) => surface.frames.push(fn),
    timers: clock,
  });
  assert.ok(pad instanceof Pad);
  assert.equal(pad.sens, 1.5);
  assert.deepEqual(
    surface.el.listeners.map((l) => [l.type, l.options.passive]),
    [['touchstart', false], ['touchmove', false], ['touchend', false], ['touchcancel', false]],
  );
  assert.equal(surface.frames.length, 1, 'the frame loop starts at binding');

  const events = [
    surface.touch('touchstart', [[5, 10, 10]], 1000),
    surface.touch('touchmove', [[5, 12, 10]], 1010),
    surface.touch('touchmove', [[5, 14, 10]], 1020),
  ];
  surface.runFrame();
  assert.equal(surface.frames.length, 1, 'each frame asks for the next');
  assert.deepEqual(sent, [{ type: 'move', x: 8, y: 0 }]);
  events.push(surface.touch('touchend', [[5, 14, 10]], 1100));
  assert.ok(events.every((e) => e.defaultPrevented));
  assert.deepEqual(sent.at(-1), click('left'), 'the event time stamps make it a 100 ms tap');

  surface.touch('touchstart', [[6, 50, 50], [7, 80, 50]], 2000);
  surface.touch('touchcancel', [[6, 50, 50], [7, 80, 50]], 2050);
  assert.deepEqual(sent.at(-1), click('right'), 'a cancel ends the gesture like a lift');
  surface.runFrame();
  assert.equal(sent.length, 3);
});

test('pad buttons: a touch holds the button, a click no pointer started is a whole click', () => {
  const doc = new FakeDocument();
  const cases = [
    { name: 'touch', events: ['pointerdown', 'pointerup', 'click'], want: [{ type: 'btn', b: 'right', a: 'd' }, { type: 'btn', b: 'right', a: 'u' }] },
    { name: 'touch cancelled', events: ['pointerdown', 'pointercancel'], want: [{ type: 'btn', b: 'right', a: 'd' }, { type: 'btn', b: 'right', a: 'u' }] },
    { name: 'Enter or a screen reader', events: ['click'], want: [{ type: 'btn', b: 'right', a: 'd' }, { type: 'btn', b: 'right', a: 'u' }] },
    { name: 'two clicks', events: ['click', 'click'], want: Array(2).fill([{ type: 'btn', b: 'right', a: 'd' }, { type: 'btn', b: 'right', a: 'u' }]).flat() },
  ];
  for (const c of cases) {
    const block = doc.createElement('button');
    block.setAttribute('data-btn', 'right');
    const { sent, send } = recorder();
    bindPadButtons({ blocks: [block], send });
    for (const type of c.events) block.dispatch(type, { pointerId: 1 });
    assert.deepEqual(sent, c.want, c.name);
    assert.equal(block.classList.contains('press'), false, c.name);
  }
});

test('afterGesture runs once a click, a drag or a scroll is over, not for a plain slide', () => {
  const cases = [
    { name: 'tap', run: (s) => (s.land([1]), s.wait(50), s.lift([1])), want: 1 },
    { name: 'drag', run: (s) => (s.land([1]), s.wait(500), slide(s, [1], 30, 0, 3), s.lift([1])), want: 1 },
    { name: 'scroll', run: (s) => (s.land([1, 2]), slide(s, [1, 2], 0, -40, 4), s.lift([1, 2])), want: 1 },
    { name: 'slide', run: (s) => (s.land([1]), slide(s, [1], 40, 0, 4), s.wait(300), s.lift([1])), want: 0 },
  ];
  for (const c of cases) {
    let after = 0;
    const s = setup({ afterGesture: () => after++ });
    c.run(s);
    assert.equal(after, c.want, c.name);
  }
});

const keyDown = (k) => ({ type: 'key', k, a: 'd' });
const keyUp = (k) => ({ type: 'key', k, a: 'u' });
const keyTap = (k) => ({ type: 'key', k });

test('three-finger swipes send the desktop-switch and task-view chords, once a swipe', () => {
  const win = 'MetaLeft';
  const ctrl = 'ControlLeft';
  const cases = [
    { name: 'left', dx: -90, dy: 0, want: [keyDown(ctrl), keyDown(win), keyTap('ArrowRight'), keyUp(win), keyUp(ctrl)] },
    { name: 'right', dx: 90, dy: 10, want: [keyDown(ctrl), keyDown(win), keyTap('ArrowLeft'), keyUp(win), keyUp(ctrl)] },
    { name: 'up', dx: 5, dy: -90, want: [keyDown(win), keyTap('Tab'), keyUp(win)] },
    { name: 'down', dx: 0, dy: 90, want: [keyDown(win), keyTap('KeyD'), keyUp(win)] },
    { name: 'too short', dx: 40, dy: 0, want: [] },
  ];
  for (const c of cases) {
    let after = 0;
    const s = setup({ afterGesture: () => after++ });
    s.land([1, 2, 3]);
    slide(s, [1, 2, 3], c.dx, c.dy, 6, true);
    s.lift([1, 2, 3]);
    assert.deepEqual(s.sent, c.want, c.name);
    assert.equal(after, 1, `${c.name}: an armed modifier goes after the swipe`);
  }
});

// Two fingers 100 px apart spread (or close) symmetrically by `by` px.
function pinch(s, by, steps) {
  s.land([1, 2]);
  for (let i = 1; i <= steps; i++) {
    const d = (by * i) / steps / 2;
    s.pad.move([s.at(1, -d, 0), s.at(2, d, 0)]);
    s.pad.flush();
  }
  s.lift([1, 2]);
}

test('a pinch is Ctrl+wheel: spread zooms in, closing zooms out; a latched Ctrl is used as it is', () => {
  const cases = [
    { name: 'spread', by: 60, ctrl: false, sign: 1 },
    { name: 'close', by: -60, ctrl: false, sign: -1 },
    { name: 'spread with Ctrl latched', by: 60, ctrl: true, sign: 1 },
  ];
  for (const c of cases) {
    const s = setup({ ctrlHeld: () => c.ctrl });
    pinch(s, c.by, 6);
    const wheels = s.sent.filter((m) => m.type === 'wheel');
    const keys = s.sent.filter((m) => m.type === 'key');
    assert.deepEqual(keys, c.ctrl ? [] : [keyDown('ControlLeft'), keyUp('ControlLeft')], c.name);
    if (!c.ctrl) {
      assert.deepEqual(s.sent[0], keyDown('ControlLeft'), c.name);
      assert.deepEqual(s.sent.at(-1), keyUp('ControlLeft'), c.name);
    }
    assert.ok(wheels.length > 0 && wheels.every((w) => w.x === 0 && Math.sign(w.y) === c.sign), `${c.name}: ${JSON.stringify(wheels)}`);
    assert.ok(Math.abs(total(s.sent, 'wheel', 'y') - c.by * 4) <= 1, `${c.name}: 4 units per px of spread`);
  }
});

test('settings: classic scrolling turns the wheel round, scroll speed scales it, acceleration can be off', () => {
  const cases = [
    { name: 'natural', opts: {}, y: -120 },
    { name: 'classic', opts: { natural: false }, y: 120 },
    { name: 'twice as fast', opts: { scrollSpeed: 2 }, y: -240 },
  ];
  for (const c of cases) {
    const s = setup(c.opts);
    s.land([1, 2]);
    slide(s, [1, 2], 0, -30, 6, true);
    s.lift([1, 2]);
    assert.ok(Math.abs(total(s.sent, 'wheel', 'y') - c.y) <= 1, c.name);
  }
  const s = setup({ accel: false });
  s.land([1]);
  s.pad.move([s.at(1, 30, 0)]);
  assert.equal(s.pad.mx, 30, 'no acceleration: the finger\'s own distance');
});

test('the scroll strip: one finger sliding scrolls, and ends like a scroll', () => {
  const doc = new FakeDocument();
  const strip = doc.createElement('div');
  let after = 0;
  const s = setup({ afterGesture: () => after++ });
  bindScrollStrip({ el: strip, pad: s.pad });
  const touch = (type, y) => strip.dispatch(type, { changedTouches: [{ clientX: 5, clientY: y }] });
  touch('touchstart', 200);
  touch('touchmove', 180);
  touch('touchmove', 170);
  touch('touchend', 170);
  assert.deepEqual(s.sent, [{ type: 'wheel', x: 0, y: -120 }]);
  assert.equal(after, 1);
});
