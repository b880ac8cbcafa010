// The pad's remembered settings beside its speed slider: scroll direction
// ("Gulir alami": natural, as on the phone, or the classic way round),
// scroll speed and pointer acceleration. Each change applies to every pad at
// once and is stored.
const DEFAULTS = { natural: '1', accel: '1', scrollSpeed: 1 };

// The track left of the thumb in the accent, as the other sliders draw it.
function showFill(slider) {
  const min = Number(slider.min);
  const span = Number(slider.max) - min;
  const share = span > 0 ? (Number(slider.value) - min) / span : 0;
  if (slider.style && slider.style.setProperty) slider.style.setProperty('--fill', (100 * share).toFixed(1) + '%');
}

// el: { natural, accel (check boxes), scrollSpeed (slider) }; store is a
// Store of store.js; pads are the Pads to set.
function bindPadSettings({ el, store, pads }) {
  const apply = (field, value) => {
    for (const pad of pads) pad[field] = value;
  };
  el.natural.checked = store.load('natural', DEFAULTS.natural) === '1';
  el.accel.checked = store.load('accel', DEFAULTS.accel) === '1';
  // The slider counts in whole percent, so that it reads out as it shows; the
  // store keeps the factor.
  const showSpeed = () => el.scrollSpeed.setAttribute('aria-valuetext', el.scrollSpeed.value + '%');
  el.scrollSpeed.value = String(Math.round(store.loadNumber('scrollSpeed', DEFAULTS.scrollSpeed) * 100));
  showSpeed();
  apply('natural', el.natural.checked);
  apply('accel', el.accel.checked);
  apply('scrollSpeed', Number(el.scrollSpeed.value) / 100);
  for (const field of ['natural', 'accel']) {
    el[field].addEventListener('change', () => {
      store.save(field, el[field].checked ? '1' : '0');
      apply(field, el[field].checked);
    });
  }
  showFill(el.scrollSpeed);
  el.scrollSpeed.addEventListener('input', () => {
    showFill(el.scrollSpeed);
    showSpeed();
    const factor = Number(el.scrollSpeed.value) / 100;
    store.save('scrollSpeed', factor);
    apply('scrollSpeed', factor);
  });
}

export { bindPadSettings };
