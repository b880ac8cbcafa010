// Pairing: the token of the QR code traded for a key, the key, the PIN, in
// that order; the header every check carries; and the wait after a 429,
// which the link sits out on a fake clock before it checks again by itself.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  Pairing,
  credentialsInAddress,
  takeCredentialsFromAddress,
  retryAfterSeconds,
  refusedWaitMs,
  lockedOutText,
} from '../../web/pairing.js';
import { Connection } from '../../web/connection.js';
import { Store } from '../../web/store.js';
import { FakeClock } from './fakes.js';

const TOKEN = '0123456789abcdef0123456789abcdef';
const KEY = 'fedcba9876543210fedcba9876543210';
const NEW_KEY = '00112233445566778899aabbccddeeff';
const flush = () => new Promise((resolve) => setImmediate(resolve));

function memoryStore(initial = {}) {
  const map = new Map(Object.entries(initial).map(([k, v]) => ['lirvano.' + k, v]));
  return { map, store: new Store({ storage: () => ({ getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, v) }) }) };
}

// The agent as the page sees it: knows one token (once), one key, one PIN.
function fakeAgent({ token = TOKEN, key = KEY, pin = '123456', blockedFor = null } = {}) {
  const requests = [];
  let tokenLeft = token;
  const fetch = async (url, init) => {
    const headers = init.headers;
    requests.push({ url, headers: { ...headers }, cache: init.cache });
    if (agent.down) throw new TypeError('Failed to fetch');
    const reply = (status, h = {}) => ({ status, headers: new Headers(h) });
    if ('X-Lirvano-Token' in headers) {
      if (headers['X-Lirvano-Token'] !== tokenLeft) return reply(401);
      tokenLeft = null;
      return reply(204, { 'X-Lirvano-Key': NEW_KEY });
    }
    if (headers['X-Lirvano-Key']) return reply(headers['X-Lirvano-Key'] === key || headers['X-Lirvano-Key'] === NEW_KEY ? 204 : 401);
    if (blockedFor !== null) return reply(429, { 'Retry-After': String(blockedFor) });
    const asked = new URL(url, 'http://agent').searchParams.get('pin');
    return asked === pin ? reply(204, { 'X-Lirvano-Key': NEW_KEY }) : reply(401);
  };
  const agent = { fetch, requests, down: false };
  return agent;
}

test('the address brings a token in its fragment and a PIN in its query', () => {
  const cases = [
    [{ hash: '#t=' + TOKEN, search: '' }, { token: TOKEN, pin: '' }],
    [{ hash: '', search: '?pin=123456' }, { token: '', pin: '123456' }],
    [{ hash: '#t=' + TOKEN, search: '?pin=1' }, { token: TOKEN, pin: '1' }],
    [{ hash: '#x=1&t=abc', search: '' }, { token: 'abc', pin: '' }],
    [{ hash: '#', search: '' }, { token: '', pin: '' }],
    [{ hash: '', search: '' }, { token: '', pin: '' }],
    [{ hash: '#top', search: '?pin=' }, { token: '', pin: '' }],
  ];
  for (const [address, want] of cases) assert.deepEqual(credentialsInAddress(address), want, JSON.stringify(address));
});

test('the token and the PIN leave the address by replacing its history entry; other addresses stay', () => {
  const cases = [
    { hash: '#t=' + TOKEN, search: '', replaced: true },
    { hash: '', search: '?pin=123456', replaced: true },
    { hash: '#top', search: '', replaced: false },
    { hash: '', search: '', replaced: false },
  ];
  for (const c of cases) {
    const calls = [];
    const win = {
      location: { hash: c.hash, search: c.search, pathname: '/' },
      history: { replaceState: (...args) => calls.push(args) },
    };
    takeCredentialsFromAddress(win);
    assert.deepEqual(calls, c.replaced ? [[null, '', '/']] : [], JSON.stringify(c));
  }
  const throwing = { location: { hash: '#t=' + TOKEN, search: '', pathname: '/' }, history: { replaceState: () => { throw new Error('no'); } } };
  assert.equal(takeCredentialsFromAddress(throwing).token, TOKEN, 'an address that cannot be rewritten still pairs');
});

test('Retry-After in seconds, a default of a minute when unreadable, and the wait in whole minutes rounded up', () => {
  const seconds = [['1', 1], ['60', 60], ['61', 61], [' 120 ', 120], ['0', 1], [null, 60], ['', 60], ['soon', 60], ['-5', 60], ['1.5', 60], ['Wed, 21 Oct 2015 07:28:00 GMT', 60], ['999999', 86400]];
  for (const [header, want] of seconds) assert.equal(retryAfterSeconds(header), want, String(header));
  const minutes = [[1, 1], [59, 1], [60, 1], [61, 2], [120, 2], [121, 3], [3600, 60], [null, 1]];
  for (const [s, n] of minutes) assert.equal(lockedOutText(s), `Terlalu banyak PIN salah. Tunggu ${n} menit.`, String(s));
  assert.equal(lockedOutText(60), 'Terlalu banyak PIN salah. Tunggu 1 menit.', 'a one-minute lockout reads as the page\'s own text');
  assert.equal(refusedWaitMs(90, () => 0), 90000);
  assert.equal(refusedWaitMs(90, () => 0.999), 91998, 'at most two seconds more');
  assert.equal(refusedWaitMs(null, () => 0), 60000);
});

test('a check tries the token, then the key, then the PIN, with the page mark on every request', async () => {
  const cases = [
    {
      what: 'a fresh token is traded for a key',
      token: TOKEN, stored: {}, pin: '',
      want: 204, sent: [{ 'X-Lirvano-Token': TOKEN }], key: NEW_KEY,
    },
    {
      what: 'a spent token falls back to the stored key',
      token: 'spent', stored: { key: KEY }, pin: '',
      want: 204, sent: [{ 'X-Lirvano-Token': 'spent' }, { 'X-Lirvano-Key': KEY }], key: KEY,
    },
    {
      what: 'a spent token and a key of another run fall back to the PIN, which brings a new key',
      token: 'spent', stored: { key: 'old' }, pin: '123456',
      want: 204, sent: [{ 'X-Lirvano-Token': 'spent' }, { 'X-Lirvano-Key': 'old' }, { 'X-Lirvano-Key': '' }], key: NEW_KEY,
    },
    {
      what: 'a spent token with nothing else is a 401 without any PIN check',
      token: 'spent', stored: {}, pin: '',
      want: 401, sent: [{ 'X-Lirvano-Token': 'spent' }], key: '',
    },
    {
      what: 'a key passes without the PIN',
      token: '', stored: { key: KEY }, pin: '123456',
      want: 204, sent: [{ 'X-Lirvano-Key': KEY }], key: KEY,
    },
    {
      what: 'a wrong PIN keeps no key',
      token: '', stored: {}, pin: '999999',
      want: 401, sent: [{ 'X-Lirvano-Key': '' }], key: '',
    },
  ];
  for (const c of cases) {
    const agent = fakeAgent();
    const { map, store } = memoryStore(c.stored);
    const pairing = new Pairing({ store, fetch: agent.fetch });
    pairing.useToken(c.token);
    const answer = await pairing.check(c.pin);
    assert.deepEqual(answer, { status: c.want, retryAfterS: null }, c.what);
    assert.deepEqual(agent.requests.map((r) => r.headers), c.sent, c.what);
    assert.ok(agent.requests.every((r) => r.cache === 'no-store'), c.what);
    const pinChecks = agent.requests.filter((r) => r.url.includes('pin='));
    assert.deepEqual(pinChecks.map((r) => r.url), c.sent.some((h) => h['X-Lirvano-Key'] === '') ? ['/api/check?pin=' + c.pin] : [], c.what);
    assert.equal(pairing.key, c.key, c.what);
    assert.equal(map.get('lirvano.key') || '', c.key, c.what + ': stored');
    assert.equal(pairing.socketQuery(c.pin), c.key ? 'key=' + c.key : 'pin=' + c.pin, c.what);
    assert.equal(pairing.token, '', c.what + ': the token is used up');
  }
});

test('a trade that got no answer keeps the token for the next try', async () => {
  const agent = fakeAgent();
  const pairing = new Pairing({ store: memoryStore().store, fetch: agent.fetch });
  pairing.useToken(TOKEN);
  agent.down = true;
  await assert.rejects(pairing.check(''));
  assert.equal(pairing.holdsCredential(), true);
  agent.down = false;
  assert.equal((await pairing.check('')).status, 204);
  assert.equal(pairing.key, NEW_KEY);
});

test('a refused PIN check carries its Retry-After', async () => {
  const agent = fakeAgent({ blockedFor: 150 });
  const pairing = new Pairing({ store: memoryStore().store, fetch: agent.fetch });
  assert.deepEqual(await pairing.check('123456'), { status: 429, retryAfterS: 150 });
});

// The page's link with its pairing, on a fake clock.
function linked(agentOptions, { stored = {}, token = '' } = {}) {
  const clock = new FakeClock();
  const agent = fakeAgent(agentOptions);
  const pairing = new Pairing({ store: memoryStore(stored).store, fetch: agent.fetch });
  pairing.useToken(token);
  const events = [];
  const sockets = [];
  const link = new Connection({
    check: (pin) => pairing.check(pin),
    openSocket: (pin) => {
      const s = { query: pairing.socketQuery(pin) };
      sockets.push(s);
      return s;
    },
    holdsCredential: () => pairing.holdsCredential(),
    waitMs: (s) => refusedWaitMs(s, () => 0.5),
    timers: clock,
    on: { askPin: (...args) => events.push(['askPin', ...args]), paired: (pin) => events.push(['paired', pin]) },
  });
  const wait = async (ms, step = 1000) => {
    for (let t = 0; t < ms; t += step) {
      clock.advance(Math.min(step, ms - t));
      await flush();
    }
  };
  return { clock, agent, pairing, events, sockets, link, wait };
}

test('a token alone pairs and the socket opens with the key it brought', async () => {
  const s = linked({}, { token: TOKEN });
  await s.link.pair('');
  assert.deepEqual(s.events, [['paired', '']]);
  assert.deepEqual(s.sockets.map((k) => k.query), ['key=' + NEW_KEY]);
});

test('a used token with nothing stored asks for the PIN as on a first visit', async () => {
  const s = linked({ token: null }, { token: TOKEN });
  await s.link.pair('');
  assert.deepEqual(s.events, [['askPin', 'askPin', undefined]]);
  assert.equal(s.sockets.length, 0);
});

test('after a 429 the link waits what the agent said, then checks again by itself', async () => {
  const s = linked({ blockedFor: 90 });
  await s.link.pair('123456');
  assert.deepEqual(s.events, [['askPin', 'lockedOut', 90]]);
  assert.equal(s.agent.requests.length, 1);
  await s.wait(90000);
  assert.equal(s.agent.requests.length, 1, 'nothing before the wait is over');
  await s.wait(1000);
  assert.equal(s.agent.requests.length, 2, 'one check at 90 s and a little');
  assert.deepEqual(s.events.at(-1), ['askPin', 'lockedOut', 90], 'still refused: the wait starts over');
  await s.wait(91000);
  assert.equal(s.agent.requests.length, 3);
});

test('a PIN typed during the wait calls the planned check off', async () => {
  for (const how of ['typing', 'sending']) {
    const s = linked({ blockedFor: 60 });
    await s.link.pair('123456');
    const open = fakeAgent();
    s.pairing.fetch = open.fetch;
    if (how === 'typing') s.link.stopWaiting();
    else await s.link.pair('654321');
    await s.wait(5 * 60000);
    assert.equal(open.requests.length, how === 'typing' ? 0 : 1, how);
    if (how === 'sending') assert.deepEqual(s.events.at(-1), ['askPin', 'wrongPin', undefined]);
  }
});

test('a 429 on the re-check before reconnecting waits too, and the link comes back after it', async () => {
  const s = linked({});
  await s.link.pair('123456');
  s.sockets.at(-1).onopen();
  s.pairing.key = '';
  s.agent.requests.length = 0;
  const blocked = fakeAgent({ blockedFor: 30 });
  s.pairing.fetch = blocked.fetch;
  s.sockets.at(-1).onclose();
  await s.wait(1000, 100);
  assert.equal(s.link.state, 'refused');
  assert.equal(blocked.requests.length, 1);
  await s.wait(29000);
  assert.equal(blocked.requests.length, 1, 'no check before the 30 s');
  s.pairing.fetch = fakeAgent({}).fetch;
  await s.wait(2000);
  assert.equal(s.link.state, 'connecting');
  assert.equal(s.sockets.length, 2);
});
