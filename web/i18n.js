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

// User data (a name) marked to be shown as it is where a source text is expected.
class Verbatim {
  constructor(text) {
    this.text = String(text ?? '');
  }
}

/// Marks a name or other user data for a place that otherwise translates its text (a dialog title,
/// a button label), so it is shown exactly as typed even if it equals a source text.
export function verbatim(text) {
  return new Verbatim(text);
}

/// The text to show for `value`: a source text translated, a verbatim value as it is.
export function shownText(value) {
  return value instanceof Verbatim ? value.text : t(value);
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

// The attributes that carry a fixed text's Russian source in the markup, and what each one sets.
const STATIC_ATTRIBUTES = [
  ['data-i18n', null],
  ['data-i18n-title', 'title'],
  ['data-i18n-placeholder', 'placeholder'],
  ['data-i18n-aria', 'aria-label'],
];

/// Translates the fixed texts of the markup from their sources in the data-i18n attributes (so a
/// later language change starts from the source again) and sets the document's language.
export function applyStaticTranslations(root = globalThis.document) {
  for (const [attribute, target] of STATIC_ATTRIBUTES) {
    for (const element of root.querySelectorAll(`[${attribute}]`)) {
      const text = t(element.getAttribute(attribute));
      if (target) element.setAttribute(target, text);
      else element.textContent = text;
    }
  }
  if (root.documentElement) root.documentElement.lang = current;
}
