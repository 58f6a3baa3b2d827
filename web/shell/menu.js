// menu.js: the main menu drop-down. Its rows and what each opens are listed in app.js.
import { $ } from '../ui/dom.js';
import { showError } from '../ui/toast.js';

let menuOpeners = {};

export function closeMenu() {
  $('mainMenu').hidden = true;
  $('menuButton').setAttribute('aria-expanded', 'false');
}

function toggleMenu() {
  const open = $('mainMenu').hidden;
  $('mainMenu').hidden = !open;
  $('menuButton').setAttribute('aria-expanded', open ? 'true' : 'false');
}

/// Opens the screen of a menu row from elsewhere (the storage screen opens the trash); a failing opener
/// ends in an error toast.
export function openMenuRow(id) {
  const open = menuOpeners[id];
  if (open) Promise.resolve().then(open).catch(showError);
}

/// Binds the menu button and every row. `openers` maps a row id to the function that opens its
/// screen (it may return a promise); a row without an opener only closes the menu.
export function bindMenu(openers) {
  menuOpeners = openers;
  $('menuButton').addEventListener('click', (event) => {
    event.stopPropagation();
    toggleMenu();
  });
  $('mainMenu').addEventListener('click', (event) => event.stopPropagation());
  document.addEventListener('click', () => closeMenu());
  for (const row of $('mainMenu').querySelectorAll('.menu-row')) {
    row.addEventListener('click', () => {
      closeMenu();
      openMenuRow(row.id);
    });
  }
  for (const id of Object.keys(openers)) {
    if (!$(id)) throw new Error(`menu row "${id}" is not in the page`);
  }
}
