// While the agent is gone: what the user typed stays with the user, and the
// page names a stopped agent and retries when asked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { onOnePort } from './lib/agent.mjs';
import { TEXT, openPaired, waitText } from './lib/page.mjs';
import { sleep, until } from './lib/wait.mjs';

const PIN = '314159';
const NOT_SENT = 'Belum terkirim — komputer tidak terhubung';
const UNANSWERED = 'Lirvano di komputer tidak menjawab — pastikan masih berjalan dan HP di WiFi yang sama';
const RETRYING = 'Mencoba menyambung lagi…';
let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const dialogNotice = (page) => page.evaluate(() => document.querySelector('#textDlg .dmsg').textContent);

test('text sent while the agent is gone stays in the box, is said not sent, and is never typed later', async () => {
  await onOnePort(async (port) => {
    let agent = await startTestAgent({ pin: PIN, port, input: 'log' });
    try {
      await withNewPhone(browser, async (page) => {
        await openPaired(page, agent);
        await page.tap('#tabs [data-view=keys]');
        await page.tap('#typeBtn');
        await agent.stop();
        await waitText(page, '#stripText', TEXT.dropped);
        // [button, text in the box]
        const cases = [
          ['#textSend', 'halo'],
          ['#textSendEnter', 'halo dunia 👋'],
          ['#textSendEnter', ''],
        ];
        for (const [button, text] of cases) {
          await page.fill('#textIn', text);
          await page.evaluate(() => (document.querySelector('#textDlg .dmsg').textContent = ''));
          await page.tap(button);
          assert.equal(await page.inputValue('#textIn'), text, `${button} with ${JSON.stringify(text)} keeps the text`);
          assert.equal(await dialogNotice(page), NOT_SENT, `${button} with ${JSON.stringify(text)} says it was not sent`);
          assert.equal(await page.evaluate(() => document.getElementById('textDlg').open), true);
        }
        const role = await page.evaluate(() => document.querySelector('#textDlg .dmsg').getAttribute('role'));
        assert.equal(role, 'status', 'the notice is announced');

        agent = await startTestAgent({ pin: PIN, port, input: 'log' });
        await waitText(page, '#stripText', TEXT.pairedTap, 15000);
        await sleep(500);
        assert.deepEqual(agent.log.input(), [], 'nothing kept from the outage is typed');
        await page.fill('#textIn', 'lagi');
        await page.tap('#textSend');
        await agent.log.waitForInput(['input text "lagi"']);
        assert.equal(await page.inputValue('#textIn'), '');
        assert.equal(await dialogNotice(page), '', 'the notice goes once a text went out');
      });
    } finally {
      await agent.stop();
    }
  });
});

test('a stopped agent is named after about 10 s on every view; a tap retries at once and says so', async () => {
  await onOnePort(async (port) => {
    let agent = await startTestAgent({ pin: PIN, port });
    try {
      await withNewPhone(browser, async (page) => {
        await openPaired(page, agent);
        await page.tap('#play');
        await waitText(page, '#statusText', TEXT.playing);
        const checks = [];
        page.on('request', (r) => {
          if (r.url().includes('/api/check')) checks.push(Date.now());
        });
        const stopped = Date.now();
        await agent.stop();
        await waitText(page, '#statusText', TEXT.dropped);
        await waitText(page, '#statusText', UNANSWERED, 16000);
        const after = Date.now() - stopped;
        assert.ok(after >= 9000, `named after ${after} ms, not before about 10 s`);
        // [view, the element that shows the status there]
        for (const [view, sel] of [['keys', '#stripText'], ['pad', '#stripText'], ['speaker', '#statusText']]) {
          await page.tap(`#tabs [data-view=${view}]`);
          await waitText(page, sel, UNANSWERED);
          const shown = await page.evaluate((s) => {
            const r = document.querySelector(s).getBoundingClientRect();
            return r.width > 0 && r.right <= innerWidth && document.querySelector(s).scrollWidth <= r.width + 1;
          }, sel);
          assert.ok(shown, `${view}: the whole text is on screen`);
        }
        // The retries go on by themselves; a tap asks at once.
        await sleep(1000);
        const before = checks.length;
        const tapped = Date.now();
        await page.tap('#play');
        await waitText(page, '#toast', RETRYING, 1000);
        await until(() => checks.length > before, { timeout: 1000, what: 'a check right after the tap' });
        assert.ok(checks.at(-1) - tapped < 1000, 'the check follows the tap at once');
        await waitText(page, '#statusText', UNANSWERED, 5000);

        agent = await startTestAgent({ pin: PIN, port });
        await waitText(page, '#statusText', TEXT.playing, 15000);
      });
    } finally {
      await agent.stop();
    }
  });
});
