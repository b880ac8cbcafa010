// The numbers and names the page and the agent must agree on, in one place. The
// agent's build reads this file too (cmake/wire_constants.cmake turns it into a C++
// header), with plain patterns: keep each constant on one line of the form
//   export const NAME = <integer>;
// and KEY_NAMES as one array of single-quoted names.

// The longest common play-out delay of phones that play in step ("Sinkron"), in ms.
export const MAX_SYNC_DELAY_MS = 1500;

// The version of the protocol that the agent's "hello" announces.
export const PROTOCOL_VERSION = 2;

// Every key name the agent can press (KeyboardEvent.code values).
export const KEY_NAMES = [
  'Escape', 'Backspace', 'Tab', 'Enter', 'Space', 'CapsLock', 'PrintScreen', 'ScrollLock', 'Pause',
  'Insert', 'Delete', 'Home', 'End', 'PageUp', 'PageDown', 'ArrowLeft', 'ArrowUp', 'ArrowRight',
  'ArrowDown', 'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'ContextMenu', 'Backquote', 'Minus', 'Equal', 'BracketLeft',
  'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Comma', 'Period', 'Slash', 'AudioVolumeMute',
  'AudioVolumeDown', 'AudioVolumeUp', 'MediaTrackNext', 'MediaTrackPrevious', 'MediaStop',
  'MediaPlayPause', 'BrowserBack', 'BrowserForward', 'KeyA', 'KeyB', 'KeyC', 'KeyD', 'KeyE',
  'KeyF', 'KeyG', 'KeyH', 'KeyI', 'KeyJ', 'KeyK', 'KeyL', 'KeyM', 'KeyN', 'KeyO', 'KeyP', 'KeyQ',
  'KeyR', 'KeyS', 'KeyT', 'KeyU', 'KeyV', 'KeyW', 'KeyX', 'KeyY', 'KeyZ', 'Digit0', 'Digit1',
  'Digit2', 'Digit3', 'Digit4', 'Digit5', 'Digit6', 'Digit7', 'Digit8', 'Digit9', 'F1', 'F2', 'F3',
  'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
];
