// i18n.js: the interface language and the translation function.
// Every visible text of the page is its Russian source, which doubles as the lookup key. The tables
// themselves live in i18n/ (see i18n/tables.js); this module holds the logic only.
import { TRANSLATIONS } from './i18n/tables.js';

export { TRANSLATIONS };

/// Languages the interface offers, each with its own name.
export const SUPPORTED_LANGUAGES = [{ code: 'ru', name: 'Русский' }];

const STORAGE_KEY = 'trovefold.language';
const LOCALES = { ru: 'ru-RU' };

let current = 'ru';

/// Replaces every {name} in `text` by `values[name]`; a placeholder without a value stays as written.
export function substitute(text, values) {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return value === undefined || value === null ? whole : String(value);
  });
}

/// The text for `source` in the interface language, with its placeholders filled from `values`.
export function t(source, values) {
  const table = TRANSLATIONS[current];
  const text = table && Object.prototype.hasOwnProperty.call(table, source) ? table[source] : source;
  return substitute(text, values);
}

/// A supported language code for `code` ("ru-RU" → "ru"); unknown codes become "ru".
export function normalizeLanguage(code) {
  const base = String(code || '').trim().toLowerCase().split(/[-_]/)[0];
  return SUPPORTED_LANGUAGES.some((language) => language.code === base) ? base : 'ru';
}

export function currentLanguage() {
  return current;
}

/// The locale used for dates, numbers and sizes in the current language.
export function currentLocale() {
  return LOCALES[current] || 'ru-RU';
}

/// The current language's own name ("Русский" when unknown).
export function currentLanguageLabel() {
  const language = SUPPORTED_LANGUAGES.find((entry) => entry.code === current);
  return language ? language.name : 'Русский';
}

export function setCurrentLanguage(code) {
  current = normalizeLanguage(code);
  return current;
}

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    // Storage can be switched off in the browser; the language then lives for this page only.
    return null;
  }
}

/// Picks the start-up language: the stored choice, else the browser's, else Russian.
export function loadLanguage() {
  const stored = storage()?.getItem(STORAGE_KEY);
  const browser = globalThis.navigator?.language;
  return setCurrentLanguage(stored || browser || 'ru');
}

/// Makes `code` the interface language and remembers it on this computer.
export function saveLanguage(code) {
  const language = setCurrentLanguage(code);
  storage()?.setItem(STORAGE_KEY, language);
  return language;
}

/// The text to show for an error message from the server.
export function localizeServerMessage(message) {
  const text = String(message ?? '');
  if (!text || current === 'ru') return text;
  const table = TRANSLATIONS[current];
  if (table && Object.prototype.hasOwnProperty.call(table, text)) return table[text];
  // No Russian sentence may surface in another language; provider texts without Cyrillic pass through.
  if (/[А-яЁё]/.test(text)) return t('Не удалось выполнить операцию');
  return text;
}

const STATIC_ATTRIBUTES = [
  ['data-i18n', null],
  ['data-i18n-title', 'title'],
  ['data-i18n-placeholder', 'placeholder'],
  ['data-i18n-aria', 'aria-label'],
];

/// Translates the fixed texts of the markup. The Russian source is kept in the data attribute,
/// so translating again after a language change starts from the source.
export function applyStaticTranslations(root = globalThis.document) {
  for (const [attribute, target] of STATIC_ATTRIBUTES) {
    for (const element of root.querySelectorAll(`[${attribute}]`)) {
      let source = element.getAttribute(attribute);
      if (!source) {
        source = target ? element.getAttribute(target) || '' : element.textContent.trim();
        element.setAttribute(attribute, source);
      }
      if (target) element.setAttribute(target, t(source));
      else element.textContent = t(source);
    }
  }
  if (root.documentElement) root.documentElement.lang = current;
}
