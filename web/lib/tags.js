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

/// The text colour that reads on a tag colour: black on light colours, white on dark ones, by the
/// colour's relative luminance (WCAG), whichever gives the higher contrast.
export function tagTextColor(argb) {
  const hex = tagColorHex(argb);
  const channel = (offset) => {
    const value = parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
  // Contrast with black is (L + 0.05) / 0.05, with white 1.05 / (L + 0.05); they are equal at L ≈ 0.179.
  return (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05) ? '#000000' : '#ffffff';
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
