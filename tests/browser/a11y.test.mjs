// What assistive technology is given, read from the browser's accessibility
// tree (the DevTools protocol), not from the markup: roles, names, values and
// states of the tabs, the sliders, the PIN field, the live regions and the
// text dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { TEXT, openPaired, waitText, waitShown } from './lib/page.mjs';

const PIN = '577215';
const EMOJI = /\p{Extended_Pictographic}/u;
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

const prop = (node, name) => node.properties?.find((p) => p.name === name)?.value?.value;

// The tree's nodes that are not ignored, each as { role, name, value, props, node }.
async function axNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const shown = nodes.filter((n) => !n.ignored);
    // What the platform reads for a slider's value: its aria-valuetext, which
    // this protocol leaves out of the node, so it is read off the node's element.
    const valueTexts = new Map();
    for (const n of shown.filter((x) => x.role?.value === 'slider')) {
      const { node } = await cdp.send('DOM.describeNode', { backendNodeId: n.backendDOMNodeId });
      const attrs = node.attributes ?? [];
      const at = attrs.indexOf('aria-valuetext');
      valueTexts.set(n.nodeId, at >= 0 ? attrs[at + 1] : undefined);
    }
    return shown
      .map((n) => ({
        role: n.role?.value,
        name: n.name?.value ?? '',
        value: n.value?.value,
        description: n.description?.value,
        selected: prop(n, 'selected'),
        invalid: prop(n, 'invalid'),
        live: prop(n, 'live'),
        valuetext: valueTexts.get(n.nodeId),
        node: n,
      }));
  } finally {
    await cdp.detach();
  }
}

const byRole = (nodes, role) => nodes.filter((n) => n.role === role);

test('tabs, sliders, switches and live regions of the player', async () => {
  await withNewPhone(browser, async (page) => {
    await openPaired(page, agent);
    let nodes = await axNodes(page);
    assert.equal(byRole(nodes, 'tablist').length, 1, 'one tab list');
    const tabs = byRole(nodes, 'tab').map((n) => [n.name, n.selected === true]);
    assert.deepEqual(tabs, [['Speaker', true], ['Keyboard', false], ['Touchpad', false]]);
    assert.equal(byRole(nodes, 'tabpanel').length, 1, 'the shown view is the tab panel');
    // [name, its value in the tree, what is read as its value]
    const sliders = byRole(nodes, 'slider').map((n) => [n.name, n.value, n.valuetext]);
    assert.deepEqual(sliders, [['Volume', 100, '100%'], ['Buffer', 80, '120 ms']]);
    const boxes = byRole(nodes, 'checkbox').map((n) => n.name);
    for (const want of [/^Penguat/, /^Otomatis/, /^Sinkron/]) {
      assert.ok(boxes.some((b) => want.test(b)), `a switch named ${want}: ${JSON.stringify(boxes)}`);
    }
    const statuses = byRole(nodes, 'status');
    assert.ok(statuses.some((n) => n.live === 'polite'), 'the status line is a polite live region');
    const buttons = byRole(nodes, 'button').map((n) => n.name);
    for (const want of ['Ketik teks', 'Layar penuh']) assert.ok(buttons.includes(want), `button ${want}: ${JSON.stringify(buttons)}`);
    const named = nodes.filter((n) => n.name !== '' && EMOJI.test(n.name)).map((n) => `${n.role} ${n.name}`);
    assert.deepEqual(named, [], 'no name carries an emoji');

    // The keys tab by the keyboard's arrows: selected, its view the panel.
    await page.focus('#tab-speaker');
    await page.keyboard.press('ArrowRight');
    nodes = await axNodes(page);
    assert.deepEqual(
      byRole(nodes, 'tab').map((n) => [n.name, n.selected === true]),
      [['Speaker', false], ['Keyboard', true], ['Touchpad', false]],
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-keys');
    assert.equal(await page.isHidden('#v-keys'), false);
    assert.ok(byRole(nodes, 'status').some((n) => n.live === 'polite'), 'the strip is a live region too');

    await page.tap('#tab-pad');
    nodes = await axNodes(page);
    const speed = byRole(nodes, 'slider').map((n) => [n.name, n.value, n.valuetext]);
    assert.deepEqual(speed, [['Kecepatan kursor', 120, '120%'], ['Kecepatan gulir', 100, '100%']], 'a whole number, not a float\'s tail');

    await page.tap('#typeBtn');
    nodes = await axNodes(page);
    const dialogs = byRole(nodes, 'dialog').map((n) => n.name);
    assert.deepEqual(dialogs, ['Ketik teks ke komputer']);
  });
});

test('the PIN field: labelled, its error linked and marked invalid, errors and toasts announced', async () => {
  await withNewPhone(browser, async (page) => {
    // A PIN in the address is only written into the form; sending it is the user's.
    await page.goto(agent.url('?pin=000000'));
    await waitShown(page, '#pinForm');
    await page.press('#pinInput', 'Enter');
    await waitText(page, '#pinMsg', TEXT.wrongPin);
    let nodes = await axNodes(page);
    const field = byRole(nodes, 'textbox');
    assert.equal(field.length, 1);
    assert.equal(field[0].name, 'PIN');
    assert.equal(field[0].description, TEXT.wrongPin, 'the error describes the field');
    assert.equal(field[0].invalid, 'true');
    const alerts = nodes.filter((n) => n.live === 'assertive' && n.name.includes('PIN salah'));
    assert.ok(alerts.length > 0 || (await page.getAttribute('#pinMsg', 'aria-live')) === 'assertive', 'the error is announced');

    await page.fill('#pinInput', PIN);
    await page.press('#pinInput', 'Enter');
    await waitText(page, '#statusText', TEXT.pairedTap);
    // An error of the agent comes as a toast, an alert.
    await page.evaluate(() => {
      const t = document.getElementById('toast');
      t.textContent = 'uji';
      t.hidden = false;
    });
    nodes = await axNodes(page);
    assert.ok(byRole(nodes, 'alert').length === 1, 'the toast is an alert');
  });
});
