// Playing on with the screen off or the page in the background: the faint
// keep-alive tone in the output, the looping media element and the media
// session, the iOS context states, and reconnecting at once on return.
//
// Chromium on a desktop never freezes a page or interrupts its audio, so the
// tests check what the page does to stay audible and how it reacts to the
// events a phone sends (a suspended context, a stopped clock, "pageshow",
// "resume", visibility); the phones' own policies are outside their reach.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, watchSocket, setHidden } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { startMockAgent } from './lib/mock-agent.mjs';
import { onOnePort } from './lib/agent.mjs';
import { TEXT, textOf, waitText, waitShown, openPaired } from './lib/page.mjs';
import { until, sleep } from './lib/wait.mjs';

const PIN = '662607';
const AUDIBLE_CUTOFF_DBFS = -72;
const TAP_TO_RESUME = 'Suara dihentikan HP. Ketuk tombol untuk melanjutkan.';
let browser;
let agent;

before(async () => {
  browser = await launchBrowser();
  agent = await startTestAgent({ pin: PIN });
});

after(async () => {
  await browser?.close();
  await agent?.stop();
});

// Test-side probes, installed before the page's scripts: an analyser on
// whatever feeds the speakers, the contexts made, the media-session handlers,
// and an iOS-style audioSession object for the page to set.
function probes() {
  const probe = { contexts: [], handlers: {}, tap: null };
  window.__probe = probe;
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dest, ...rest) {
    const out = connect.call(this, dest, ...rest);
    if (dest instanceof AudioDestinationNode) {
      const an = this.context.createAnalyser();
      an.fftSize = 2048;
      connect.call(this, an);
      probe.tap = an;
    }
    return out;
  };
  const Base = window.AudioContext;
  window.AudioContext = class extends Base {
    constructor(...args) {
      super(...args);
      probe.contexts.push(this);
    }
  };
  if (navigator.mediaSession) {
    const set = navigator.mediaSession.setActionHandler.bind(navigator.mediaSession);
    navigator.mediaSession.setActionHandler = (action, fn) => {
      probe.handlers[action] = fn;
      set(action, fn);
    };
  }
  if (!navigator.audioSession) {
    Object.defineProperty(navigator, 'audioSession', { value: { type: 'auto' }, configurable: true });
  }
  probe.levelDbfs = () => {
    const b = new Float32Array(probe.tap.fftSize);
    probe.tap.getFloatTimeDomainData(b);
    let sum = 0;
    for (const x of b) sum += x * x;
    return 20 * Math.log10(Math.sqrt(sum / b.length) || 1e-12);
  };
}

const withPhone = (fn) => withNewPhone(browser, fn, { prepare: ({ context }) => context.addInitScript(probes) });

// The output level, sampled every 50 ms for a while: its lowest and highest.
async function levels(page, ms = 1500) {
  const seen = [];
  for (let t = 0; t < ms; t += 50) {
    seen.push(await page.evaluate(() => window.__probe.levelDbfs()));
    await sleep(50);
  }
  return { min: Math.min(...seen), max: Math.max(...seen) };
}

const state = (page) =>
  page.evaluate(() => {
    const a = document.getElementById('keepAlive');
    const p = window.__probe;
    const ms = navigator.mediaSession;
    return {
      context: p.contexts.at(-1)?.state,
      contexts: p.contexts.length,
      element: a && { paused: a.paused, muted: a.muted, loop: a.loop, volume: a.volume, blob: a.src.startsWith('blob:') },
      elementTime: a ? a.currentTime : null,
      duration: a ? a.duration : null,
      playbackState: ms ? ms.playbackState : null,
      title: ms && ms.metadata ? ms.metadata.title : null,
      artist: ms && ms.metadata ? ms.metadata.artist : null,
      audioSession: navigator.audioSession.type,
    };
  });

const sentAudio = (w) => w.sent.map((s) => JSON.parse(s)).filter((m) => m.type === 'audio').map((m) => m.on);
const audioSent = (w, expected) =>
  until(() => JSON.stringify(sentAudio(w)) === JSON.stringify(expected), {
    timeout: 5000,
    what: 'audio messages ' + JSON.stringify(expected),
    describe: () => 'sent: ' + JSON.stringify(sentAudio(w)),
  });

test('the play tap starts the looping keep-alive element, the media session and the playback session', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    assert.equal(await page.$('#keepAlive'), null, 'nothing plays before the tap');
    await page.tap('#play');
    await waitText(page, '#statusText', TEXT.playing);
    const s = await state(page);
    assert.deepEqual(s.element, { paused: false, muted: false, loop: true, volume: 1, blob: true });
    assert.ok(s.duration >= 10, `element length ${s.duration} s`);
    assert.equal(s.audioSession, 'playback');
    assert.equal(s.title, 'Lirvano');
    assert.equal(s.artist, await textOf(page, '#pc'), 'the artist is the PC name from hello');
    assert.equal(s.playbackState, 'playing');
    const t0 = s.elementTime;
    await until(async () => (await state(page)).elementTime > t0, { timeout: 3000, what: 'the element to play on' });
  });
});

test('the media-session handlers act like the play button', async () => {
  await withPhone(async (page) => {
    const w = watchSocket(page);
    await openPaired(page, agent);
    await page.tap('#play');
    await waitText(page, '#play', 'Jeda');

    await page.evaluate(() => window.__probe.handlers.pause());
    await audioSent(w, [true, false]);
    await waitText(page, '#play', 'Lanjut');
    let s = await state(page);
    assert.equal(s.context, 'suspended');
    assert.equal(s.element.paused, true);
    assert.equal(s.playbackState, 'paused');
    await page.evaluate(() => window.__probe.handlers.pause());
    await sleep(200);
    assert.deepEqual(sentAudio(w), [true, false], 'pause while paused does nothing');

    await page.evaluate(() => window.__probe.handlers.play());
    await audioSent(w, [true, false, true]);
    await waitText(page, '#play', 'Jeda');
    s = await state(page);
    assert.equal(s.context, 'running');
    assert.equal(s.element.paused, false);
    assert.equal(s.playbackState, 'playing');
  });
});

test('the output never falls below -72 dBFS while playing: with sound, waiting, and the agent gone', async () => {
  const own = await startTestAgent({ pin: PIN });
  const quiet = await startMockAgent({ pin: PIN, tone: false });
  try {
    await withPhone(async (page) => {
      await openPaired(page, own);
      await page.tap('#play');
      await waitText(page, '#statusText', TEXT.playing);
      const playing = await levels(page);
      assert.ok(playing.min > AUDIBLE_CUTOFF_DBFS, `with the tone: lowest ${playing.min.toFixed(1)} dBFS`);

      await own.stop();
      await waitText(page, '#statusText', TEXT.dropped);
      await sleep(300); // the player runs dry
      const gone = await levels(page);
      assert.ok(gone.min > AUDIBLE_CUTOFF_DBFS, `agent gone: lowest ${gone.min.toFixed(1)} dBFS`);
      assert.ok(gone.max < -45, `agent gone: only the faint tone is left (${gone.max.toFixed(1)} dBFS)`);
    });

    await withPhone(async (page) => {
      // A silent PC: the player waits for data that never comes.
      await openPaired(page, quiet);
      await page.tap('#play');
      await waitText(page, '#statusText', TEXT.waiting);
      // The processor's first blocks leave before its callback has run once.
      await sleep(400);
      const waiting = await levels(page);
      assert.ok(waiting.min > AUDIBLE_CUTOFF_DBFS && waiting.max < -45, `waiting: ${JSON.stringify(waiting)}`);
    });
  } finally {
    await own.stop();
    await quiet.stop();
  }
});

test('pausing stops the faint tone and the element; resuming starts both', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    await page.tap('#play');
    await waitText(page, '#play', 'Jeda');
    await page.tap('#play');
    await waitText(page, '#play', 'Lanjut');
    let s = await state(page);
    assert.equal(s.context, 'suspended', 'a suspended context renders nothing, the tone included');
    assert.equal(s.element.paused, true);
    assert.equal(s.playbackState, 'paused');
    assert.equal(await page.isHidden('#toast'), true, 'a pause of the user brings no hint');

    await page.tap('#play');
    await waitText(page, '#play', 'Jeda');
    s = await state(page);
    assert.equal(s.context, 'running');
    assert.equal(s.element.paused, false);
    const back = await levels(page, 600);
    assert.ok(back.min > AUDIBLE_CUTOFF_DBFS);
  });
});

test('a context the phone suspends asks for a tap, and the tap resumes it', async () => {
  await withPhone(async (page) => {
    const w = watchSocket(page);
    await openPaired(page, agent);
    await page.tap('#play');
    await waitText(page, '#play', 'Jeda');
    await page.evaluate(() => window.__probe.contexts.at(-1).suspend());
    await waitShown(page, '#toast');
    assert.equal(await textOf(page, '#toast'), TAP_TO_RESUME);
    await waitText(page, '#play', 'Lanjut');
    assert.deepEqual(sentAudio(w), [true], 'the page does not resume by itself');

    await page.tap('#play');
    await audioSent(w, [true, true]);
    await waitText(page, '#play', 'Jeda');
    assert.equal((await state(page)).context, 'running');
  });
});

test('an interrupted context (iOS call or Siri) is waited out without a hint', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    await page.tap('#play');
    await waitText(page, '#play', 'Jeda');
    await page.evaluate(() => {
      const c = window.__probe.contexts.at(-1);
      Object.defineProperty(c, 'state', { configurable: true, get: () => 'interrupted' });
      c.dispatchEvent(new Event('statechange'));
    });
    await sleep(300);
    assert.equal(await page.isHidden('#toast'), true);
  });
});

test('a context whose clock stopped after the back-forward cache is rebuilt by the next tap', async () => {
  await withPhone(async (page) => {
    const w = watchSocket(page);
    await openPaired(page, agent);
    await page.tap('#play');
    await waitText(page, '#play', 'Jeda');
    await page.evaluate(() => {
      const c = window.__probe.contexts.at(-1);
      const frozen = c.currentTime;
      Object.defineProperty(c, 'currentTime', { configurable: true, get: () => frozen });
      window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true }));
    });
    await waitShown(page, '#toast');
    assert.equal(await textOf(page, '#toast'), TAP_TO_RESUME);
    await waitText(page, '#play', 'Lanjut');

    await page.tap('#play');
    await audioSent(w, [true, true]);
    await waitText(page, '#play', 'Jeda');
    const s = await state(page);
    assert.equal(s.contexts, 2, 'a new context');
    assert.equal(s.context, 'running');
    assert.equal(await page.evaluate(() => window.__probe.contexts[0].state), 'closed');
    await waitText(page, '#statusText', TEXT.playing);
    await sleep(400); // the new processor's first blocks
    const after = await levels(page, 600);
    assert.ok(after.min > AUDIBLE_CUTOFF_DBFS);
  });
});

test('a running clock is left alone on return', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    await page.tap('#play');
    await waitText(page, '#play', 'Jeda');
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    await setHidden(page, true);
    await setHidden(page, false);
    await sleep(800);
    assert.equal(await textOf(page, '#play'), 'Jeda');
    assert.equal((await state(page)).contexts, 1);
  });
});

// With the page's timers frozen, the back-off wait never ends: only the
// return itself can bring the link back.
for (const [what, returnToPage] of [
  ['the page becomes visible', async (page) => {
    await setHidden(page, true);
    await setHidden(page, false);
  }],
  ['the page comes back from the back-forward cache', (page) =>
    page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })))],
  ['a frozen page is resumed', (page) => page.evaluate(() => document.dispatchEvent(new Event('resume')))],
]) {
  test(`a closed link reconnects at once when ${what}`, async () => {
    // The page expects the restarted agent where the first one was.
    await onOnePort(async (port) => {
      let first = await startTestAgent({ pin: PIN, port });
      let second = null;
      try {
        await withPhone(async (page) => {
          await page.clock.install();
          await openPaired(page, first);
          await page.clock.pauseAt(Date.now() + 50);
          await first.stop();
          first = null;
          await waitText(page, '#statusText', TEXT.dropped);
          second = await startTestAgent({ pin: PIN, port });
          await sleep(1000);
          assert.equal(await textOf(page, '#statusText'), TEXT.dropped, 'the back-off wait is still running');
          await returnToPage(page);
          await waitText(page, '#statusText', TEXT.pairedTap, 10000);
        });
      } finally {
        await first?.stop();
        await second?.stop();
      }
    });
  });
}
