// Light and dark follow the phone's setting; in forced colours (high
// contrast) keys, modifier states, the space bar and the pad stay visible;
// parts that are no text reach 3:1 against what surrounds them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, screenshot } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { openPaired } from './lib/page.mjs';

const PIN = '173205';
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

// Contrast between two computed colours ('rgb(...)').
function contrastIn(page, pairs) {
  return page.evaluate((ps) => {
    const rgb = (c) => c.match(/[\d.]+/g).map(Number);
    const lum = ([r, g, b]) => {
      const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const color = ([sel, prop]) => {
      const e = document.querySelector(sel);
      if (prop.startsWith('--')) {
        const probe = document.createElement('div');
        probe.style.color = `var(${prop})`;
        e.appendChild(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      }
      return getComputedStyle(e)[prop];
    };
    return ps.map(([name, a, b]) => {
      const [x, y] = [lum(rgb(color(a))), lum(rgb(color(b)))];
      return [name, (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)];
    });
  }, pairs);
}

for (const colorScheme of ['dark', 'light']) {
  test(`${colorScheme}: the page follows the setting; text at 4.5:1, the pad's edge and a slider's track at 3:1`, async () => {
    await withNewPhone(
      browser,
      async (page) => {
        await openPaired(page, agent);
        const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        const light = await page.evaluate((c) => {
          const [r, g, b] = c.match(/\d+/g).map(Number);
          return (r + g + b) / 3 > 128;
        }, bg);
        assert.equal(light, colorScheme === 'light', `page background ${bg}`);
        await screenshot(page, `theme-${colorScheme}-speaker`);
        const speaker = await contrastIn(page, [
          ['status text', ['#statusText', 'color'], ['body', 'backgroundColor']],
          ['panel label', ['.panel label', 'color'], ['.panel', 'backgroundColor']],
          ['hint', ['.hint', 'color'], ['body', 'backgroundColor']],
          ['slider track', ['.panel', '--edge'], ['.panel', 'backgroundColor']],
          ['meter track', ['#meter', 'backgroundColor'], ['body', 'backgroundColor']],
        ]);
        await page.tap('#tabs [data-view=pad]');
        await screenshot(page, `theme-${colorScheme}-pad`);
        const pad = await contrastIn(page, [
          ['pad edge on the pad', ['#pad', 'borderTopColor'], ['#pad', 'backgroundColor']],
          ['pad edge on the page', ['#pad', 'borderTopColor'], ['body', 'backgroundColor']],
          ['pad button text', ['.pbtns [data-btn=left]', 'color'], ['.pbtns [data-btn=left]', 'backgroundColor']],
        ]);
        await page.tap('#tabs [data-view=keys]');
        await screenshot(page, `theme-${colorScheme}-keys`);
        const keys = await contrastIn(page, [
          ['key text', ['#kb [data-k=KeyQ]', 'color'], ['#kb [data-k=KeyQ]', 'backgroundColor']],
          ['function key text', ['#kb [data-k=Tab]', 'color'], ['#kb [data-k=Tab]', 'backgroundColor']],
        ]);
        for (const [name, ratio] of [...speaker, ...pad, ...keys]) {
          const need = /track|edge/.test(name) ? 3 : 4.5;
          assert.ok(ratio >= need, `${colorScheme}: ${name} ${ratio.toFixed(2)}:1, needs ${need}:1`);
        }
      },
      { colorScheme },
    );
  });
}

test('forced colours: every key, the space bar, the pad and its buttons are outlined; modifier states show', async () => {
  await withNewPhone(
    browser,
    async (page) => {
      await openPaired(page, agent);
      await page.tap('#tabs [data-view=keys]');
      await page.tap('#kb [data-k="ShiftLeft"]');
      await page.tap('#kb [data-k="ControlLeft"]');
      await page.tap('#kb [data-k="ControlLeft"]');
      await screenshot(page, 'forced-colors-keys');
      const seen = await page.evaluate(() => {
        const look = (e) => {
          const s = getComputedStyle(e);
          return { border: s.borderTopStyle !== 'none' && parseFloat(s.borderTopWidth) >= 1, outline: s.outlineStyle, bg: s.backgroundColor };
        };
        const keys = [...document.querySelectorAll('#kb .key, #kbExtra .key, #kbShortcuts .key')];
        return {
          unoutlined: keys.filter((k) => !look(k).border).map((k) => k.getAttribute('data-k') || k.textContent),
          space: look(document.querySelector('#kb [data-k=Space]')),
          latched: look(document.querySelector('#kb [data-k=ShiftLeft]')),
          locked: look(document.querySelector('#kb [data-k=ControlLeft]')),
          plain: look(document.querySelector('#kb [data-k=AltLeft]')),
        };
      });
      assert.deepEqual(seen.unoutlined, [], 'every key has an outline');
      assert.ok(seen.space.border, 'the space bar is outlined');
      assert.equal(seen.latched.outline, 'solid', 'a latched modifier is marked');
      assert.notEqual(seen.locked.bg, seen.plain.bg, 'a locked modifier is filled');
      assert.equal(seen.plain.outline, 'none');
      await page.tap('#tabs [data-view=pad]');
      await screenshot(page, 'forced-colors-pad');
      const pad = await page.evaluate(() =>
        ['#pad', '.pbtns [data-btn=left]', '.pbtns [data-btn=right]'].map((s) => getComputedStyle(document.querySelector(s)).borderTopStyle),
      );
      assert.deepEqual(pad, ['solid', 'solid', 'solid']);
      await page.tap('#tabs [data-view=speaker]');
      await screenshot(page, 'forced-colors-speaker');
    },
    { forcedColors: 'active' },
  );
});
