// toast.js: short messages at the bottom right; every failing action ends in one.
import { $, el } from './dom.js';

// Toasts sit where they cover no button the user may press next. The detail panel's buttons move as
// it and the levels scroll, so while it is open (and nothing covers it) the toasts keep to its left,
// narrowed to the room there. A narrow window leaves no room beside it: then only the newest toast
// shows, at the top or the bottom edge, wherever no button of the panel is. An open editor or dialog
// lifts them above its foot (styles.css). Code that moves the panel itself calls placeToasts in the same
// frame: the scroll event would only come with the next one, after a frame painted with a button covered.
export function placeToasts() {
  const region = $('toastRegion');
  const panel = $('detailPanel');
  const box = region.childElementCount > 0 && !panel.hidden && !document.querySelector('.backdrop:not([hidden])')
    ? panel.getBoundingClientRect()
    : null;
  region.style.right = '';
  region.style.removeProperty('--toast-room');
  region.classList.remove('narrow', 'top');
  if (!box || box.width === 0) return;
  const room = box.left - 36;
  if (room >= 240) {
    region.style.right = `${Math.round(window.innerWidth - box.left + 18)}px`;
    region.style.setProperty('--toast-room', `${Math.round(room)}px`);
    return;
  }
  region.classList.add('narrow');
  const height = region.lastElementChild.getBoundingClientRect().height;
  const buttons = [...panel.querySelectorAll('button')].map((button) => button.getBoundingClientRect()).filter((rect) => rect.height > 0);
  const clearAt = (top) => buttons.every((rect) => rect.bottom <= top || rect.top >= top + height);
  if (!clearAt(window.innerHeight - 18 - height) && clearAt(8)) region.classList.add('top');
}

let following = false;

// Places the region again whenever what it keeps clear of moves.
function followLayout() {
  if (following) return;
  following = true;
  for (const scroller of [$('hierarchyScroll'), $('detailPanel'), window]) scroller?.addEventListener('scroll', placeToasts, { passive: true });
  window.addEventListener('resize', placeToasts);
}

export function toast(message, error = false) {
  const element = el('div', { className: error ? 'toast error' : 'toast', text: message });
  $('toastRegion').append(element);
  followLayout();
  placeToasts();
  setTimeout(() => element.remove(), 4200);
}

/// Shows a failed action; a stopped synchronisation is news, not an error.
export function showError(error) {
  const message = error && error.message ? error.message : String(error);
  toast(message, !(error && error.cancelled));
}
