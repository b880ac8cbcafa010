// Live typing ("Ketik langsung"): a field that brings up the phone's own
// keyboard and sends what it commits as it commits it.
//
// The field's value is the truth, not the events: input methods differ in
// which events they fire and in what order (Chrome on Android composes each
// word and may replace it on commit, Safari on iOS replaces words with
// insertReplacementText, voice input and swipe typing drop in whole words,
// CJK and Indic input compose long runs). After each change the new value is
// compared with the value the PC was last brought to: what differs after the
// common start is backspaced on the PC and the new tail typed, so the PC ends
// with the field's text whatever the input method did, and nothing goes out
// twice. While a composition is open only deletions into text the PC already
// has go out; the composed text follows when the input method commits it.
//
// The field always starts with PAD, so a Backspace on an "empty" field still
// changes the value and reaches the PC (many phone keyboards send no usable
// key event for it). The PC's caret is taken to stand at the end of what was
// sent, as it does while the user types.
import { message } from './protocol.js';

const PAD = ' ';
// Past this many characters the field is cut back at its next word break,
// so the diff and the field stay small in a long session.
const KEEP_CHARS = 400;
const KEEP_AFTER_CUT = 40;
// Keys that have no text of their own: sent as keys, never put in the field.
const PASSED_KEYS = new Set(['Tab', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Escape', 'Delete', 'Home', 'End', 'PageUp', 'PageDown']);

const chars = (s) => Array.from(s);

// What turns `before` into `after` on a PC whose caret is at the end:
// how many characters to backspace and the text to type after that.
function diff(before, after) {
  const a = chars(before);
  const b = chars(after);
  let same = 0;
  while (same < a.length && same < b.length && a[same] === b[same]) same++;
  return { back: a.length - same, add: b.slice(same).join('') };
}

// Sends an edit as messages: backspaces, then the text with each line break
// as the Enter key.
function sendEdit(send, { back, add }) {
  for (let i = 0; i < back; i++) send(message.key('Backspace'));
  const lines = add.replace(/\r\n?/g, '\n').split('\n');
  lines.forEach((line, i) => {
    if (i > 0) send(message.key('Enter'));
    if (line !== '') send(message.text(line));
  });
}

// `field` is a text input or textarea; `send` takes the messages of
// protocol.js. Gives sync() (brings the PC up to the field now) and clear().
function bindLiveType({ field, send }) {
  let synced = PAD;
  let composing = false;

  function placeCaretAtEnd() {
    const n = field.value.length;
    try {
      field.setSelectionRange(n, n);
    } catch (_) {
      // A field that is not shown has no selection; nothing to place.
    }
  }

  function reset(value) {
    field.value = value;
    synced = value;
    placeCaretAtEnd();
  }

  // Outside a composition the field may be tidied: the pad put back after
  // it was backspaced away, a finished line or an overlong text cut off.
  function tidy() {
    const v = field.value;
    if (!v.startsWith(PAD)) {
      reset(PAD + v);
    } else if (/[\r\n]/.test(v)) {
      reset(PAD);
    } else if (v.length > KEEP_CHARS) {
      const cut = v.indexOf(' ', v.length - KEEP_AFTER_CUT);
      if (cut > 0) reset(PAD + v.slice(cut + 1));
    }
  }

  function sync() {
    const value = field.value;
    const edit = diff(synced, value);
    if (edit.back === 0 && edit.add === '') return;
    if (composing) {
      // Only a deletion into what the PC already shows goes out now.
      if (edit.add !== '') return;
    }
    sendEdit(send, edit);
    synced = value;
    if (!composing) tidy();
  }

  field.addEventListener('compositionstart', () => {
    composing = true;
  });
  field.addEventListener('compositionend', () => {
    composing = false;
    sync();
  });
  field.addEventListener('input', (e) => {
    // Safari reports the last composed input after compositionend, Chrome
    // before it: isComposing tells which one this is.
    if (e.isComposing) composing = true;
    sync();
  });
  // Leaving the field ends what it was typing: the PC's caret may be
  // elsewhere when it comes back, so old text must not be backspaced.
  field.addEventListener('blur', () => {
    composing = false;
    sync();
    reset(PAD);
  });
  field.addEventListener('keydown', (e) => {
    if (e.isComposing || composing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      sync();
      send(message.key('Enter'));
      reset(PAD);
    } else if (PASSED_KEYS.has(e.key)) {
      e.preventDefault();
      sync();
      send(message.key(e.key));
    }
  });

  reset(PAD);
  return {
    sync,
    clear: () => reset(PAD),
  };
}

export { bindLiveType, diff, sendEdit, PAD };
