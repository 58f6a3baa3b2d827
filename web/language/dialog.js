// dialog.js: the language dialog (menu row "Язык") and the menu row's subtitle.
import { api } from '../api.js';
import { currentLanguage, currentLanguageLabel, saveLanguage, SUPPORTED_LANGUAGES } from '../i18n.js';
import { resetHierarchy } from '../shell/hierarchy.js';
import { backdropDialog } from '../ui/backdrop.js';
import { $, el } from '../ui/dom.js';
import { showError } from '../ui/toast.js';

let dialog = null;

/// Draws one button per language (the current one pressed) and the menu row's subtitle. Choosing a
/// language stores it on the server, then here, and returns to the top level so that every dynamic
/// text is drawn again in the new language.
export function renderLanguageOptions() {
  $('currentLanguageLabel').textContent = currentLanguageLabel();
  $('languageList').replaceChildren(...SUPPORTED_LANGUAGES.map((language) => {
    const selected = language.code === currentLanguage;
    return el('button', {
      type: 'button', className: selected ? 'selected' : '', text: language.name, attrs: { lang: language.code, 'aria-pressed': selected ? 'true' : 'false' },
      onClick: async () => {
        try {
          await api('/api/preferences', { method: 'POST', body: { language: language.code } });
          // The server keeps the choice only after it accepted it; a refusal keeps the old language.
          saveLanguage(language.code);
          renderLanguageOptions();
          closeLanguage();
          await resetHierarchy();
        } catch (error) {
          showError(error);
        }
      },
    });
  }));
}

/// Binds the dialog's close button and backdrop; call once at start-up.
export function bindLanguage() {
  dialog = backdropDialog('languageBackdrop', 'closeLanguageButton');
}

export function openLanguage() {
  renderLanguageOptions();
  dialog.open();
}

export function closeLanguage() {
  dialog.close();
}

export function isLanguageOpen() {
  return Boolean(dialog && dialog.isOpen());
}
