'use strict';
// The page loads the scripts as plain <script> files, where there is no
// module object: each must then publish itself as a page global.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function runAsPageScript(file) {
  const page = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(__dirname, '../../web', file), 'utf8'), page, { filename: file });
  return page;
}

test('scripts publish page globals when there is no module object', () => {
  const cases = [
    { file: 'player.js', global: 'Player', check: (g) => typeof g === 'function' },
    { file: 'keyboard.js', global: 'LirvanoKeyboard', check: (g) => ['ROWS', 'EXTRA', 'Mods', 'buildKeyboard'].every((k) => k in g) },
    { file: 'touchpad.js', global: 'LirvanoTouchpad', check: (g) => typeof g.Pad === 'function' && typeof g.bindTouchpad === 'function' },
    { file: 'sync.js', global: 'LirvanoSync', check: (g) => typeof g.ClockOffset === 'function' && typeof g.SyncPlayer === 'function' },
  ];
  for (const c of cases) {
    const page = runAsPageScript(c.file);
    assert.ok(c.check(page[c.global]), c.file);
    assert.deepEqual(Object.keys(page), [c.global], `${c.file} leaks nothing else`);
  }
});

test('a page-global Player works like the module one', () => {
  const page = runAsPageScript('player.js');
  const p = vm.runInContext('new Player({ outRate: 44100 })', page);
  assert.equal(p.targetFrames(), 3840);
  assert.equal(p.playing, false);
});

test('module exports', () => {
  assert.equal(typeof require('../../web/player.js').Player, 'function');
  assert.deepEqual(Object.keys(require('../../web/keyboard.js')).sort(), ['EXTRA', 'Mods', 'ROWS', 'buildKeyboard']);
  assert.deepEqual(Object.keys(require('../../web/touchpad.js')).sort(), ['Pad', 'bindTouchpad']);
  assert.deepEqual(Object.keys(require('../../web/sync.js')).sort(), ['ClockOffset', 'OutputClock', 'SyncMode', 'SyncPlayer', 'blockPlayTime', 'signedSeqDistance']);
});
