// The text dialog: prose typed with the phone's own keyboard (its word
// suggestions, voice input and emoji) and sent to the PC as text. It owns the
// dialog's buttons, its one setting and how it closes:
// - "Kirim" sends the text, "Kirim + Enter" sends it and then the Enter key;
//   both empty the box and keep the dialog open for the next line.
// - With the setting "Enter = Kirim + Enter" the phone keyboard's own Enter
//   does what "Kirim + Enter" does; without it, Enter starts a new line.
// - "Tutup", Escape and a tap outside the dialog close it; the draft stays
//   for the next time it opens.
import { message } from './protocol.js';

// Android's keyboards report a key of a word still being composed as 229.
const COMPOSING_KEY_CODE = 229;

// `els` holds dialog, input, send, sendEnter, close and enterSends (the
// setting's check box). `enterSends` is the stored setting and
// `saveEnterSends(on)` stores a change; `onOpen` runs as the dialog opens.
function bindTextDialog({ els, send, enterSends = false, saveEnterSends = () => {}, onOpen = () => {} }) {
  const { dialog, input } = els;

  function close() {
    if (dialog.close) dialog.close();
    else dialog.removeAttribute('open');
  }

  function open() {
    onOpen();
    if (dialog.showModal) dialog.showModal();
    else dialog.setAttribute('open', '');
    input.focus();
  }

  function sendText(withEnter) {
    const s = input.value;
    if (s !== '') send(message.text(s));
    if (withEnter) send(message.key('Enter'));
    input.value = '';
    input.focus();
  }

  function applySetting(on) {
    els.enterSends.checked = on;
    // The phone keyboard labels its Enter key by this hint.
    input.setAttribute('enterkeyhint', on ? 'send' : 'enter');
  }

  els.send.addEventListener('click', () => sendText(false));
  els.sendEnter.addEventListener('click', () => sendText(true));
  els.close.addEventListener('click', close);

  applySetting(enterSends);
  els.enterSends.addEventListener('change', () => {
    applySetting(els.enterSends.checked);
    saveEnterSends(els.enterSends.checked);
  });

  input.addEventListener('keydown', (e) => {
    if (!els.enterSends.checked || e.key !== 'Enter' || e.shiftKey) return;
    if (e.isComposing || e.keyCode === COMPOSING_KEY_CODE) return;
    e.preventDefault();
    sendText(true);
  });

  // A tap on the backdrop reaches the dialog element itself, outside its
  // box. Only a touch that also began there counts: a selection dragged
  // out of the text box ends with a click on the dialog too.
  let downOutside = false;
  const outside = (e) => {
    if (e.target !== dialog) return false;
    const r = dialog.getBoundingClientRect();
    return e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom;
  };
  dialog.addEventListener('pointerdown', (e) => {
    downOutside = outside(e);
  });
  dialog.addEventListener('click', (e) => {
    if (downOutside && outside(e)) close();
    downOutside = false;
  });

  return { open, close };
}

export { bindTextDialog };
