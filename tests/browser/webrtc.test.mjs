// The sound over WebRTC end to end: the real agent and Chromium in a network
// namespace of the test's own (Chromium gathers no loopback candidates), the
// tone heard through the page's graph over the UDP track, its notes and no
// gap; and with UDP to the agent's port dropped there by nftables, the page
// gives WebRTC up and plays over the WebSocket. Needs root (the namespace).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchBrowser, withNewPhone } from './lib/browser.mjs';
import { makeLanNamespace, startAgentInLan } from './lib/lan.mjs';
import { openPaired, waitText } from './lib/page.mjs';
import { until, sleep } from './lib/wait.mjs';

const PIN = '314159';
const PORT = 8765; // the namespace is new: nothing else holds it
const TONE_NOTES = [261.63, 329.63, 392, 523.25]; // the agent's test tone, 250 ms each

let lan = null;
let agent;
let browser;

function hasNft() {
  try {
    execFileSync('nft', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (_) {
    return false;
  }
}

before(async () => {
  lan = makeLanNamespace();
  if (lan === null) return;
  agent = await startAgentInLan(lan, { pin: PIN, port: PORT });
  browser = await launchBrowser({ executablePath: lan.chromium });
});

after(async () => {
  await browser?.close();
  await agent?.stop();
  lan?.remove();
});

// Before any page script: what the page's graph gets from a MediaStream (the
// WebRTC track) is recorded into window.heard, channel 0, up to 6 s, with the
// context's rate in window.heardRate; the page's console lines are kept.
function tapTheTrack({ context }) {
  return context.addInitScript(() => {
    window.heard = [];
    window.heardRate = 0;
    const make = AudioContext.prototype.createMediaStreamSource;
    AudioContext.prototype.createMediaStreamSource = function (stream) {
      const source = make.call(this, stream);
      const tap = this.createScriptProcessor(4096, 2, 1);
      tap.onaudioprocess = (e) => {
        window.heardRate = e.inputBuffer.sampleRate;
        const samples = e.inputBuffer.getChannelData(0);
        if (window.heard.length < 6 * window.heardRate) for (const s of samples) window.heard.push(s);
        e.outputBuffer.getChannelData(0).fill(0);
      };
      source.connect(tap);
      tap.connect(this.destination);
      return source;
    };
  });
}

// Windows of 20 ms: their level and their pitch, from the time between their
// first and last zero crossing (each found between two samples by a straight
// line), which a count of crossings alone would round by 25 Hz.
function windowsOf(samples, rate) {
  const size = Math.round(rate / 50);
  const out = [];
  for (let at = 0; at + size <= samples.length; at += size) {
    let sum = 0;
    const crossings = [];
    for (let i = at; i < at + size; i++) {
      sum += samples[i] * samples[i];
      if (i > at && samples[i - 1] < 0 !== samples[i] < 0) {
        crossings.push(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
      }
    }
    const span = crossings.length > 2 ? (crossings.at(-1) - crossings[0]) / rate : 0;
    out.push({ rms: Math.sqrt(sum / size), hz: span > 0 ? (crossings.length - 1) / 2 / span : 0 });
  }
  return out;
}

const nearANote = (hz) => TONE_NOTES.some((f) => Math.abs(hz - f) / f < 0.03);

async function inboundStats(page) {
  return page.evaluate(async () => {
    const pc = window.lirvanoTestHook.rtc()?.pc;
    if (!pc) return null;
    let found = null;
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') found = { packets: s.packetsReceived, concealed: s.concealedSamples, events: s.concealmentEvents };
    });
    return found;
  });
}

async function startPlaying(page) {
  await openPaired(page, agent);
  await page.tap('#play');
}

test('the tone plays over the WebRTC track: its notes, and no gap on a clean link', { skip: lan === null && 'needs root for a network namespace' }, async (t) => {
  if (lan === null) return t.skip('needs root for a network namespace');
  await withNewPhone(
    browser,
    async (page) => {
      await startPlaying(page);
      await until(() => page.evaluate(() => window.lirvanoTestHook.transport() === 'rtc'), { timeout: 10000, what: 'the sound over WebRTC' });
      await waitText(page, '#sVia', /UDP/);
      await until(() => page.evaluate(() => window.heard.length > window.heardRate), { timeout: 10000, what: 'a second of the track' });
      // The first second is the browser's start; what follows must be whole.
      await page.evaluate(() => (window.heard.length = 0));
      const from = await inboundStats(page);
      await until(() => page.evaluate(() => window.heardRate > 0 && window.heard.length >= 3 * window.heardRate), {
        timeout: 10000,
        what: '3 s of the track',
      });
      const to = await inboundStats(page);
      const { samples, rate } = await page.evaluate(() => ({ samples: window.heard.slice(0, 3 * window.heardRate), rate: window.heardRate }));

      assert.ok(to.packets - from.packets > 200, `packets came: ${JSON.stringify({ from, to })}`);
      assert.equal(to.events - from.events, 0, `no concealment on a clean link: ${JSON.stringify({ from, to })}`);
      const windows = windowsOf(samples, rate);
      const loud = windows.filter((w) => w.rms > 0.02);
      const onNote = loud.filter((w) => nearANote(w.hz));
      assert.ok(loud.length > windows.length * 0.6, `the tone is heard: ${loud.length} of ${windows.length} windows`);
      // A window in which the note changes (one in twelve) has no one pitch.
      assert.ok(onNote.length >= loud.length * 0.85, `its pitch is the tone's: ${onNote.length} of ${loud.length}`);
      let quietRun = 0;
      for (const w of windows) {
        quietRun = w.rms < 0.003 ? quietRun + 1 : 0;
        // A note fades out over its last few ms; 60 ms of silence is a gap.
        assert.ok(quietRun < 3, 'no gap of 60 ms or more');
      }

      // "Otomatis" shows the buffer the sound goes through: the browser's own.
      const shown = await page.evaluate(() => ({
        auto: document.querySelector('#bufAuto').checked,
        label: document.querySelector('#bufVal').textContent,
        jitterMs: window.lirvanoTestHook.rtc().figures().jitterMs,
      }));
      assert.ok(shown.auto, 'Otomatis is on by default');
      const labelMs = Number(/^(\d+) ms$/.exec(shown.label)?.[1]);
      assert.ok(Math.abs(labelMs - shown.jitterMs) <= 10, `the label ${shown.label} is the track's buffer, ${shown.jitterMs} ms`);
    },
    { prepare: tapTheTrack, transport: 'rtc' },
  );
});

test('with UDP dropped the page falls back to the WebSocket and says why', { skip: (lan === null || !hasNft()) && 'needs root and nftables' }, async (t) => {
  if (lan === null || !hasNft()) return t.skip('needs root and nftables');
  const nft = (...args) => execFileSync('ip', ['netns', 'exec', lan.name, 'nft', ...args], { stdio: 'ignore', timeout: 10000 });
  nft('add', 'table', 'inet', 'lirvano_test');
  nft('add', 'chain', 'inet', 'lirvano_test', 'input', '{ type filter hook input priority 0 ; }');
  nft('add', 'rule', 'inet', 'lirvano_test', 'input', 'udp', 'dport', String(PORT), 'drop');
  try {
    await withNewPhone(browser, async (page) => {
      const lines = [];
      page.on('console', (m) => lines.push(m.text()));
      await startPlaying(page);
      await waitText(page, '#statusText', 'Memutar', 10000);
      // Sound at once over the WebSocket while the peer tries; given up after 3 s.
      await until(() => lines.some((l) => /lirvano: .*WebRTC/i.test(l)), { timeout: 8000, what: 'the reason in the console', describe: () => lines.join('\n') });
      await sleep(500);
      assert.equal(await page.evaluate(() => window.lirvanoTestHook.transport()), 'ws');
      await waitText(page, '#sVia', /TCP/);
      await waitText(page, '#statusText', 'Memutar');
    }, { transport: 'rtc' });
  } finally {
    nft('delete', 'table', 'inet', 'lirvano_test');
  }
});
