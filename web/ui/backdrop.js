// backdrop.js: a modal dialog on its own backdrop that closes from its close button or a click on
// the bare backdrop (the settings and language dialogs).
import { $ } from './dom.js';

/// Binds the dialog's ways out and returns {isOpen(), open(), close()}.
export function backdropDialog(backdropId, closeButtonId) {
  const backdrop = $(backdropId);
  const dialog = {
    isOpen: () => !backdrop.hidden,
    open: () => {
      backdrop.hidden = false;
    },
    close: () => {
      backdrop.hidden = true;
    },
  };
  $(closeButtonId).addEventListener('click', dialog.close);
  backdrop.addEventListener('click', (event) => {
    if (event.target === event.currentTarget) dialog.close();
  });
  return dialog;
}
