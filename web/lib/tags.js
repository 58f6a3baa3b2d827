// tags.js: tag colours: the palette, the colour-field text and the stored ARGB value.

export const TAG_COLOR_PALETTE = [
  0xffa7e68e, 0xff56b8e6, 0xfff5a241, 0xfff06f98, 0xffb69de8, 0xff68c7b7, 0xffffd166, 0xff9aa6b2,
];

/// "#rrggbb" of a tag colour; only the low 24 bits count.
export function tagColorHex(argb) {
  const value = Number(argb);
  const rgb = Number.isFinite(value) ? (value >>> 0) & 0xffffff : 0;
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

// Relative luminance of an sRGB colour given as 0xrrggbb (the WCAG definition).
function luminance(rgb) {
  const channel = (shift) => {
    const value = ((rgb >> shift) & 0xff) / 255;
    return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(16) + 0.7152 * channel(8) + 0.0722 * channel(0);
}

/// The text colour of a chip in tag colour `argb`: the page's dark text or white, whichever contrasts
/// more (a tag may have any colour, and one fixed text colour is unreadable on half of them).
export function tagTextColor(argb) {
  const background = luminance(parseInt(tagColorHex(argb).slice(1), 16));
  const dark = luminance(0x152026);
  return (background + 0.05) / (dark + 0.05) >= 1.05 / (background + 0.05) ? '#152026' : '#ffffff';
}

/// The ARGB value of a colour-field text, opaque; an unreadable text falls back to the first palette colour.
export function colorArgbFromHex(text) {
  const match = /^#([0-9a-fA-F]{6})$/.exec(String(text ?? '').trim());
  if (!match) return TAG_COLOR_PALETTE[0];
  return (0xff000000 | parseInt(match[1], 16)) >>> 0;
}

/// True when `argb` is one of the palette colours (alpha ignored).
export function isPaletteColor(argb) {
  return TAG_COLOR_PALETTE.some((entry) => tagColorHex(entry) === tagColorHex(argb));
}

/// The ids of `ids` (any iterable) that belong to a tag of `tags`, in their order.
export function liveTagIds(ids, tags) {
  const live = new Set(tags.map((tag) => tag.id));
  return [...ids].filter((id) => live.has(id));
}
