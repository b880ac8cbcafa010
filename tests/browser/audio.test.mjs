// Play, pause and the live figures, with the agent's test tone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withNewPhone, watchSocket } from './lib/browser.mjs';
import { startTestAgent } from './lib/fixture.mjs';
import { startMockAgent } from './lib/mock-agent.mjs';
import { TEXT, textOf, waitText, openPaired, setSlider } from './lib/page.mjs';
import { until, sleep } from './lib/wait.mjs';

const PIN = '314159';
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

const withPhone = (fn) => withNewPhone(browser, fn);

const sentAudio = (w) => w.sent.filter((s) => JSON.parse(s).type === 'audio').map((s) => JSON.parse(s).on);

// The "audio" switches the page has sent so far, once they are these.
function audioSent(w, expected) {
  return until(() => JSON.stringify(sentAudio(w)) === JSON.stringify(expected), {
    timeout: 5000,
    what: 'audio messages ' + JSON.stringify(expected),
    describe: () => 'sent: ' + JSON.stringify(sentAudio(w)),
  });
}

// Waits until no binary frame has arrived for `quiet` ms.
async function packetsStop(w, quiet = 600, timeout = 5000) {
  let last = w.binary;
  let since = Date.now();
  await until(
    () => {
      if (w.binary !== last) {
        last = w.binary;
        since = Date.now();
      }
      return Date.now() - since >= quiet;
    },
    { timeout, what: 'audio packets to stop', describe: () => `${w.binary} packets so far` },
  );
}

async function packetsFlow(w, count = 30) {
  const from = w.binary;
  await until(() => w.binary - from >= count, {
    timeout: 5000,
    what: `${count} audio packets`,
    describe: () => `${w.binary - from} arrived`,
  });
}

test('the first tap starts audio: packets flow and the figures are live', async () => {
  await withPhone(async (page) => {
    const w = watchSocket(page);
    await openPaired(page, agent);
    await sleep(300);
    assert.equal(w.binary, 0, 'no audio before the phone asks for it');
    assert.equal(await textOf(page, '#play'), 'Ketuk untukmulai');

    await page.tap('#play');
    await audioSent(w, [true]);
    await packetsFlow(w);
    await waitText(page, '#play', 'Jeda');
    assert.match(await page.getAttribute('#play', 'class'), /\bon\b/);
    await waitText(page, '#statusText', TEXT.playing);
    assert.equal(await page.getAttribute('#dot', 'class'), 'dot ok');
    await waitText(page, '#sLat', /^\d+ ms$/);
    await waitText(page, '#sPing', /^\d+ ms$/, 6000);
    assert.match(await textOf(page, '#sDrop'), /^\d+$/);
    const width = await page.evaluate(() => parseFloat(document.getElementById('meterBar').style.width));
    assert.ok(width > 0, `the level meter moves with the tone (width ${width}%)`);
  });
});

test('pause tells the agent to stop sending; resume starts it again', async () => {
  await withPhone(async (page) => {
    const w = watchSocket(page);
    await openPaired(page, agent);
    await page.tap('#play');
    await packetsFlow(w);

    await page.tap('#play');
    await audioSent(w, [true, false]);
    await waitText(page, '#play', 'Lanjut');
    assert.doesNotMatch(await page.getAttribute('#play', 'class'), /\bon\b/);
    await packetsStop(w);

    await page.tap('#play');
    await audioSent(w, [true, false, true]);
    await packetsFlow(w);
    await waitText(page, '#play', 'Jeda');
    await waitText(page, '#statusText', TEXT.playing);
  });
});

test('with "Otomatis" the buffer label shows the target in use before and during play; the hint says what it does', async () => {
  await withPhone(async (page) => {
    const w = watchSocket(page);
    await openPaired(page, agent);
    const seen = new Set();
    const look = async (ms) => {
      for (let t = 0; t < ms; t += 100) {
        seen.add(await textOf(page, '#bufVal'));
        await sleep(100);
      }
    };
    await look(500);
    await page.tap('#play');
    await packetsFlow(w);
    await look(3000);
    // "Otomatis" holds its start for 15 s; the slider's 80 ms is not in use.
    assert.deepEqual([...seen], ['120 ms']);
    const hint = await textOf(page, '.hint');
    assert.doesNotMatch(hint, /geser|laptop|layar menyala/i, 'no advice to move the slider, which would switch it off');
    assert.match(hint, /Otomatis/);
    assert.match(await textOf(page, 'label[for=sync]'), /beberapa HP/);
  });
});

test('sliders show, store and keep their values', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    assert.equal(await textOf(page, '#volVal'), '100%');
    // "Otomatis" is on: the label shows its starting target, not the slider's.
    assert.equal(await textOf(page, '#bufVal'), '120 ms');
    await page.tap('#play');
    // Past 100 % only with "Penguat", and a quarter at a time.
    await page.tap('#boost');
    await setSlider(page, '#vol', 125);
    await setSlider(page, '#vol', 150);
    await setSlider(page, '#buf', 200);
    assert.equal(await textOf(page, '#volVal'), '150%');
    assert.equal(await textOf(page, '#bufVal'), '200 ms');
    const stored = await page.evaluate(() => ['vol', 'buf', 'volBoost'].map((k) => localStorage.getItem('lirvano.' + k)));
    assert.deepEqual(stored, ['150', '200', '1']);

    await page.reload();
    await waitText(page, '#statusText', TEXT.pairedTap);
    assert.equal(await page.inputValue('#vol'), '150');
    assert.equal(await textOf(page, '#volVal'), '150%');
    assert.equal(await page.isChecked('#boost'), true);
    assert.equal(await page.inputValue('#buf'), '200');
    assert.equal(await textOf(page, '#bufVal'), '200 ms');
  });
});

test('Sinkron: off by default; on, the phone reports its need, gets the common delay and plays; off again, it says so', async () => {
  await withPhone(async (page) => {
    const w = watchSocket(page);
    await openPaired(page, agent);
    assert.equal(await page.isChecked('#sync'), false);
    await page.tap('#play');
    await packetsFlow(w);
    await sleep(2500);
    const types = (list) => list.map((m) => JSON.parse(m).type);
    assert.ok(!types(w.sent).includes('sync'), 'without the mode the page sends what it always did');
    assert.ok(!types(w.received).includes('sync'));

    await page.check('#sync');
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.sync')), '1');
    const reports = () => w.sent.map((m) => JSON.parse(m)).filter((m) => m.type === 'sync');
    // The need goes out once the phone has seen its link for 3 s, then every 2 s.
    await until(() => reports().some((m) => Number.isInteger(m.need) && m.need > 0), { timeout: 10000, what: 'a sync report' });
    const delays = () => w.received.map((m) => JSON.parse(m)).filter((m) => m.type === 'sync');
    await until(() => delays().length > 0, { timeout: 5000, what: 'the common delay' });
    const d = delays().at(-1);
    assert.ok(d.delay > 0 && Number.isInteger(d.seq) && typeof d.start === 'number', JSON.stringify(d));
    const pong = w.received.map((m) => JSON.parse(m)).find((m) => m.type === 'pong');
    assert.equal(typeof pong.now, 'number', 'the pong carries the agent clock');
    await waitText(page, '#statusText', TEXT.playing, 8000);

    await page.uncheck('#sync');
    await until(() => reports().at(-1).need === 0, { timeout: 3000, what: 'the report that the mode is off' });
    await waitText(page, '#statusText', TEXT.playing, 8000);
    await page.reload();
    await waitText(page, '#statusText', TEXT.pairedTap);
    assert.equal(await page.isChecked('#sync'), false, 'stored off');
  });
});

test('"Otomatis" is on at first and shows its target; the slider turns it off, the switch on again; both are kept', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    assert.equal(await page.isChecked('#bufAuto'), true);
    await page.tap('#play');
    await waitText(page, '#statusText', TEXT.playing);
    // The label shows the automatic target in use, not the slider's 80 ms
    // (it settles 15 s after the start on a calm link).
    await waitText(page, '#bufVal', /^(?!80 ms$)\d+ ms$/, 30000);

    await setSlider(page, '#buf', 200);
    assert.equal(await page.isChecked('#bufAuto'), false);
    await sleep(300);
    assert.equal(await textOf(page, '#bufVal'), '200 ms', 'the slider\'s value stays shown');
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('lirvano.buf'), localStorage.getItem('lirvano.bufAuto')]), ['200', '0']);

    await page.reload();
    await waitText(page, '#statusText', TEXT.pairedTap);
    assert.equal(await page.isChecked('#bufAuto'), false);
    assert.equal(await textOf(page, '#bufVal'), '200 ms');
    await page.tap('#play');
    await page.check('#bufAuto');
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.bufAuto')), '1');
    // Back on, it goes on from what it knows, not from the slider's 200 ms.
    await waitText(page, '#bufVal', /^(?!200 ms$)\d+ ms$/);
  });
});

test('storage that throws leaves the defaults and the page working', async () => {
  await withPhone(async (page, { context }) => {
    await context.addInitScript(() => {
      const fail = () => {
        throw new Error('storage disabled');
      };
      Storage.prototype.getItem = fail;
      Storage.prototype.setItem = fail;
    });
    await openPaired(page, agent);
    assert.equal(await page.inputValue('#vol'), '100');
    assert.equal(await page.inputValue('#buf'), '80');
    assert.equal(await page.inputValue('#sens'), '120');
    await page.tap('#boost');
    await setSlider(page, '#vol', 120);
    assert.equal(await textOf(page, '#volVal'), '120%');
  });
});

test('the volume: 0-100 %, a tap on the track raises it by a quarter at most, past 100 % only with "Penguat"', async () => {
  await withPhone(async (page) => {
    await openPaired(page, agent);
    const box = await page.locator('#vol').boundingBox();
    const tapAt = (share) => page.touchscreen.tap(box.x + 14 + share * (box.width - 28), box.y + box.height / 2);
    const volume = async () => [await page.inputValue('#vol'), await textOf(page, '#volVal')];
    assert.equal(await page.getAttribute('#vol', 'max'), '100');
    // [what is done, the volume after it]
    const steps = [
      [() => tapAt(0), ['0', '0%']],
      [() => tapAt(1), ['25', '25%']],
      [() => tapAt(1), ['50', '50%']],
      [() => tapAt(0.1), ['10', '10%']],
      [() => setSlider(page, '#vol', 100), ['35', '35%']],
      [() => setSlider(page, '#vol', 90), ['60', '60%']],
      [() => setSlider(page, '#vol', 100), ['85', '85%']],
      [() => setSlider(page, '#vol', 100), ['100', '100%']],
      [() => setSlider(page, '#vol', 200), ['100', '100%']],
      [() => page.tap('#boost'), ['100', '100%']],
      [() => setSlider(page, '#vol', 200), ['125', '125%']],
      [() => tapAt(1), ['150', '150%']],
      [() => page.tap('#boost'), ['100', '100%']],
    ];
    for (const [i, [act, want]] of steps.entries()) {
      await act();
      assert.deepEqual(await volume(), want, `step ${i}`);
    }
    assert.equal(await page.getAttribute('#vol', 'aria-valuetext'), '100%');
    assert.equal(await page.evaluate(() => localStorage.getItem('lirvano.volBoost')), '0');
  });
});

// Sequence numbers come from a mock agent, which can send any it likes.
test('packets before the first tap only count sequence gaps', async () => {
  const mock = await startMockAgent({ pin: PIN, tone: false });
  try {
    await withPhone(async (page) => {
      await openPaired(page, mock);
      // Before the first tap a packet only moves the count.
      mock.sendPackets([10, 13], { all: true });
      await sleep(300);
      assert.equal(await textOf(page, '#sDrop'), '0');
      // A large target keeps the player waiting, so it adds no underruns.
      await setSlider(page, '#buf', 400);
      await page.tap('#play');
      await waitText(page, '#sDrop', '2');
    });
  } finally {
    await mock.stop();
  }
});

test('a wrap from 2^32 - 1 to 0 is no loss; 5 then 8 is two', async () => {
  const mock = await startMockAgent({ pin: PIN, tone: false });
  try {
    await withPhone(async (page) => {
      await openPaired(page, mock);
      await setSlider(page, '#buf', 400);
      await page.tap('#play');
      await until(() => mock.audioClients() === 1, { timeout: 5000, what: 'the page to ask for audio' });
      mock.sendPackets([4294967294, 4294967295, 0, 1]);
      await sleep(400);
      assert.equal(await textOf(page, '#sDrop'), '0');
      mock.sendPackets([5, 8]);
      await waitText(page, '#sDrop', String(3 + 2));
    });
  } finally {
    await mock.stop();
  }
});

test('the packets the agent held back during a pause are no loss', async () => {
  const mock = await startMockAgent({ pin: PIN, tone: false });
  try {
    await withPhone(async (page) => {
      await openPaired(page, mock);
      await setSlider(page, '#buf', 400);
      await page.tap('#play');
      await until(() => mock.audioClients() === 1, { timeout: 5000, what: 'the page to ask for audio' });
      mock.sendPackets([1, 2]);
      await page.tap('#play');
      await until(() => mock.audioClients() === 0, { timeout: 5000, what: 'the page to stop audio' });
      await page.tap('#play');
      await until(() => mock.audioClients() === 1, { timeout: 5000, what: 'the page to ask again' });
      mock.sendPackets([60, 61, 63]);
      await waitText(page, '#sDrop', '1');
    });
  } finally {
    await mock.stop();
  }
});
