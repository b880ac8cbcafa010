// A pairing token as a phone gets it: from the QR code of the PC's pairing
// page (/pair, which draws a new token on every load), read by zbarimg.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function haveZbar() {
  try {
    execFileSync('zbarimg', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (_) {
    return false;
  }
}

// The URL in the QR code of a pairing page's HTML, raw as the agent sent it
// (which escapes the image data's "+" as "&#43;") or read back from the page.
export function scanPairingPage(html) {
  const m = /src="data:image\/png;base64,((?:[A-Za-z0-9+/=]|&#43;)+)"/.exec(html);
  if (!m) throw new Error('the pairing page holds no QR image');
  m[1] = m[1].replaceAll('&#43;', '+');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lirvano-qr-'));
  try {
    const file = path.join(dir, 'qr.png');
    writeFileSync(file, Buffer.from(m[1], 'base64'));
    return execFileSync('zbarimg', ['--nodbus', '-q', '--raw', file], { encoding: 'utf8', timeout: 30000 }).trim();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The token of the QR code's URL ("http://ADDRESS:PORT/#t=TOKEN"), checked for its form.
export function tokenOf(url) {
  const m = /^http:\/\/[^/]+\/#t=([0-9a-f]{32})$/.exec(url);
  if (!m) throw new Error(`not a pairing URL: ${JSON.stringify(url)}`);
  return m[1];
}
