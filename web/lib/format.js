// format.js: reading typed numbers and showing amounts, times, sizes, avatars and file names.
// Pure: never touches the document, so node:test imports it as it is.
import { currentLocale, t } from '../i18n.js';
import { MAX_QUANTITY } from './limits.js';

const MAX_MINOR_UNITS = 9223372036854775807n;

/// Reads a typed price into minor units (hundredths). Returns {ok, minor}: `minor` is a decimal text,
/// or null for an empty field; `ok` is false for text that is not a plain non-negative decimal.
/// BigInt keeps every digit: the stored value is a signed 64-bit count, beyond what a double holds.
export function parsePurchasePriceInput(text) {
  const typed = String(text ?? '').trim().replace(',', '.');
  if (typed === '') return { ok: true, minor: null };
  const match = /^(\d+)(?:\.(\d*))?$/.exec(typed);
  if (!match) return { ok: false, minor: null };
  const fraction = match[2] || '';
  let minor = BigInt(match[1]) * 100n + BigInt((fraction + '00').slice(0, 2));
  if (fraction.length > 2 && fraction.charCodeAt(2) >= 0x35) minor += 1n;
  if (minor > MAX_MINOR_UNITS) return { ok: false, minor: null };
  return { ok: true, minor: minor.toString() };
}

/// Minor units as the editor shows them: the amount with exactly two decimals, or empty when unset.
export function priceInputText(minor) {
  const digits = minorUnitsText(minor);
  if (digits === null) return '';
  const negative = digits.startsWith('-');
  const plain = (negative ? digits.slice(1) : digits).padStart(3, '0');
  return (negative ? '-' : '') + plain.slice(0, -2) + '.' + plain.slice(-2);
}

// Minor units as an integer text, or null when the value is not a whole number.
function minorUnitsText(minor) {
  if (minor === null || minor === undefined || minor === '') return null;
  if (typeof minor === 'bigint') return minor.toString();
  if (typeof minor === 'number') return Number.isInteger(minor) ? BigInt(minor).toString() : null;
  const text = String(minor).trim();
  return /^-?\d+$/.test(text) ? text.replace(/^(-?)0+(?=\d)/, '$1') : null;
}

/// An amount in minor units as money is written in the locale: its digit grouping and exactly two
/// decimals ("89,90", "1,234.00"), or "—" when unset. No currency sign: the page does not know the
/// currency. Whole units are formatted as a BigInt and the hundredths appended, so amounts beyond a
/// double's precision keep every digit (older engines turn decimal strings into doubles first).
export function formatPurchasePrice(minor, locale = currentLocale()) {
  if (typeof minor === 'number' && Number.isFinite(minor) && !Number.isInteger(minor)) {
    return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(minor / 100);
  }
  const digits = minorUnitsText(minor);
  if (digits === null) return '—';
  const negative = digits.startsWith('-');
  const amount = BigInt(negative ? digits.slice(1) : digits);
  const whole = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(amount / 100n);
  const fraction = (amount % 100n).toString().padStart(2, '0');
  const decimal = new Intl.NumberFormat(locale).formatToParts(1.5).find((part) => part.type === 'decimal')?.value || '.';
  return `${negative && amount !== 0n ? '-' : ''}${whole}${decimal}${fraction}`;
}

/// The quantity the page works with: the whole part of the stored value, at least 1.
export function wholeQuantity(quantity) {
  const value = Math.trunc(Number(quantity));
  return Number.isFinite(value) && value >= 1 ? value : 1;
}

/// Reads the quantity field: an integer from 1 to 999999999, or null.
export function parseQuantityInput(text) {
  const typed = String(text ?? '').trim();
  if (!/^\d+$/.test(typed)) return null;
  const value = Number(typed);
  return value >= 1 && value <= MAX_QUANTITY ? value : null;
}

/// The cost line of the detail panel, or an empty text when there is neither price nor quantity.
export function costLine(item, locale = currentLocale()) {
  const quantity = wholeQuantity(item.quantity);
  const digits = minorUnitsText(item.purchasePriceMinor);
  const parts = [];
  if (digits !== null) {
    const unit = formatPurchasePrice(digits, locale);
    if (quantity > 1) {
      const total = (BigInt(digits) * BigInt(quantity)).toString();
      parts.push(t('Цена: {unit} за штуку · всего {total}', { unit, total: formatPurchasePrice(total, locale) }));
    } else {
      parts.push(t('Цена: {price}', { price: unit }));
    }
  }
  if (quantity > 1) parts.push(t('Количество: {quantity}', { quantity }));
  return parts.join(' · ');
}

/// "никогда" for 0 or a missing time, else the short date and time of the locale.
export function formatTime(ms, locale = currentLocale()) {
  const value = Number(ms);
  if (!ms || !Number.isFinite(value) || value === 0) return t('никогда');
  return new Date(value).toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
}

/// A byte count in the largest unit that keeps the number at or above 1.
export function formatBytes(bytes, locale = currentLocale()) {
  const units = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];
  let value = Number(bytes);
  if (!Number.isFinite(value) || value < 0) value = 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 || unit === 0 ? 0 : 1;
  const number = new Intl.NumberFormat(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  return `${number.format(value)} ${t(units[unit])}`;
}

/// The avatar colour class number: the first UTF-16 unit of the trimmed text (or "?") modulo 7.
/// The phone applications choose the same way, so an item keeps its colour everywhere.
export function paletteIndex(text) {
  const trimmed = String(text ?? '').trim() || '?';
  return Math.abs(trimmed.charCodeAt(0)) % 7;
}

/// The length of a text in characters (code points), as the server counts a workspace name: an emoji
/// is one, though it takes two UTF-16 units (which an input's maxlength would count).
export function codePointLength(text) {
  return Array.from(String(text ?? '')).length;
}

/// The text cut to its first `limit` code points (never inside a surrogate pair).
export function limitCodePoints(text, limit) {
  const characters = Array.from(String(text ?? ''));
  return characters.length <= limit ? String(text ?? '') : characters.slice(0, limit).join('');
}

/// The avatar letter: the first code point of the trimmed name in upper case, or "?".
export function avatarLetter(name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return '?';
  return String.fromCodePoint(trimmed.codePointAt(0)).toUpperCase();
}

/// The file name of a one-item QR sheet: every run of characters other than letters, digits, ".",
/// "_" and "-" becomes one "-", the ends are trimmed of "-", and at most 48 characters stay.
export function safeQRFileName(name) {
  const collapsed = String(name ?? '')
    .replace(/[^\p{L}\p{N}._-]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  const safe = Array.from(collapsed).slice(0, 48).join('');
  return `Trovefold-QR-${safe || 'object'}.pdf`;
}
