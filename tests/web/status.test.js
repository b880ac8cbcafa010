// The status line, the play button and the toast on a fake document, and the
// stored settings with a storage that works and one that throws.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Status } from '../../web/status.js';
import { Store, queryPin } from '../../web/store.js';
import { FakeClock, FakeDocument } from './fakes.js';

function setup() {
  const doc = new FakeDocument();
  const names = ['statusText', 'dot', 'stripText', 'stripDot', 'play', 'meterBar', 'sLat', 'sVia', 'sPing', 'sDrop', 'toast', 'root'];
  const el = Object.fromEntries(names.map((n) => [n, doc.createElement('div')]));
  const clock = new FakeClock();
  return { el, clock, status: new Status({ el, timers: clock }) };
}

test('drawing a state sets the status line and the strip, their dots, the button and the offline look', () => {
  const { el, status } = setup();
  el.statusText.textContent = '—';
  status.draw({ play: 'idle', link: 'none' });
  assert.equal(el.statusText.textContent, '—', 'nothing to say before the first connection');
  assert.deepEqual(el.play.children.map((c) => c.tagName), ['#TEXT', 'BR', '#TEXT']);
  assert.equal(el.play.textContent, 'Ketuk untukmulai');

  assert.equal(el.root.classList.contains('offline'), false, 'no input views to dim yet');

  const cases = [
    [{ play: 'playing', link: 'open' }, 'Memutar', 'dot ok', 'Jeda', true, false],
    [{ play: 'paused', link: 'open' }, 'Dijeda', 'dot off', 'Lanjut', false, false],
    [{ play: 'paused', link: 'down' }, 'Terputus — menyambung ulang…', 'dot bad', 'Lanjut', false, true],
    [{ play: 'lost', link: 'connecting' }, 'Menghubungkan…', 'dot warn', 'Lanjut', false, true],
    [{ play: 'waiting', link: 'open' }, 'Menunggu suara dari komputer…', 'dot warn', 'Jeda', true, false],
  ];
  for (const [state, text, dot, label, on, offline] of cases) {
    status.draw(state);
    const what = JSON.stringify(state);
    assert.deepEqual([el.statusText.textContent, el.dot.className], [text, dot], what);
    assert.deepEqual([el.stripText.textContent, el.stripDot.className], [text, dot], `the strip says the same: ${what}`);
    assert.deepEqual([el.play.textContent, el.play.classList.contains('on')], [label, on], what);
    assert.equal(el.root.classList.contains('offline'), offline, what);
  }
});

test('figures wait for audio; the meter always moves', () => {
  const { el, status } = setup();
  status.meter.see(Int16Array.of(16384));
  status.drawFigures(null);
  assert.equal(el.meterBar.style.width, '70%');
  assert.equal(el.sLat.textContent, '');
  status.drawFigures({ latencyMs: 99.6, rttMs: null, drops: 3, transport: 'TCP' });
  assert.deepEqual([el.sLat.textContent, el.sVia.textContent, el.sPing.textContent, el.sDrop.textContent], ['100 ms', 'TCP', '–', '3']);
  status.drawFigures({ latencyMs: 41, rttMs: 6, drops: 0, transport: 'UDP' });
  assert.deepEqual([el.sLat.textContent, el.sVia.textContent], ['41 ms', 'UDP']);
});

test('a toast goes 5 s after the last one', () => {
  const { el, clock, status } = setup();
  el.toast.hidden = true;
  status.toast('satu');
  assert.deepEqual([el.toast.hidden, el.toast.textContent], [false, 'satu']);
  clock.advance(4000);
  status.toast('dua');
  clock.advance(4000);
  assert.deepEqual([el.toast.hidden, el.toast.textContent], [false, 'dua'], 'a new message restarts the wait');
  clock.advance(1000);
  assert.equal(el.toast.hidden, true);
  assert.equal(clock.pending(), 0);
});

test('settings under the lirvano. prefix; a storage that fails leaves the defaults', () => {
  const map = new Map();
  const store = new Store({ storage: () => ({ getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, v) }) });
  assert.equal(store.loadNumber('buf', 80), 80);
  store.save('buf', 200);
  assert.deepEqual([...map], [['lirvano.buf', '200']]);
  assert.equal(store.loadNumber('buf', 80), 200);
  map.set('lirvano.vol', 'loud');
  assert.equal(store.loadNumber('vol', 100), 100, 'a value that is no number gives the default');

  const fail = () => {
    throw new Error('storage disabled');
  };
  for (const broken of [new Store({ storage: fail }), new Store({ storage: () => ({ getItem: fail, setItem: fail }) })]) {
    assert.equal(broken.load('pin', ''), '');
    assert.equal(broken.loadNumber('sens', 1.2), 1.2);
    broken.save('pin', '123456');
  }
});

test('the PIN of an address', () => {
  for (const [search, pin] of [['?pin=123456', '123456'], ['?x=1&pin=0042', '0042'], ['', ''], ['?pin=', ''], ['?pim=1', '']]) {
    assert.equal(queryPin(search), pin, search);
  }
});
