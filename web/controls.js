// The controls around the keyboard and the pad surface: the three sliders
// (volume, buffer, pad speed) and the Sinkron switch with their shown and
// stored values. (The pad's button strip is in touchpad.js, the text dialog
// has its own file, textdialog.js.)
import { VOLUME_TOP, BOOST_TOP, steppedVolume } from './volume.js';
import { START_MS as AUTO_START_MS } from './autobuffer.js';

const DEFAULT_BUFFER_MS = 80;
const DEFAULT_VOLUME = 100;
const DEFAULT_AUTO = '1';

// Sliders: el holds vol, volVal, boost (the "Penguat" switch, which lets
// the volume slider go past 100 %), buf, bufVal, bufAuto (the "Otomatis"
// switch), sens and sync (the "Sinkron" switch); store is a Store of
// store.js; speed is the pad's speed now; on.volume(percent), on.target(ms),
// on.auto(on), on.speed(factor) and on.sync(on) apply a changed value.
// Moving the buffer slider switches "Otomatis" off. The stored values are
// put in place first and returned as { volume, targetMs, auto, sync }.
// The part of a slider's track left of its thumb is drawn in the accent,
// through the custom property the style sheet reads (--fill).
function showFill(slider) {
  const min = Number(slider.min);
  const span = Number(slider.max) - min;
  const share = span > 0 ? (Number(slider.value) - min) / span : 0;
  slider.style.setProperty('--fill', (100 * share).toFixed(1) + '%');
}

function bindSliders({ el, store, speed, on }) {
  el.buf.value = String(store.loadNumber('buf', DEFAULT_BUFFER_MS));
  el.bufAuto.checked = store.load('bufAuto', DEFAULT_AUTO) === '1';
  // "Otomatis" starts from its own target, which the label shows from the
  // first moment, not the slider's.
  showBuffer(el, el.bufAuto.checked ? AUTO_START_MS : Number(el.buf.value));
  el.boost.checked = store.load('volBoost', '0') === '1';
  el.vol.max = String(el.boost.checked ? BOOST_TOP : VOLUME_TOP);
  // A value stored above the top (before the louder range needed its
  // switch) comes back at the top.
  el.vol.value = String(Math.min(store.loadNumber('vol', DEFAULT_VOLUME), Number(el.vol.max)));
  let volume = Number(el.vol.value);
  showVolume(el, volume);
  // The speed slider counts in percent: a whole number, so that what
  // assistive technology reads is no float's long tail (1.2000000476837158).
  el.sens.value = String(Math.round(speed * 100));
  el.sync.checked = store.load('sync', '0') === '1';
  for (const slider of [el.vol, el.buf, el.sens]) {
    showFill(slider);
    slider.addEventListener('input', () => showFill(slider));
  }

  const setVolume = (v) => {
    volume = v;
    if (Number(el.vol.value) !== v) el.vol.value = String(v);
    showFill(el.vol);
    showVolume(el, v);
    store.save('vol', v);
    on.volume(v);
  };
  el.vol.addEventListener('input', () => setVolume(steppedVolume(volume, Number(el.vol.value), Number(el.vol.max))));
  // Switching the louder range on changes nothing heard; off brings a
  // louder volume back to 100 %.
  el.boost.addEventListener('change', () => {
    store.save('volBoost', el.boost.checked ? '1' : '0');
    el.vol.max = String(el.boost.checked ? BOOST_TOP : VOLUME_TOP);
    setVolume(Math.min(volume, Number(el.vol.max)));
  });
  el.buf.addEventListener('input', () => {
    const v = Number(el.buf.value);
    showBuffer(el, v);
    store.save('buf', v);
    el.bufAuto.checked = false;
    store.save('bufAuto', '0');
    on.target(v);
  });
  el.bufAuto.addEventListener('change', () => {
    const auto = el.bufAuto.checked;
    store.save('bufAuto', auto ? '1' : '0');
    // Off: back to the slider's own value.
    if (!auto) showBuffer(el, Number(el.buf.value));
    on.auto(auto);
  });
  showSpeed(el);
  el.sens.addEventListener('input', () => {
    showSpeed(el);
    const factor = Number(el.sens.value) / 100;
    store.save('sens', factor);
    on.speed(factor);
  });
  el.sync.addEventListener('change', () => {
    store.save('sync', el.sync.checked ? '1' : '0');
    on.sync(el.sync.checked);
  });
  return { volume: Number(el.vol.value), targetMs: Number(el.buf.value), auto: el.bufAuto.checked, sync: el.sync.checked };
}

// A slider's value is read out as shown (aria-valuetext), not as the raw
// number of its input, which for the speed is a float's long tail.
function showVolume(el, percent) {
  const text = percent + '%';
  el.volVal.textContent = text;
  el.vol.setAttribute('aria-valuetext', text);
}

function showBuffer(el, ms) {
  const text = Math.round(ms) + ' ms';
  if (el.bufVal.textContent !== text) el.bufVal.textContent = text;
  if (el.buf.getAttribute('aria-valuetext') !== text) el.buf.setAttribute('aria-valuetext', text);
}

function showSpeed(el) {
  el.sens.setAttribute('aria-valuetext', el.sens.value + '%');
}

// While "Otomatis" is on, the buffer's label shows the target in use.
function showAutoTarget(el, targetMs) {
  if (el.bufAuto.checked) showBuffer(el, targetMs);
}

export { bindSliders, showAutoTarget };
