// Screenshots of every view of the phone page in four screen sizes, taken
// against the real agent, for a person to look at:
//   node tests/browser/shoot.mjs OUTPUT_FOLDER
// Each size gets its own subfolder (390x844, 844x390, 360x640, 820x1180) with
// numbered pictures in the order a user meets the views: PIN form, paired,
// playing, paused, keyboard, modifiers latched, the upright phone's layers,
// live typing, an error toast over the keyboard, touchpad (and with Ctrl
// armed on the keyboard), text dialog, the three views while the agent is gone
// (and a key tapped then), and two once it is back.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, newPhone, PORTRAIT, LANDSCAPE, SMALL, TABLET } from './lib/browser.mjs';
import { startAgent, freePort } from './lib/agent.mjs';
import { TEXT, waitText, waitShown, exposeSocket, sendOnPageSocket } from './lib/page.mjs';
import { sleep } from './lib/wait.mjs';

const SIZES = [PORTRAIT, LANDSCAPE, SMALL, TABLET];
const PIN = '271828';

const outRoot = process.argv[2];
if (!outRoot) {
  console.error('usage: node tests/browser/shoot.mjs OUTPUT_FOLDER');
  process.exit(2);
}

async function shootSize(browser, agentPort, size, restartAgent) {
  const dir = path.join(outRoot, `${size.width}x${size.height}`);
  mkdirSync(dir, { recursive: true });
  const phone = await newPhone(browser, { viewport: size });
  const { page } = phone;
  await exposeSocket(phone.context);
  const shot = async (name) => {
    await sleep(150); // let transitions and the 100 ms statistics settle
    await page.screenshot({ path: path.join(dir, name + '.png') });
  };
  const tab = (view) => page.tap(`#tabs [data-view=${view}]`);
  try {
    await page.goto(`http://127.0.0.1:${agentPort}/`);
    await waitShown(page, '#pinForm');
    await shot('01-pin');

    await page.fill('#pinInput', PIN);
    await page.press('#pinInput', 'Enter');
    await waitText(page, '#statusText', TEXT.pairedTap);
    await shot('02-speaker-paired');

    await page.tap('#play');
    await waitText(page, '#statusText', TEXT.playing);
    await waitText(page, '#sPing', /ms$/, 6000);
    await shot('03-speaker-playing');

    await page.tap('#play');
    await sleep(400);
    await shot('04-speaker-paused');

    await tab('keys');
    await shot('05-keys');
    await page.tap('#kb [data-k="ShiftLeft"]');
    await page.tap('#kb [data-k="ControlLeft"]');
    await page.tap('#kb [data-k="ControlLeft"]');
    await shot('06-keys-shift-ctrl-locked');
    await page.tap('#kb [data-k="ControlLeft"]'); // Ctrl: locked to off
    await page.tap('#kb [data-k="ShiftLeft"]'); // Shift: one-shot to locked
    await page.tap('#kb [data-k="ShiftLeft"]'); // and off
    // The upright phone's layers, each shown once.
    if (await page.isVisible('#kbLayers')) {
      for (const layer of ['sym', 'fn', 'nav', 'media', 'short']) {
        await page.tap(`#kbLayers [data-layer=${layer}]`);
        await shot(`06-keys-layer-${layer}`);
      }
      await page.tap('#kbLayers [data-layer=abc]');
    }
    await page.focus('#liveIn');
    await page.keyboard.insertText('Halo dunia');
    await shot('06-keys-live-typing');
    await page.evaluate(() => document.getElementById('liveIn').blur());
    if (await page.isVisible('#comboBtn')) {
      await page.tap('#comboBtn');
      await shot('06-keys-with-pad');
      await page.tap('#comboBtn');
    }

    await sendOnPageSocket(page, { type: 'key', k: 'NoSuchKey' });
    await waitShown(page, '#toast');
    await shot('07-keys-error-toast');

    await tab('pad');
    await shot('08-pad');
    await tab('keys');
    await page.tap('#kb [data-k="ControlLeft"]');
    await tab('pad');
    await shot('08-pad-ctrl-armed');
    await tab('speaker');

    await page.tap('#typeBtn');
    await page.fill('#textIn', 'Halo dari HP 👋');
    await shot('09-text-dialog');
    await page.tap('#textCancel');

    // Sound on again, so that the drop below loses it and the return brings it back.
    await tab('speaker');
    await page.tap('#play');
    await waitText(page, '#statusText', TEXT.playing);

    await restartAgent(async () => {
      await waitText(page, '#statusText', TEXT.dropped);
      for (const [i, view] of ['speaker', 'keys', 'pad'].entries()) {
        await tab(view);
        await shot(`1${i}-agent-gone-${view}`);
      }
      await tab('keys');
      await page.tap('#kb [data-k="KeyQ"]');
      await shot('13-agent-gone-key-tapped');
    });
    await waitText(page, '#statusText', TEXT.playing, 15000);
    await tab('keys');
    await shot('14-agent-back-keys');
    await tab('speaker');
    await shot('15-agent-back-speaker');
  } finally {
    await phone.context.close();
  }
}

async function main() {
  const port = await freePort();
  let agent = await startAgent({ pin: PIN, port });
  const browser = await launchBrowser();
  // Stops the agent, runs whileGone, and starts it again on the same port.
  const restartAgent = async (whileGone) => {
    await agent.stop();
    try {
      await whileGone();
    } finally {
      agent = await startAgent({ pin: PIN, port });
    }
  };
  try {
    for (const size of SIZES) {
      await shootSize(browser, port, size, restartAgent);
      console.log(`${size.width}x${size.height} done`);
    }
  } finally {
    await browser.close();
    await agent.stop();
  }
}

await main();
