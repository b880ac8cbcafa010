// Pairing by PIN, by the QR code's token and by the phone key, and
// reconnection, against the agent itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, screenshot } from './lib/browser.mjs';
import { makeLanNamespace, startAgentInLan } from './lib/lan.mjs';
import { startTestAgent, usingMock } from './lib/fixture.mjs';
import { onOnePort } from './lib/agent.mjs';
import { TEXT, textOf, isHidden, waitText, waitShown, openPaired } from './lib/page.mjs';
import { until, sleep } from './lib/wait.mjs';
import { haveZbar, scanPairingPage, tokenOf } from './lib/qr.mjs';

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

// Every /api/check the page sends, with the headers that mark it as the page's own
// (the headers as sent, which Playwright gives later: await checks.settled()).
function recordChecks(page) {
  const checks = [];
  const pending = [];
  checks.settled = () => Promise.all(pending);
  page.on('request', (req) => {
    if (!req.url().includes('/api/check')) return;
    const entry = { url: req.url(), headers: null };
    checks.push(entry);
    pending.push(req.allHeaders().then((h) => (entry.headers = h)));
  });
  return checks;
}

const KEY_FORM = /^[0-9a-f]{32}$/;

test('a PIN in the address only fills the form and leaves the address at once; sent, it pairs and is stored', async () => {
  await withPhone(async (page) => {
    const checks = recordChecks(page);
    await page.goto(agent.url());
    await expectPinForm(page, TEXT.askPin);
    assert.equal(await page.inputValue('#pinInput'), PIN);
    assert.equal(await page.evaluate(() => location.href), agent.base + '/');
    await sleep(300);
    assert.equal(checks.length, 0, 'nothing is checked before the user sends the form');
    await openPaired(page, agent);
    await checks.settled();
    assert.equal(checks.length, 1);
    assert.equal(checks[0].url, `${agent.base}/api/check?pin=${PIN}`);
    assert.equal(checks[0].headers['x-lirvano-key'], '', 'a check without a key carries the empty mark');
    if (!usingMock) assert.match(await page.evaluate(() => localStorage.getItem('lirvano.key')), KEY_FORM, 'the right PIN brought a key');
    assert.equal(await page.evaluate(() => location.href), agent.base + '/');
    // The entry was replaced, not pushed: back leaves the page, forward returns without the PIN.
    await page.goBack();
    await page.goForward();
    assert.equal(await page.evaluate(() => location.href), agent.base + '/');
    await waitText(page, '#statusText', TEXT.pairedTap);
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
    await expectPinForm(page, TEXT.askPin);
    await page.tap('#pinForm button[type=submit]');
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
  await withPhone(async (page, { context }) => {
    await context.addInitScript((pin) => localStorage.setItem('lirvano.pin', pin), PIN);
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
      await expectPinForm(page, TEXT.askPin);
      await page.tap('#pinForm button[type=submit]');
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
        const oldKey = await page.evaluate(() => localStorage.getItem('lirvano.key'));
        second = await startTestAgent({ pin: PIN, port });
        await waitText(page, '#statusText', TEXT.pairedTap, 15000);
        if (!usingMock) {
          const newKey = await page.evaluate(() => localStorage.getItem('lirvano.key'));
          assert.match(newKey, KEY_FORM);
          assert.notEqual(newKey, oldKey, 'the key of the first run was dropped; the PIN brought a new one');
        }
      });
    } finally {
      await first?.stop();
      await second?.stop();
    }
  });
});

const noQr = (usingMock && 'the mock agent has no pairing page') || (!haveZbar() && 'zbarimg is missing');

// A phone scans the QR code of the pairing page (opened on the PC itself)
// and opens its URL at `base`: it pairs, and neither the address nor the
// history keeps the token; loaded again it passes by the key it got; a
// second phone with the same URL gets the PIN form. `lan`: the page is on
// a LAN address, where Chromium marks no request with Sec-Fetch-Site.
async function pairByQrOnce(browser, agent, { pairPage, base, lan }) {
  const scanned = scanPairingPage(pairPage);
  const token = tokenOf(scanned);
  const qrUrl = `${base}/#t=${token}`;
  const host = new URL(base).host;
  await withNewPhone(browser, async (page) => {
    const checks = recordChecks(page);
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto(qrUrl);
    await waitText(page, '#statusText', TEXT.pairedTap);
    assert.equal(await page.evaluate(() => location.href), base + '/');
    // The entry was replaced, not pushed: back leaves the page, forward returns without the token.
    await page.goBack();
    assert.ok(!page.url().includes('#t='), page.url());
    await page.goForward();
    assert.equal(await page.evaluate(() => location.href), base + '/', 'the history holds the address without its token');
    await waitText(page, '#statusText', TEXT.pairedTap);
    const key = await page.evaluate(() => localStorage.getItem('lirvano.key'));
    assert.match(key, KEY_FORM);
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.pin')), null, 'no PIN was ever typed');
    await checks.settled();
    assert.equal(checks[0].headers['x-lirvano-token'], token);
    assert.ok(checks.every((c) => !c.url.includes(token) && !c.url.includes('pin=')), JSON.stringify(checks));
    if (lan) assert.ok(checks.every((c) => !('sec-fetch-site' in c.headers)), 'the page\'s own header is what marks it');
    assert.ok(sockets.length >= 1 && sockets.every((u) => u === `ws://${host}/ws?key=${key}`), JSON.stringify(sockets));

    // Loaded again (from the history, the home screen), the page passes by its key alone.
    const before = checks.length;
    await page.reload();
    await waitText(page, '#statusText', TEXT.pairedTap);
    await checks.settled();
    const again = checks.slice(before);
    assert.equal(again.length, 1);
    assert.equal(again[0].url, base + '/api/check');
    assert.equal(again[0].headers['x-lirvano-key'], key);
  });
  await withNewPhone(browser, async (page) => {
    await page.goto(qrUrl);
    await expectPinForm(page, TEXT.askPin);
    assert.equal(await page.evaluate(() => location.href), base + '/');
  });
}

test('the QR code pairs once, on the PC\'s own address', { skip: noQr }, async (t) => {
  const res = await fetch(agent.base + '/pair', { cache: 'no-store' });
  const pairPage = await res.text();
  if (res.status !== 200) return t.skip('this machine has no LAN address, so the agent draws no QR code');
  // The code names the PC's LAN address; the same token is opened on loopback.
  await pairByQrOnce(browser, agent, { pairPage, base: agent.base, lan: false });
});

test('the QR code pairs once, and a PIN too, on a LAN address of a network of the test\'s own', { skip: noQr }, async (t) => {
  const lan = makeLanNamespace();
  if (lan === null) return t.skip('making a network namespace needs root and ip');
  let lanAgent = null;
  let lanBrowser = null;
  try {
    lanAgent = await startAgentInLan(lan, { pin: PIN });
    lanBrowser = await launchBrowser({ executablePath: lan.chromium });
    const qrLine = lanAgent.banner.lines.find((l) => l.includes('Buka di HP'));
    assert.ok(qrLine?.endsWith(lanAgent.url()), `the console names the LAN address (${qrLine})`);
    let pairPage = null;
    await withNewPhone(lanBrowser, async (page) => {
      await page.goto(`http://127.0.0.1:${lanAgent.port}/pair`);
      pairPage = await page.content();
    });
    assert.equal(scanPairingPage(pairPage).split('#')[0], lanAgent.base + '/', 'the QR code names the LAN address');
    await pairByQrOnce(lanBrowser, lanAgent, { pairPage, base: lanAgent.base, lan: true });

    await withNewPhone(lanBrowser, async (page) => {
      const checks = recordChecks(page);
      await openPaired(page, lanAgent);
      await checks.settled();
      assert.deepEqual(checks.map((c) => [c.url, c.headers['x-lirvano-key'], c.headers['sec-fetch-site']]), [
        [`${lanAgent.base}/api/check?pin=${PIN}`, '', undefined],
      ]);
    });
  } finally {
    await lanBrowser?.close();
    await lanAgent?.stop();
    lan.remove();
  }
});

test('a stored key the agent does not know is dropped, and the stored PIN pairs instead', { skip: usingMock && 'the mock agent gives no keys' }, async () => {
  await withPhone(async (page, { context }) => {
    await context.addInitScript((pin) => {
      if (localStorage.getItem('lirvano.pin') !== null) return;
      localStorage.setItem('lirvano.key', '0'.repeat(32));
      localStorage.setItem('lirvano.pin', pin);
    }, PIN);
    const checks = recordChecks(page);
    await page.goto(agent.url(''));
    await waitText(page, '#statusText', TEXT.pairedTap);
    await checks.settled();
    assert.deepEqual(checks.map((c) => [c.url.replace(agent.base, ''), c.headers['x-lirvano-key']]), [
      ['/api/check', '0'.repeat(32)],
      [`/api/check?pin=${PIN}`, ''],
    ]);
    const key = await page.evaluate(() => localStorage.getItem('lirvano.key'));
    assert.match(key, KEY_FORM);
    assert.notEqual(key, '0'.repeat(32));
  });
});

test('a refused PIN shows the wait and is checked again by itself once the wait is over', async () => {
  await withPhone(async (page) => {
    const checks = [];
    const RETRY_AFTER_S = 3;
    await page.route('**/api/check*', (route) => {
      checks.push(Date.now());
      if (checks.length === 1) return route.fulfill({ status: 429, headers: { 'Retry-After': String(RETRY_AFTER_S) }, body: '' });
      return route.fallback();
    });
    await page.goto(agent.url());
    await expectPinForm(page, TEXT.askPin);
    await page.tap('#pinForm button[type=submit]');
    await expectPinForm(page, TEXT.lockedOut);
    await waitText(page, '#statusText', TEXT.pairedTap, 10000);
    assert.equal(checks.length, 2);
    const waited = checks[1] - checks[0];
    assert.ok(waited >= RETRY_AFTER_S * 1000 && waited < RETRY_AFTER_S * 1000 + 4000, `checked again after ${waited} ms`);
  });
});

test('typing a PIN during the wait calls the check at its end off', async () => {
  await withPhone(async (page) => {
    let checks = 0;
    await page.route('**/api/check*', (route) => {
      checks += 1;
      return route.fulfill({ status: 429, headers: { 'Retry-After': '2' }, body: '' });
    });
    await page.goto(agent.url());
    await page.tap('#pinForm button[type=submit]');
    await expectPinForm(page, TEXT.lockedOut);
    await page.type('#pinInput', '1');
    await sleep(5000);
    assert.equal(checks, 1);
    assert.equal(await page.inputValue('#pinInput'), '1', 'what the user typed stays');
  });
});

test('a page file lost once on the way does not keep the page from starting', async () => {
  for (const file of ['app.js', 'connection.js', 'pairing.js', 'player.js']) {
    await withPhone(async (page) => {
      let tries = 0;
      await page.route(`**/${file}*`, (route) => (tries++ === 0 ? route.abort('connectionreset') : route.fallback()));
      await openPaired(page, agent);
      assert.equal(tries, 2, `${file}: lost once, loaded the second time`);
    });
  }
});
