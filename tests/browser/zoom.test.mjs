// The page zoomed to 200 %: a phone of 390x844 then lays out in a 195x422
// CSS viewport, and 844x390 in 422x195. Every key row keeps a finger's
// height, the dialog's buttons stay on screen and the tab labels are whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, screenshot } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { openPaired } from './lib/page.mjs';

const PIN = '141421';
const ZOOMED = [
  { name: 'zoom-portrait', viewport: { width: 195, height: 422 } },
  { name: 'zoom-landscape', viewport: { width: 422, height: 195 } },
];
const MIN_ROW_PX = 32;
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

test('the viewport lets the user zoom', async () => {
  await withNewPhone(browser, async (page) => {
    await page.goto(agent.url(''));
    const content = await page.getAttribute('meta[name=viewport]', 'content');
    assert.doesNotMatch(content, /user-scalable\s*=\s*no|maximum-scale\s*=\s*1(?![.\d])/);
  });
});

for (const { name, viewport } of ZOOMED) {
  test(`at 200 % (${viewport.width}x${viewport.height}): key rows, tab labels, dialog buttons`, async () => {
    await withNewPhone(
      browser,
      async (page) => {
        await openPaired(page, agent);
        const labels = await page.evaluate(() =>
          [...document.querySelectorAll('#tabs [data-view] .tl')].map((l) => {
            const b = l.closest('button').getBoundingClientRect();
            const r = l.getBoundingClientRect();
            return { text: l.textContent, whole: l.scrollWidth <= l.clientWidth + 1 && r.left >= b.left - 1 && r.right <= b.right + 1 };
          }),
        );
        for (const l of labels) assert.ok(l.whole, `tab label ${l.text} is not clipped`);
        await screenshot(page, `${name}-speaker`);

        await page.tap('#tabs [data-view=keys]');
        const rows = await page.evaluate(() => [...document.querySelectorAll('#kb .krow')].map((r) => r.getBoundingClientRect().height));
        assert.ok(rows.length >= 5, `${rows.length} rows`);
        for (const [i, h] of rows.entries()) assert.ok(h >= MIN_ROW_PX, `row ${i} is ${h} px high`);
        const bars = await page.evaluate(() =>
          [...document.querySelectorAll('#kbShortcuts .key, #kbExtra .key')].map((k) => k.getBoundingClientRect().height),
        );
        for (const h of bars) assert.ok(h >= MIN_ROW_PX - 4, `a bar key is ${h} px high`);
        // The last row is reachable: the view scrolls to it.
        await page.evaluate(() => document.querySelector('#kb .krow:last-child').scrollIntoView());
        const last = await page.evaluate(() => document.querySelector('#kb .krow:last-child').getBoundingClientRect().bottom);
        assert.ok(last <= viewport.height + 1, `the last row comes into view: ${last}`);
        await screenshot(page, `${name}-keys`);

        await page.tap('#typeBtn');
        const buttons = await page.evaluate(() =>
          ['textCancel', 'textSend', 'textSendEnter'].map((id) => {
            const r = document.getElementById(id).getBoundingClientRect();
            return { id, r: [r.left, r.top, r.right, r.bottom] };
          }),
        );
        for (const { id, r } of buttons) {
          const [l, t, rt, b] = r;
          assert.ok(l >= 0 && t >= 0 && rt <= viewport.width + 1 && b <= viewport.height + 1, `${id} on screen: ${r}`);
        }
        await screenshot(page, `${name}-dialog`);
      },
      { viewport },
    );
  });
}
