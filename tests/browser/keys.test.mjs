// The keyboard with the touchpad: modifiers latched on one view working on
// the other, the upright phone's layout and its layers, and the keys as
// buttons a screen reader can name and press. Read back from the agent's
// input log (-log-input).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPhone, PORTRAIT, LANDSCAPE, SMALL, TABLET } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { openPaired, center, Fingers } from './lib/page.mjs';
import { sleep } from './lib/wait.mjs';

const PIN = '141421';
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

const VK = { ctrl: '0xa2', shift: '0xa0', alt: '0xa4', win: '0x5b' };
const key = (vk, act) => `input key vk=${vk} ${act}`;

async function show(view, size = PORTRAIT) {
  await phone.page.setViewportSize(size);
  await phone.page.tap(`#tabs [data-view=${view}]`);
}

async function tapPad() {
  const c = await center(phone.page, '#pad');
  await phone.page.touchscreen.tap(c.x, c.y);
}

async function scrollPad() {
  const fingers = await Fingers.on(phone.page);
  const c = await center(phone.page, '#pad');
  const start = [
    { x: c.x - 30, y: c.y + 40, id: 1 },
    { x: c.x + 30, y: c.y + 40, id: 2 },
  ];
  await fingers.down(start);
  await fingers.slide(start, 0, -30, 3);
  await fingers.up();
}

const padClass = (code) => phone.page.getAttribute(`#padMods [data-k=${code}]`, 'class');

test('a modifier latched on the keyboard works on the touchpad and is let go after it', async () => {
  const cases = [
    { name: 'Ctrl+click', mod: 'ControlLeft', vk: VK.ctrl, act: tapPad, middle: ['input btn left tap'] },
    { name: 'Shift+click', mod: 'ShiftLeft', vk: VK.shift, act: tapPad, middle: ['input btn left tap'] },
    { name: 'Ctrl+wheel', mod: 'ControlLeft', vk: VK.ctrl, act: scrollPad, middle: 'wheel' },
  ];
  for (const c of cases) {
    await show('keys');
    const from = agent.log.mark();
    await phone.page.tap(`#kb [data-k=${c.mod}]`);
    await show('pad');
    assert.match(await padClass(c.mod), /\bon\b/, `${c.name}: the pad shows the armed modifier`);
    await c.act();
    await agent.log.waitFor(key(c.vk, 'up'), { from });
    const lines = agent.log.input(from);
    assert.equal(lines[0], key(c.vk, 'down'), c.name);
    assert.equal(lines.at(-1), key(c.vk, 'up'), c.name);
    const middle = lines.slice(1, -1);
    if (c.middle === 'wheel') assert.ok(middle.length > 0 && middle.every((l) => l.startsWith('input wheel 0 -')), `${c.name}: ${lines}`);
    else assert.deepEqual(middle, c.middle, c.name);
    assert.doesNotMatch(await padClass(c.mod), /\bon\b/, `${c.name}: shown as let go`);
  }
});

test("the pad's own modifier bar: locked Ctrl holds over two clicks until tapped again", async () => {
  await show('pad');
  const from = agent.log.mark();
  await phone.page.tap('#padMods [data-k=ControlLeft]');
  await phone.page.tap('#padMods [data-k=ControlLeft]');
  assert.match(await padClass('ControlLeft'), /\block\b/);
  await tapPad();
  await sleep(300);
  await tapPad();
  await sleep(300);
  await phone.page.tap('#padMods [data-k=ControlLeft]');
  const click = 'input btn left tap';
  await agent.log.waitForInput([key(VK.ctrl, 'down'), click, click, key(VK.ctrl, 'up')], { from });
  // And the keyboard shows the same latches.
  await phone.page.tap('#padMods [data-k=AltLeft]');
  await show('keys');
  assert.match(await phone.page.getAttribute('#kb [data-k=AltLeft]', 'class'), /\bon\b/);
  await show('speaker');
  await agent.log.waitForInput([key(VK.ctrl, 'down'), click, click, key(VK.ctrl, 'up'), key(VK.alt, 'down'), key(VK.alt, 'up')], { from });
});

test('a pad button after an armed Shift is Shift+click', async () => {
  await show('pad');
  const from = agent.log.mark();
  await phone.page.tap('#padMods [data-k=ShiftLeft]');
  const fingers = await Fingers.on(phone.page);
  const p = await center(phone.page, '.pbtns [data-btn=left]');
  await fingers.down([{ ...p, id: 3 }]);
  await fingers.up();
  await agent.log.waitForInput([key(VK.shift, 'down'), 'input btn left down', 'input btn left up', key(VK.shift, 'up')], { from });
});

test('Win and Alt alone reach the PC in one tap; Caps Lock shows its state', async () => {
  await show('keys', LANDSCAPE);
  const from = agent.log.mark();
  await phone.page.tap('#kbShortcuts [data-shortcut=win]');
  await phone.page.tap('#kbShortcuts [data-shortcut=alt]');
  await agent.log.waitForInput([key(VK.win, 'tap'), key(VK.alt, 'tap')], { from });
  const caps = '#kb [data-k=CapsLock]';
  for (const on of [true, false]) {
    await phone.page.tap(caps);
    assert.equal(await phone.page.getAttribute(caps, 'aria-pressed'), String(on));
    assert.equal(/\block\b/.test(await phone.page.getAttribute(caps, 'class')), on);
    assert.equal(await phone.page.textContent('#kb [data-k=KeyA] span'), on ? 'A' : 'a');
  }
});

// Widths and font sizes of what an upright phone shows.
function measureKeys(page) {
  return page.evaluate(() => {
    const keys = [...document.querySelectorAll('#kb .key')];
    const letters = keys.filter((k) => /^Key[A-Z]$/.test(k.getAttribute('data-k')));
    const px = (k) => parseFloat(getComputedStyle(k).fontSize);
    return {
      layout: document.getElementById('kb').getAttribute('data-layout'),
      narrowestLetter: Math.min(...letters.map((k) => k.getBoundingClientRect().width)),
      smallestLabel: Math.min(...keys.map(px)),
      letters: letters.length,
      offScreen: keys.filter((k) => {
        const r = k.getBoundingClientRect();
        return r.left < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5 || r.height < 30;
      }).length,
    };
  });
}

test('an upright phone gets ten keys a row, letters at least 32 px wide and labels of 14 px', async () => {
  const cases = [
    { size: SMALL, layout: 'phone' },
    { size: PORTRAIT, layout: 'phone' },
    { size: LANDSCAPE, layout: 'pc' },
    { size: TABLET, layout: 'pc' },
  ];
  for (const c of cases) {
    await show('keys', c.size);
    const m = await measureKeys(phone.page);
    const at = `${c.size.width}x${c.size.height}`;
    assert.equal(m.layout, c.layout, at);
    assert.equal(m.letters, 26, at);
    assert.equal(m.offScreen, 0, `${at}: every key on screen and at least 30 px high`);
    if (c.layout === 'phone') {
      assert.ok(m.narrowestLetter >= 32, `${at}: letters ${m.narrowestLetter} px wide`);
      assert.ok(m.smallestLabel >= 14, `${at}: labels ${m.smallestLabel} px`);
    }
  }
});

test("the upright phone's layers: every key of the PC layout is one layer away", async () => {
  await show('keys', SMALL);
  const cases = [
    { layer: 'sym', key: '[data-k=Digit1]:not([aria-label="Tanda seru"])', log: [key('0x31', 'tap')] },
    { layer: 'sym', key: '[aria-label="Tanda seru"]', log: [key(VK.shift, 'down'), key('0x31', 'tap'), key(VK.shift, 'up')] },
    { layer: 'fn', key: '[data-k=F5]', log: [key('0x74', 'tap')] },
    { layer: 'nav', key: '[data-k=Home]', log: [key('0x24', 'tap')] },
    { layer: 'nav', key: '[data-k=ArrowLeft]', log: [key('0x25', 'tap')] },
    { layer: 'short', key: '[data-shortcut=copy]', log: [key(VK.ctrl, 'down'), key('0x43', 'tap'), key(VK.ctrl, 'up')] },
    { layer: 'abc', key: '[data-k=KeyQ]', log: [key('0x51', 'tap')] },
  ];
  for (const c of cases) {
    await phone.page.tap(`#kbLayers [data-layer=${c.layer}]`);
    assert.equal(await phone.page.getAttribute(`#kbLayers [data-layer=${c.layer}]`, 'aria-pressed'), 'true');
    const from = agent.log.mark();
    await phone.page.tap(`#kb ${c.key}`);
    await agent.log.waitForInput(c.log, { from, settle: 100 });
  }
  // The PC layout's bars give way to the layers.
  assert.equal(await phone.page.isVisible('#kbShortcuts'), false);
  assert.equal(await phone.page.isVisible('#kbExtra'), false);
});

test('Ctrl armed on the upright layout carries over a layer change to the shortcut it meets', async () => {
  await show('keys', SMALL);
  await phone.page.tap('#kbLayers [data-layer=abc]');
  const from = agent.log.mark();
  await phone.page.tap('#kb [data-k=ControlLeft]');
  await phone.page.tap('#kbLayers [data-layer=fn]');
  await phone.page.tap('#kb [data-k=F4]');
  await phone.page.tap('#kbLayers [data-layer=abc]');
  await agent.log.waitForInput([key(VK.ctrl, 'down'), key('0x73', 'tap'), key(VK.ctrl, 'up')], { from });
});

test('tablet and landscape: keys and pad in one view, one tap away, remembered; Ctrl+click there', async () => {
  for (const size of [TABLET, LANDSCAPE]) {
    await show('keys', size);
    const at = `${size.width}x${size.height}`;
    assert.equal(await phone.page.isVisible('#kbPad'), false, at);
    await phone.page.tap('#comboBtn');
    assert.equal(await phone.page.isVisible('#kbPad'), true, at);
    assert.equal(await phone.page.evaluate(() => localStorage.getItem('lirvano.combo')), '1', at);
    const box = await phone.page.locator('#kbPad').boundingBox();
    assert.ok(box.width >= 200 && box.height >= 100, `${at}: a pad to work on, ${box.width}x${box.height}`);
    const from = agent.log.mark();
    await phone.page.tap('#kb [data-k=ControlLeft]');
    await phone.page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    await phone.page.tap('.cbtns [data-btn=right]');
    await agent.log.waitForInput([key(VK.ctrl, 'down'), 'input btn left tap', key(VK.ctrl, 'up'), 'input btn right down', 'input btn right up'], { from });
    await phone.page.tap('#comboBtn');
    assert.equal(await phone.page.isVisible('#kbPad'), false, at);
  }
  // An upright phone has no room for both: the toggle is not offered there.
  await show('keys', SMALL);
  assert.equal(await phone.page.isVisible('#comboBtn'), false);
});

// The accessibility tree's buttons of the keyboard and pad views, through
// the DevTools protocol: name, role and whether they take focus.
async function axButtons(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    const wanted = new Map();
    for (const nodeId of nodeIds) {
      const { node } = await cdp.send('DOM.describeNode', { nodeId });
      wanted.set(node.backendNodeId, node.attributes);
    }
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const found = nodes
      .filter((n) => wanted.has(n.backendDOMNodeId) && !n.ignored)
      .map((n) => ({
        role: n.role?.value,
        name: n.name?.value ?? '',
        focusable: (n.properties || []).some((p) => p.name === 'focusable' && p.value.value === true),
        attrs: wanted.get(n.backendDOMNodeId).join(' '),
      }));
    return { found, total: wanted.size };
  } finally {
    await cdp.detach();
  }
}

test('the accessibility tree: every key and pad button is a focusable button with a spoken name', async () => {
  const cases = [
    { size: LANDSCAPE, view: 'keys', selector: '#v-keys button', layers: [null], names: ['Backspace', 'Spasi', 'Volume turun', 'Panah kiri', 'Salin', 'Win'] },
    { size: SMALL, view: 'keys', selector: '#v-keys button', layers: ['abc', 'sym', 'fn', 'nav', 'short'], names: ['Huruf', 'Angka dan simbol', 'Navigasi'] },
    { size: PORTRAIT, view: 'pad', selector: '#v-pad button', layers: [null], names: ['Klik kiri', 'Klik kanan', 'Ctrl kiri', 'Windows'] },
  ];
  for (const c of cases) {
    await show(c.view, c.size);
    for (const layer of c.layers) {
      if (layer) await phone.page.tap(`#kbLayers [data-layer=${layer}]`);
      const at = `${c.view} ${c.size.width}x${c.size.height} ${layer ?? ''}`;
      const shown = await phone.page.evaluate((s) => [...document.querySelectorAll(s)].filter((b) => b.getClientRects().length > 0).length, c.selector);
      const { found } = await axButtons(phone.page, c.selector);
      assert.ok(found.length >= shown && shown >= 5, `${at}: ${found.length} buttons in the tree for ${shown} shown`);
      for (const b of found) {
        assert.equal(b.role, 'button', `${at}: ${b.attrs}`);
        assert.ok(b.focusable, `${at}: ${b.name} takes focus`);
        assert.match(b.name, /[\p{L}\p{N}]/u, `${at}: named in words, not a bare symbol: ${JSON.stringify(b.name)} (${b.attrs})`);
        assert.doesNotMatch(b.name, /\p{Extended_Pictographic}/u, `${at}: no emoji in ${JSON.stringify(b.name)}`);
      }
      const names = found.map((b) => b.name);
      for (const n of c.names) assert.ok(names.includes(n), `${at}: ${n} among ${names.join(', ')}`);
    }
  }
  await show('keys', SMALL);
  await phone.page.tap('#kbLayers [data-layer=abc]');
});

test('keys, shortcuts and pad buttons work with Enter and with a click no finger made', async () => {
  const enter = async (sel) => {
    await phone.page.focus(sel);
    await phone.page.keyboard.press('Enter');
  };
  const click = (sel) => phone.page.evaluate((s) => document.querySelector(s).click(), sel);
  const cases = [
    { size: LANDSCAPE, view: 'keys', act: () => enter('#kb [data-k=KeyQ]'), log: [key('0x51', 'tap')] },
    {
      size: LANDSCAPE,
      view: 'keys',
      act: async () => {
        await enter('#kb [data-k=ControlLeft]');
        await click('#kb [data-k=KeyC]');
      },
      log: [key(VK.ctrl, 'down'), key('0x43', 'tap'), key(VK.ctrl, 'up')],
    },
    { size: LANDSCAPE, view: 'keys', act: () => enter('#kbShortcuts [data-shortcut=paste]'), log: [key(VK.ctrl, 'down'), key('0x56', 'tap'), key(VK.ctrl, 'up')] },
    { size: LANDSCAPE, view: 'keys', act: () => click('#kbExtra [data-k=AudioVolumeDown]'), log: [key('0xae', 'tap')] },
    { size: PORTRAIT, view: 'pad', act: () => enter('.pbtns [data-btn=left]'), log: ['input btn left down', 'input btn left up'] },
    { size: PORTRAIT, view: 'pad', act: () => click('.pbtns [data-btn=right]'), log: ['input btn right down', 'input btn right up'] },
  ];
  for (const c of cases) {
    await show(c.view, c.size);
    const from = agent.log.mark();
    await c.act();
    await agent.log.waitForInput(c.log, { from, settle: 150 });
  }
});

test('pad gestures: pinch is Ctrl+wheel, three fingers switch desktops and open task view, the edge strip scrolls', async () => {
  await show('pad');
  const fingers = await Fingers.on(phone.page);
  const c = await center(phone.page, '#pad');
  const strip = await center(phone.page, '#padStrip');
  const spreadBy = async (by) => {
    const start = [
      { x: c.x - 50, y: c.y, id: 1 },
      { x: c.x + 50, y: c.y, id: 2 },
    ];
    await fingers.down(start);
    for (let i = 1; i <= 6; i++) {
      const d = (by * i) / 12;
      await fingers.move([{ ...start[0], x: start[0].x - d }, { ...start[1], x: start[1].x + d }]);
      await sleep(16);
    }
    await fingers.up();
  };
  const three = async (dx, dy) => {
    const start = [0, 1, 2].map((i) => ({ x: c.x - 40 + 40 * i, y: c.y, id: 10 + i }));
    await fingers.down(start);
    await fingers.slide(start, dx, dy, 6);
    await fingers.up();
  };
  const cases = [
    { name: 'pinch out', act: () => spreadBy(80), check: (l) => l[0] === key(VK.ctrl, 'down') && l.at(-1) === key(VK.ctrl, 'up') && l.slice(1, -1).every((x) => /^input wheel 0 \d+$/.test(x)) },
    { name: 'three fingers left', act: () => three(-120, 0), exact: [key(VK.ctrl, 'down'), key(VK.win, 'down'), key('0x27', 'tap'), key(VK.win, 'up'), key(VK.ctrl, 'up')] },
    { name: 'three fingers up', act: () => three(0, -120), exact: [key(VK.win, 'down'), key('0x9', 'tap'), key(VK.win, 'up')] },
    {
      name: 'edge strip',
      act: async () => {
        await fingers.down([{ ...strip, id: 20 }]);
        await fingers.slide([{ ...strip, id: 20 }], 0, -60, 6);
        await fingers.up();
      },
      check: (l) => l.length > 0 && l.every((x) => /^input wheel 0 -\d+$/.test(x)),
    },
  ];
  for (const t of cases) {
    const from = agent.log.mark();
    await t.act();
    if (t.exact) {
      await agent.log.waitForInput(t.exact, { from });
    } else {
      await agent.log.waitFor(/^input /, { from });
      await sleep(300);
      assert.ok(t.check(agent.log.input(from)), `${t.name}: ${agent.log.input(from)}`);
    }
  }
});

test('pad settings are stored and take effect: classic scrolling, acceleration off', async () => {
  await show('pad');
  const page = phone.page;
  await page.tap('#padNatural');
  await page.tap('#padAccel');
  const stored = await page.evaluate(() => [localStorage.getItem('lirvano.natural'), localStorage.getItem('lirvano.accel')]);
  assert.deepEqual(stored, ['0', '0']);
  const fingers = await Fingers.on(page);
  const c = await center(page, '#pad');
  const from = agent.log.mark();
  const two = [
    { x: c.x - 30, y: c.y + 40, id: 1 },
    { x: c.x + 30, y: c.y + 40, id: 2 },
  ];
  await fingers.down(two);
  await fingers.slide(two, 0, -30, 3);
  await fingers.up();
  await agent.log.waitFor(/^input wheel /, { from });
  await sleep(300);
  assert.ok(agent.log.input(from).every((l) => /^input wheel 0 \d+$/.test(l)), `classic: fingers up scroll up: ${agent.log.input(from)}`);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('Terhubung'));
  assert.equal(await page.isChecked('#padNatural'), false, 'remembered');
  assert.equal(await page.isChecked('#padAccel'), false, 'remembered');
  await show('pad');
  await page.tap('#padNatural');
  await page.tap('#padAccel');
});

test('the remote layer: media keys, big arrows for slides, Esc and F5', async () => {
  await show('keys', SMALL);
  await phone.page.tap('#kbLayers [data-layer=media]');
  const cases = [
    ['MediaPlayPause', '0xb3'],
    ['MediaTrackPrevious', '0xb1'],
    ['MediaTrackNext', '0xb0'],
    ['AudioVolumeDown', '0xae'],
    ['AudioVolumeMute', '0xad'],
    ['AudioVolumeUp', '0xaf'],
    ['ArrowLeft', '0x25'],
    ['ArrowRight', '0x27'],
    ['Escape', '0x1b'],
    ['F5', '0x74'],
  ];
  for (const [k, vk] of cases) {
    const box = await phone.page.locator(`#kb [data-k=${k}]`).boundingBox();
    assert.ok(box.width >= 80 && box.height >= 60, `${k} is big: ${box.width}x${box.height}`);
    const from = agent.log.mark();
    await phone.page.tap(`#kb [data-k=${k}]`);
    await agent.log.waitForInput([key(vk, 'tap')], { from, settle: 50 });
  }
  await phone.page.tap('#kbLayers [data-layer=abc]');
});

test("a shortcut of the user's own: picked on the keys, named, kept after a reload", async () => {
  const page = phone.page;
  await show('keys', SMALL);
  await page.tap('#kbLayers [data-layer=short]');
  const from = agent.log.mark();
  page.once('dialog', (d) => d.accept('Tab baru'));
  await page.tap('#kb [data-pick]');
  await page.tap('#kb [data-k=ControlLeft]');
  await page.tap('#kb [data-k=ShiftLeft]');
  await page.tap('#kb [data-k=KeyT]');
  await page.waitForSelector('#kb [data-shortcut^=own]');
  assert.deepEqual(agent.log.input(from), [], 'picking the chord sends nothing');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('Terhubung'));
  await show('keys', SMALL);
  await page.tap('#kbLayers [data-layer=short]');
  assert.equal(await page.textContent('#kb [data-shortcut^=own]'), 'Tab baru');
  await page.tap('#kb [data-shortcut^=own]');
  await agent.log.waitForInput([key(VK.ctrl, 'down'), key(VK.shift, 'down'), key('0x54', 'tap'), key(VK.shift, 'up'), key(VK.ctrl, 'up')], { from });
  await page.evaluate(() => localStorage.removeItem('lirvano.ownShortcuts'));
  await page.tap('#kbLayers [data-layer=abc]');
});

test('"Kunci PC": the first tap asks, the second locks the PC', async () => {
  const cases = [
    { size: SMALL, sel: '#kb [data-lock]', layer: 'short' },
    { size: LANDSCAPE, sel: '#kbShortcuts [data-lock]', layer: null },
  ];
  for (const c of cases) {
    await show('keys', c.size);
    if (c.layer) await phone.page.tap(`#kbLayers [data-layer=${c.layer}]`);
    const from = agent.log.mark();
    await phone.page.tap(c.sel);
    assert.equal(await phone.page.getAttribute(c.sel, 'aria-label'), 'Ketuk lagi untuk mengunci PC');
    await sleep(200);
    assert.deepEqual(agent.log.input(from), [], 'one tap locks nothing');
    await phone.page.tap(c.sel);
    await agent.log.waitForInput(['input lock'], { from });
    assert.equal(await phone.page.textContent(c.sel), 'Kunci PC');
  }
  await show('keys', SMALL);
  await phone.page.tap('#kbLayers [data-layer=abc]');
});
