// The link to the agent: the PIN check, the one WebSocket, the back-off after
// a drop and the new check before every reconnection. This is the one place
// that knows the socket and its state; the rest of the page hears about it
// through the callbacks below and sends through send().
//
// States (`state`):
//   'unpaired'     no PIN that passed, or the agent refused it: the form shows
//   'checking'     asking /api/check whether the PIN is good
//   'unreachable'  the check got no answer; it is asked again shortly
//   'connecting'   the socket is opening
//   'open'         the socket is open
//   'backoff'      the socket closed; waiting before the next try
//   'refused'      the agent refuses PINs for now (429); checking again after the wait it named
//   'rechecking'   the wait is over; checking the PIN before reconnecting
import { timers as browserTimers } from './browser.js';

const UNREACHABLE_RETRY_MS = 2000;
// Without an answer for this long the agent has most likely stopped (or the
// phone left its network): the page says what to check, and keeps trying.
const SILENT_MS = 10000;
// An open socket that has brought nothing for this long since the page last
// sent on it is dead: the phone's address changed, or the path broke without
// a close reaching the phone (the agent answers every ping, sent every 2 s).
// Counted from a send, so that a page whose timers were held back (hidden,
// frozen) is not taken for a dead link.
const DEAD_LINK_MS = 10000;
const DEAD_LINK_LOOK_MS = 2500;
const BACKOFF_FIRST_MS = 500;
const BACKOFF_MAX_MS = 5000;
const HTTP_UNAUTHORIZED = 401;
const HTTP_TOO_MANY = 429;

// The wait before reconnection attempt `retry` (0 for the first after an
// open link): 500, 1000, 2000, 4000, then 5000 ms for ever.
function backoffMs(retry) {
  return Math.min(BACKOFF_MAX_MS, BACKOFF_FIRST_MS * Math.pow(2, retry));
}

// Why the page must ask for a PIN, from the answer of a first check; null
// when the PIN passed (any other status, 204 included). A stored PIN passed
// before: refused now, the agent was started again with a new one, and the
// user typed nothing wrong.
function refusal(status, stored) {
  if (status === HTTP_UNAUTHORIZED) return stored ? 'newPin' : 'wrongPin';
  if (status === HTTP_TOO_MANY) return 'lockedOut';
  return null;
}

// The PIN check of the page's own agent: a promise of the HTTP status,
// rejected when no answer came.
function checkPin(pin) {
  const init = { cache: 'no-store', headers: { 'X-Lirvano-Key': '' } };
  return fetch('/api/check?pin=' + encodeURIComponent(pin), init).then((r) => r.status);
}

// A WebSocket to the page's own host with the query that pairs it ('pin=...'
// or 'key=...'); wss: when the page came over a secure connection. Binary
// frames arrive as array buffers.
function openAgentSocket(query) {
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const sock = new WebSocket(scheme + '//' + window.location.host + '/ws?' + query);
  sock.binaryType = 'arraybuffer';
  return sock;
}

// A check's answer is a status or { status, retryAfterS } (pairing.js).
function answerOf(a) {
  return typeof a === 'number' || a === null ? { status: a, retryAfterS: null } : a;
}

// Options:
//   check(pin)      the PIN check, checkPin by default
//   openSocket(pin) a new WebSocket-like object (send, onopen, onmessage,
//                   onclose) for the PIN, a ?pin= socket by default
//   holdsCredential() whether a check may pass without a PIN (a key)
//   waitMs(s)       how long to wait after a 429 that said s seconds
//   timers          defaults to the browser's; a fake clock in tests
//   on              callbacks, each optional:
//     askPin(reason, retryAfterS)   reason 'askPin', 'wrongPin', 'lockedOut'
//                                   (with the wait) or 'newPin'
//     unreachable()    the first check got no answer
//     paired(pin)      the PIN passed its first check
//     connecting()     a socket is opening
//     open()           the socket is open
//     text(data)       a text frame arrived
//     binary(data)     a binary frame arrived
//     dropped()        the socket closed; a reconnection is planned
//     unanswered()     SILENT_MS passed without an answer from the agent
//                      (isUnanswered() tells it until the next answer)
class Connection {
  constructor({
    check = checkPin,
    openSocket = (pin) => openAgentSocket('pin=' + encodeURIComponent(pin)),
    holdsCredential = () => false,
    waitMs = (s) => (s ?? 60) * 1000,
    timers = browserTimers,
    now = () => performance.now(),
    on = {},
  }) {
    this.check = check;
    this.openSocket = openSocket;
    this.holdsCredential = holdsCredential;
    this.waitMs = waitMs;
    this.timers = timers;
    this.now = now;
    this.unansweredSince = null; // when the page sent on the open socket with nothing back since
    this.deadLinkLook = null;
    this.on = on;
    this.state = 'unpaired';
    this.pin = '';
    this.socket = null;
    this.retry = 0;
    this.waitTimer = null;
    this.silentTimer = null;
    this.unanswered = false;
  }

  // Pairs with the PIN: checks it, then connects. An empty PIN asks for one.
  // stored: the PIN is the one kept from an earlier pairing.
  async pair(pin, { stored = false } = {}) {
    this.stopWaiting();
    this.pin = pin;
    if (!pin && !this.holdsCredential()) {
      this.askPin('askPin');
      return;
    }
    this.state = 'checking';
    let answer;
    try {
      answer = answerOf(await this.check(pin));
    } catch (_) {
      this.state = 'unreachable';
      this.watchSilence();
      this.emit('unreachable');
      this.timers.setTimeout(() => this.pair(this.pin, { stored }), UNREACHABLE_RETRY_MS);
      return;
    }
    this.heard();
    const reason = !pin && answer.status === HTTP_UNAUTHORIZED ? 'askPin' : refusal(answer.status, stored);
    if (reason === 'lockedOut') {
      this.askPin(reason, answer.retryAfterS);
      this.waitRefused(answer.retryAfterS, () => this.pair(this.pin, { stored }));
      return;
    }
    if (reason !== null) {
      this.askPin(reason);
      return;
    }
    this.emit('paired', pin);
    this.connect();
  }

  isOpen() {
    return this.state === 'open';
  }

  isUnanswered() {
    return this.unanswered;
  }

  // Input messages are only worth anything live: while the link is down
  // they are dropped rather than queued, and the agent has released what
  // was held. Says whether the message went out, so that what the user
  // typed can stay with the user when it did not.
  send(text) {
    if (!this.isOpen()) return false;
    this.socket.send(text);
    if (this.unansweredSince === null) this.unansweredSince = this.now();
    return true;
  }

  // While the socket is open: closes it and reconnects once it has stayed
  // silent for DEAD_LINK_MS after a send.
  watchDeadLink(sock) {
    this.unansweredSince = null;
    this.timers.clearInterval(this.deadLinkLook);
    this.deadLinkLook = this.timers.setInterval(() => {
      if (this.socket !== sock || this.unansweredSince === null) return;
      if (this.now() - this.unansweredSince < DEAD_LINK_MS) return;
      this.socket = null;
      try {
        sock.close();
      } catch (_) {
        // A socket that cannot even close is as gone as the link.
      }
      this.dropped();
    }, DEAD_LINK_LOOK_MS);
  }

  // Back on screen, or out of the back-forward cache or a freeze: a phone
  // that was away for minutes should not sit out the rest of a 5 s wait.
  reconnectNow() {
    if (this.state !== 'backoff') return false;
    this.timers.clearTimeout(this.waitTimer);
    this.waitTimer = null;
    this.recheck();
    return true;
  }

  // The user asked to try again: at once, and the page hears 'connecting'
  // at once too, before the PIN check has its answer. Whether a try began.
  retryNow() {
    if (!this.reconnectNow()) return false;
    this.emit('connecting');
    return true;
  }

  watchSilence() {
    if (this.silentTimer !== null || this.unanswered) return;
    this.silentTimer = this.timers.setTimeout(() => {
      this.silentTimer = null;
      this.unanswered = true;
      this.emit('unanswered');
    }, SILENT_MS);
  }

  heard() {
    this.timers.clearTimeout(this.silentTimer);
    this.silentTimer = null;
    this.unanswered = false;
  }

  askPin(reason, retryAfterS) {
    this.heard();
    this.state = 'unpaired';
    this.emit('askPin', reason, retryAfterS);
  }

  // After a 429 the page checks again by itself once the agent's wait is
  // over; a PIN the user types meanwhile goes first (stopWaiting).
  waitRefused(retryAfterS, then) {
    this.timers.clearTimeout(this.waitTimer);
    this.waitTimer = this.timers.setTimeout(() => {
      this.waitTimer = null;
      then();
    }, this.waitMs(retryAfterS));
  }

  stopWaiting() {
    this.timers.clearTimeout(this.waitTimer);
    this.waitTimer = null;
  }

  connect() {
    const sock = this.openSocket(this.pin);
    this.socket = sock;
    this.state = 'connecting';
    this.emit('connecting');
    sock.onopen = () => {
      if (this.socket !== sock) return;
      this.retry = 0;
      this.heard();
      this.state = 'open';
      this.watchDeadLink(sock);
      this.emit('open');
    };
    sock.onmessage = (e) => {
      if (this.socket !== sock) return;
      this.unansweredSince = null;
      if (typeof e.data === 'string') this.emit('text', e.data);
      else this.emit('binary', e.data);
    };
    sock.onclose = () => {
      if (this.socket !== sock) return;
      this.socket = null;
      this.dropped();
    };
  }

  dropped() {
    this.timers.clearInterval(this.deadLinkLook);
    this.deadLinkLook = null;
    this.state = 'backoff';
    this.watchSilence();
    const wait = backoffMs(this.retry);
    this.retry += 1;
    this.timers.clearTimeout(this.waitTimer);
    this.waitTimer = this.timers.setTimeout(() => {
      this.waitTimer = null;
      this.recheck();
    }, wait);
    this.emit('dropped');
  }

  // A new agent start draws a new PIN: a 401 here means the stored one is
  // stale, and reconnecting with it would only feed the lockout. A 429
  // waits as long as the agent says; any other answer, or none, reconnects.
  async recheck() {
    this.state = 'rechecking';
    let answer = answerOf(null);
    try {
      answer = answerOf(await this.check(this.pin));
    } catch (_) {
      answer = answerOf(null);
    }
    if (this.state !== 'rechecking') return;
    if (answer.status === HTTP_UNAUTHORIZED) {
      this.askPin('newPin');
      return;
    }
    if (answer.status === HTTP_TOO_MANY) {
      this.state = 'refused';
      this.waitRefused(answer.retryAfterS, () => this.recheck());
      return;
    }
    this.connect();
  }

  emit(name, ...args) {
    const fn = this.on[name];
    if (fn) fn(...args);
  }
}

export { Connection, backoffMs, SILENT_MS, DEAD_LINK_MS, openAgentSocket };
