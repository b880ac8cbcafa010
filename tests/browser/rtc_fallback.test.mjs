// The WebRTC transport (the page's default) where the agent does not offer it, or a stand-in on
// the page's own socket offers it and then refuses or never answers: the
// page makes no peer it does not need, and the sound comes over the
// WebSocket as it always did.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, watchSocket } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { textOf, waitText, openPaired } from './lib/page.mjs';
import { until } from './lib/wait.mjs';

const PIN = '271828';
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

// Counts the peers the page makes (window.peersMade) before any page script
// runs.
function countPeers({ context }) {
  return context.addInitScript(() => {
    const Native = window.RTCPeerConnection;
    window.peersMade = [];
    window.RTCPeerConnection = class extends Native {
      constructor(...args) {
        super(...args);
        window.peersMade.push(this);
      }
    };
  });
}

// A stand-in for the agent's WebRTC side on the page's socket. offer: hello
// says rtc, and the page's WebRTC messages are kept from the agent (counted
// in window.rtcSent); an offer is answered with an rtc-error when refuse is
// set, with nothing otherwise. Without offer: hello as an agent without
// WebRTC sends it, with no rtc flag.
function standIn({ context }, { offer, refuse = false }) {
  return context.addInitScript(
    ({ offerRtc, refuseOffers }) => {
      const Native = window.WebSocket;
      const onmessage = Object.getOwnPropertyDescriptor(Native.prototype, 'onmessage');
      window.rtcSent = [];
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          let handler = null;
          Object.defineProperty(this, 'onmessage', {
            get: () => handler,
            set: (fn) => {
              handler = fn;
              onmessage.set.call(this, (e) => {
                if (typeof e.data !== 'string') return fn(e);
                const { rtc, ...m } = JSON.parse(e.data);
                return fn(m.type === 'hello' ? { data: JSON.stringify(offerRtc ? { ...m, rtc: true } : m) } : e);
              });
            },
          });
        }

        send(data) {
          const m = typeof data === 'string' ? JSON.parse(data) : null;
          if (!offerRtc || m === null || !m.type.startsWith('rtc-')) return super.send(data);
          window.rtcSent.push(m.type);
          if (refuseOffers && m.type === 'rtc-offer') {
            setTimeout(() => this.onmessage({ data: JSON.stringify({ type: 'rtc-error', msg: 'stand-in: no UDP' }) }), 50);
          }
        }
      };
    },
    { offerRtc: offer, refuseOffers: refuse },
  );
}

const audioSent = (w) => w.sent.map((s) => JSON.parse(s)).filter((m) => m.type === 'audio');

async function playsOverWebSocket(page, w) {
  await page.tap('#play');
  const from = w.binary;
  await until(() => w.binary - from >= 30, { timeout: 5000, what: '30 audio packets over the WebSocket' });
  await waitText(page, '#sLat', /^\d+ ms$/);
  assert.equal(await textOf(page, '#sVia'), 'TCP');
  assert.deepEqual(audioSent(w), [{ type: 'audio', on: true }], 'audio asked for without rtc');
  assert.equal(await page.evaluate(() => window.lirvanoTestHook.transport()), 'ws');
}

function consoleLines(page) {
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  return lines;
}

test('an agent whose hello has no rtc: no peer is made, the sound comes over the WebSocket', async () => {
  await withNewPhone(
    browser,
    async (page) => {
      const w = watchSocket(page);
      await openPaired(page, agent);
      await playsOverWebSocket(page, w);
      assert.equal(await page.evaluate(() => window.peersMade.length), 0);
      assert.equal(w.sent.some((s) => JSON.parse(s).type.startsWith('rtc-')), false);
    },
    { prepare: async (phone) => (await countPeers(phone), standIn(phone, { offer: false })), transport: 'rtc' },
  );
});

test('an offer the agent refuses: the peer is closed at once, the reason logged, the sound over the WebSocket', async () => {
  await withNewPhone(
    browser,
    async (page) => {
      const lines = consoleLines(page);
      const w = watchSocket(page);
      await openPaired(page, agent);
      await until(() => lines.some((l) => /given up.*stand-in: no UDP/.test(l)), { timeout: 5000, what: 'the fallback logged' });
      assert.deepEqual(await page.evaluate(() => window.rtcSent), ['rtc-offer'], 'the offer went out before any tap');
      assert.deepEqual(await page.evaluate(() => window.peersMade.map((p) => p.signalingState)), ['closed']);
      await playsOverWebSocket(page, w);
    },
    { prepare: async (phone) => (await countPeers(phone), standIn(phone, { offer: true, refuse: true })), transport: 'rtc' },
  );
});

test('an offer nobody answers: sound at once over the WebSocket, the peer given up after 3 s and the agent told', async () => {
  await withNewPhone(
    browser,
    async (page) => {
      const lines = consoleLines(page);
      const w = watchSocket(page);
      await openPaired(page, agent);
      await playsOverWebSocket(page, w);
      await until(() => lines.some((l) => /given up.*within 3 s/.test(l)), { timeout: 6000, what: 'the fallback logged' });
      assert.deepEqual(await page.evaluate(() => window.rtcSent), ['rtc-offer', 'rtc-stop']);
      const from = w.binary;
      await until(() => w.binary - from >= 30, { timeout: 5000, what: 'the WebSocket stream going on' });
      assert.deepEqual(audioSent(w), [{ type: 'audio', on: true }], 'no switch: the sound was over the WebSocket all along');
    },
    { prepare: async (phone) => (await countPeers(phone), standIn(phone, { offer: true })), transport: 'rtc' },
  );
});
