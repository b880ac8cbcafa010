import test from 'node:test';
import assert from 'node:assert/strict';
import { diff, sendEdit } from '../../web/livetype.js';

test('diff: what the PC must backspace and type to match the field', () => {
  const cases = [
    ['', 'a', { back: 0, add: 'a' }],
    ['abc', 'abc', { back: 0, add: '' }],
    ['teh', 'the', { back: 2, add: 'he' }],
    ['hello ', 'hell', { back: 2, add: '' }],
    ['a👍', 'a', { back: 1, add: '' }],
    ['a', 'a👍b', { back: 0, add: '👍b' }],
    ['👍', '👎', { back: 1, add: '👎' }],
    [' x', '', { back: 2, add: '' }],
  ];
  for (const [before, after, expected] of cases) assert.deepEqual(diff(before, after), expected, `${before} -> ${after}`);
});

test('sendEdit: backspaces first, then text with line breaks as Enter', () => {
  const bs = { type: 'key', k: 'Backspace' };
  const enter = { type: 'key', k: 'Enter' };
  const cases = [
    [{ back: 2, add: 'ab' }, [bs, bs, { type: 'text', s: 'ab' }]],
    [{ back: 0, add: 'a\nb' }, [{ type: 'text', s: 'a' }, enter, { type: 'text', s: 'b' }]],
    [{ back: 0, add: '\r\n' }, [enter]],
    [{ back: 1, add: '' }, [bs]],
  ];
  for (const [edit, expected] of cases) {
    const sent = [];
    sendEdit((m) => sent.push(m), edit);
    assert.deepEqual(sent, expected, JSON.stringify(edit));
  }
});
