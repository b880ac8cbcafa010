// What the page shows the agent to pass its checks, and the check itself:
// a one-time token from the QR code's address ("#t=..."), traded once for a
// phone key; the key, good for as long as this run of the agent lasts; and
// the PIN, the one credential that costs the agent's wrong-PIN budget when
// it is stale. They are tried in that order, each falling back to the next.
//
// Every check carries X-Lirvano-Key (the key, or an empty value when there
// is none) or X-Lirvano-Token: over plain HTTP on the LAN a browser sends no
// Sec-Fetch-Site, and a header a page of another site could only send after
// a preflight is what tells the agent that the request is the page's own.

import { queryPin } from './store.js';

const KEY_HEADER = 'X-Lirvano-Key';
const TOKEN_HEADER = 'X-Lirvano-Token';
const HTTP_PASSED = 204;
const HTTP_UNAUTHORIZED = 401;
const HTTP_TOO_MANY = 429;
// A refusal without a readable Retry-After waits as long as a lockout.
const DEFAULT_WAIT_S = 60;
const LONGEST_WAIT_S = 24 * 3600;
// Phones refused together should not all come back in the same second.
const WAIT_JITTER_MS = 2000;

// The token and the PIN an address brings (the QR code's "#t=", the typed
// "?pin="), each '' when absent.
function credentialsInAddress({ hash, search }) {
  return { token: new URLSearchParams(hash.replace(/^#/, '')).get('t') || '', pin: queryPin(search) };
}

// Takes the token and the PIN out of the page's address, before anything
// else runs: neither may stay in the address bar or the history, where the
// next person holding the phone could read the PIN (a spent token would open
// nothing, but an unspent one would).
function takeCredentialsFromAddress(win = window) {
  const found = credentialsInAddress(win.location);
  if (found.token || found.pin) {
    try {
      win.history.replaceState(null, '', win.location.pathname);
    } catch (_) {
      // An address that cannot be rewritten keeps working as it is.
    }
  }
  return found;
}

// Retry-After in whole seconds (the agent never sends a date), or the
// default when missing or unreadable.
function retryAfterSeconds(header) {
  if (header === null || header === undefined || !/^\s*\d+\s*$/.test(header)) return DEFAULT_WAIT_S;
  return Math.min(LONGEST_WAIT_S, Math.max(1, Number(header)));
}

// How long the page waits before it checks again by itself after a refusal
// that said `seconds`: that long and a little more, drawn from random().
function refusedWaitMs(seconds, random = Math.random) {
  return (seconds ?? DEFAULT_WAIT_S) * 1000 + Math.floor(random() * WAIT_JITTER_MS);
}

// The form's message while the agent refuses PINs, as the agent words the
// wait: whole minutes, rounded up.
function lockedOutText(seconds) {
  const minutes = Math.max(1, Math.ceil((seconds ?? DEFAULT_WAIT_S) / 60));
  return 'Terlalu banyak PIN salah. Tunggu ' + minutes + ' menit.';
}

// An answer as Connection takes it: the status and, on 429, the wait.
function answerOf(res) {
  const refused = res.status === HTTP_TOO_MANY;
  return { status: res.status, retryAfterS: refused ? retryAfterSeconds(res.headers.get('Retry-After')) : null };
}

// store: the page's Store (the key is kept under 'key', next to the PIN);
// fetch: the browser's, or a fake in tests.
class Pairing {
  constructor({ store, fetch = (url, init) => globalThis.fetch(url, init) }) {
    this.store = store;
    this.fetch = fetch;
    this.token = '';
    this.key = store.load('key', '');
  }

  useToken(token) {
    this.token = token;
  }

  // Whether a check may pass without a PIN.
  holdsCredential() {
    return this.token !== '' || this.key !== '';
  }

  // Checks what the page holds, the token first, then the key, then the PIN:
  // a promise of { status, retryAfterS }, rejected when no answer came (the
  // token is then kept for the next try). Nothing left to show is a 401.
  async check(pin) {
    if (this.token !== '') {
      const traded = await this.tradeToken();
      if (traded !== null) return traded;
    }
    if (this.key !== '') {
      const checked = await this.checkKey();
      if (checked !== null) return checked;
    }
    if (!pin) return { status: HTTP_UNAUTHORIZED, retryAfterS: null };
    const res = await this.ask('/api/check?pin=' + encodeURIComponent(pin), { [KEY_HEADER]: '' });
    if (res.status === HTTP_PASSED) this.keepKey(res);
    return answerOf(res);
  }

  // What the socket's address carries: the key when there is one.
  socketQuery(pin) {
    return this.key !== '' ? 'key=' + encodeURIComponent(this.key) : 'pin=' + encodeURIComponent(pin);
  }

  // Any answer uses the token up: a 204 spent it, anything else means it
  // will never pass. null: fall back to the key or the PIN.
  async tradeToken() {
    const res = await this.ask('/api/check', { [TOKEN_HEADER]: this.token });
    this.token = '';
    if (res.status !== HTTP_PASSED) return null;
    this.keepKey(res);
    return answerOf(res);
  }

  // A 401 means another run of the agent: the key is dropped and the PIN
  // is tried (null). Any other answer stands.
  async checkKey() {
    const res = await this.ask('/api/check', { [KEY_HEADER]: this.key });
    if (res.status !== HTTP_UNAUTHORIZED) return answerOf(res);
    this.key = '';
    this.store.save('key', '');
    return null;
  }

  keepKey(res) {
    const key = res.headers.get(KEY_HEADER);
    if (!key) return;
    this.key = key;
    this.store.save('key', key);
  }

  ask(url, headers) {
    return this.fetch(url, { cache: 'no-store', headers });
  }
}

export {
  Pairing,
  credentialsInAddress,
  takeCredentialsFromAddress,
  retryAfterSeconds,
  refusedWaitMs,
  lockedOutText,
  KEY_HEADER,
  TOKEN_HEADER,
};
