// The WebRTC track's way to the speaker on a fake audio context: the muted
// element beside the graph, the limiter only past 100 %, the meter's peak,
// and the element itself once the graph stays silent while the browser
// hears sound.
import test from 'node:test';
import assert from 'node:assert/strict';
import { StreamRoute, GraphCheck, limiterCurve, DRIVE_RANGE } from '../../web/streamroute.js';
import { softLimit } from '../../web/volume.js';
import { FakeDocument } from './fakes.js';

class FakeNode {
  constructor(name) {
    this.name = name;
    this.outputs = [];
    this.gain = { value: 1 };
  }
  connect(n) {
    this.outputs.push(n);
  }
  disconnect() {
    this.outputs = [];
  }
}

class FakeContext {
  constructor({ failSource = false } = {}) {
    this.failSource = failSource;
    this.peak = 0;
  }
  createMediaStreamSource(stream) {
    if (this.failSource) throw new Error('not supported');
    return Object.assign(new FakeNode('source'), { stream });
  }
  createGain() {
    return new FakeNode('pre');
  }
  createWaveShaper() {
    return new FakeNode('shaper');
  }
  createAnalyser() {
    const a = new FakeNode('analyser');
    a.getFloatTimeDomainData = (out) => {
      out.fill(0);
      out[7] = -this.peak;
    };
    return a;
  }
}

function setup(percent = 100, ctxOptions) {
  const ctx = new FakeContext(ctxOptions);
  const into = new FakeNode('volume');
  const doc = new FakeDocument();
  const made = [];
  const createElement = doc.createElement.bind(doc);
  doc.createElement = (tag) => {
    const el = createElement(tag);
    el.plays = 0;
    el.play = () => {
      el.plays += 1;
      return Promise.resolve();
    };
    el.pause = () => {};
    made.push(el);
    return el;
  };
  const route = new StreamRoute({ ctx, into, percent, doc });
  const stream = { id: 'track' };
  route.play(stream);
  return { ctx, into, route, stream, el: made[0] };
}

// The names along the graph from the node on, the first output each time.
function chain(node) {
  const names = [];
  for (let n = node; n && names.length < 10; n = n.outputs[0]) names.push(n.name);
  return names;
}

test('the limiter\'s curve is volume.js\'s, over inputs divided by the largest drive', () => {
  const curve = limiterCurve(5);
  assert.deepEqual([...curve], [-1, -0.5, 0, 0.5, 1].map((x) => Math.fround(softLimit(x * DRIVE_RANGE))));
});

test('the track plays muted in its element and through the graph: the limiter only past 100 %', () => {
  const s = setup(100);
  assert.deepEqual([s.el.muted, s.el.srcObject, s.el.plays], [true, s.stream, 1]);
  assert.deepEqual(chain(s.route.source), ['source', 'pre', 'analyser', 'volume']);
  assert.equal(s.route.pre.gain.value, 1);

  s.route.setVolume(150);
  assert.deepEqual(chain(s.route.source), ['source', 'pre', 'shaper', 'analyser', 'volume']);
  assert.equal(s.route.pre.gain.value, 1.5 / DRIVE_RANGE);
  s.route.setVolume(60);
  assert.deepEqual(chain(s.route.source), ['source', 'pre', 'analyser', 'volume'], 'below 100 % the gain after the graph does it all');
  assert.equal(s.route.pre.gain.value, 1);
});

test('the meter\'s peak; a graph silent for 2 s while the browser hears sound gives way to the element', () => {
  const s = setup(150);
  s.ctx.peak = 0.25;
  assert.equal(s.route.level(0, 0.3), 0.25);
  s.ctx.peak = 0;
  assert.equal(s.route.level(100, 0), 0, 'the PC is quiet: nothing wrong');
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (let t = 200; t < 2200; t += 100) s.route.level(t, 0.2);
    assert.equal(s.route.onElement, false, 'not before 2 s');
    assert.equal(s.route.level(2200, 0.2), 0.2);
  } finally {
    console.warn = warn;
  }
  assert.equal(s.route.onElement, true);
  assert.deepEqual([s.el.muted, s.el.volume], [false, 1], 'the element plays it, at most at full volume');
  s.route.setVolume(40);
  assert.equal(s.el.volume, 0.4);
  assert.equal(s.route.level(2300, 0.1), 0.1, 'the meter shows the browser\'s level');
});

test('a context that cannot take the stream plays it on the element at once', () => {
  const s = setup(80, { failSource: true });
  assert.deepEqual([s.route.onElement, s.el.muted, s.el.volume], [true, false, 0.8]);
  s.route.stop();
  assert.equal(s.el.srcObject, null);
});

test('the check forgets a silence that sound in the graph broke', () => {
  const c = new GraphCheck();
  assert.equal(c.see(0, 0, 0.5), false);
  assert.equal(c.see(1900, 0, 0.5), false);
  assert.equal(c.see(2000, 0.2, 0.5), false);
  assert.equal(c.see(3900, 0, 0.5), false);
  assert.equal(c.see(4000, 0, null), false, 'an unknown level proves nothing');
  assert.equal(c.see(6000, 0, 0.5), false);
  assert.equal(c.see(8000, 0, 0.5), true);
});
