// The phone's own text size turned up (Android's text scaling, iOS's larger
// text) while the CSS viewport stays the same: every text grows 1.5 or 2
// times. Chromium scales every font size, px ones too, through the root's
// text-size-adjust, as Chrome for Android does for its text scaling: the
// text grows, the lengths set in px or em stay as they were, and only boxes
// that size themselves to their content make room for it.
// In each phone size no button or label clips its text, the tab labels are
// whole, the key rows keep a finger's height, the dialog's buttons stay on
// screen and the PIN form fits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, screenshot, SMALL, PORTRAIT, LANDSCAPE, TABLET } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { TEXT, waitShown, waitText } from './lib/page.mjs';

const PIN = '161803';
const SIZES = [SMALL, PORTRAIT, LANDSCAPE, TABLET];
const SCALES = [150, 200];
const BODY_PX = 15;
const MIN_ROW_PX = 32;
// What the user reads and taps: each must hold its whole text.
const TEXT_BOXES = ['button', 'label', '.key', '.pbtns > div', '#tabs .tl', '.stats > div', '.dbtns button'];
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

async function scaleText(page, percent) {
  await page.addStyleTag({ content: `html { -webkit-text-size-adjust: ${percent}%; text-size-adjust: ${percent}%; }` });
  const body = await page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize));
  assert.equal(body, (BODY_PX * percent) / 100, `the body's text is ${percent} % of ${BODY_PX} px`);
}

// The shown boxes among `selectors` whose text does not fit: content wider or
// higher than the box, or the box itself reaching past the screen's sides.
function clippedBoxes(page, root, selectors) {
  return page.evaluate(([within, sels]) => {
    const found = [];
    for (const el of document.querySelector(within).querySelectorAll(sels.join(','))) {
      if (el.getClientRects().length === 0 || el.closest('[hidden]')) continue;
      const r = el.getBoundingClientRect();
      const name = `${el.id ? '#' + el.id : el.className || el.tagName} "${el.textContent.trim().slice(0, 24)}"`;
      if (el.scrollWidth > el.clientWidth + 1) found.push(`${name} is ${el.scrollWidth} px of text in ${el.clientWidth} px`);
      if (el.scrollHeight > el.clientHeight + 1) found.push(`${name} is ${el.scrollHeight} px high in ${el.clientHeight} px`);
      if (r.left < -1 || r.right > innerWidth + 1) found.push(`${name} spans ${Math.round(r.left)}..${Math.round(r.right)} of ${innerWidth} px`);
    }
    return found;
  }, [root, selectors]);
}

// Each check adds what it found wrong to `problems`, so that one run tells
// every place that breaks in a size, not only the first.
async function checkClipped(page, problems, where, root, selectors = TEXT_BOXES) {
  for (const p of await clippedBoxes(page, root, selectors)) problems.push(`${where}: ${p}`);
}

async function checkOnScreen(page, problems, where, ids) {
  const off = await page.evaluate(
    (list) =>
      list
        .map((id) => [id, document.getElementById(id).getBoundingClientRect()])
        .filter(([, r]) => r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1)
        .map(([id, r]) => `${id} at ${Math.round(r.left)},${Math.round(r.top)}..${Math.round(r.right)},${Math.round(r.bottom)}`),
    ids,
  );
  for (const p of off) problems.push(`${where}: ${p} is off screen`);
}

async function checkPinForm(page, problems, { file, scale }) {
  await page.goto(agent.url(''));
  await waitShown(page, '#pinForm');
  // The form's message comes a moment after the form (a live region, emptied
  // first): laid out before it, the form would move down under the check.
  await waitText(page, '#pinMsg', TEXT.askPin);
  await scaleText(page, scale);
  await page.fill('#pinInput', agent.pin);
  await checkClipped(page, problems, 'PIN form', '#v-speaker', [...TEXT_BOXES, '#pinInput', '#pinMsg', '#pc', 'h1']);
  // The view scrolls: the field and its button can be brought into view together.
  await page.evaluate(() => document.querySelector('#pinForm button').scrollIntoView({ block: 'end' }));
  await checkOnScreen(page, problems, 'PIN form', ['pinInput']);
  await screenshot(page, `${file}-pin`);
  await page.press('#pinInput', 'Enter');
  await waitText(page, '#statusText', TEXT.pairedTap);
}

async function checkKeys(page, problems, { file }) {
  await page.tap('#tabs [data-view=keys]');
  await checkClipped(page, problems, 'keyboard', '#v-keys');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#kb .krow')].map((r) => r.getBoundingClientRect().height));
  if (rows.length < 5) problems.push(`keyboard: ${rows.length} rows`);
  for (const [i, h] of rows.entries()) if (h < MIN_ROW_PX) problems.push(`keyboard: row ${i} is ${h} px high`);
  await page.evaluate(() => document.querySelector('#kb .krow:last-child').scrollIntoView({ block: 'end' }));
  const last = await page.evaluate(() => document.querySelector('#kb .krow:last-child').getBoundingClientRect().bottom);
  if (last > page.viewportSize().height + 1) problems.push(`keyboard: the last row ends at ${last} px`);
  await screenshot(page, `${file}-keys`);
}

async function checkDialog(page, problems, { file }) {
  await page.tap('#typeBtn');
  await checkClipped(page, problems, 'text dialog', '#textDlg');
  await checkOnScreen(page, problems, 'text dialog', ['textCancel', 'textSend', 'textSendEnter']);
  await screenshot(page, `${file}-dialog`);
  await page.tap('#textCancel');
}

for (const size of SIZES) {
  for (const scale of SCALES) {
    const file = `bigtext-${scale}-${size.width}x${size.height}`;
    test(`text at ${scale} % in ${size.width}x${size.height}: nothing clipped, rows usable, dialog and PIN form fit`, async () => {
      await withNewPhone(
        browser,
        async (page) => {
          const name = { file, scale };
          const problems = [];
          await checkPinForm(page, problems, name);
          await page.evaluate(() => document.getElementById('v-speaker').scrollTo(0, 0));
          await checkClipped(page, problems, 'tabs and speaker view', 'body', [...TEXT_BOXES, '#status', '.hint', '#pc']);
          await screenshot(page, `${file}-speaker`);
          await checkKeys(page, problems, name);
          await page.tap('#tabs [data-view=pad]');
          await checkClipped(page, problems, 'touchpad', '#v-pad', [...TEXT_BOXES, '#pad', '.prow']);
          await screenshot(page, `${file}-pad`);
          await checkDialog(page, problems, name);
          assert.deepEqual(problems, [], problems.join('\n'));
        },
        { viewport: size },
      );
    });
  }
}
