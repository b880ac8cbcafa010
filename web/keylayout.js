// The on-screen keyboard's layout (keyboard.js builds it): the rows, the
// extra-key bar and the shortcut row.
//
// A key record: `code` is the physical key name sent to the agent, `label`
// what the key shows, `shiftLabel` what it shows while Shift is latched (and
// its corner hint), `width` its share of the row (1 when absent), `kind`
// 'mod' for a latching modifier and 'fn' for the darker function keys.
function letters(capitals) {
  return capitals.split('').map((c) => ({ code: 'Key' + c, label: c.toLowerCase(), shiftLabel: c }));
}

function fkeys() {
  const keys = [];
  for (let n = 1; n <= 12; n++) keys.push({ code: 'F' + n, label: 'F' + n });
  return keys;
}

const ROWS = [
  [{ code: 'Escape', label: 'Esc' }, ...fkeys(), { code: 'Delete', label: 'Del' }],
  [
    { code: 'Backquote', label: '`', shiftLabel: '~' },
    { code: 'Digit1', label: '1', shiftLabel: '!' },
    { code: 'Digit2', label: '2', shiftLabel: '@' },
    { code: 'Digit3', label: '3', shiftLabel: '#' },
    { code: 'Digit4', label: '4', shiftLabel: '$' },
    { code: 'Digit5', label: '5', shiftLabel: '%' },
    { code: 'Digit6', label: '6', shiftLabel: '^' },
    { code: 'Digit7', label: '7', shiftLabel: '&' },
    { code: 'Digit8', label: '8', shiftLabel: '*' },
    { code: 'Digit9', label: '9', shiftLabel: '(' },
    { code: 'Digit0', label: '0', shiftLabel: ')' },
    { code: 'Minus', label: '-', shiftLabel: '_' },
    { code: 'Equal', label: '=', shiftLabel: '+' },
    { code: 'Backspace', label: '⌫', width: 1.8, kind: 'fn' },
  ],
  [
    { code: 'Tab', label: 'Tab', width: 1.4, kind: 'fn' },
    ...letters('QWERTYUIOP'),
    { code: 'BracketLeft', label: '[', shiftLabel: '{' },
    { code: 'BracketRight', label: ']', shiftLabel: '}' },
    { code: 'Backslash', label: '\\', shiftLabel: '|', width: 1.4 },
  ],
  [
    { code: 'CapsLock', label: 'Caps', width: 1.7, kind: 'fn' },
    ...letters('ASDFGHJKL'),
    { code: 'Semicolon', label: ';', shiftLabel: ':' },
    { code: 'Quote', label: "'", shiftLabel: '"' },
    { code: 'Enter', label: 'Enter', width: 2.1, kind: 'fn' },
  ],
  [
    { code: 'ShiftLeft', label: 'Shift', width: 2.2, kind: 'mod' },
    ...letters('ZXCVBNM'),
    { code: 'Comma', label: ',', shiftLabel: '<' },
    { code: 'Period', label: '.', shiftLabel: '>' },
    { code: 'Slash', label: '/', shiftLabel: '?' },
    { code: 'ArrowUp', label: '↑', kind: 'fn' },
    { code: 'ShiftRight', label: 'Shift', width: 1.4, kind: 'mod' },
  ],
  [
    { code: 'ControlLeft', label: 'Ctrl', width: 1.4, kind: 'mod' },
    { code: 'MetaLeft', label: 'Win', width: 1.2, kind: 'mod' },
    { code: 'AltLeft', label: 'Alt', width: 1.2, kind: 'mod' },
    { code: 'Space', label: '', width: 5.6 },
    { code: 'AltRight', label: 'Alt', width: 1.1, kind: 'mod' },
    { code: 'ControlRight', label: 'Ctrl', width: 1.1, kind: 'mod' },
    { code: 'ArrowLeft', label: '←', kind: 'fn' },
    { code: 'ArrowDown', label: '↓', kind: 'fn' },
    { code: 'ArrowRight', label: '→', kind: 'fn' },
  ],
];

const EXTRA = [
  { code: 'Home', label: 'Home' },
  { code: 'End', label: 'End' },
  { code: 'PageUp', label: 'PgUp' },
  { code: 'PageDown', label: 'PgDn' },
  { code: 'Insert', label: 'Ins' },
  { code: 'PrintScreen', label: 'PrtSc' },
  { code: 'ContextMenu', label: 'Menu' },
  { code: 'AudioVolumeDown', label: '🔉' },
  { code: 'AudioVolumeMute', label: '🔇' },
  { code: 'AudioVolumeUp', label: '🔊' },
  { code: 'MediaTrackPrevious', label: '⏮' },
  { code: 'MediaPlayPause', label: '⏯' },
  { code: 'MediaTrackNext', label: '⏭' },
];

// The shortcut row: what people do most from a sofa, one tap each. A
// shortcut goes out as ordinary key messages, its modifiers pressed around
// one tap of its key, so the agent sees plain key input.
const SHORTCUTS = [
  { id: 'copy', label: 'Salin', code: 'KeyC', mods: ['ControlLeft'] },
  { id: 'paste', label: 'Tempel', code: 'KeyV', mods: ['ControlLeft'] },
  { id: 'undo', label: 'Urungkan', code: 'KeyZ', mods: ['ControlLeft'] },
  { id: 'selectAll', label: 'Pilih semua', code: 'KeyA', mods: ['ControlLeft'] },
  { id: 'altTab', label: 'Alt+Tab', code: 'Tab', mods: ['AltLeft'] },
  { id: 'desktop', label: 'Win+D', code: 'KeyD', mods: ['MetaLeft'] },
  { id: 'close', label: 'Alt+F4', code: 'F4', mods: ['AltLeft'] },
  // Win or Alt alone (the Start menu, the menu bar): one tap, where the
  // latching key would need a third tap to let go.
  { id: 'win', label: 'Win', code: 'MetaLeft', mods: [] },
  { id: 'alt', label: 'Alt', code: 'AltLeft', mods: [] },
];

// What a screen reader says for a key whose label is a symbol, an arrow or
// empty (Space); a key not listed here is named by its label. shift is the
// name while Shift is latched.
const KEY_NAMES = {
  Backspace: { name: 'Backspace' },
  Space: { name: 'Spasi' },
  Escape: { name: 'Escape' },
  Delete: { name: 'Delete' },
  PageUp: { name: 'Page Up' },
  PageDown: { name: 'Page Down' },
  Insert: { name: 'Insert' },
  PrintScreen: { name: 'Print Screen' },
  ContextMenu: { name: 'Menu konteks' },
  CapsLock: { name: 'Caps Lock' },
  ShiftLeft: { name: 'Shift kiri' },
  ShiftRight: { name: 'Shift kanan' },
  ControlLeft: { name: 'Ctrl kiri' },
  ControlRight: { name: 'Ctrl kanan' },
  AltLeft: { name: 'Alt kiri' },
  AltRight: { name: 'Alt kanan' },
  MetaLeft: { name: 'Windows' },
  ArrowUp: { name: 'Panah atas' },
  ArrowDown: { name: 'Panah bawah' },
  ArrowLeft: { name: 'Panah kiri' },
  ArrowRight: { name: 'Panah kanan' },
  AudioVolumeDown: { name: 'Volume turun' },
  AudioVolumeMute: { name: 'Bisukan' },
  AudioVolumeUp: { name: 'Volume naik' },
  MediaTrackPrevious: { name: 'Lagu sebelumnya' },
  MediaPlayPause: { name: 'Putar/jeda' },
  MediaTrackNext: { name: 'Lagu berikutnya' },
  Backquote: { name: 'Aksen', shift: 'Tilde' },
  Digit1: { name: '1', shift: 'Tanda seru' },
  Digit2: { name: '2', shift: 'At' },
  Digit3: { name: '3', shift: 'Pagar' },
  Digit4: { name: '4', shift: 'Dolar' },
  Digit5: { name: '5', shift: 'Persen' },
  Digit6: { name: '6', shift: 'Caret' },
  Digit7: { name: '7', shift: 'Dan' },
  Digit8: { name: '8', shift: 'Bintang' },
  Digit9: { name: '9', shift: 'Kurung buka' },
  Digit0: { name: '0', shift: 'Kurung tutup' },
  Minus: { name: 'Minus', shift: 'Garis bawah' },
  Equal: { name: 'Sama dengan', shift: 'Plus' },
  BracketLeft: { name: 'Kurung siku buka', shift: 'Kurung kurawal buka' },
  BracketRight: { name: 'Kurung siku tutup', shift: 'Kurung kurawal tutup' },
  Backslash: { name: 'Garis miring terbalik', shift: 'Garis tegak' },
  Semicolon: { name: 'Titik koma', shift: 'Titik dua' },
  Quote: { name: 'Petik', shift: 'Petik dua' },
  Comma: { name: 'Koma', shift: 'Kurang dari' },
  Period: { name: 'Titik', shift: 'Lebih dari' },
  Slash: { name: 'Garis miring', shift: 'Tanda tanya' },
};

function keyName(def, shiftLatched) {
  const shifted = shiftLatched || Boolean(def.shift);
  const n = KEY_NAMES[def.code];
  if (!n) return def.shiftLabel !== undefined && shifted ? def.shiftLabel : def.label;
  return (shifted && n.shift) || n.name;
}

// The phone-shaped layout for an upright phone: about ten keys a row and
// the rest on layers picked in the bar above. A key with `shift` is sent
// with Shift held around it (the symbols of the digit row).
const sym = (code, label) => ({ code, label, shift: true });
const plain = (code, label) => ({ code, label });
const fn = (code, label, width) => ({ code, label, kind: 'fn', ...(width ? { width } : {}) });
const mod = (code, label, width) => ({ code, label, kind: 'mod', ...(width ? { width } : {}) });
const gap = (width) => ({ gap: true, width });

const PHONE_BOTTOM = [
  mod('ControlLeft', 'Ctrl', 1.3),
  mod('MetaLeft', 'Win', 1.2),
  mod('AltLeft', 'Alt', 1.2),
  { code: 'Space', label: '', width: 4.5 },
  fn('Enter', 'Enter', 1.8),
];

const PHONE_LAYERS = [
  {
    id: 'abc',
    label: 'abc',
    name: 'Huruf',
    rows: [
      letters('QWERTYUIOP'),
      [gap(0.5), ...letters('ASDFGHJKL'), gap(0.5)],
      [mod('ShiftLeft', 'Shift', 1.5), ...letters('ZXCVBNM'), fn('Backspace', '⌫', 1.5)],
      [fn('CapsLock', 'Caps', 1.3), plain('Comma', ','), plain('Period', '.'), plain('Slash', '/'), plain('Quote', "'"), plain('Minus', '-'), fn('Tab', 'Tab', 1.3)],
      PHONE_BOTTOM,
    ],
  },
  {
    id: 'sym',
    label: '123',
    name: 'Angka dan simbol',
    rows: [
      ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'].map((d) => plain('Digit' + d, d)),
      [
        sym('Digit1', '!'), sym('Digit2', '@'), sym('Digit3', '#'), sym('Digit4', '$'), sym('Digit5', '%'),
        sym('Digit6', '^'), sym('Digit7', '&'), sym('Digit8', '*'), sym('Digit9', '('), sym('Digit0', ')'),
      ],
      [
        plain('Minus', '-'), sym('Minus', '_'), plain('Equal', '='), sym('Equal', '+'), plain('BracketLeft', '['),
        plain('BracketRight', ']'), sym('BracketLeft', '{'), sym('BracketRight', '}'), plain('Backslash', '\\'), sym('Backslash', '|'),
      ],
      [
        plain('Semicolon', ';'), sym('Semicolon', ':'), plain('Quote', "'"), sym('Quote', '"'), plain('Backquote', '`'),
        sym('Backquote', '~'), sym('Comma', '<'), sym('Period', '>'), sym('Slash', '?'), fn('Backspace', '⌫', 1.5),
      ],
      PHONE_BOTTOM,
    ],
  },
  {
    id: 'fn',
    label: 'F1–12',
    name: 'Tombol fungsi',
    rows: [
      [fn('Escape', 'Esc'), plain('F1', 'F1'), plain('F2', 'F2'), plain('F3', 'F3'), plain('F4', 'F4')],
      [plain('F5', 'F5'), plain('F6', 'F6'), plain('F7', 'F7'), plain('F8', 'F8'), fn('Insert', 'Ins')],
      [plain('F9', 'F9'), plain('F10', 'F10'), plain('F11', 'F11'), plain('F12', 'F12'), fn('Delete', 'Del')],
      [mod('ShiftLeft', 'Shift'), mod('AltRight', 'AltGr'), fn('PrintScreen', 'PrtSc'), fn('ContextMenu', 'Menu'), fn('Backspace', '⌫')],
      PHONE_BOTTOM,
    ],
  },
  {
    id: 'nav',
    label: '← →',
    name: 'Navigasi',
    rows: [
      [fn('Escape', 'Esc'), fn('Home', 'Home'), fn('ArrowUp', '↑'), fn('End', 'End'), fn('PageUp', 'PgUp')],
      [fn('Tab', 'Tab'), fn('ArrowLeft', '←'), fn('ArrowDown', '↓'), fn('ArrowRight', '→'), fn('PageDown', 'PgDn')],
      [mod('ShiftLeft', 'Shift'), fn('Insert', 'Ins'), fn('Delete', 'Del'), fn('Backspace', '⌫', 2)],
      PHONE_BOTTOM,
    ],
  },
  {
    // The sofa: media keys and what a slide show needs, big.
    id: 'media',
    label: 'Remote',
    name: 'Remote media dan presentasi',
    rows: [
      [fn('MediaTrackPrevious', '⏮'), fn('MediaPlayPause', '⏯'), fn('MediaTrackNext', '⏭')],
      [fn('AudioVolumeDown', '🔉'), fn('AudioVolumeMute', '🔇'), fn('AudioVolumeUp', '🔊')],
      [fn('ArrowLeft', '←'), fn('ArrowRight', '→')],
      [fn('Escape', 'Esc'), fn('F5', 'F5')],
    ],
  },
  { id: 'short', label: 'Pintasan', name: 'Pintasan', shortcuts: true },
];

export { ROWS, EXTRA, SHORTCUTS, KEY_NAMES, keyName, PHONE_LAYERS };
