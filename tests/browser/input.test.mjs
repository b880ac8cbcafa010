// Touches on the keyboard, the touchpad and the text dialog, read back from
// the agent's input log (-log-input): what the PC would have been given.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPhone, setHidden, PORTRAIT, LANDSCAPE } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { openPaired, center, Fingers, isHidden, textOf, setSlider } from './lib/page.mjs';
import { sleep } from './lib/wait.mjs';

const PIN = '161803';
let browser;
let agent;
let phone;

before(async () => {
  browser = await launchBrowser();
  agent = await startTestAgent({ pin: PIN, input: 'log' });
  phone = await newPhone(browser);
  await openPaired(phone.page, agent);
});

after(async () => {
  assert.deepEqual(phone?.errors ?? [], [], 'the page raised no script error');
  await phone?.context.close();
  await browser?.close();
  await agent?.stop();
});

const key = (vk, act) => `input key vk=${vk} ${act}`;

// The keyboard tests here are of the full PC layout, which a phone shows
// held sideways; the upright phone's own layout has tests of its own.
async function showTab(view) {
  await phone.page.setViewportSize(view === 'keys' ? LANDSCAPE : PORTRAIT);
  await phone.page.tap(`#tabs [data-view=${view}]`);
  assert.equal(await isHidden(phone.page, `#v-${view}`), false);
}

async function tapKey(k) {
  await phone.page.tap(`#kb [data-k="${k}"], #kbExtra [data-k="${k}"]`);
}

test('Ctrl then C: Ctrl down, C tapped, Ctrl up when C is let go', async () => {
  await showTab('keys');
  const from = agent.log.mark();
  await tapKey('ControlLeft');
  await tapKey('KeyC');
  await agent.log.waitForInput([key('0xa2', 'down'), key('0x43', 'tap'), key('0xa2', 'up')], { from });
});

test('Alt locked by a second tap holds through three Tabs until a third tap', async () => {
  await showTab('keys');
  const from = agent.log.mark();
  await tapKey('AltLeft');
  await tapKey('AltLeft');
  assert.match(await phone.page.getAttribute('[data-k="AltLeft"]', 'class'), /\block\b/);
  for (let i = 0; i < 3; i++) await tapKey('Tab');
  await tapKey('AltLeft');
  const tab = key('0x9', 'tap');
  await agent.log.waitForInput([key('0xa4', 'down'), tab, tab, tab, key('0xa4', 'up')], { from });
});

test('extra bar keys and Shift: names go out unshifted, labels change', async () => {
  await showTab('keys');
  const from = agent.log.mark();
  await tapKey('ShiftLeft');
  assert.equal(await textOf(phone.page, '[data-k="KeyA"] span'), 'A');
  assert.equal(await textOf(phone.page, '[data-k="Digit1"] span'), '!');
  await tapKey('Digit1');
  assert.equal(await textOf(phone.page, '[data-k="KeyA"] span'), 'a');
  await tapKey('Home');
  await agent.log.waitForInput([key('0xa0', 'down'), key('0x31', 'tap'), key('0xa0', 'up'), key('0x24', 'tap')], { from });
});

test('the shortcut row: each chord reaches the agent as plain key input', async () => {
  await showTab('keys');
  const ctrl = '0xa2';
  const alt = '0xa4';
  const chord = (mod, vk) => [key(mod, 'down'), key(vk, 'tap'), key(mod, 'up')];
  const cases = [
    ['copy', chord(ctrl, '0x43')],
    ['paste', chord(ctrl, '0x56')],
    ['undo', chord(ctrl, '0x5a')],
    ['selectAll', chord(ctrl, '0x41')],
    ['altTab', chord(alt, '0x9')],
    ['desktop', chord('0x5b', '0x44')],
    ['close', chord(alt, '0x73')],
  ];
  for (const [id, expected] of cases) {
    const from = agent.log.mark();
    await phone.page.tap(`#kbShortcuts [data-shortcut=${id}]`);
    await agent.log.waitForInput(expected, { from, settle: 100 });
  }
});

test('switching views releases an armed modifier', async () => {
  await showTab('keys');
  const from = agent.log.mark();
  await tapKey('ControlLeft');
  await showTab('speaker');
  await agent.log.waitForInput([key('0xa2', 'down'), key('0xa2', 'up')], { from });
});

test('touchpad: a one-finger tap clicks left, two fingers right, three middle', async () => {
  await showTab('pad');
  const fingers = await Fingers.on(phone.page);
  const c = await center(phone.page, '#pad');
  const from = agent.log.mark();
  await phone.page.touchscreen.tap(c.x, c.y);
  await agent.log.waitFor('input btn left tap', { from });
  for (const n of [2, 3]) {
    await fingers.down(Array.from({ length: n }, (_, i) => ({ x: c.x - 40 + 40 * i, y: c.y, id: i })));
    await sleep(50);
    await fingers.up();
    await sleep(100);
  }
  await agent.log.waitForInput(['input btn left tap', 'input btn right tap', 'input btn middle tap'], { from });
});

// One finger slides 120 px right and 60 px down on the pad; gives the agent's input lines.
async function slideOneFinger() {
  const fingers = await Fingers.on(phone.page);
  const c = await center(phone.page, '#pad');
  const from = agent.log.mark();
  const start = [{ x: c.x - 60, y: c.y - 40, id: 1 }];
  await fingers.down(start);
  await fingers.slide(start, 120, 60, 12);
  await fingers.up();
  await agent.log.waitFor(/^input move /, { from });
  await sleep(300);
  return agent.log.input(from);
}

test('touchpad: a one-finger slide moves the pointer right and down, without a click', async () => {
  await showTab('pad');
  const lines = await slideOneFinger();
  assert.ok(lines.every((l) => l.startsWith('input move ')), `only motion: ${lines}`);
  const [dx, dy] = lines.map((l) => l.split(' ').slice(2).map(Number)).reduce(([a, b], [x, y]) => [a + x, b + y], [0, 0]);
  assert.ok(dx > 120 && dy > 60, `accelerated motion to the right and down: ${dx}, ${dy}`);
});

test('touchpad speed: the slider is stored and slows the pointer at once', async () => {
  await showTab('pad');
  assert.equal(await phone.page.inputValue('#sens'), '120');
  await setSlider(phone.page, '#sens', 40);
  assert.equal(await phone.page.evaluate(() => localStorage.getItem('lirvano.sens')), '0.4');
  const dx = (await slideOneFinger()).reduce((sum, l) => sum + Number(l.split(' ')[2]), 0);
  // The same slide at 1.2 goes about 410 px; at 0.4 a third of it.
  assert.ok(dx > 80 && dx < 200, `slower motion: ${dx}`);
  await setSlider(phone.page, '#sens', 120);
});

test('touchpad: resting a finger drags: left down, motion, left up', async () => {
  await showTab('pad');
  const fingers = await Fingers.on(phone.page);
  const c = await center(phone.page, '#pad');
  const from = agent.log.mark();
  const start = [{ x: c.x, y: c.y, id: 1 }];
  await fingers.down(start);
  await agent.log.waitFor('input btn left down', { from, timeout: 3000 });
  await fingers.slide(start, 50, 0, 5);
  await fingers.up();
  await agent.log.waitFor('input btn left up', { from });
  const lines = agent.log.input(from);
  assert.equal(lines[0], 'input btn left down');
  assert.equal(lines.at(-1), 'input btn left up');
  assert.ok(lines.length >= 3 && lines.slice(1, -1).every((l) => l.startsWith('input move ')), lines.join('\n'));
});

test('touchpad: two fingers sliding up scroll down, without a click', async () => {
  await showTab('pad');
  const fingers = await Fingers.on(phone.page);
  const c = await center(phone.page, '#pad');
  const from = agent.log.mark();
  const start = [
    { x: c.x - 30, y: c.y + 60, id: 1 },
    { x: c.x + 30, y: c.y + 60, id: 2 },
  ];
  await fingers.down(start);
  await fingers.slide(start, 0, -90, 9);
  await fingers.up();
  await agent.log.waitFor(/^input wheel /, { from });
  await sleep(300);
  const lines = agent.log.input(from);
  assert.ok(lines.every((l) => l.startsWith('input wheel 0 -')), `only downward wheel: ${lines}`);
  const total = lines.reduce((sum, l) => sum + Number(l.split(' ')[3]), 0);
  assert.equal(total, -360, '4 wheel units per px of slide');
});

test('touchpad buttons: Kiri held is left down, lifted is left up', async () => {
  await showTab('pad');
  const fingers = await Fingers.on(phone.page);
  const from = agent.log.mark();
  for (const [b, sel] of [
    ['left', '[data-btn=left]'],
    ['middle', '[data-btn=middle]'],
    ['right', '[data-btn=right]'],
  ]) {
    const p = await center(phone.page, '.pbtns ' + sel);
    await fingers.down([{ ...p, id: 7 }]);
    await agent.log.waitFor(`input btn ${b} down`, { from });
    assert.match(await phone.page.getAttribute('.pbtns ' + sel, 'class'), /\bpress\b/);
    await fingers.up();
    await agent.log.waitFor(`input btn ${b} up`, { from });
  }
  await agent.log.waitForInput(
    ['left', 'middle', 'right'].flatMap((b) => [`input btn ${b} down`, `input btn ${b} up`]),
    { from },
  );
});

test('a page that goes hidden releases what is held', async () => {
  await showTab('pad');
  const fingers = await Fingers.on(phone.page);
  const from = agent.log.mark();
  const p = await center(phone.page, '.pbtns [data-btn=right]');
  await fingers.down([{ ...p, id: 9 }]);
  await agent.log.waitFor('input btn right down', { from });
  await setHidden(phone.page, true);
  // The agent lets go of the button the page still holds.
  await agent.log.waitFor('input btn right up', { from });
  await fingers.up();
  await setHidden(phone.page, false);
  await sleep(200);
  assert.deepEqual(agent.log.input(from), ['input btn right down', 'input btn right up']);
});

test('the text dialog sends the text as typed, and Enter', async () => {
  const page = phone.page;
  await showTab('keys');
  await page.tap('#typeBtn');
  assert.equal(await page.evaluate(() => document.getElementById('textDlg').open), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'textIn');
  const from = agent.log.mark();

  await page.fill('#textIn', 'halo\ndunia ');
  await page.tap('#textSend');
  await agent.log.waitFor('input text "halo⏎dunia "', { from });
  assert.equal(await page.inputValue('#textIn'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'textIn');

  await page.fill('#textIn', 'ok');
  await page.tap('#textSendEnter');
  await page.tap('#textSend'); // empty: nothing
  await page.tap('#textSendEnter'); // empty: Enter alone
  await agent.log.waitForInput(['input text "halo⏎dunia "', 'input text "ok"', key('0xd', 'tap'), key('0xd', 'tap')], {
    from,
  });
  assert.equal(await page.evaluate(() => document.getElementById('textDlg').open), true, 'the dialog stays open');

  await page.tap('#textCancel');
  assert.equal(await page.evaluate(() => document.getElementById('textDlg').open), false);
});

test('the text dialog releases an armed modifier when it opens', async () => {
  const page = phone.page;
  await showTab('keys');
  const from = agent.log.mark();
  await tapKey('ShiftLeft');
  await page.tap('#typeBtn');
  await agent.log.waitForInput([key('0xa0', 'down'), key('0xa0', 'up')], { from });
  await page.tap('#textCancel');
});

test("the text dialog: the phone's Enter sends only when its setting says so", async () => {
  const page = phone.page;
  const cases = [
    { enterSends: false, log: [], left: 'satu\n' },
    { enterSends: true, log: ['input text "dua"', key('0xd', 'tap')], left: '' },
  ];
  await page.tap('#typeBtn');
  for (const c of cases) {
    if ((await page.isChecked('#textEnterSends')) !== c.enterSends) await page.tap('#textEnterSends');
    assert.equal(await page.getAttribute('#textIn', 'enterkeyhint'), c.enterSends ? 'send' : 'enter');
    await page.fill('#textIn', c.enterSends ? 'dua' : 'satu');
    const from = agent.log.mark();
    await page.press('#textIn', 'Enter');
    await agent.log.waitForInput(c.log, { from });
    assert.equal(await page.inputValue('#textIn'), c.left, `Enter with the setting ${c.enterSends ? 'on' : 'off'}`);
  }
  assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.enterSends')), '1', 'the setting is stored');
  await page.tap('#textEnterSends');
  await page.tap('#textCancel');
});

test('a tap outside the text dialog closes it and the draft stays', async () => {
  const page = phone.page;
  await page.tap('#typeBtn');
  await page.fill('#textIn', 'draf');
  const box = await page.locator('#textDlg').boundingBox();
  const from = agent.log.mark();
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height + 20);
  assert.equal(await page.evaluate(() => document.getElementById('textDlg').open), false, 'closed by the tap outside');
  await page.tap('#typeBtn');
  assert.equal(await page.inputValue('#textIn'), 'draf', 'the draft is kept');
  // A tap inside, on its padding, leaves it open.
  await page.touchscreen.tap(box.x + 4, box.y + 4);
  assert.equal(await page.evaluate(() => document.getElementById('textDlg').open), true, 'a tap inside keeps it open');
  await page.fill('#textIn', '');
  await page.tap('#textCancel');
  assert.deepEqual(agent.log.input(from), [], 'nothing was sent');
});
