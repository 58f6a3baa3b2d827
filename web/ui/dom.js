// dom.js: the small helpers every screen uses to find and build elements.

export const $ = (id) => document.getElementById(id);

/// Creates an element with classes, text and attributes. Styles are never set through markup:
/// the content security policy allows no inline style attributes.
export function el(tag, options = {}, children = []) {
  const element = document.createElement(tag);
  if (options.className) element.className = options.className;
  if (options.text !== undefined) element.textContent = options.text;
  if (options.title) element.title = options.title;
  if (options.label) element.setAttribute('aria-label', options.label);
  if (options.type) element.type = options.type;
  if (options.attrs) for (const [key, value] of Object.entries(options.attrs)) element.setAttribute(key, value);
  if (options.onClick) element.addEventListener('click', options.onClick);
  for (const child of children) if (child) element.append(child);
  return element;
}

// Simple line icons (24 × 24 view box), drawn as SVG paths so no font needs the glyphs.
const ICONS = {
  heart: 'M12 20s-7.5-4.6-7.5-10.2A4.2 4.2 0 0 1 12 7.3a4.2 4.2 0 0 1 7.5 2.5C19.5 15.4 12 20 12 20z',
  pin: 'M12 21s-6.5-6.6-6.5-11.5a6.5 6.5 0 0 1 13 0C18.5 14.4 12 21 12 21zM12 12a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z',
  hand: 'M8 12.5V5.5a1.5 1.5 0 0 1 3 0V11M11 10.5V4a1.5 1.5 0 0 1 3 0v7M14 10.5V5.5a1.5 1.5 0 0 1 3 0V14c0 3.9-2.6 7-6.2 7-2.4 0-3.9-1.1-5.3-3.2l-2.2-3.4a1.5 1.5 0 0 1 2.5-1.7L8 14.5',
  qr: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2h-2zM18 14h2M14 20h2M18 18h2v2h-2zM16 16h2v2h-2z',
  tag: 'M3.5 12.5V4.5a1 1 0 0 1 1-1h8l8 8-9 9zM8 8h.01',
  bell: 'M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15zM10 20.5a2 2 0 0 0 4 0',
};

/// An inline SVG line icon by name (see ICONS).
export function icon(name) {
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(svgNS, 'path');
  path.setAttribute('d', ICONS[name]);
  svg.append(path);
  return svg;
}
