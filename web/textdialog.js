// The text dialog: prose typed with the phone's own keyboard (its word
// suggestions, voice input and emoji) and sent to the PC as text. It owns the
// dialog's buttons, its one setting and how it closes:
// - "Kirim" sends the text, "Kirim + Enter" sends it and then the Enter key;
//   both empty the box and keep the dialog open for the next line. While
//   the link is down nothing goes out: the text stays in the box and the
//   dialog says so. Nothing is kept to be typed later, when another window
//   may have the PC's focus.
// - With the setting "Enter = Kirim + Enter" the phone keyboard's own Enter
//   does what "Kirim + Enter" does; without it, Enter starts a new line.
// - "Tutup", Escape and a tap outside the dialog close it; the draft stays
//   for the next time it opens.
import { message } from './protocol.js';

// Android's keyboards report a key of a word still being composed as 229.
const COMPOSING_KEY_CODE = 229;

const TEXT = {
  notSent: 'Belum terkirim — komputer tidak terhubung',
};

// `els` holds dialog, input, send, sendEnter, close and enterSends (the
// setting's check box); the dialog's '.dmsg' element, a live region, tells
// what was not sent. send(msg) says whether the message went out. `enterSends` is the stored setting and
// `saveEnterSends(on)` stores a change; `onOpen` runs as the dialog opens.
function bindTextDialog({ els, send, enterSends = false, saveEnterSends = () => {}, onOpen = () => {} }) {
  const { dialog, input } = els;
  const notice = dialog.querySelector('.dmsg');

  function tell(text) {
    if (notice && notice.textContent !== text) notice.textContent = text;
  }

  function close() {
    tell('');
    if (dialog.close) dialog.close();
    else dialog.removeAttribute('open');
  }

  function open() {
    onOpen();
    if (dialog.showModal) dialog.showModal();
    else dialog.setAttribute('open', '');
    input.focus();
  }

  // The Enter goes only after its text: a line half sent is worse than none.
  function sendText(withEnter) {
    const s = input.value;
    if (s === '' && !withEnter) {
      input.focus();
      return;
    }
    const sent = (s === '' || send(message.text(s))) && (!withEnter || send(message.key('Enter')));
    if (sent) input.value = '';
    tell(sent ? '' : TEXT.notSent);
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

export { bindTextDialog, TEXT };
