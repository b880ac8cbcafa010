'use strict';
// The page loads the scripts as plain <script> files in the order of
// index.html, where there is no module object: everything they offer must
// then land in the one page global Lirvano, and under Node in each file's
// module exports.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '../../web');

// The script files of index.html, in order.
function pageScripts() {
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  return [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
}

// What each file offers, by the name it offers it under.
const OFFERS = {
  'protocol.js': ['protocol', ['LossCounter', 'encode', 'message', 'parsePacket', 'parseText']],
  'keepalive.js': ['keepalive', ['BackgroundPlay', 'KEEP_ALIVE_HZ', 'KEEP_ALIVE_RMS_DBFS', 'KEEP_ALIVE_WAV_RATE', 'KEEP_ALIVE_WAV_SECONDS', 'KeepAliveTone', 'keepAliveWav']],
  'player.js': ['player', ['Player']],
  'sync.js': ['sync', ['ClockOffset', 'OutputClock', 'SyncMode', 'SyncPlayer', 'blockPlayTime', 'signedSeqDistance']],
  'autobuffer.js': ['autobuffer', ['AutoBuffer', 'FLOOR_MARGIN_MS', 'GROW_FACTOR', 'LATENESS_MARGIN', 'LatenessWindow', 'OUTAGE_MS', 'SETTLE_MS', 'SHRINK_STEP_MS', 'STABLE_MS', 'START_MS']],
  'keyboard.js': ['keyboard', ['EXTRA', 'Mods', 'ROWS', 'SHORTCUTS', 'buildKeyboard']],
  'touchpad.js': ['touchpad', ['Pad', 'bindTouchpad']],
  'playstate.js': ['playstate', ['INITIAL', 'isRunning', 'isStarted', 'next', 'wantsSound']],
  'status.js': ['status', ['LevelMeter', 'Status', 'TEXT', 'buttonFor', 'figureTexts', 'inputGoesThrough', 'statusFor']],
  'connection.js': ['connection', ['Connection', 'backoffMs']],
  'audio.js': ['audio', ['Audio']],
  'store.js': ['store', ['Store', 'forgetPinInAddress', 'queryPin']],
  'views.js': ['views', ['TEXT', 'Views']],
  'controls.js': ['controls', ['bindPadButtons', 'bindSliders', 'showAutoTarget']],
  'textdialog.js': ['textdialog', ['bindTextDialog']],
};

function runAsPageScripts(files) {
  const page = vm.createContext({});
  for (const file of files) {
    vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), page, { filename: file });
  }
  return page;
}

// ES modules (wire.js) are imported, never loaded as page scripts.
const isModule = (file) => /^export /m.test(fs.readFileSync(path.join(WEB, file), 'utf8'));

test('index.html loads every page script once: lirvano.js first, app.js last', () => {
  const scripts = pageScripts();
  const onDisk = fs.readdirSync(WEB).filter((f) => f.endsWith('.js') && !/^[._]/.test(f) && !isModule(f));
  assert.deepEqual([...scripts].sort(), onDisk.sort());
  assert.equal(scripts[0], 'lirvano.js');
  assert.equal(scripts.at(-1), 'app.js');
});

test('on the page every script adds to the one global Lirvano and leaks nothing else', () => {
  const libraries = pageScripts().filter((f) => f !== 'app.js');
  const page = runAsPageScripts(libraries);
  assert.deepEqual(Object.keys(page), ['Lirvano']);
  for (const file of libraries.slice(1)) {
    const [name, keys] = OFFERS[file];
    assert.deepEqual(Object.keys(page.Lirvano[name]).sort(), keys, file);
  }
});

test('a script whose dependency is not loaded yet says so', () => {
  assert.throws(() => runAsPageScripts(['lirvano.js', 'keyboard.js']), /protocol\.js must be loaded before its users/);
});

test('a page-global Player works like the module one', () => {
  const page = runAsPageScripts(['lirvano.js', 'player.js']);
  const p = vm.runInContext('new Lirvano.player.Player({ outRate: 44100 })', page);
  assert.equal(p.targetFrames(), 3840);
  assert.equal(p.playing, false);
});

test('module exports under Node are what the page gets', () => {
  for (const [file, [, keys]] of Object.entries(OFFERS)) {
    assert.deepEqual(Object.keys(require(path.join(WEB, file))).sort(), keys, file);
  }
});

test('the shared browser timers are callable detached from their object', () => {
  const { setTimeout: set, clearTimeout: clear, setInterval: every, clearInterval: stop } = require('../../web/lirvano.js').timers;
  let fired = false;
  clear(set(() => (fired = true), 10000));
  stop(every(() => (fired = true), 10000));
  assert.equal(fired, false);
});
