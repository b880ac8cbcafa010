// What the page says about the link and the sound, on every view: the status
// line of the speaker view, the strip above the keyboard and the touchpad,
// the play button and the figures, while the agent runs, after a pause, while
// it is gone and once it is back; and the look of input that goes nowhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { onOnePort } from './lib/agent.mjs';
import { TEXT, openPaired, waitShown, textOf, isHidden } from './lib/page.mjs';
import { until, sleep } from './lib/wait.mjs';

const PIN = '662607';
const PAUSED = 'Dijeda';
const INPUT_NOT_SENT = 'Tidak terhubung — ketukan tidak sampai ke komputer.';
let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// What a user sees of the status on the view that is shown: the speaker
// view's own line, or the strip above the other two.
function seenStatus(page) {
  return page.evaluate(() => {
    const shown = (id) => document.getElementById(id).getClientRects().length > 0;
    const speaker = shown('v-speaker');
    const [text, dot] = speaker ? ['statusText', 'dot'] : ['stripText', 'stripDot'];
    return {
      text: shown(text) ? document.getElementById(text).textContent : '(not shown)',
      dot: document.getElementById(dot).className,
      stripShown: shown('strip'),
      button: document.getElementById('play').textContent,
      latency: document.getElementById('sLat').textContent,
      ping: document.getElementById('sPing').textContent,
      keyOpacity: getComputedStyle(document.querySelector('#kb .key')).opacity,
    };
  });
}

async function waitSeen(page, want, what) {
  const matches = (s) => Object.entries(want).every(([k, v]) => (v instanceof RegExp ? v.test(s[k]) : s[k] === v));
  await until(async () => matches(await seenStatus(page)), {
    timeout: 15000,
    what,
    describe: async () => JSON.stringify(await seenStatus(page)),
  });
}

test('every view shows the state of the link and the sound, while the agent runs, is gone and is back', async () => {
  // The page expects the restarted agent where the first one was.
  await onOnePort(async (port) => {
    let agent = await startTestAgent({ pin: PIN, port });
    const views = ['speaker', 'keys', 'pad'];
    // [phase, what each view shows]; dot tones: ok green, bad red.
    const up = { text: TEXT.playing, dot: 'dot ok', button: 'Jeda', latency: /ms$/, ping: /ms$/, keyOpacity: '1' };
    const gone = { text: TEXT.dropped, dot: 'dot bad', button: 'Lanjut', latency: '–', ping: '–', keyOpacity: '0.45' };
    const phases = [
      ['playing', up],
      ['agent gone', gone],
      ['agent back', up],
      ['agent gone', gone],
    ];
    try {
      await withNewPhone(browser, async (page) => {
        await openPaired(page, agent);
        await page.tap('#play');
        for (const [phase, want] of phases) {
          if (phase === 'agent gone') await agent.stop();
          if (phase === 'agent back') agent = await startTestAgent({ pin: PIN, port });
          for (const view of views) {
            await page.tap(`#tabs [data-view=${view}]`);
            await waitSeen(page, { ...want, stripShown: view !== 'speaker' }, `the ${view} view ${phase}`);
          }
          if (phase === 'agent gone') {
            // A key tapped now reaches nobody, and the page says so, once in
            // each outage.
            await page.tap('#tabs [data-view=keys]');
            await page.evaluate(() => (document.getElementById('toast').hidden = true));
            await page.tap('#kb [data-k=KeyQ]');
            await waitShown(page, '#toast');
            assert.equal(await textOf(page, '#toast'), INPUT_NOT_SENT);
            await page.evaluate(() => (document.getElementById('toast').hidden = true));
            await page.tap('#kb [data-k=KeyW]');
            await sleep(200);
            assert.equal(await isHidden(page, '#toast'), true, 'the second tap of an outage brings no new toast');
          }
        }
      });
    } finally {
      await agent.stop();
    }
  });
});

test('a pause says so: "Dijeda" with a grey dot on every view, no latency, the button offers to go on', async () => {
  const agent = await startTestAgent({ pin: PIN });
  try {
    await withNewPhone(browser, async (page) => {
      await openPaired(page, agent);
      await page.tap('#play');
      await waitSeen(page, { text: TEXT.playing, latency: /ms$/ }, 'playing');
      await page.tap('#play');
      for (const view of ['speaker', 'keys', 'pad']) {
        await page.tap(`#tabs [data-view=${view}]`);
        // The link stays open, so its round trip is still measured.
        await waitSeen(page, { text: PAUSED, dot: 'dot off', button: 'Lanjut', latency: '–', ping: /ms$/ }, `paused, ${view} view`);
      }
      const grey = await page.evaluate(() => getComputedStyle(document.getElementById('stripDot')).backgroundColor);
      assert.equal(grey, 'rgb(139, 145, 161)', 'the dot is the muted grey');
      await page.tap('#tabs [data-view=speaker]');
      await page.tap('#play');
      await waitSeen(page, { text: TEXT.playing, button: 'Jeda', latency: /ms$/ }, 'playing again');
    });
  } finally {
    await agent.stop();
  }
});
