// Draws the page's icons from web/icon.svg with the system's Chromium:
//   node tools/make_icons.mjs
// writes web/icon-192.png and web/icon-512.png (the web app manifest's),
// web/icon-180.png (the home-screen icon iOS asks for) and web/favicon.ico
// (16, 32 and 48 px, each stored as PNG, which every browser of the last
// decade reads), and agent/lirvano.ico, the Windows program's icon (16 to 256
// px, as Explorer asks for them). Run it again after editing the SVG and commit
// the results.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/browser/lib/browser.mjs';
import { repoRoot } from '../tests/browser/lib/agent.mjs';

const web = path.join(repoRoot, 'web');
const svg = readFileSync(path.join(web, 'icon.svg'), 'utf8');

async function render(browser, size) {
  const page = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
  try {
    const html = `<body style="margin:0"><img src="data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}" width="${size}" height="${size}" style="display:block"></body>`;
    await page.setContent(html);
    await page.waitForFunction(() => document.images[0].complete);
    return await page.screenshot({ type: 'png', clip: { x: 0, y: 0, width: size, height: size } });
  } finally {
    await page.close();
  }
}

// An ICO file whose images are PNGs: a 6-byte header, a 16-byte entry per
// image, then the images.
function ico(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon, not cursor
  header.writeUInt16LE(images.length, 4);
  let offset = 6 + 16 * images.length;
  const entries = images.map(({ size, png }) => {
    const e = Buffer.alloc(16);
    e.writeUInt8(size >= 256 ? 0 : size, 0);
    e.writeUInt8(size >= 256 ? 0 : size, 1);
    e.writeUInt16LE(1, 4); // colour planes
    e.writeUInt16LE(32, 6); // bits per pixel
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    return e;
  });
  return Buffer.concat([header, ...entries, ...images.map((i) => i.png)]);
}

const browser = await launchBrowser();
try {
  for (const size of [180, 192, 512]) {
    writeFileSync(path.join(web, `icon-${size}.png`), await render(browser, size));
  }
  const small = [];
  for (const size of [16, 32, 48]) small.push({ size, png: await render(browser, size) });
  writeFileSync(path.join(web, 'favicon.ico'), ico(small));
  const program = [];
  for (const size of [16, 20, 24, 32, 40, 48, 64, 256]) program.push({ size, png: await render(browser, size) });
  writeFileSync(path.join(repoRoot, 'agent', 'lirvano.ico'), ico(program));
} finally {
  await browser.close();
}
