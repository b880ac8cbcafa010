// "Ketik langsung": the phone's own keyboard typing into the PC as it types.
// Input methods are driven through the DevTools protocol as Chrome receives
// them from Android's keyboards: Input.imeSetComposition for a word being
// composed, Input.insertText for committed text, key events for Backspace,
// Enter and the arrows. What the PC would have been given is read back from
// the agent's input log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPhone } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { openPaired } from './lib/page.mjs';

const PIN = '271828';
let browser;
let agent;
let phone;
let cdp;

before(async () => {
  browser = await launchBrowser();
  agent = await startTestAgent({ pin: PIN, input: 'log' });
  phone = await newPhone(browser);
  await openPaired(phone.page, agent);
  cdp = await phone.context.newCDPSession(phone.page);
  await phone.page.tap('#tabs [data-view=keys]');
});

after(async () => {
  assert.deepEqual(phone?.errors ?? [], [], 'the page raised no script error');
  await phone?.context.close();
  await browser?.close();
  await agent?.stop();
});

const VK = { Backspace: '0x8', Enter: '0xd', Tab: '0x9', ArrowLeft: '0x25', ArrowUp: '0x26' };
const text = (s) => `input text "${s}"`;
const tap = (name) => `input key vk=${VK[name]} tap`;
const backspaces = (n) => Array.from({ length: n }, () => tap('Backspace'));

// Steps of what the input method does.
const compose = (s) => ['compose', s];
const commit = (s) => ['commit', s];
const press = (name) => ['key', name];
// Selects characters [from, to) of what was typed (the field's pad not
// counted), as a keyboard does before it replaces a word.
const select = (from, to) => ['select', from, to];

const WINDOWS_CODES = { Backspace: 8, Enter: 13, Tab: 9, ArrowLeft: 37, ArrowUp: 38 };

async function run([what, a, b]) {
  if (what === 'compose') {
    await cdp.send('Input.imeSetComposition', { text: a, selectionStart: a.length, selectionEnd: a.length });
  } else if (what === 'commit') {
    await cdp.send('Input.insertText', { text: a });
  } else if (what === 'select') {
    await phone.page.evaluate(([f, t]) => document.getElementById('liveIn').setSelectionRange(1 + f, 1 + t), [a, b]);
  } else {
    const key = { key: a, code: a, windowsVirtualKeyCode: WINDOWS_CODES[a] };
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key });
    if (a === 'Enter') await cdp.send('Input.dispatchKeyEvent', { type: 'char', ...key, text: '\r' });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  }
}

const CASES = [
  { name: 'plain typing, one committed letter at a time', steps: [commit('h'), commit('a'), commit('i')], log: [text('h'), text('a'), text('i')] },
  {
    name: 'a composed word goes out when it is committed, once',
    steps: [compose('d'), compose('du'), compose('dua'), commit('dua'), commit(' ')],
    log: [text('dua'), text(' ')],
  },
  {
    name: 'autocorrect replaces the composed word on commit',
    steps: [compose('t'), compose('te'), compose('teh'), commit('the'), commit(' ')],
    log: [text('the'), text(' ')],
  },
  {
    name: 'autocorrect replaces a committed word (iOS replacement text)',
    steps: [commit('teh'), commit(' '), select(0, 4), commit('the ')],
    log: [text('teh'), text(' '), ...backspaces(3), text('he ')],
  },
  { name: 'a swipe-typed word arrives whole', steps: [compose('kemarin'), commit('kemarin')], log: [text('kemarin')] },
  {
    name: 'backspace inside a composition shortens the word before it goes out',
    steps: [compose('wor'), compose('wo'), commit('wo')],
    log: [text('wo')],
  },
  {
    name: 'backspace over a committed word reopened for composing reaches the PC at once',
    steps: [commit('hello'), commit(' '), press('Backspace'), select(0, 5), compose('hello'), compose('hell'), commit('help')],
    log: [text('hello'), text(' '), ...backspaces(3), text('p')],
  },
  { name: 'an emoji, and one Backspace removes it', steps: [commit('👍'), press('Backspace')], log: [text('👍'), tap('Backspace')] },
  { name: 'Enter after a line', steps: [commit('ok'), press('Enter')], log: [text('ok'), tap('Enter')] },
  {
    name: 'Enter inside a composition commits the word first',
    steps: [compose('ya'), commit('ya'), press('Enter')],
    log: [text('ya'), tap('Enter')],
  },
  { name: 'Backspace on the empty field still reaches the PC', steps: [press('Backspace'), press('Backspace')], log: backspaces(2) },
  { name: 'voice input drops in a phrase', steps: [commit('halo dunia')], log: [text('halo dunia')] },
  {
    name: 'CJK input: the reading is composed, the characters committed',
    steps: [compose('n'), compose('ni'), compose('你'), commit('你好')],
    log: [text('你好')],
  },
  { name: 'Tab and arrows go out as keys', steps: [press('Tab'), press('ArrowLeft'), press('ArrowUp')], log: [tap('Tab'), tap('ArrowLeft'), tap('ArrowUp')] },
];

for (const c of CASES) {
  test(`live typing: ${c.name}`, async () => {
    const page = phone.page;
    await page.evaluate(() => {
      const f = document.getElementById('liveIn');
      f.blur();
    });
    await page.focus('#liveIn');
    const from = agent.log.mark();
    for (const step of c.steps) await run(step);
    await agent.log.waitForInput(c.log, { from });
    // Nothing is left half-composed: leaving the field adds nothing more.
    await page.evaluate(() => document.getElementById('liveIn').blur());
    await agent.log.waitForInput(c.log, { from, settle: 100 });
  });
}

test('live typing: after Enter the field is empty again, its pad kept', async () => {
  const page = phone.page;
  await page.focus('#liveIn');
  await run(commit('baris'));
  await run(press('Enter'));
  assert.equal(await page.inputValue('#liveIn'), ' ');
});
