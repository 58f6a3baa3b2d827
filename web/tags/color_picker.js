// color_picker.js: the palette swatches and the custom colour field of the tag screens.
import { t } from '../i18n.js';
import { colorArgbFromHex, isPaletteColor, TAG_COLOR_PALETTE, tagColorHex } from '../lib/tags.js';
import { el } from '../ui/dom.js';

/// A colour picker over `holder.color`; `onChange` runs after every pick.
export function colorPicker(holder, onChange) {
  const picker = el('div', { className: 'color-picker' });
  const draw = () => {
    const current = tagColorHex(holder.color);
    const swatches = TAG_COLOR_PALETTE.map((color) => {
      const hex = tagColorHex(color);
      const swatch = el('button', {
        type: 'button', className: hex === current ? 'swatch selected' : 'swatch', label: t('Выбрать цвет'), title: t('Выбрать цвет'),
        attrs: { 'aria-pressed': hex === current ? 'true' : 'false', 'data-color': hex },
        onClick: () => {
          holder.color = color;
          draw();
          if (onChange) onChange();
        },
      });
      swatch.style.background = hex;
      return swatch;
    });
    const custom = el('input', {
      type: 'color', className: isPaletteColor(holder.color) ? 'custom-color' : 'custom-color selected',
      title: t('Пользовательский цвет'), label: t('Пользовательский цвет'),
    });
    custom.value = current;
    custom.addEventListener('change', () => {
      holder.color = colorArgbFromHex(custom.value);
      draw();
      if (onChange) onChange();
    });
    picker.replaceChildren(...swatches, custom);
  };
  draw();
  return picker;
}
