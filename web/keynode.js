// One key of the on-screen keys as a <button>: its label, its spoken name
// and the way touch, Enter and clicks reach it. The keyboard, its layers and
// the touchpad's modifier bar are made of these.
import { keyName } from './keylayout.js';

// A lower-case letter already shows its capital under Shift, so a corner
// hint would only repeat it.
const isLetter = (def) => /^[a-z]$/.test(def.label);
function wantsHint(def) {
  return def.shiftLabel !== undefined && !isLetter(def);
}

function makeKeyNode(doc, def, className) {
  const node = doc.createElement('button');
  node.type = 'button';
  node.className = className;
  node.style.flexGrow = String(def.width || 1);
  node.setAttribute('data-k', def.code);
  node.setAttribute('aria-label', keyName(def, false));
  const label = doc.createElement('span');
  label.textContent = def.label;
  label.setAttribute('aria-hidden', 'true');
  node.appendChild(label);
  if (wantsHint(def)) {
    const hint = doc.createElement('small');
    hint.textContent = def.shiftLabel;
    hint.setAttribute('aria-hidden', 'true');
    node.appendChild(hint);
  }
  return { node, label, def };
}

function keyClass(def) {
  return def.kind ? 'key ' + def.kind : 'key';
}

const isModifier = (def) => def.kind === 'mod';

function capturePointer(node, e) {
  try {
    if (node.setPointerCapture) node.setPointerCapture(e.pointerId);
  } catch (_) {
    // Capture is a nicety: without it a finger sliding off still works.
  }
}

// Touch acts on pointerdown (at once, and a held key repeats); a click that
// no pointer started (Enter, a screen reader, switch access) acts as a whole
// tap. The click that follows a touch is the same tap and is passed over.
//
// A touch that rebuilds the keys (the key that ends a picked chord) leaves
// its click to land on whatever new button now lies under the finger:
// `ghost.until` (a Date.now() time) swallows such a click.
const NO_GHOST = { until: 0 };
function bindActivation(node, { press, release, activate, ghost = NO_GHOST }) {
  let byPointer = false;
  node.addEventListener('pointerdown', (e) => {
    byPointer = true;
    press(e);
  });
  node.addEventListener('pointerup', () => release());
  node.addEventListener('pointercancel', () => {
    byPointer = false;
    release();
  });
  node.addEventListener('click', () => {
    if (byPointer) {
      byPointer = false;
      return;
    }
    if (Date.now() < ghost.until) return;
    activate();
  });
  node.addEventListener('contextmenu', (e) => e.preventDefault());
}

export { isLetter, isModifier, makeKeyNode, keyClass, capturePointer, bindActivation };
