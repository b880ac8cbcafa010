// Headless Chromium from the system's package, dressed up as a phone.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { mkdtempSync, mkdirSync, rmSync, accessSync, constants } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from './agent.mjs';

export const PORTRAIT = { width: 390, height: 844 };
export const LANDSCAPE = { width: 844, height: 390 };
export const SMALL = { width: 360, height: 640 };
export const TABLET = { width: 820, height: 1180 };
export const screenshotDir = path.join(repoRoot, 'tests/browser/screenshots');

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch (_) {
      // not in this folder
    }
  }
  return null;
}

export function chromiumPath() {
  const exe = process.env.CHROMIUM || onPath('chromium') || onPath('chromium-browser');
  if (!exe) throw new Error('chromium not found on PATH (scripts/install-deps.sh installs it)');
  return exe;
}

// Chromium writes its profile and caches under HOME: give it a throw-away one.
// executablePath: another way to start it (in a network namespace, lan.mjs).
export async function launchBrowser({ executablePath = chromiumPath() } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'lirvano-chromium-'));
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    timeout: 30000,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  };
  return browser;
}

// A touch phone; every wait of Playwright's is bounded by the default timeouts.
// The page follows the phone's light or dark setting; dark unless a test
// asks (Playwright's own default is light).
// `transport` is the page's stored choice of how the sound comes: 'ws' (the
// WebSocket stream, which most tests are about) unless a test asks for 'rtc',
// the page's own default (WebRTC with the WebSocket stream as its fallback).
export async function newPhone(browser, { viewport = PORTRAIT, colorScheme = 'dark', forcedColors = 'none', transport = 'ws' } = {}) {
  const context = await browser.newContext({
    viewport,
    colorScheme,
    forcedColors,
    hasTouch: true,
    isMobile: true,
    deviceScaleFactor: 1,
    locale: 'id-ID',
  });
  context.setDefaultTimeout(10000);
  await context.addInitScript((t) => {
    try {
      if (localStorage.getItem('lirvano.transport') === null) localStorage.setItem('lirvano.transport', t);
    } catch (_) {
      // A page without storage (an error page) has no setting to take.
    }
  }, transport);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

// Runs fn(page, phone) on a new phone and closes it whatever happens; a script
// error the page raised fails the test. `prepare(phone)` runs before the page
// loads anything (init scripts); the other options are newPhone's.
export async function withNewPhone(browser, fn, { prepare, ...phoneOptions } = {}) {
  const phone = await newPhone(browser, phoneOptions);
  try {
    await prepare?.(phone);
    await fn(phone.page, phone);
    assert.deepEqual(phone.errors, [], 'the page raised no script error');
  } finally {
    await phone.context.close();
  }
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name + '.png') });
}

// The page's own visibility, as a phone reports it when the screen goes off
// or another app comes to the front (headless Chromium never hides a page).
export async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Counts the WebSocket frames of a page: binary ones (audio) and the text
// messages the page sends.
export function watchSocket(page) {
  const w = { binary: 0, sent: [], received: [], sockets: 0 };
  page.on('websocket', (ws) => {
    w.sockets += 1;
    ws.on('framereceived', (f) => {
      if (typeof f.payload === 'string') w.received.push(f.payload);
      else w.binary += 1;
    });
    ws.on('framesent', (f) => {
      if (typeof f.payload === 'string') w.sent.push(f.payload);
    });
  });
  return w;
}
