// While the agent is gone: what the user typed stays with the user, and the
// page names a stopped agent and retries when asked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { onOnePort } from './lib/agent.mjs';
import { TEXT, openPaired, waitText } from './lib/page.mjs';
import { sleep } from './lib/wait.mjs';

const PIN = '314159';
const NOT_SENT = 'Belum terkirim — komputer tidak terhubung';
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
