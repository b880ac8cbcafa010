// Small stand-ins for the browser: a clock with one-shot and repeating
// timers, a DOM just large enough for the keyboard and touchpad scripts, and
// a recorder for the messages they send.

class FakeClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
  }

  setTimeout(fn, ms) {
    return this.add(fn, ms, 0);
  }

  setInterval(fn, ms) {
    return this.add(fn, ms, ms);
  }

  clearTimeout(id) {
    this.timers.delete(id);
  }

  clearInterval(id) {
    this.timers.delete(id);
  }

  add(fn, ms, every) {
    const id = this.nextId++;
    this.timers.set(id, { fn, due: this.now + ms, every });
    return id;
  }

  pending() {
    return this.timers.size;
  }

  // Runs every timer due up to now + ms in time order; bounded so a timer
  // that keeps rescheduling itself at 0 ms cannot hang a test.
  advance(ms) {
    const end = this.now + ms;
    for (let guard = 0; guard < 100000; guard++) {
      let nextId = null;
      let next = null;
      for (const [id, t] of this.timers) {
        if (t.due <= end && (next === null || t.due < next.due)) {
          nextId = id;
          next = t;
        }
      }
      if (next === null) break;
      this.now = next.due;
      if (next.every > 0) next.due += next.every;
      else this.timers.delete(nextId);
      next.fn();
    }
    this.now = end;
  }
}

class FakeClassList {
  constructor() {
    this.names = new Set();
  }
  add(c) {
    this.names.add(c);
  }
  remove(c) {
    this.names.delete(c);
  }
  contains(c) {
    return this.names.has(c);
  }
  toggle(c, force) {
    const on = force === undefined ? !this.names.has(c) : Boolean(force);
    if (on) this.names.add(c);
    else this.names.delete(c);
    return on;
  }
}

class FakeEvent {
  constructor(type, props) {
    Object.assign(this, props);
    this.type = type;
    this.defaultPrevented = false;
  }
  preventDefault() {
    this.defaultPrevented = true;
  }
}

class FakeElement {
  constructor(tagName, doc) {
    this.tagName = tagName.toUpperCase();
    this.ownerDocument = doc;
    this.children = [];
    this.classList = new FakeClassList();
    this.style = {};
    this.attributes = new Map();
    this.listeners = [];
    this.captured = [];
    this.text = '';
  }

  get className() {
    return [...this.classList.names].join(' ');
  }
  set className(v) {
    this.classList.names = new Set(String(v).split(/\s+/).filter(Boolean));
  }

  get textContent() {
    if (this.children.length === 0) return this.text;
    return this.children.map((c) => c.textContent).join('');
  }
  set textContent(v) {
    this.children = [];
    this.text = String(v);
  }

  replaceChildren(...nodes) {
    this.children = [];
    this.text = '';
    for (const n of nodes) this.appendChild(typeof n === 'string' ? Object.assign(new FakeElement('#text', this.ownerDocument), { text: n }) : n);
  }

  appendChild(child) {
    child.parentNode = this;
    this.children.push(child);
    return child;
  }

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }

  addEventListener(type, fn, options) {
    this.listeners.push({ type, fn, options });
  }

  setPointerCapture(id) {
    this.captured.push(id);
  }

  dispatch(type, props) {
    const e = new FakeEvent(type, props || {});
    for (const l of this.listeners) if (l.type === type) l.fn(e);
    return e;
  }

  // Depth-first list of this element and everything under it.
  all() {
    return [this, ...this.children.flatMap((c) => c.all())];
  }

  byKey(k) {
    return this.all().find((n) => n.getAttribute('data-k') === k);
  }
}

class FakeDocument {
  createElement(tag) {
    return new FakeElement(tag, this);
  }
}

function recorder(clock) {
  const sent = [];
  const send = (msg) => sent.push(clock ? { t: clock.now, msg } : msg);
  return { sent, send };
}

export { FakeClock, FakeDocument, FakeElement, recorder };
