// focus.js: the keyboard focus around the modal layers (the dialogs and the editor drawer). They are
// aria-modal, so while one is open Tab and Shift+Tab cycle through its controls instead of wandering
// into the page behind its backdrop; when it closes, the focus goes back to the control that opened
// it, so a keyboard user goes on from where they were instead of from the top of the page.
import { $ } from './dom.js';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

// How many recently focused elements are remembered to find a dialog's opener.
const HISTORY = 30;

/// The controls of `container` that Tab reaches, in document order.
export function focusableIn(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter((element) => element.tabIndex >= 0 && !element.disabled
    && element.getClientRects().length > 0);
}

// The first control of `container` that Tab would reach, judged without layout (a dialog that just
// opened with thousands of rows would otherwise be laid out inside the task that opened it).
function firstControl(container) {
  for (const element of container.querySelectorAll(FOCUSABLE)) {
    if (element.tabIndex >= 0 && !element.disabled && !element.closest('[hidden]')) return element;
  }
  return null;
}

function usable(element) {
  return Boolean(element) && element.isConnected && !element.disabled && element.getClientRects().length > 0;
}

/// Binds the focus rules. `modalIds` names the backdrops of the modal layers; `fallback(opener)`
/// answers where the focus goes when a closed layer's opener is gone or hidden (a menu row, a
/// re-drawn detail panel).
export function bindFocus(modalIds, fallback) {
  const modals = modalIds.map((id) => $(id));
  const history = [];
  const openers = new Map();
  const isOpen = (modal) => !modal.hidden;
  // The open layer on top: the highest z-index, and of equal ones the later in the document.
  const topmost = () => modals.filter(isOpen).reduce((top, modal) => {
    if (!top) return modal;
    const [a, b] = [Number(getComputedStyle(top).zIndex) || 0, Number(getComputedStyle(modal).zIndex) || 0];
    if (b !== a) return b > a ? modal : top;
    return top.compareDocumentPosition(modal) & Node.DOCUMENT_POSITION_FOLLOWING ? modal : top;
  }, null);

  document.addEventListener('focusin', (event) => {
    history.push(event.target);
    if (history.length > HISTORY) history.shift();
  });

  const opened = (modal) => {
    const opener = [...history].reverse().find((element) => element.isConnected && !modal.contains(element)) || null;
    openers.set(modal, opener);
    if (!modal.contains(document.activeElement)) firstControl(modal)?.focus();
  };
  const closed = (modal) => {
    const opener = openers.get(modal);
    openers.delete(modal);
    const active = document.activeElement;
    // Code that already put the focus somewhere on purpose keeps it there.
    if (active && active !== document.body && !modal.contains(active)) return;
    const top = topmost();
    let target = usable(opener) && (!top || top.contains(opener)) ? opener : null;
    if (!target && top) target = firstControl(top);
    if (!target) target = fallback(opener);
    target?.focus();
  };
  const observer = new MutationObserver((records) => {
    for (const { target } of records) {
      const wasOpen = openers.has(target);
      if (isOpen(target) && !wasOpen) opened(target);
      else if (!isOpen(target) && wasOpen) closed(target);
    }
  });
  for (const modal of modals) observer.observe(modal, { attributes: true, attributeFilter: ['hidden'] });

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const top = topmost();
    if (!top) return;
    const controls = focusableIn(top);
    if (controls.length === 0) {
      event.preventDefault();
      return;
    }
    const index = controls.indexOf(document.activeElement);
    const first = controls[0];
    const last = controls[controls.length - 1];
    let next = null;
    // Outside the controls (behind the backdrop, or on a heading given the focus) Tab steps to the ends.
    if (index < 0) next = event.shiftKey ? last : first;
    else if (event.shiftKey && index === 0) next = last;
    else if (!event.shiftKey && index === controls.length - 1) next = first;
    if (next) {
      event.preventDefault();
      next.focus();
    }
  });
}
