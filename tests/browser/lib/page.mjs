// What a test reads off the phone page and how it touches it.
import { until } from './wait.mjs';

export const TEXT = {
  askPin: 'Masukkan PIN yang tampil di layar komputer.',
  emptyPin: 'Ketik dulu PIN yang tampil di layar komputer, lalu ketuk Hubungkan.',
  wrongPin: 'PIN salah. Cek lagi PIN di layar komputer.',
  lockedOut: 'Terlalu banyak PIN salah. Tunggu 1 menit.',
  newPin: 'PIN sudah berganti — masukkan PIN baru dari layar komputer',
  pair: 'Pasangkan dengan komputer',
  unreachable: 'Komputer tidak terjangkau…',
  pairedTap: 'Terhubung — ketuk tombol putar',
  paired: 'Terhubung',
  dropped: 'Terputus — menyambung ulang…',
  playing: 'Memutar',
  waiting: 'Menunggu suara dari komputer…',
};

export const textOf = (page, sel) => page.evaluate((s) => document.querySelector(s).textContent, sel);
export const isHidden = (page, sel) => page.evaluate((s) => document.querySelector(s).hidden, sel);

export async function waitText(page, sel, expected, timeout = 10000) {
  const ok = (t) => (expected instanceof RegExp ? expected.test(t) : t === expected);
  return until(async () => ok(await textOf(page, sel)), {
    timeout,
    what: `${sel} to read ${expected}`,
    describe: async () => `${sel} reads ${JSON.stringify(await textOf(page, sel))}`,
  });
}

export async function waitShown(page, sel, shown = true, timeout = 10000) {
  return until(async () => (await isHidden(page, sel)) !== shown, {
    timeout,
    what: `${sel} to be ${shown ? 'shown' : 'hidden'}`,
  });
}

// Opens the page at the address with its PIN, as typed from the console, sends
// the PIN the address wrote into the form (a page that holds a key or a PIN
// from before pairs by itself) and waits until the link is up.
export async function openPaired(page, agent) {
  await page.goto(agent.url());
  const form = () => page.evaluate(() => !document.getElementById('pinForm').hidden);
  const paired = async () => (await textOf(page, '#statusText')) === TEXT.pairedTap;
  await until(async () => (await form()) || (await paired()), { what: 'the PIN form or a link' });
  if (await form()) {
    const filled = await page.inputValue('#pinInput');
    if (filled !== agent.pin) throw new Error(`the form reads ${JSON.stringify(filled)}, not the address's PIN`);
    await page.tap('#pinForm button[type=submit]');
  }
  await waitText(page, '#statusText', TEXT.pairedTap);
}

export async function setSlider(page, sel, value) {
  await page.evaluate(
    ([s, v]) => {
      const input = document.querySelector(s);
      input.value = String(v);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    [sel, value],
  );
}

export async function center(page, sel) {
  const box = await page.locator(sel).boundingBox();
  if (!box) throw new Error(`${sel} is not displayed`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Multi-touch through the DevTools protocol: each finger is {x, y, id}.
// Lifting every finger is a touchEnd without points; lifting some of them is
// a touchMove that leaves them out.
export class Fingers {
  constructor(cdp) {
    this.cdp = cdp;
  }

  static async on(page) {
    return new Fingers(await page.context().newCDPSession(page));
  }

  send(type, points) {
    return this.cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: points.map((p) => ({ x: p.x, y: p.y, id: p.id, radiusX: 4, radiusY: 4, force: 1 })),
    });
  }

  down(points) {
    return this.send('touchStart', points);
  }

  move(points) {
    return this.send('touchMove', points);
  }

  up() {
    return this.send('touchEnd', []);
  }

  // Slides the fingers by (dx, dy) in steps, one touchMove per step.
  async slide(points, dx, dy, steps = 10) {
    let cur = points;
    for (let i = 1; i <= steps; i++) {
      cur = points.map((p) => ({ ...p, x: p.x + (dx * i) / steps, y: p.y + (dy * i) / steps }));
      await this.move(cur);
      await new Promise((r) => setTimeout(r, 16));
    }
    return cur;
  }
}

// Keeps the page's WebSocket where a test can reach it (call before the page
// loads), so that a message the agent refuses brings up a real error toast.
export async function exposeSocket(context) {
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.lastSocket = this;
      }
    };
  });
}

// Sends a message on the page's own socket (exposeSocket first).
export function sendOnPageSocket(page, msg) {
  return page.evaluate((m) => window.lastSocket.send(JSON.stringify(m)), msg);
}
