// empty.js: what an empty list dialog shows instead of rows.
import { el } from '../ui/dom.js';

/// The sign, title and hint of an empty list.
export function emptyState(sign, title, hint) {
  return el('div', { className: 'list-empty' }, [
    el('span', { className: 'list-empty-sign', text: sign, attrs: { 'aria-hidden': 'true' } }),
    el('strong', { text: title }),
    hint ? el('small', { text: hint }) : null,
  ]);
}
