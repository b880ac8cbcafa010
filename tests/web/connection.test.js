// The link: the PIN check before the first connection, the back-off after a
// drop, the new check before each reconnection, and reconnecting at once on
// return. Driven with a fake clock, a scripted PIN check and fake sockets.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Connection, backoffMs, SILENT_MS, DEAD_LINK_MS } from '../../web/connection.js';
import { FakeClock } from './fakes.js';

const OPEN = 1;
const flush = () => new Promise((resolve) => setImmediate(resolve));

class FakeSocket {
  constructor(pin) {
    this.pin = pin;
    this.readyState = 0;
    this.sent = [];
  }
  send(text) {
    this.sent.push(text);
  }
  open() {
    this.readyState = OPEN;
    this.onopen();
  }
  receive(data) {
    this.onmessage({ data });
  }
  drop() {
    this.readyState = 3;
    this.onclose();
  }
}

// answers: what each PIN check gives in turn, a status or 'none' (no answer).
function setup(answers = []) {
  const clock = new FakeClock();
  const events = [];
  const sockets = [];
  const checks = [];
  const record = (name) => (arg) => events.push(arg === undefined ? name : [name, arg]);
  const link = new Connection({
    check: (pin) => {
      checks.push({ t: clock.now, pin });
      const a = answers.length > 0 ? answers.shift() : 204;
      return a === 'none' ? Promise.reject(new Error('no answer')) : Promise.resolve(a);
    },
    openSocket: (pin) => {
      const s = new FakeSocket(pin);
      sockets.push(s);
      return s;
    },
    timers: clock,
    now: () => clock.now,
    on: Object.fromEntries(
      ['askPin', 'unreachable', 'paired', 'connecting', 'open', 'text', 'binary', 'dropped', 'unanswered'].map((n) => [n, record(n)]),
    ),
  });
  const last = () => sockets.at(-1);
  // Lets the time run in steps, with the promises settled after each.
  const wait = async (ms, step = 50) => {
    for (let t = 0; t < ms; t += step) {
      clock.advance(Math.min(step, ms - t));
      await flush();
    }
  };
  return { clock, events, sockets, checks, link, last, wait };
}

test('the back-off waits are 500, 1000, 2000, 4000, then 5000 ms', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 9, 40].map(backoffMs), [500, 1000, 2000, 4000, 5000, 5000, 5000, 5000]);
});

test('the first check decides: ask, refuse with a reason, or pair and connect', async () => {
  const cases = [
    { pin: '', answers: [], events: [['askPin', 'askPin']], state: 'unpaired', checks: 0 },
    { pin: '111111', answers: [401], events: [['askPin', 'wrongPin']], state: 'unpaired', checks: 1 },
    { pin: '111111', answers: [429], events: [['askPin', 'lockedOut']], state: 'unpaired', checks: 1 },
    { pin: '111111', stored: true, answers: [401], events: [['askPin', 'newPin']], state: 'unpaired', checks: 1 },
    { pin: '111111', stored: true, answers: [429], events: [['askPin', 'lockedOut']], state: 'unpaired', checks: 1 },
    { pin: '111111', answers: [204], events: [['paired', '111111'], 'connecting'], state: 'connecting', checks: 1 },
    { pin: '111111', answers: [500], events: [['paired', '111111'], 'connecting'], state: 'connecting', checks: 1 },
  ];
  for (const c of cases) {
    const s = setup(c.answers);
    await s.link.pair(c.pin, { stored: Boolean(c.stored) });
    assert.deepEqual(s.events, c.events, JSON.stringify(c));
    assert.equal(s.link.state, c.state);
    assert.equal(s.checks.length, c.checks);
    assert.equal(s.sockets.length, c.state === 'connecting' ? 1 : 0);
  }
});

test('an agent that does not answer is asked again every 2 s until it does', async () => {
  const s = setup(['none', 'none', 204]);
  await s.link.pair('123456');
  assert.deepEqual(s.events, ['unreachable']);
  assert.equal(s.link.state, 'unreachable');
  await s.wait(1950);
  assert.equal(s.checks.length, 1);
  await s.wait(100);
  assert.equal(s.checks.length, 2);
  await s.wait(2000);
  assert.deepEqual(s.checks.map((c) => c.t), [0, 2000, 4000]);
  assert.deepEqual(s.events, ['unreachable', 'unreachable', ['paired', '123456'], 'connecting']);
});

test('frames reach the page only from the socket in use; send is dropped unless open', async () => {
  const s = setup();
  await s.link.pair('123456');
  const sock = s.last();
  s.link.send('early');
  assert.deepEqual(sock.sent, [], 'not open yet');
  sock.open();
  assert.equal(s.link.isOpen(), true);
  s.link.send('{"type":"ping"}');
  assert.deepEqual(sock.sent, ['{"type":"ping"}']);
  const bytes = new ArrayBuffer(8);
  sock.receive('{"type":"hello"}');
  sock.receive(bytes);
  assert.deepEqual(s.events.slice(-3), ['open', ['text', '{"type":"hello"}'], ['binary', bytes]]);
  sock.drop();
  s.link.send('late');
  assert.deepEqual(sock.sent, ['{"type":"ping"}']);
  sock.receive('{"type":"stale"}');
  assert.equal(s.events.at(-1), 'dropped', 'a closed socket is not listened to any more');
});

test('after drops each wait is longer, a re-check comes before every new socket, and an open link starts over', async () => {
  const s = setup();
  await s.link.pair('123456');
  const starts = [];
  for (let i = 0; i < 6; i++) {
    s.last().drop();
    assert.equal(s.link.state, 'backoff');
    const from = s.clock.now;
    const before = s.sockets.length;
    await s.wait(6000, 10);
    assert.equal(s.sockets.length, before + 1, 'one new socket per drop');
    starts.push(s.checks.at(-1).t - from);
  }
  assert.deepEqual(starts, [500, 1000, 2000, 4000, 5000, 5000]);
  assert.ok(s.sockets.every((k) => k.pin === '123456'));

  s.last().open();
  s.last().drop();
  const from = s.clock.now;
  await s.wait(600, 10);
  assert.equal(s.checks.at(-1).t - from, 500, 'an open link resets the back-off');
});

test('the re-check before reconnecting: 401 asks for the new PIN; 429 waits; any other answer or none reconnects', async () => {
  for (const [answer, want] of [[401, 'unpaired'], [204, 'connecting'], [429, 'refused'], ['none', 'connecting']]) {
    const s = setup([204, answer]);
    await s.link.pair('123456');
    s.last().open();
    s.last().drop();
    await s.wait(500);
    assert.equal(s.link.state, want, String(answer));
    assert.equal(s.sockets.length, want === 'connecting' ? 2 : 1, String(answer));
    if (want === 'unpaired') assert.deepEqual(s.events.at(-1), ['askPin', 'newPin']);
  }
});

test('reconnecting at once on return only cuts a back-off wait short', async () => {
  const s = setup();
  s.link.reconnectNow();
  assert.equal(s.checks.length, 0, 'not paired: nothing to reconnect');
  await s.link.pair('123456');
  s.link.reconnectNow();
  assert.equal(s.sockets.length, 1, 'a socket that is opening is left alone');
  s.last().open();
  s.link.reconnectNow();
  assert.equal(s.sockets.length, 1, 'an open one too');

  s.last().drop();
  s.link.reconnectNow();
  assert.equal(s.link.state, 'rechecking');
  s.link.reconnectNow();
  await flush();
  assert.equal(s.checks.length, 2, 'one re-check, however often the page returns');
  assert.equal(s.sockets.length, 2);
  await s.wait(6000);
  assert.equal(s.sockets.length, 2, 'the cancelled wait does not reconnect a second time');
});

test('10 s without an answer is told once, kept through the retries, and ends with the next answer', async () => {
  // [where the silence begins, how it ends]
  const cases = ['first check', 'drop'];
  for (const from of cases) {
    const s = setup(from === 'first check' ? ['none', 'none', 'none', 'none', 'none', 'none', 204] : [204, 'none']);
    await s.link.pair('123456');
    if (from === 'drop') {
      s.last().open();
      s.last().drop();
    }
    await s.wait(SILENT_MS - 100, 10);
    assert.equal(s.link.isUnanswered(), false, `${from}: not yet`);
    assert.equal(s.events.filter((e) => e === 'unanswered').length, 0, from);
    await s.wait(200, 10);
    assert.equal(s.link.isUnanswered(), true, `${from}: told after ${SILENT_MS} ms`);
    // The sockets keep failing: still unanswered, told only once.
    for (let i = 0; i < 3 && s.sockets.length > 0 && s.last().onclose; i++) {
      if (s.link.state === 'connecting') s.last().drop();
      await s.wait(6000, 50);
    }
    assert.equal(s.events.filter((e) => e === 'unanswered').length, 1, `${from}: told once`);
    assert.equal(s.link.isUnanswered(), true, `${from}: still`);
    if (s.link.state !== 'connecting') await s.wait(6000, 50);
    s.last().open();
    assert.equal(s.link.isUnanswered(), false, `${from}: an open link ends it`);
  }
});

test('a retry the user asks for starts at once and says connecting at once; only while waiting', async () => {
  const s = setup();
  assert.equal(s.link.retryNow(), false, 'not paired');
  await s.link.pair('123456');
  s.last().open();
  assert.equal(s.link.retryNow(), false, 'open');
  s.last().drop();
  const before = s.events.length;
  assert.equal(s.link.retryNow(), true);
  assert.deepEqual(s.events.slice(before), ['connecting']);
  assert.equal(s.checks.length, 2, 'the re-check began without waiting');
  await flush();
  assert.equal(s.sockets.length, 2);
});

// A link that breaks without a close reaching the phone (its address changed,
// a router dropped the path) is found by its silence after the page sent on
// it, and reconnected; silence with nothing sent (a page whose timers were
// held back while hidden) and a link that answers are left open.
test('an open socket that stays silent after a send is closed and reconnected', async () => {
  const cases = [
    { name: 'silent after a ping', sendAt: 0, answerEvery: null, dropped: true },
    { name: 'nothing sent, nothing heard', sendAt: null, answerEvery: null, dropped: false },
    { name: 'answered every 2 s', sendAt: 0, answerEvery: 2000, dropped: false },
  ];
  for (const c of cases) {
    const { link, last, wait, events, sockets } = setup();
    link.pair('123456');
    await wait(100);
    last().open();
    const first = last();
    let closed = false;
    first.close = () => {
      closed = true;
    };
    if (c.sendAt !== null) link.send('{"type":"ping"}');
    for (let t = 0; t < DEAD_LINK_MS + 5000; t += 500) {
      if (c.answerEvery !== null && t % c.answerEvery === 0) {
        first.receive('{"type":"pong"}');
        link.send('{"type":"ping"}');
      }
      await wait(500);
    }
    assert.equal(closed, c.dropped, c.name);
    assert.equal(events.includes('dropped'), c.dropped, c.name);
    if (c.dropped) {
      await wait(1000);
      assert.ok(sockets.length >= 2 && last() !== first, `${c.name}: a new socket is opened`);
    } else {
      assert.equal(link.isOpen(), true, c.name);
    }
  }
});
