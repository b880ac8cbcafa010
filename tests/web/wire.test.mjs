// web/wire.js holds what the page and the agent must agree on; the agent's build reads it
// with plain patterns (cmake/wire_constants.cmake). Here: the page's side of the same
// agreement.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as wire from '../../web/wire.js';
import { ROWS, EXTRA, SHORTCUTS } from '../../web/keylayout.js';
import { SyncPlayer } from '../../web/sync.js';
import { Player } from '../../web/player.js';

const WEB = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const read = (file) => fs.readFileSync(path.join(WEB, file), 'utf8');


test('every key the keyboard can send is a key name of the agent', () => {
  const sent = new Set([
    ...[...ROWS.flat(), ...EXTRA].map((d) => d.code),
    ...SHORTCUTS.flatMap((s) => [s.code, ...s.mods]),
  ]);
  assert.ok(sent.size > 80, `the keyboard's layout was not read (${sent.size} keys)`);
  const names = new Set(wire.KEY_NAMES);
  assert.deepEqual([...sent].filter((code) => !names.has(code)), []);
});

test('every key name written out in the page scripts is a key name of the agent', () => {
  const names = new Set(wire.KEY_NAMES);
  const files = fs.readdirSync(WEB).filter((f) => f.endsWith('.js'));
  const written = files.flatMap((f) =>
    [...read(f).matchAll(/message\.key(?:Down|Up)?\('([^']*)'\)/g)].map((m) => `${f}: ${m[1]}`),
  );
  assert.ok(written.some((w) => w.endsWith(': Enter')), 'the text dialog sends Enter');
  assert.deepEqual(written.filter((w) => !names.has(w.split(': ')[1])), []);
});

test('KEY_NAMES holds each name once', () => {
  assert.equal(new Set(wire.KEY_NAMES).size, wire.KEY_NAMES.length);
  assert.ok(wire.KEY_NAMES.every((n) => /^[A-Za-z0-9]+$/.test(n)));
});

test('the player in step caps the common delay where the agent does', () => {
  const sync = new SyncPlayer({ player: new Player({ outRate: 48000 }), clock: {} });
  sync.setDelay(wire.MAX_SYNC_DELAY_MS + 500);
  assert.equal(sync.delayMs, wire.MAX_SYNC_DELAY_MS);
});

test('every export has the one-line form the agent build reads', () => {
  const exports = read('wire.js').split('\n').filter((line) => line.startsWith('export'));
  const forms = [/^export const [A-Z][A-Z0-9_]* = -?\d+;$/, /^export const KEY_NAMES = \[$/];
  assert.deepEqual(exports.filter((line) => !forms.some((form) => form.test(line))), []);
  for (const [name, value] of Object.entries(wire)) {
    if (name !== 'KEY_NAMES') assert.ok(Number.isSafeInteger(value), name);
  }
});
