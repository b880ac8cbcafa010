// The pairing page on the PC stays true while it is open: it names the
// phones that connect, helps when none comes, says when the agent has
// stopped and picks up the new PIN and QR code after a restart by itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, screenshot } from './lib/browser.mjs';
import { startTestAgent, usingMock } from './lib/fixture.mjs';
import { onOnePort } from './lib/agent.mjs';
import { openPaired, waitText } from './lib/page.mjs';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './lib/agent.mjs';

const DESKTOP = { width: 1366, height: 768 };
const STOPPED = 'Lirvano di komputer sudah berhenti. Jalankan lagi; halaman ini menyambung sendiri.';
const NO_PHONE = 'Belum ada HP terhubung.';
let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// The agent serves /pair only when it finds a LAN address, which a test
// machine may not have (503 then). The page is then made here from the
// agent's own template, with the PIN the agent gives now, while everything
// the page asks for after loading goes to the agent itself.
const template = (() => {
  const source = readFileSync(path.join(repoRoot, 'agent/http/pair_page.cpp'), 'utf8');
  return source.slice(source.indexOf('R"(') + 3, source.indexOf(')";'));
})();

function pageFromTemplate(pin) {
  return template
    .replace('{{QR}}', Buffer.from('qr for ' + pin).toString('base64'))
    .replace('{{PIN}}', pin)
    .replace(/\{\{range \.Bare\}\}([\s\S]*?)\{\{\.\}\}([\s\S]*?)\{\{end\}\}/, '$1http://192.0.2.1:8765$2');
}

async function servePairPage(page, agent) {
  await page.route('**/pair', async (route) => {
    const real = await route.fetch();
    if (real.status() !== 503) return route.fulfill({ response: real });
    const state = await (await fetch(agent.base + '/api/pair-state')).json();
    return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: pageFromTemplate(state.pin) });
  });
}

const shown = (page, sel) => page.evaluate((s) => !document.querySelector(s).hidden, sel);
const qr = (page) => page.getAttribute('img', 'src');

test('the pairing page names phones, helps when none comes, tells a stop and takes the new PIN after a restart', { skip: usingMock && 'the mock agent has no pairing page' }, async () => {
  await onOnePort(async (port) => {
    let agent = await startTestAgent({ pin: '111111', port });
    const context = await browser.newContext({ viewport: DESKTOP, colorScheme: 'dark' });
    context.setDefaultTimeout(10000);
    try {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await servePairPage(page, { get base() { return agent.base; } });
      await page.goto(agent.base + '/pair');
      await waitText(page, '.pin', '111111');
      await waitText(page, '#phones', NO_PHONE);
      assert.equal(await shown(page, '#help'), false, 'no help in the first seconds');
      // No phone for 15 s: a line of help.
      await page.waitForFunction(() => !document.getElementById('help').hidden, null, { timeout: 20000 });
      assert.match(await page.textContent('#help'), /WiFi yang sama.*Windows Firewall/s);
      await screenshot(page, 'pair-page-no-phone');

      // [what happens, what the page then says of the phones]
      await withNewPhone(browser, async (phone) => {
        await openPaired(phone, agent);
        await waitText(page, '#phones', 'HP terhubung: 127.0.0.1', 5000);
        assert.equal(await shown(page, '#help'), false, 'the help goes once a phone is there');
        await screenshot(page, 'pair-page-phone');
      });
      await waitText(page, '#phones', NO_PHONE, 5000);

      const firstQr = await qr(page);
      await agent.stop();
      await waitText(page, '#state', STOPPED, 5000);
      assert.equal(await page.evaluate(() => document.body.classList.contains('stopped')), true, 'the old PIN and QR are dimmed');
      await screenshot(page, 'pair-page-stopped');

      agent = await startTestAgent({ pin: '222222', port });
      // The page loads itself again: wait through the navigation.
      await page.locator('.pin', { hasText: '222222' }).waitFor({ timeout: 10000 });
      await waitText(page, '#state', '', 5000);
      assert.notEqual(await qr(page), firstQr, 'a new QR code');
      assert.equal(await page.evaluate(() => document.body.classList.contains('stopped')), false);
      await screenshot(page, 'pair-page-restarted');
      assert.deepEqual(errors, [], 'the page raised no script error');
    } finally {
      await context.close();
      await agent.stop();
    }
  });
});
