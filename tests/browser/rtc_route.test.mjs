// A WebRTC track from a peer inside the browser itself (no agent's WebRTC
// needed) through the page's StreamRoute: the sound reaches the audio graph,
// which Chromium allows only while the stream also plays in a media element,
// and the receiver takes a jitter buffer target.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';

const PIN = '161803';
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

test('a received track plays through the graph, not on its element; the receiver takes a target', async () => {
  await withNewPhone(browser, async (page) => {
    await page.goto(agent.url());
    const r = await page.evaluate(async () => {
      const { StreamRoute } = await import('/streamroute.js');
      const sender = new AudioContext();
      const tone = sender.createOscillator();
      const out = sender.createMediaStreamDestination();
      tone.connect(out);
      tone.start();
      const a = new RTCPeerConnection();
      const b = new RTCPeerConnection();
      a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
      b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
      a.addTrack(out.stream.getAudioTracks()[0], out.stream);
      const received = new Promise((resolve) => (b.ontrack = (e) => resolve(e.streams[0])));
      await a.setLocalDescription(await a.createOffer());
      await b.setRemoteDescription(a.localDescription);
      await b.setLocalDescription(await b.createAnswer());
      await a.setRemoteDescription(b.localDescription);
      const stream = await received;

      const ctx = new AudioContext();
      await ctx.resume();
      const volume = ctx.createGain();
      volume.connect(ctx.destination);
      const route = new StreamRoute({ ctx, into: volume, percent: 100 });
      route.play(stream);
      let peak = 0;
      // Up to 4 s for the first sound; the route looks every 200 ms, as often as the page's figures.
      for (let i = 0; i < 20 && peak < 0.5; i++) {
        await new Promise((resolve) => setTimeout(resolve, 200));
        peak = Math.max(peak, route.level(performance.now(), null));
      }
      const receiver = b.getReceivers()[0];
      receiver.jitterBufferTarget = 120;
      const result = { peak, onElement: route.onElement, muted: route.el.muted, target: receiver.jitterBufferTarget };
      route.stop();
      a.close();
      b.close();
      return result;
    });
    assert.ok(r.peak >= 0.5, `the oscillator's full-scale tone reached the graph (peak ${r.peak})`);
    assert.deepEqual([r.onElement, r.muted, r.target], [false, true, 120]);
  });
});
