import test from 'node:test';
import assert from 'node:assert/strict';
import { buildKeyboard } from '../../web/keyboard.js';
import { Mods, buildModifierBar } from '../../web/modifiers.js';
import { ROWS, EXTRA, SHORTCUTS, PHONE_LAYERS } from '../../web/keylayout.js';
import { FakeClock, FakeDocument, recorder } from './fakes.js';

const down = (k) => ({ type: 'key', k, a: 'd' });
const up = (k) => ({ type: 'key', k, a: 'u' });
const key = (k) => ({ type: 'key', k });

// The agent's key-name table without the six names that have no key here.
const FIXED_NAMES = [
  'Escape', 'Backspace', 'Tab', 'Enter', 'Space', 'CapsLock', 'PrintScreen', 'Insert', 'Delete',
  'Home', 'End', 'PageUp', 'PageDown', 'ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown',
  'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft',
  'ContextMenu', 'Backquote', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash',
  'Semicolon', 'Quote', 'Comma', 'Period', 'Slash', 'AudioVolumeMute', 'AudioVolumeDown',
  'AudioVolumeUp', 'MediaTrackNext', 'MediaTrackPrevious', 'MediaPlayPause',
];
const GENERATED_NAMES = [
  ...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('').map((c) => 'Key' + c),
  ...'0123456789'.split('').map((d) => 'Digit' + d),
  ...Array.from({ length: 12 }, (_, i) => 'F' + (i + 1)),
];
const MODIFIERS = ['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'MetaLeft', 'AltLeft', 'AltRight'];

function setup() {
  const doc = new FakeDocument();
  const kb = doc.createElement('div');
  const extra = doc.createElement('div');
  const clock = new FakeClock();
  const { sent, send } = recorder(clock);
  let buzzes = 0;
  const board = buildKeyboard({ el: kb, extraEl: extra, send, haptic: () => buzzes++, timers: clock });
  const node = (k) => kb.byKey(k) || extra.byKey(k);
  const press = (k, pointerId = 1) => node(k).dispatch('pointerdown', { pointerId });
  const release = (k, pointerId = 1) => node(k).dispatch('pointerup', { pointerId });
  const tap = (k) => {
    press(k);
    release(k);
  };
  const messages = () => sent.map((s) => s.msg);
  const label = (k) => node(k).children[0].textContent;
  return { kb, extra, clock, sent, board, node, press, release, tap, messages, label, buzzes: () => buzzes };
}

test('ROWS and EXTRA cover the key-name table except the six keys we leave out', () => {
  assert.deepEqual(ROWS.map((r) => r.length), [14, 14, 14, 13, 13, 9]);
  assert.equal(EXTRA.length, 13);
  const names = [...ROWS.flat(), ...EXTRA].map((d) => d.code);
  assert.equal(new Set(names).size, names.length, 'no key twice');
  assert.deepEqual([...names].sort(), [...FIXED_NAMES, ...GENERATED_NAMES].sort());
  assert.deepEqual(ROWS.flat().filter((d) => d.kind === 'mod').map((d) => d.code).sort(), [...MODIFIERS].sort());
  assert.ok(EXTRA.every((d) => d.shiftLabel === undefined && d.width === undefined && d.kind === undefined));
});

test('key definitions: letters, shifted symbols, widths and classes', () => {
  const def = (code) => ROWS.flat().find((d) => d.code === code);
  const cases = [
    ['KeyQ', { code: 'KeyQ', label: 'q', shiftLabel: 'Q' }],
    ['Digit2', { code: 'Digit2', label: '2', shiftLabel: '@' }],
    ['Backslash', { code: 'Backslash', label: '\\', shiftLabel: '|', width: 1.4 }],
    ['Quote', { code: 'Quote', label: "'", shiftLabel: '"' }],
    ['Backspace', { code: 'Backspace', label: '⌫', width: 1.8, kind: 'fn' }],
    ['CapsLock', { code: 'CapsLock', label: 'Caps', width: 1.7, kind: 'fn' }],
    ['ShiftLeft', { code: 'ShiftLeft', label: 'Shift', width: 2.2, kind: 'mod' }],
    ['Space', { code: 'Space', label: '', width: 5.6 }],
    ['F12', { code: 'F12', label: 'F12' }],
    ['ArrowUp', { code: 'ArrowUp', label: '↑', kind: 'fn' }],
  ];
  for (const [k, want] of cases) assert.deepEqual(def(k), want, k);
  const FIELDS = ['code', 'label', 'shiftLabel', 'width', 'kind'];
  for (const d of [...ROWS.flat(), ...EXTRA]) {
    assert.deepEqual(Object.keys(d).filter((f) => !FIELDS.includes(f)), [], `${d.code} has only known fields`);
    assert.ok(d.kind === undefined || d.kind === 'fn' || d.kind === 'mod', d.code);
  }
  assert.deepEqual(ROWS[2].slice(1, 11).map((d) => d.label).join(''), 'qwertyuiop');
  assert.deepEqual(ROWS[3].slice(1, 10).map((d) => d.label).join(''), 'asdfghjkl');
  assert.deepEqual(ROWS[4].slice(1, 8).map((d) => d.label).join(''), 'zxcvbnm');
});

test('building makes six rows of key nodes and the extra bar', () => {
  const { kb, extra, node } = setup();
  assert.equal(kb.children.length, 6);
  assert.ok(kb.children.every((row) => row.className === 'krow'));
  assert.deepEqual(kb.children.map((row) => row.children.length), [14, 14, 14, 13, 13, 9]);
  assert.equal(extra.children.length, 13);
  assert.ok(extra.children.every((n) => n.className === 'key xk'));
  assert.deepEqual(extra.children.map((n) => n.getAttribute('data-k')), EXTRA.map((d) => d.code));

  const cases = [
    { k: 'KeyA', cls: ['key'], grow: '1', label: 'a', hint: null },
    { k: 'Digit1', cls: ['key'], grow: '1', label: '1', hint: '!' },
    { k: 'Backslash', cls: ['key'], grow: '1.4', label: '\\', hint: '|' },
    { k: 'Tab', cls: ['key', 'fn'], grow: '1.4', label: 'Tab', hint: null },
    { k: 'ShiftLeft', cls: ['key', 'mod'], grow: '2.2', label: 'Shift', hint: null },
    { k: 'Space', cls: ['key'], grow: '5.6', label: '', hint: null },
  ];
  for (const c of cases) {
    const n = node(c.k);
    assert.deepEqual([...n.classList.names].sort(), c.cls.sort(), c.k);
    assert.equal(n.style.flexGrow, c.grow, c.k);
    assert.equal(n.children[0].tagName, 'SPAN', c.k);
    assert.equal(n.children[0].textContent, c.label, c.k);
    const hint = n.children[1];
    assert.equal(hint ? hint.textContent : null, c.hint, c.k);
  }
});

test('building empties the keyboard container first', () => {
  const doc = new FakeDocument();
  const kb = doc.createElement('div');
  kb.appendChild(doc.createElement('p'));
  buildKeyboard({ el: kb, send: () => {}, timers: new FakeClock() });
  assert.equal(kb.children.length, 6);
});

test('Mods: tap, afterKey and reset follow the latch table', () => {
  const cases = [
    { name: 'tap arms and sends down', taps: 1, after: false, state: 1, sent: [down('AltLeft')] },
    { name: 'second tap locks silently', taps: 2, after: false, state: 2, sent: [down('AltLeft')] },
    { name: 'third tap releases', taps: 3, after: false, state: 0, sent: [down('AltLeft'), up('AltLeft')] },
    { name: 'one-shot ends after a key', taps: 1, after: true, state: 0, sent: [down('AltLeft'), up('AltLeft')] },
    { name: 'locked survives a key', taps: 2, after: true, state: 2, sent: [down('AltLeft')] },
  ];
  for (const c of cases) {
    const { sent, send } = recorder();
    const m = new Mods(send);
    for (let i = 0; i < c.taps; i++) m.tap('AltLeft');
    if (c.after) m.afterKey();
    assert.equal(m.state.get('AltLeft') || 0, c.state, c.name);
    assert.deepEqual(sent, c.sent, c.name);
  }
});

test('Mods: shifted() and reset of locked and one-shot modifiers', () => {
  const { sent, send } = recorder();
  const m = new Mods(send);
  assert.equal(m.shifted(), false);
  m.tap('ShiftRight');
  assert.equal(m.shifted(), true);
  m.tap('ShiftRight');
  m.tap('ShiftRight');
  assert.equal(m.shifted(), false);
  sent.length = 0;

  m.tap('ShiftLeft');
  m.tap('ShiftLeft');
  m.tap('AltLeft');
  m.reset();
  assert.deepEqual(sent.slice(2), [up('ShiftLeft'), up('AltLeft')]);
  assert.equal(m.state.size, 0);
  assert.equal(m.shifted(), false);
  m.reset();
  assert.equal(sent.length, 4, 'a second reset sends nothing');
});

test('tap Ctrl, then C: Ctrl down, C, Ctrl up when C is let go', () => {
  const { press, release, tap, messages } = setup();
  tap('ControlLeft');
  press('KeyC');
  assert.deepEqual(messages(), [down('ControlLeft'), key('KeyC')]);
  release('KeyC');
  assert.deepEqual(messages(), [down('ControlLeft'), key('KeyC'), up('ControlLeft')]);
});

test('Alt locked across three Tabs, released by a third tap', () => {
  const { tap, messages } = setup();
  tap('AltLeft');
  tap('AltLeft');
  tap('Tab');
  tap('Tab');
  tap('Tab');
  tap('AltLeft');
  assert.deepEqual(messages(), [down('AltLeft'), key('Tab'), key('Tab'), key('Tab'), up('AltLeft')]);
});

test('one-shot Ctrl and Shift are both released after the next key', () => {
  const { tap, messages } = setup();
  tap('ControlLeft');
  tap('ShiftLeft');
  tap('KeyT');
  assert.deepEqual(messages(), [down('ControlLeft'), down('ShiftLeft'), key('KeyT'), up('ControlLeft'), up('ShiftLeft')]);
});

test('holding a key: at once, first repeat at 475 ms, then every 55 ms, nothing after release', () => {
  const { clock, sent, press, release } = setup();
  press('Backspace');
  clock.advance(1000);
  const times = sent.map((s) => s.t);
  assert.equal(times[0], 0);
  assert.equal(times[1], 475);
  assert.deepEqual(times.slice(1), Array.from({ length: 10 }, (_, i) => 475 + 55 * i));
  assert.ok(sent.every((s) => s.msg.k === 'Backspace' && s.msg.a === undefined));
  release('Backspace');
  clock.advance(5000);
  assert.equal(sent.length, 11);
  assert.equal(clock.pending(), 0, 'no timer left behind');
});

test('a key let go before the delay ends never repeats', () => {
  const { clock, sent, press, release } = setup();
  press('KeyA');
  clock.advance(419);
  release('KeyA');
  clock.advance(2000);
  assert.equal(sent.length, 1);
});

test('two fingers on one key: one message each, repetition stops when either lifts', () => {
  for (const firstUp of [1, 2]) {
    const { clock, sent, press, release } = setup();
    press('KeyJ', 1);
    clock.advance(300);
    press('KeyJ', 2);
    assert.equal(sent.length, 2, 'each press sends one message');
    clock.advance(420 + 55 * 2);
    assert.deepEqual(sent.map((s) => s.t), [0, 300, 775, 830], 'one delay and repetition, restarted by the second press');
    release('KeyJ', firstUp);
    release('KeyJ', 3 - firstUp);
    clock.advance(2000);
    assert.equal(sent.length, 4, `lifting finger ${firstUp} first`);
    assert.equal(clock.pending(), 0);
  }
});

test('pointer cancel releases like pointer up', () => {
  const { clock, sent, node, press, tap, messages } = setup();
  tap('ShiftLeft');
  press('KeyB');
  node('KeyB').dispatch('pointercancel', { pointerId: 1 });
  clock.advance(2000);
  assert.deepEqual(messages(), [down('ShiftLeft'), key('KeyB'), up('ShiftLeft')]);
  assert.equal(node('KeyB').classList.contains('press'), false);
  assert.equal(sent.length, 3);
});

test('pressing shows press, suppresses the default, captures the pointer and buzzes', () => {
  const { node, press, release, buzzes } = setup();
  for (const [k, n] of [['KeyA', 1], ['AltLeft', 2], ['Home', 3]]) {
    const e = press(k, 7);
    assert.equal(e.defaultPrevented, true, k);
    assert.deepEqual(node(k).captured, [7], k);
    assert.equal(node(k).classList.contains('press'), true, k);
    assert.equal(buzzes(), n, k);
    release(k, 7);
    assert.equal(node(k).classList.contains('press'), false, k);
  }
});

test('the long-press menu is suppressed on every key', () => {
  const { kb, extra } = setup();
  const nodes = [...kb.all(), ...extra.all()].filter((n) => n.getAttribute('data-k') !== null);
  assert.equal(nodes.length, 90);
  assert.ok(nodes.every((n) => n.dispatch('contextmenu').defaultPrevented));
});

test('modifiers never repeat', () => {
  const { clock, sent, press } = setup();
  press('ControlRight');
  clock.advance(2000);
  assert.deepEqual(sent.map((s) => s.msg), [down('ControlRight')]);
});

test('one-shot Shift shows capitals and symbols and hides hints, until the next key is released', () => {
  const { kb, node, label, tap, press, release } = setup();
  tap('ShiftLeft');
  assert.equal(kb.classList.contains('sh'), true);
  assert.equal(node('ShiftLeft').classList.contains('on'), true);
  assert.equal(node('ShiftLeft').classList.contains('lock'), false);
  const shifted = { KeyA: 'A', Digit1: '!', Backquote: '~', Slash: '?', Tab: 'Tab', F1: 'F1' };
  for (const [k, l] of Object.entries(shifted)) assert.equal(label(k), l, k);

  press('Digit1');
  assert.equal(label('KeyA'), 'A', 'labels stay while the key is held');
  release('Digit1');
  assert.equal(kb.classList.contains('sh'), false);
  assert.equal(node('ShiftLeft').classList.contains('on'), false);
  const plain = { KeyA: 'a', Digit1: '1', Backquote: '`', Slash: '/', Tab: 'Tab', F1: 'F1' };
  for (const [k, l] of Object.entries(plain)) assert.equal(label(k), l, k);
});

test('a locked modifier shows lock and keeps the shifted labels over several keys', () => {
  const { kb, node, label, tap } = setup();
  tap('ShiftRight');
  tap('ShiftRight');
  assert.equal(node('ShiftRight').classList.contains('lock'), true);
  assert.equal(node('ShiftRight').classList.contains('on'), false);
  assert.equal(node('ShiftLeft').classList.contains('on'), false);
  tap('KeyA');
  tap('KeyB');
  assert.equal(kb.classList.contains('sh'), true);
  assert.equal(label('KeyZ'), 'Z');
  tap('ShiftRight');
  assert.equal(node('ShiftRight').classList.contains('lock'), false);
  assert.equal(label('KeyZ'), 'z');
});

test('reset with ShiftLeft locked and AltLeft one-shot sends up for both and leaves all plain', () => {
  const { kb, node, label, tap, board, messages, press, clock, sent } = setup();
  tap('ShiftLeft');
  tap('ShiftLeft');
  tap('AltLeft');
  press('KeyQ');
  const before = sent.length;
  board.reset();
  assert.deepEqual(messages().slice(before), [up('ShiftLeft'), up('AltLeft')]);
  for (const k of MODIFIERS) {
    assert.equal(node(k).classList.contains('on'), false, k);
    assert.equal(node(k).classList.contains('lock'), false, k);
  }
  assert.equal(kb.classList.contains('sh'), false);
  assert.equal(label('KeyQ'), 'q');
  clock.advance(500);
  assert.equal(sent.at(-1).msg.k, 'KeyQ', 'a press in progress keeps repeating');
  assert.equal(node('KeyQ').classList.contains('press'), true);
});

// The shortcut row, built with the keyboard; a shortcut is found by its id.
function withShortcuts() {
  const doc = new FakeDocument();
  const kb = doc.createElement('div');
  const row = doc.createElement('div');
  const { sent, send } = recorder();
  buildKeyboard({ el: kb, shortcutEl: row, send, timers: new FakeClock() });
  const shortcut = (id) => row.all().find((n) => n.getAttribute('data-shortcut') === id);
  const tap = (node) => {
    node.dispatch('pointerdown', { pointerId: 1 });
    node.dispatch('pointerup', { pointerId: 1 });
  };
  return { row, sent, tapShortcut: (id) => tap(shortcut(id)), tapKey: (k) => tap(kb.byKey(k)), shortcut };
}

test('each shortcut is its key tapped between its modifiers pressed and released', () => {
  const cases = [
    ['copy', 'Salin', [down('ControlLeft'), key('KeyC'), up('ControlLeft')]],
    ['paste', 'Tempel', [down('ControlLeft'), key('KeyV'), up('ControlLeft')]],
    ['undo', 'Urungkan', [down('ControlLeft'), key('KeyZ'), up('ControlLeft')]],
    ['selectAll', 'Pilih semua', [down('ControlLeft'), key('KeyA'), up('ControlLeft')]],
    ['altTab', 'Alt+Tab', [down('AltLeft'), key('Tab'), up('AltLeft')]],
    ['desktop', 'Win+D', [down('MetaLeft'), key('KeyD'), up('MetaLeft')]],
    ['close', 'Alt+F4', [down('AltLeft'), key('F4'), up('AltLeft')]],
    ['win', 'Win', [key('MetaLeft')]],
    ['alt', 'Alt', [key('AltLeft')]],
  ];
  assert.deepEqual(SHORTCUTS.map((s) => s.id), cases.map((c) => c[0]), 'the row, in order');
  for (const [id, label, expected] of cases) {
    const { sent, tapShortcut, shortcut } = withShortcuts();
    assert.equal(shortcut(id).textContent, label, id);
    tapShortcut(id);
    assert.deepEqual(sent, expected, id);
  }
});

test('a shortcut leaves a latched modifier to its latch and releases a one-shot one after it', () => {
  const cases = [
    // Ctrl locked by two taps: the chord only taps C, and Ctrl stays down.
    { before: ['ControlLeft', 'ControlLeft'], id: 'copy', expected: [down('ControlLeft'), key('KeyC')] },
    // Shift armed for one key: Ctrl+Shift+Z, then Shift goes up like after a key.
    { before: ['ShiftLeft'], id: 'undo', expected: [down('ShiftLeft'), down('ControlLeft'), key('KeyZ'), up('ControlLeft'), up('ShiftLeft')] },
    // Ctrl armed for one key: the chord uses it and lets it go.
    { before: ['ControlLeft'], id: 'paste', expected: [down('ControlLeft'), key('KeyV'), up('ControlLeft')] },
  ];
  for (const c of cases) {
    const { sent, tapShortcut, tapKey } = withShortcuts();
    for (const k of c.before) tapKey(k);
    tapShortcut(c.id);
    assert.deepEqual(sent, c.expected, `${c.before.join('+')} then ${c.id}`);
  }
});

test('a click no pointer started (Enter, a screen reader) is a whole tap; the click after a touch is not', () => {
  const cases = [
    { name: 'Enter on a key', events: [['KeyA', 'click']], want: [key('KeyA')] },
    { name: 'touch then its click', events: [['KeyA', 'pointerdown'], ['KeyA', 'pointerup'], ['KeyA', 'click']], want: [key('KeyA')] },
    {
      name: 'Enter on Ctrl, then on C',
      events: [['ControlLeft', 'click'], ['KeyC', 'click']],
      want: [down('ControlLeft'), key('KeyC'), up('ControlLeft')],
    },
    { name: 'a cancelled touch does not swallow the next click', events: [['KeyB', 'pointerdown'], ['KeyB', 'pointercancel'], ['KeyB', 'click']], want: [key('KeyB'), key('KeyB')] },
  ];
  for (const c of cases) {
    const s = setup();
    for (const [k, type] of c.events) s.node(k).dispatch(type, { pointerId: 1 });
    assert.deepEqual(s.messages(), c.want, c.name);
  }
});

test('every key is a button with a spoken name: no bare symbol, no emoji', () => {
  const { kb, extra } = setup();
  const nodes = [...kb.all(), ...extra.all()].filter((n) => n.getAttribute('data-k'));
  assert.equal(nodes.length, ROWS.flat().length + EXTRA.length);
  for (const n of nodes) {
    const name = n.getAttribute('aria-label');
    assert.equal(n.tagName, 'BUTTON', n.getAttribute('data-k'));
    assert.match(name, /[\p{L}\p{N}]/u, `${n.getAttribute('data-k')} is named: ${name}`);
    assert.doesNotMatch(name, /\p{Extended_Pictographic}/u, `${n.getAttribute('data-k')}: ${name}`);
  }
  const cases = [
    ['Backspace', 'Backspace'],
    ['Space', 'Spasi'],
    ['AudioVolumeDown', 'Volume turun'],
    ['Slash', 'Garis miring'],
    ['KeyQ', 'q'],
  ];
  for (const [k, name] of cases) assert.equal(nodes.find((n) => n.getAttribute('data-k') === k).getAttribute('aria-label'), name, k);
});

test('the phone layout: ten letters a row, its layers, symbols sent with Shift around them', () => {
  const doc = new FakeDocument();
  const kb = doc.createElement('div');
  const layers = doc.createElement('div');
  const { sent, send } = recorder();
  const board = buildKeyboard({ el: kb, layerEl: layers, send, timers: new FakeClock(), layout: 'phone' });
  assert.deepEqual(kb.children.map((row) => row.children.filter((n) => n.getAttribute('data-k')).length), [10, 9, 9, 7, 5]);
  assert.deepEqual(layers.children.map((b) => b.getAttribute('data-layer')), ['abc', 'sym', 'fn', 'nav', 'media', 'short']);
  const tap = (n) => {
    n.dispatch('pointerdown', { pointerId: 1 });
    n.dispatch('pointerup', { pointerId: 1 });
  };
  const layer = (id) => layers.children.find((b) => b.getAttribute('data-layer') === id);
  const bang = () => kb.all().find((n) => n.getAttribute('aria-label') === 'Tanda seru');
  layer('sym').dispatch('click', {});
  assert.equal(layer('sym').getAttribute('aria-pressed'), 'true');
  assert.equal(layer('abc').getAttribute('aria-pressed'), 'false');
  tap(bang());
  assert.deepEqual(sent, [down('ShiftLeft'), key('Digit1'), up('ShiftLeft')]);
  // Shift latched on the letters stays over the layer change; the symbol
  // uses it and lets it go like any key.
  sent.length = 0;
  layer('abc').dispatch('click', {});
  tap(kb.byKey('ShiftLeft'));
  layer('sym').dispatch('click', {});
  tap(bang());
  assert.deepEqual(sent, [down('ShiftLeft'), key('Digit1'), up('ShiftLeft')]);
  board.setLayout('pc');
  assert.equal(kb.children.length, 6);
  assert.equal(layers.hidden, true);
});

test('Caps Lock shows its state and turns the letter labels', () => {
  const s = setup();
  const cases = [
    { taps: ['CapsLock'], pressed: 'true', a: 'A' },
    { taps: ['ShiftLeft'], pressed: 'true', a: 'a' },
    { taps: ['KeyB', 'CapsLock'], pressed: 'false', a: 'a' },
  ];
  for (const c of cases) {
    for (const k of c.taps) s.tap(k);
    assert.equal(s.node('CapsLock').getAttribute('aria-pressed'), c.pressed, c.taps.join('+'));
    assert.equal(s.label('KeyA'), c.a, c.taps.join('+'));
  }
});

test('a Mods shared with another bar: each shows the latches the other set', () => {
  const doc = new FakeDocument();
  const kb = doc.createElement('div');
  const bar = doc.createElement('div');
  const { send } = recorder();
  const mods = new Mods(send);
  buildKeyboard({ el: kb, send, mods, timers: new FakeClock() });
  buildModifierBar({ el: bar, mods });
  bar.byKey('ControlLeft').dispatch('click', {});
  assert.equal(kb.byKey('ControlLeft').classList.contains('on'), true);
  kb.byKey('AltLeft').dispatch('click', {});
  kb.byKey('AltLeft').dispatch('click', {});
  assert.equal(bar.byKey('AltLeft').classList.contains('lock'), true);
  assert.equal(bar.byKey('ControlLeft').getAttribute('aria-pressed'), 'true');
  mods.afterKey();
  assert.equal(bar.byKey('ControlLeft').getAttribute('aria-pressed'), 'false');
  assert.equal(bar.byKey('AltLeft').getAttribute('aria-pressed'), 'true');
});

test("the user's own shortcut: a chord picked on the keys (nothing sent meanwhile), named, stored, then sent", () => {
  const doc = new FakeDocument();
  const kb = doc.createElement('div');
  const layers = doc.createElement('div');
  const { sent, send } = recorder();
  let stored = [];
  const asked = [];
  const opts = {
    el: kb,
    layerEl: layers,
    send,
    timers: new FakeClock(),
    layout: 'phone',
    ownShortcuts: { load: () => stored, save: (list) => (stored = list) },
    askName: (chord) => (asked.push(chord), 'Tab baru'),
  };
  const board = buildKeyboard(opts);
  board.startPicking();
  const tap = (n) => {
    n.dispatch('pointerdown', { pointerId: 1 });
    n.dispatch('pointerup', { pointerId: 1 });
  };
  tap(kb.byKey('ControlLeft'));
  assert.equal(kb.byKey('ControlLeft').classList.contains('on'), true, 'the picked modifier is shown');
  tap(kb.byKey('KeyT'));
  assert.deepEqual(sent, [], 'picking sends nothing');
  assert.deepEqual(asked, ['Ctrl+T']);
  assert.deepEqual(stored.map(({ label, code, mods }) => ({ label, code, mods })), [{ label: 'Tab baru', code: 'KeyT', mods: ['ControlLeft'] }]);
  const mine = kb.all().find((n) => n.textContent === 'Tab baru');
  assert.ok(mine, 'shown on the shortcut layer');
  tap(mine);
  assert.deepEqual(sent, [down('ControlLeft'), key('KeyT'), up('ControlLeft')]);
  // A new keyboard finds it in the store.
  const again = doc.createElement('div');
  buildKeyboard({ ...opts, el: again, layerEl: doc.createElement('div') }).showLayer('short');
  assert.ok(again.all().some((n) => n.textContent === 'Tab baru'));
});

test('"Kunci PC" locks on a second tap within 3 s; a lone tap only asks', () => {
  const cases = [
    { name: 'two taps', gaps: [0, 500], want: [{ type: 'lock' }], text: 'Kunci PC' },
    { name: 'one tap', gaps: [0], want: [], text: 'Ketuk lagi: kunci' },
    { name: 'second tap too late', gaps: [0, 3100], want: [], text: 'Ketuk lagi: kunci' },
    { name: 'three quick taps', gaps: [0, 100, 100], want: [{ type: 'lock' }], text: 'Ketuk lagi: kunci' },
  ];
  for (const c of cases) {
    const doc = new FakeDocument();
    const kb = doc.createElement('div');
    const row = doc.createElement('div');
    const clock = new FakeClock();
    const { sent, send } = recorder();
    buildKeyboard({ el: kb, shortcutEl: row, send, timers: clock });
    const lock = row.all().find((n) => n.getAttribute('data-lock') !== null);
    for (const gap of c.gaps) {
      clock.advance(gap);
      lock.dispatch('click', {});
    }
    assert.deepEqual(sent, c.want, c.name);
    assert.equal(lock.textContent, c.text, c.name);
  }
});

test("the upright phone's layers hold every key of the PC layout but the right Shift and Ctrl", () => {
  const onLayers = new Set(PHONE_LAYERS.flatMap((l) => (l.rows || []).flat()).filter((d) => !d.gap).map((d) => d.code));
  const missing = [...ROWS.flat(), ...EXTRA].map((d) => d.code).filter((c) => !onLayers.has(c));
  assert.deepEqual(missing.sort(), ['ControlRight', 'ShiftRight']);
  for (const l of PHONE_LAYERS.filter((x) => x.rows)) {
    for (const row of l.rows) assert.ok(row.filter((d) => !d.gap).length <= 10, `${l.id}: at most ten keys a row`);
  }
});
