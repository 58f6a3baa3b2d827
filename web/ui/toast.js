// toast.js: short messages at the bottom right; every failing action ends in one.
import { $, el } from './dom.js';

export function toast(message, error = false) {
  const element = el('div', { className: error ? 'toast error' : 'toast', text: message });
  $('toastRegion').append(element);
  setTimeout(() => element.remove(), 4200);
}

/// Shows a failed action; a stopped synchronisation is news, not an error.
export function showError(error) {
  const message = error && error.message ? error.message : String(error);
  toast(message, !(error && error.cancelled));
}
