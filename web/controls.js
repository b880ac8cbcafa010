// The controls around the keyboard and the pad surface: the three sliders
// (volume, buffer, pad speed) and the Sinkron switch with their shown and
// stored values. (The pad's button strip is in touchpad.js, the text dialog
// has its own file, textdialog.js.)
const DEFAULT_BUFFER_MS = 80;
const DEFAULT_VOLUME = 100;
const DEFAULT_AUTO = '1';

// Sliders: el holds vol, volVal, buf, bufVal, bufAuto (the "Otomatis"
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
  el.bufVal.textContent = el.buf.value + ' ms';
  el.bufAuto.checked = store.load('bufAuto', DEFAULT_AUTO) === '1';
  el.vol.value = String(store.loadNumber('vol', DEFAULT_VOLUME));
  el.volVal.textContent = el.vol.value + '%';
  el.sens.value = String(speed);
  el.sync.checked = store.load('sync', '0') === '1';
  for (const slider of [el.vol, el.buf, el.sens]) {
    showFill(slider);
    slider.addEventListener('input', () => showFill(slider));
  }

  el.vol.addEventListener('input', () => {
    const v = Number(el.vol.value);
    el.volVal.textContent = v + '%';
    store.save('vol', v);
    on.volume(v);
  });
  el.buf.addEventListener('input', () => {
    const v = Number(el.buf.value);
    el.bufVal.textContent = v + ' ms';
    store.save('buf', v);
    el.bufAuto.checked = false;
    store.save('bufAuto', '0');
    on.target(v);
  });
  el.bufAuto.addEventListener('change', () => {
    const auto = el.bufAuto.checked;
    store.save('bufAuto', auto ? '1' : '0');
    // Off: back to the slider's own value.
    if (!auto) el.bufVal.textContent = el.buf.value + ' ms';
    on.auto(auto);
  });
  el.sens.addEventListener('input', () => {
    store.save('sens', el.sens.value);
    on.speed(Number(el.sens.value));
  });
  el.sync.addEventListener('change', () => {
    store.save('sync', el.sync.checked ? '1' : '0');
    on.sync(el.sync.checked);
  });
  return { volume: Number(el.vol.value), targetMs: Number(el.buf.value), auto: el.bufAuto.checked, sync: el.sync.checked };
}

// While "Otomatis" is on, the buffer's label shows the target in use.
function showAutoTarget(el, targetMs) {
  if (!el.bufAuto.checked) return;
  const text = Math.round(targetMs) + ' ms';
  if (el.bufVal.textContent !== text) el.bufVal.textContent = text;
}

export { bindSliders, showAutoTarget };
