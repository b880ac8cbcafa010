// What a thumb and an eye need from the page: targets of at least 44 px,
// tab labels that fit, text on buttons readable (4.5:1), toasts that let a
// tap through to what lies under them, and the icons and the web app
// manifest a phone's "Add to Home screen" reads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, PORTRAIT, LANDSCAPE, SMALL, TABLET } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { TEXT, openPaired, waitShown, waitText, exposeSocket, sendOnPageSocket, setSlider } from './lib/page.mjs';

const PIN = '141421';
const SIZES = [PORTRAIT, LANDSCAPE, SMALL, TABLET];
let browser;
let agent;

before(async () => {
  browser = await launchBrowser();
  agent = await startTestAgent({ pin: PIN, input: 'log' });
});

after(async () => {
  await browser?.close();
  await agent?.stop();
});

const size = (v) => `${v.width}x${v.height}`;

// Width and height of each displayed element, and whether its content fits.
function measure(page, selectors) {
  return page.evaluate((sels) => {
    const out = {};
    for (const sel of sels) {
      const e = document.querySelector(sel);
      const r = e.getBoundingClientRect();
      out[sel] = { w: Math.round(r.width), h: Math.round(r.height), fits: e.scrollWidth <= e.clientWidth + 1 };
    }
    return out;
  }, selectors);
}

test('tabs, Aa, full screen and every slider are at least 44 px each way; tab labels fit', async () => {
  const targets = [
    { view: 'speaker', sels: ['#tabs [data-view=speaker]', '#tabs [data-view=keys]', '#tabs [data-view=pad]', '#typeBtn', '#fs', '#vol', '#buf'] },
    { view: 'pad', sels: ['#sens'] },
  ];
  for (const viewport of SIZES) {
    await withNewPhone(
      browser,
      async (page) => {
        await openPaired(page, agent);
        for (const { view, sels } of targets) {
          await page.tap(`#tabs [data-view=${view}]`);
          for (const [sel, m] of Object.entries(await measure(page, sels))) {
            assert.ok(m.w >= 44 && m.h >= 44, `${sel} at ${size(viewport)} is ${m.w}x${m.h}`);
            if (sel.startsWith('#tabs')) assert.ok(m.fits, `${sel} label fits at ${size(viewport)}`);
          }
        }
      },
      { viewport },
    );
  }
});

// WCAG contrast of an element's text against the first opaque background
// behind it.
function contrastOf(page, sel) {
  return page.evaluate((s) => {
    const rgb = (c) => c.match(/[\d.]+/g).map(Number);
    const lum = ([r, g, b]) => {
      const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const e = document.querySelector(s);
    let bg = e;
    while (bg && (rgb(getComputedStyle(bg).backgroundColor)[3] ?? 1) === 0) bg = bg.parentElement;
    const [a, b] = [lum(rgb(getComputedStyle(e).color)), lum(rgb(getComputedStyle(bg || document.body).backgroundColor))];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  }, sel);
}

test('text on buttons and keys stands out at 4.5:1 at least', async () => {
  await withNewPhone(browser, async (page) => {
    await page.goto(agent.url(''));
    await waitShown(page, '#pinForm');
    const seen = { '#pinForm button': await contrastOf(page, '#pinForm button') };
    await page.fill('#pinInput', PIN);
    await page.press('#pinInput', 'Enter');
    await waitText(page, '#statusText', TEXT.pairedTap);
    seen['#play'] = await contrastOf(page, '#play');
    seen['#tabs [data-view=keys]'] = await contrastOf(page, '#tabs [data-view=keys]');
    await page.tap('#tabs [data-view=keys]');
    await page.tap('#kb [data-k=AltLeft]');
    await page.tap('#kb [data-k=AltLeft]');
    seen['a locked modifier'] = await contrastOf(page, '#kb [data-k=AltLeft]');
    seen['a key'] = await contrastOf(page, '#kb [data-k=KeyQ]');
    seen['a function key'] = await contrastOf(page, '#kb [data-k=Tab]');
    // A key or a pad button under a finger: the class a press gives.
    await page.evaluate(() => {
      document.querySelector('#kb [data-k=KeyQ]').classList.add('press');
      document.querySelector('.pbtns [data-btn=left]').classList.add('press');
    });
    seen['a pressed key'] = await contrastOf(page, '#kb [data-k=KeyQ]');
    await page.tap('#tabs [data-view=pad]');
    seen['a pad button'] = await contrastOf(page, '.pbtns [data-btn=right]');
    seen['a pressed pad button'] = await contrastOf(page, '.pbtns [data-btn=left]');
    await page.tap('#typeBtn');
    for (const sel of ['#textCancel', '#textSend', '#textSendEnter']) seen[sel] = await contrastOf(page, sel);
    const low = Object.entries(seen).filter(([, ratio]) => ratio < 4.5);
    assert.deepEqual(low, [], 'every text on a button reaches 4.5:1');
  });
});

test('a tap through an error toast reaches what lies under it', async () => {
  const cases = [
    { view: 'keys', under: (e) => e.closest('[data-k], [data-shortcut]')?.className },
    { view: 'pad', under: (e) => e.closest('#pad')?.id },
  ];
  await withNewPhone(
    browser,
    async (page) => {
      await openPaired(page, agent);
      for (const c of cases) {
        await page.tap(`#tabs [data-view=${c.view}]`);
        await sendOnPageSocket(page, { type: 'key', k: 'NoSuchKey' });
        await waitShown(page, '#toast');
        // The first point of a grid over the toast where a control lies beneath.
        const spot = await page.evaluate((under) => {
          const t = document.getElementById('toast').getBoundingClientRect();
          const control = new Function('e', `return (${under})(e)`);
          const below = t.top >= document.getElementById('tabs').getBoundingClientRect().bottom;
          for (let fy = 0.1; fy < 1; fy += 0.2) {
            for (let fx = 0.1; fx < 1; fx += 0.1) {
              const x = t.left + fx * t.width;
              const y = t.top + fy * t.height;
              const what = control(document.elementFromPoint(x, y));
              if (what) return { x, y, what, below };
            }
          }
          return { below };
        }, c.under.toString());
        assert.ok(spot.below, `the toast stands below the tab bar in the ${c.view} view`);
        assert.ok(spot.what, `a control lies under the toast in the ${c.view} view`);
        const from = agent.log.mark();
        await page.touchscreen.tap(spot.x, spot.y);
        const expected = c.view === 'pad' ? 'input btn left tap' : new RegExp(`^input key vk=0x[0-9a-f]+ tap$`);
        await agent.log.waitFor(expected, { from });
        assert.equal(await page.evaluate(() => document.getElementById('toast').hidden), false, 'the toast was still up');
      }
    },
    { prepare: (phone) => exposeSocket(phone.context) },
  );
});

test('the agent serves the favicon, the icons and the web app manifest with their types', async () => {
  await withNewPhone(browser, async (page) => {
    await openPaired(page, agent);
    const got = await page.evaluate(async () => {
      const load = async (url) => {
        const res = await fetch(url, { cache: 'no-store' });
        const blob = await res.blob();
        let pixels = null;
        if (res.ok && res.headers.get('content-type').startsWith('image/')) {
          const img = new Image();
          img.src = URL.createObjectURL(blob);
          await img.decode();
          pixels = `${img.naturalWidth}x${img.naturalHeight}`;
        }
        return { status: res.status, type: res.headers.get('content-type'), pixels, text: pixels ? null : await blob.text() };
      };
      const manifestUrl = document.querySelector('link[rel=manifest]').href;
      const manifest = await load(manifestUrl);
      const icons = {};
      for (const icon of JSON.parse(manifest.text).icons) icons[icon.src + ' ' + icon.sizes] = { ...(await load(new URL(icon.src, manifestUrl))), declared: icon.type };
      const links = {};
      for (const l of document.querySelectorAll('link[rel~=icon]')) links[l.getAttribute('href')] = await load(l.href);
      return { manifest, icons, links, favicon: await load('/favicon.ico') };
    });
    assert.equal(got.manifest.status, 200);
    assert.equal(got.manifest.type, 'application/manifest+json');
    const m = JSON.parse(got.manifest.text);
    assert.equal(m.name, 'Lirvano');
    assert.equal(m.theme_color, '#0f1115');
    assert.equal(m.display, 'standalone');
    for (const [name, icon] of Object.entries(got.icons)) {
      assert.equal(icon.status, 200, name);
      assert.equal(icon.type, icon.declared, name);
      if (!name.endsWith(' any')) assert.equal(icon.pixels, name.split(' ')[1], name);
    }
    assert.ok(Object.keys(got.icons).some((n) => n.endsWith('512x512')), 'a 512 px icon for the splash screen');
    assert.ok(Object.keys(got.icons).some((n) => n.endsWith('192x192')), 'a 192 px icon for the home screen');
    assert.equal(got.favicon.status, 200, '/favicon.ico is there');
    assert.equal(got.favicon.type, 'image/x-icon');
    assert.ok(got.favicon.pixels, 'the favicon decodes');
    for (const [href, icon] of Object.entries(got.links)) assert.deepEqual([href, icon.status], [href, 200]);
  });
});

test("a slider's track is filled up to its thumb, from the stored value on", async () => {
  await withNewPhone(browser, async (page) => {
    await page.addInitScript(() => {
      localStorage.setItem('lirvano.vol', '150');
      localStorage.setItem('lirvano.volBoost', '1');
    });
    await openPaired(page, agent);
    const fill = (sel) => page.evaluate((s) => document.querySelector(s).style.getPropertyValue('--fill'), sel);
    assert.equal(await fill('#vol'), '75.0%', 'the stored volume of 150 of 200');
    for (const [sel, value, want] of [
      ['#vol', 50, '25.0%'],
      ['#buf', 400, '100.0%'],
      ['#sens', 40, '0.0%'],
    ]) {
      await setSlider(page, sel, value);
      assert.equal(await fill(sel), want, `${sel} at ${value}`);
    }
  });
});
