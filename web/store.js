// The settings the phone keeps between visits, in local storage under the
// prefix 'lirvano.', and the PIN an address may carry (read once, then taken
// out of the address). Local storage can be missing or throw (private mode,
// disabled cookies): the defaults then stay in force and writes are dropped.
const STORE_PREFIX = 'lirvano.';

// storage: window.localStorage on the page (reached lazily: even reading
// the property can throw); anything with getItem and setItem in tests.
class Store {
  constructor({ storage = () => window.localStorage } = {}) {
    this.storage = storage;
  }

  load(key, fallback) {
    try {
      const v = this.storage().getItem(STORE_PREFIX + key);
      return v === null ? fallback : v;
    } catch (_) {
      return fallback;
    }
  }

  loadNumber(key, fallback) {
    const v = Number(this.load(key, fallback));
    return Number.isFinite(v) ? v : fallback;
  }

  save(key, value) {
    try {
      this.storage().setItem(STORE_PREFIX + key, String(value));
    } catch (_) {
      // Settings simply do not survive a reload then.
    }
  }
}

// The pin parameter of an address's query ("?pin=123456"), or ''.
function queryPin(search) {
  try {
    return new URLSearchParams(search).get('pin') || '';
  } catch (_) {
    return '';
  }
}

// The PIN must not stay in the address bar or the history, where anyone
// looking at the phone (or its history) could read it.
function forgetPinInAddress() {
  try {
    window.history.replaceState(null, '', window.location.pathname);
  } catch (_) {
    // An address that cannot be rewritten keeps working as it is.
  }
}

export { Store, queryPin, forgetPinInAddress };
