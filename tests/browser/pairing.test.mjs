// Pairing by PIN and reconnection, against the agent itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, screenshot } from './lib/browser.mjs';
import { startTestAgent, usingMock } from './lib/fixture.mjs';
import { onOnePort } from './lib/agent.mjs';
import { TEXT, textOf, isHidden, waitText, waitShown, openPaired } from './lib/page.mjs';
import { until, sleep } from './lib/wait.mjs';

const PIN = '271828';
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

const withPhone = (fn, opts) => withNewPhone(browser, fn, opts);

async function expectPinForm(page, message, timeout = 10000) {
  await waitShown(page, '#pinForm', true, timeout);
  await waitText(page, '#pinMsg', message, timeout);
  assert.equal(await textOf(page, '#pc'), TEXT.pair);
  assert.equal(await isHidden(page, '#ui'), true);
  assert.equal(await isHidden(page, '#tabs'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pinInput');
}

test('a PIN in the address is checked, stored and taken out of the address', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    assert.equal(await page.evaluate(() => location.href), agent.base + '/');
    // The entry was replaced, not pushed: back leaves the page, forward returns without the PIN.
    await page.goBack();
    await page.goForward();
    assert.equal(await page.evaluate(() => location.href), agent.base + '/');
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), PIN);
    assert.equal(await isHidden(page, '#pinForm'), true);
    assert.equal(await isHidden(page, '#ui'), false);
    assert.equal(await isHidden(page, '#tabs'), false);
    assert.notEqual(await textOf(page, '#pc'), TEXT.pair);
  });
});

test('a stored PIN is used when the address has none', async () => {
  await withPhone(async (page, { context }) => {
    await context.addInitScript((pin) => localStorage.setItem('lirvano.pin', pin), PIN);
    await page.goto(agent.url(''));
    await waitText(page, '#statusText', TEXT.pairedTap);
  });
});

test('without any PIN the page asks for one', async () => {
  await withPhone(async (page) => {
    await page.goto(agent.url(''));
    await expectPinForm(page, TEXT.askPin);
    assert.equal(await page.getAttribute('#pinInput', 'placeholder'), '••••••');
  });
});

test('a wrong PIN asks again with the wrong-PIN message; the right one then pairs', async () => {
  await withPhone(async (page) => {
    await page.goto(agent.url('?pin=000000'));
    await expectPinForm(page, TEXT.wrongPin);
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), null, 'a wrong PIN is not stored');
    await screenshot(page, 'portrait-pin-wrong');

    await page.fill('#pinInput', PIN);
    await page.tap('#pinForm button[type=submit]');
    await waitText(page, '#statusText', TEXT.pairedTap);
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), PIN, 'the PIN that passed is stored');
    assert.equal(await page.evaluate(() => location.search), '');
  });
});

test('a stale stored PIN is said to have changed, is sent once only, and is not kept', async () => {
  await withPhone(async (page, { context }) => {
    await context.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) localStorage.setItem('lirvano.pin', '999999');
      sessionStorage.setItem('seeded', '1');
    });
    const checks = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/check')) checks.push(new URL(r.url()).searchParams.get('pin'));
    });
    await page.goto(agent.url(''));
    await expectPinForm(page, TEXT.newPin);
    assert.equal(await page.getAttribute('#pinInput', 'aria-invalid'), 'false', 'the user typed nothing wrong');
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), '');
    await page.reload();
    await expectPinForm(page, TEXT.askPin);
    await sleep(500);
    assert.deepEqual(checks, ['999999'], 'one request with the refused PIN, none after');
  });
});

test('the PIN form: an empty submit says what to type, an error is marked, linked, and new each time', async () => {
  await withPhone(async (page) => {
    await page.goto(agent.url(''));
    await expectPinForm(page, TEXT.askPin);
    await page.evaluate(() => {
      window.pinMsgShakes = 0;
      document.getElementById('pinMsg').addEventListener('animationstart', () => (window.pinMsgShakes += 1));
    });
    // [typed, message, marked invalid]
    const cases = [
      ['', TEXT.emptyPin, 'true'],
      ['   ', TEXT.emptyPin, 'true'],
      ['000000', TEXT.wrongPin, 'true'],
      ['000000', TEXT.wrongPin, 'true'],
    ];
    for (const [i, [typed, message, invalid]] of cases.entries()) {
      await page.fill('#pinInput', typed);
      await page.tap('#pinForm button[type=submit]');
      await until(async () => (await page.evaluate(() => window.pinMsgShakes)) === i + 1, {
        timeout: 5000,
        what: `message ${i} shown as new`,
      });
      await waitText(page, '#pinMsg', message);
      assert.equal(await page.getAttribute('#pinInput', 'aria-invalid'), invalid, `case ${i}`);
    }
    assert.equal(await page.getAttribute('#pinInput', 'aria-describedby'), 'pinMsg');
    assert.equal(await page.getAttribute('#pinMsg', 'aria-live'), 'assertive');
    assert.equal(await page.evaluate(() => document.getElementById('pinInput').labels[0].textContent), 'PIN');
  });
});

test('a PIN of any length and characters, set with -pin, can be typed by hand', async () => {
  const custom = await startTestAgent({ pin: 'aB7z' });
  try {
    await withPhone(async (page) => {
      await page.goto(custom.url(''));
      await expectPinForm(page, TEXT.askPin);
      await page.locator('#pinInput').pressSequentially('aB7z');
      assert.equal(await page.inputValue('#pinInput'), 'aB7z', 'the field takes every character');
      await page.press('#pinInput', 'Enter');
      await waitText(page, '#statusText', TEXT.pairedTap);
      assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), 'aB7z');
    });
  } finally {
    await custom.stop();
  }
});

test('an unreachable check says so and is retried until it answers', async () => {
  await withPhone(async (page) => {
    let refused = 0;
    await page.route('**/api/check*', (route) => {
      refused += 1;
      return route.abort('connectionrefused');
    });
    await page.goto(agent.url());
    await waitText(page, '#pc', TEXT.unreachable);
    await until(() => refused >= 2, { timeout: 6000, what: 'a second check about 2 s later' });
    await page.unroute('**/api/check*');
    await waitText(page, '#statusText', TEXT.pairedTap, 6000);
  });
});

test('a locked-out address is told to wait a minute', { skip: usingMock && 'the mock agent keeps no lockout' }, async () => {
  const locked = await startTestAgent({ pin: '424242' });
  try {
    for (let i = 0; i < 8; i++) {
      // Node's fetch names itself in User-Agent but brings no page's marks: it shows the
      // page's own header, as the agent refuses a browser's request without any.
      const res = await fetch(`${locked.base}/api/check?pin=1`, { cache: 'no-store', headers: { 'X-Lirvano-Key': '' } });
      assert.equal(res.status, 401);
    }
    await withPhone(async (page) => {
      await page.goto(locked.url());
      await expectPinForm(page, TEXT.lockedOut);
    });
  } finally {
    await locked.stop();
  }
});

test('an agent restarted with a new PIN brings the page back to the PIN form', async () => {
  // The page expects the restarted agent where the first one was.
  await onOnePort(async (port) => {
    let first = await startTestAgent({ pin: '111111', port });
    let second = null;
    try {
      await withPhone(async (page) => {
        await openPaired(page, first);
        await first.stop();
        first = null;
        await waitText(page, '#statusText', TEXT.dropped);
        assert.equal(await page.getAttribute('#dot', 'class'), 'dot bad');
        second = await startTestAgent({ pin: '222222', port });
        // The page tries again after its back-off (5 s at most), then checks the PIN.
        // Answered checks only: the ones that found no agent cost no strike.
        const checks = [];
        page.on('response', (r) => {
          if (r.url().includes('/api/check')) checks.push(new URL(r.url()).searchParams.get('pin'));
        });
        await expectPinForm(page, TEXT.newPin, 15000);
        await sleep(6000);
        assert.deepEqual(checks.filter((p) => p === '111111').length, 1, 'the old PIN is checked once with the new agent');
        assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), '');

        await page.fill('#pinInput', '222222');
        await page.press('#pinInput', 'Enter');
        await waitText(page, '#statusText', TEXT.pairedTap);
        assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), '222222');
      });
    } finally {
      await first?.stop();
      await second?.stop();
    }
  });
});

test('a dropped link comes back by itself while the PIN still holds', async () => {
  // The page expects the restarted agent where the first one was.
  await onOnePort(async (port) => {
    let first = await startTestAgent({ pin: PIN, port });
    let second = null;
    try {
      await withPhone(async (page) => {
        await openPaired(page, first);
        await first.stop();
        first = null;
        await waitText(page, '#statusText', TEXT.dropped);
        second = await startTestAgent({ pin: PIN, port });
        await waitText(page, '#statusText', TEXT.pairedTap, 15000);
      });
    } finally {
      await first?.stop();
      await second?.stop();
    }
  });
});
