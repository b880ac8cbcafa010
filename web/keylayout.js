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
];

export { ROWS, EXTRA, SHORTCUTS };
