// Every view on an upright and a turned phone, a small phone and a tablet:
// screenshots for a person to look at (tests/browser/screenshots/), and the
// checks a person would make: nothing off screen, no label cut off, the
// keyboard filling its view, the rotate hint only where keys get narrow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPhone, screenshot, setHidden, PORTRAIT, LANDSCAPE, SMALL, TABLET } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { TEXT, waitText, waitShown, isHidden, textOf, openPaired } from './lib/page.mjs';

const PIN = '577215';
let browser;
let agent;
let noInput;

before(async () => {
  browser = await launchBrowser();
  agent = await startTestAgent({ pin: PIN, input: 'log' });
  noInput = await startTestAgent({ pin: PIN, input: 'none' });
});

after(async () => {
  await browser?.close();
  await agent?.stop();
  await noInput?.stop();
});

// Displayed elements that stick out of the screen, and texts that do not fit
// their box.
function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const name = (e) => e.id || (e.getAttribute('data-k') && `key ${e.getAttribute('data-k')}`) || e.className || e.tagName;
    for (const e of document.querySelectorAll('body *')) {
      if (!shown(e) || e.closest('dialog:not([open])')) continue;
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5) {
        problems.push(`${name(e)} off screen: ${Math.round(r.left)},${Math.round(r.top)} - ${Math.round(r.right)},${Math.round(r.bottom)}`);
      }
      const ownText = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
      if (ownText && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== 'visible') {
        problems.push(`${name(e)} text cut: needs ${e.scrollWidth}px, has ${e.clientWidth}px`);
      }
    }
    for (const v of document.querySelectorAll('.view')) {
      if (shown(v) && v.scrollHeight > v.clientHeight + 1) {
        problems.push(`${v.id} needs scrolling: ${v.scrollHeight}px in ${v.clientHeight}px`);
      }
    }
    return problems;
  });
}

async function look(page, name) {
  await screenshot(page, name);
  assert.deepEqual(await layoutProblems(page), [], `layout of ${name}`);
}

// The keyboard's geometry: how far its rows stand from the bar above and the
// bottom of the view, and its narrowest key.
function keyboardGeometry(page) {
  return page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const view = box('v-keys');
    const keys = [...document.querySelectorAll('#kb .key')].map((k) => k.getBoundingClientRect().width);
    // The upright phone's layout has its layer bar below the keys instead of
    // the bars above them, and no rotate hint: its keys are never that narrow.
    const phone = document.getElementById('kb').getAttribute('data-layout') === 'phone';
    const rotate = document.getElementById('rotate');
    return {
      gapAbove: box('kb').top - (phone ? box('live') : box('kbExtra')).bottom,
      gapBelow: view.bottom - (phone ? box('kbLayers') : box('kb')).bottom,
      narrowestKey: Math.min(...keys),
      rotateShown: rotate !== null && getComputedStyle(rotate).display !== 'none',
    };
  });
}

for (const [orientation, viewport] of [
  ['portrait', PORTRAIT],
  ['landscape', LANDSCAPE],
  ['small', SMALL],
  ['tablet', TABLET],
]) {
  test(`every view in ${orientation} fits the screen`, async () => {
    const { page, context, errors } = await newPhone(browser, { viewport });
    try {
      await page.goto(agent.url(''));
      await waitShown(page, '#pinForm');
      await look(page, `${orientation}-1-pin`);

      await page.fill('#pinInput', PIN);
      await page.press('#pinInput', 'Enter');
      await waitText(page, '#statusText', TEXT.pairedTap);
      await look(page, `${orientation}-2-speaker`);

      await page.tap('#play');
      await waitText(page, '#statusText', TEXT.playing);
      await waitText(page, '#sPing', /ms$/, 6000);
      await look(page, `${orientation}-3-speaker-playing`);

      await page.tap('#tabs [data-view=keys]');
      await look(page, `${orientation}-4-keys`);
      const kb = await keyboardGeometry(page);
      assert.ok(kb.gapAbove <= 4.5 && kb.gapBelow <= 4.5 + 0.5, `the keyboard fills its view: ${JSON.stringify(kb)}`);
      assert.equal(kb.rotateShown, kb.narrowestKey < 30, `the rotate hint shows exactly where keys are under 30 px: ${JSON.stringify(kb)}`);
      await page.tap('#kb [data-k="ShiftLeft"]');
      await page.tap('#kb [data-k="ControlLeft"]');
      await page.tap('#kb [data-k="ControlLeft"]');
      await look(page, `${orientation}-5-keys-shift-ctrl-locked`);

      await page.tap('#tabs [data-view=pad]');
      await look(page, `${orientation}-6-pad`);

      await page.tap('#typeBtn');
      await page.fill('#textIn', 'Halo dari HP 👋');
      await look(page, `${orientation}-7-text-dialog`);
      await page.tap('#textCancel');

      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test(`an agent without input hides Keyboard, Touchpad and Aa (${orientation})`, async () => {
    const { page, context, errors } = await newPhone(browser, { viewport });
    try {
      await openPaired(page, noInput);
      await waitShown(page, '#tabs [data-view=keys]', false);
      for (const sel of ['[data-view=keys]', '[data-view=pad]', '#typeBtn']) {
        assert.equal(await isHidden(page, `#tabs ${sel}`), true, sel);
      }
      assert.equal(await isHidden(page, '#tabs [data-view=speaker]'), false);
      assert.equal(await isHidden(page, '#fs'), false);
      assert.equal(await isHidden(page, '#v-speaker'), false);

      // A page going hidden still sends "release"; this agent answers with its error.
      await setHidden(page, true);
      await setHidden(page, false);
      await waitShown(page, '#toast');
      assert.equal(await textOf(page, '#toast'), 'kontrol keyboard/mouse dimatikan di agent');
      await look(page, `${orientation}-8-no-input-toast`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

test('the full-screen button enters and leaves full screen', async () => {
  const { page, context, errors } = await newPhone(browser);
  try {
    await openPaired(page, agent);
    assert.equal(await page.getAttribute('#fs', 'aria-label'), 'Layar penuh');
    await page.tap('#tabs [data-view=keys]');
    await page.tap('#fs');
    await page.waitForFunction(() => document.fullscreenElement === document.documentElement, null, { timeout: 5000 });
    await page.tap('#fs');
    await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 5000 });
    // A refused orientation lock is no error of the page's.
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
