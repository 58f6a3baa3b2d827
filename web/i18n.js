// i18n.js: the interface language and the translation function.
// Every visible text of the page is its Russian source, which doubles as the lookup key. The tables
// themselves live in i18n/ (see i18n/tables.js); this module holds the logic only.
import { TRANSLATIONS } from './i18n/tables.js';

export { TRANSLATIONS };

/// Languages the interface offers, in menu order, each named in its own language.
export const SUPPORTED_LANGUAGES = [
  { code: 'ru', name: 'Русский' },
  { code: 'en', name: 'English' },
  { code: 'fr', name: 'Français' },
  { code: 'de', name: 'Deutsch' },
  { code: 'it', name: 'Italiano' },
  { code: 'es', name: 'Español' },
  { code: 'pt-BR', name: 'Português (Brasil)' },
];

const STORAGE_KEY = 'trovefold.language';
const BASE_CODES = ['ru', 'en', 'fr', 'de', 'it', 'es'];
const CYRILLIC = /[А-яЁё]/;

/// The interface language code ("ru" until start-up picks one). A live binding: importers always
/// read the current value, so a request body can carry `language: currentLanguage` as it is.
export let currentLanguage = 'ru';

/// Replaces every {name} in `text` by `values[name]`; a missing or null value leaves the placeholder
/// as written, while 0 and the empty text do replace it.
export function substitute(text, values) {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return value === undefined || value === null ? whole : String(value);
  });
}

// The non-empty entry of `code`'s table for `source`, or undefined.
function entry(code, source) {
  const table = TRANSLATIONS[code];
  if (!table || !Object.prototype.hasOwnProperty.call(table, source)) return undefined;
  const text = table[source];
  return typeof text === 'string' && text !== '' ? text : undefined;
}

// The translation of `source` in the current language, else the English one, else undefined.
function lookup(source) {
  return entry(currentLanguage, source) ?? entry('en', source);
}

/// The text for `source` in the interface language, with its placeholders filled from `values`.
/// Russian shows the source itself; another language falls back to English, then to the source.
export function t(source, values) {
  const text = currentLanguage === 'ru' ? source : lookup(source) ?? source;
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

/// A supported language code for any browser or stored value: "pt-PT" and "pt_BR" become "pt-BR",
/// "en-GB" becomes "en", and everything unsupported ("uk", nothing at all) becomes "ru".
export function normalizeLanguage(value) {
  const text = String(value ?? '').trim().replace('_', '-');
  const lower = text.toLowerCase();
  if (lower === 'pt-br' || lower.startsWith('pt')) return 'pt-BR';
  const base = lower.split('-')[0];
  return BASE_CODES.includes(base) ? base : 'ru';
}

/// The locale for dates, numbers and sizes: the interface language code itself.
export function currentLocale() {
  return currentLanguage;
}

/// The current language's own name ("Русский" when the code is unknown).
export function currentLanguageLabel() {
  const language = SUPPORTED_LANGUAGES.find((item) => item.code === currentLanguage);
  return language ? language.name : 'Русский';
}

/// Makes `code` (normalised) the interface language without storing it; returns the code.
export function setCurrentLanguage(code) {
  currentLanguage = normalizeLanguage(code);
  return currentLanguage;
}

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    // Storage can be switched off in the browser; the language then lives for this page only.
    return null;
  }
}

/// Picks the start-up language: the stored choice, else the browser's, else Russian. The server's
/// preference, known only after the bootstrap answer, replaces it through saveLanguage.
export function loadLanguage() {
  let stored = null;
  try {
    stored = storage()?.getItem(STORAGE_KEY);
  } catch {
    stored = null;
  }
  return setCurrentLanguage(stored || globalThis.navigator?.language || 'ru');
}

/// Makes `code` the interface language, remembers it on this computer and translates the fixed
/// markup again.
export function saveLanguage(code) {
  const language = setCurrentLanguage(code);
  try {
    storage()?.setItem(STORAGE_KEY, language);
  } catch {
    // A full or refused storage only loses the memory of the choice, not the choice itself.
  }
  if (globalThis.document) applyStaticTranslations();
  return language;
}

// The server's sentences with parts it fills in at run time, as [source, expression, kinds], longest
// source first so that the most specific pattern wins. In a source "%s" is a value (a name, an
// address, a number) and "%w" the text of a wrapped error; built once from the English table, which
// holds every server sentence.
let serverPatterns = null;
// What a "%s" and a "%w" match: the shortest value that lets the rest match, and all that follows.
const PATTERN_GAPS = { s: '([\\s\\S]*?)', w: '([\\s\\S]*)' };

/// The expression that a server message written from the pattern `source` matches, its "%s" and
/// "%w" parts captured in order.
export function serverPatternExpression(source) {
  const kinds = [...source.matchAll(/%([sw])/g)].map((match) => match[1]);
  const pieces = source.split(/%[sw]/).map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(`^${pieces.reduce((all, piece, index) => all + PATTERN_GAPS[kinds[index - 1]] + piece)}$`);
}

function patternsOfServer() {
  if (serverPatterns) return serverPatterns;
  serverPatterns = Object.keys(TRANSLATIONS.en || {})
    .filter((source) => /%[sw]/.test(source))
    .sort((a, b) => b.length - a.length)
    .map((source) => [source, serverPatternExpression(source), [...source.matchAll(/%([sw])/g)].map((match) => match[1])]);
  return serverPatterns;
}

// Fills the "%s" and "%w" of a translated pattern with `values`, in order.
function fillServerPattern(text, values) {
  let index = 0;
  return text.replace(/%[sw]/g, (whole) => (index < values.length ? values[index++] : whole));
}

// The translation of a server message, or undefined: the whole message; else a known message
// followed by ": " and the details a service answered (a status message quotes the body so), the
// details kept as they are unless they are a server message too; else a pattern it matches, its
// values kept and its wrapped errors translated in turn.
function serverText(text, depth = 0) {
  const whole = lookup(text);
  if (whole !== undefined || depth > 8) return whole;
  for (let at = text.indexOf(': '); at > 0; at = text.indexOf(': ', at + 1)) {
    const head = lookup(text.slice(0, at));
    if (head === undefined) continue;
    const details = text.slice(at + 2);
    return t('{message}: {details}', { message: head, details: serverText(details, depth + 1) ?? details });
  }
  for (const [source, expression, kinds] of patternsOfServer()) {
    const match = expression.exec(text);
    const translated = match && lookup(source);
    if (!translated) continue;
    const values = kinds.map((kind, index) => {
      const part = match[index + 1];
      if (kind === 's') return part;
      return serverText(part, depth + 1) ?? (CYRILLIC.test(part) ? undefined : part);
    });
    if (values.every((value) => value !== undefined)) return fillServerPattern(translated, values);
  }
  return undefined;
}

/// The text to show for an error message from the server, in the interface language (see
/// serverText); no Russian sentence may surface in another language, so a Cyrillic message that is
/// not known becomes the general failure text, while a provider's own text without Cyrillic passes
/// through.
export function localizeServerMessage(message) {
  const text = String(message ?? '');
  if (!text || currentLanguage === 'ru') return text;
  const translated = serverText(text);
  if (translated !== undefined) return translated;
  if (CYRILLIC.test(text)) return t('Не удалось выполнить операцию');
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
  if (root.documentElement) root.documentElement.lang = currentLanguage;
  for (const [attribute, target] of STATIC_ATTRIBUTES) {
    for (const element of root.querySelectorAll(`[${attribute}]`)) {
      const text = t(element.getAttribute(attribute));
      if (target) element.setAttribute(target, text);
      else element.textContent = text;
    }
  }
}
