// chip.js: a tag shown as a coloured chip.
import { tagColorHex, tagTextColor } from '../lib/tags.js';
import { el } from '../ui/dom.js';

export function tagChip(tag) {
  const chip = el('span', { className: 'tag-chip', text: tag.name || '', title: tag.name || '' });
  chip.style.background = tagColorHex(tag.colorArgb);
  chip.style.color = tagTextColor(tag.colorArgb);
  return chip;
}
