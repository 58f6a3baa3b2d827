// helpers.js: the pure rules of the page (parsing, formatting, colours, layout choices).
// Nothing here touches the document, so the same functions run in the browser and under node:test.
import { currentLocale, localizeServerMessage, t } from './i18n.js';

export const MAX_NAME_LENGTH = 100;
export const MAX_NOTE_LENGTH = 5000;
export const MAX_PRICE_TEXT_LENGTH = 18;
export const MAX_QUANTITY = 999999999;
export const MAX_TAGS_PER_ITEM = 30;
export const MAX_TAG_NAME_LENGTH = 40;

export const TAG_COLOR_PALETTE = [
  0xffa7e68e, 0xff56b8e6, 0xfff5a241, 0xfff06f98, 0xffb69de8, 0xff68c7b7, 0xffffd166, 0xff9aa6b2,
];

export const SYNC_STAGE_LABELS = {
  connecting: 'Подключение к облаку',
  preparing: 'Проверка каталогов',
  snapshots: 'Загрузка снимков устройств',
  merging: 'Объединение данных',
  downloading_photos: 'Загрузка фотографий',
  saving: 'Сохранение локальной базы',
  uploading_photos: 'Отправка фотографий',
  uploading_snapshots: 'Отправка снимков устройств',
  cleanup: 'Завершение синхронизации',
  completed: 'Синхронизация завершена',
  stopping: 'Останавливаем синхронизацию…',
  cancelled: 'Синхронизация остановлена',
};

export const SYNC_PROVIDERS = [
  { id: 'none', title: 'Не использовать синхронизацию', subtitle: 'Данные останутся только на этом устройстве' },
  { id: 'webdav', title: 'WebDAV', subtitle: 'Ручная настройка' },
  { id: 'google', title: 'Google Диск', subtitle: 'Подключение через системный браузер' },
  { id: 'koofr', title: 'KOOFR', subtitle: '10 ГБ бесплатно, готовый WebDAV' },
  { id: 'infinicloud', title: 'InfiniCLOUD', subtitle: '20 ГБ бесплатно, персональный WebDAV-адрес' },
  { id: 'jianguoyun', title: 'Jianguoyun', subtitle: 'Бесплатный личный тариф, WebDAV' },
  { id: 'mailru', title: 'Облако Mail.ru', subtitle: 'webdav.cloud.mail.ru' },
];

// The account field shown beside each provider in the header.
const PROVIDER_ACCOUNT_FIELDS = {
  mailru: 'mailEmail',
  google: 'googleEmail',
  webdav: 'webDavUsername',
  koofr: 'koofrUsername',
  infinicloud: 'infiniCloudUsername',
  jianguoyun: 'jianguoyunUsername',
};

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

/// An amount in minor units shown in the locale's number format with 0 to 2 decimals, or "—".
/// Whole units are formatted as a BigInt and the hundredths appended, so amounts beyond a double's
/// precision keep every digit (older engines turn decimal strings into doubles before formatting).
export function formatPurchasePrice(minor, locale = currentLocale()) {
  if (typeof minor === 'number' && Number.isFinite(minor) && !Number.isInteger(minor)) {
    return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(minor / 100);
  }
  const digits = minorUnitsText(minor);
  if (digits === null) return '—';
  const negative = digits.startsWith('-');
  const amount = BigInt(negative ? digits.slice(1) : digits);
  const whole = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(amount / 100n);
  const fraction = (amount % 100n).toString().padStart(2, '0').replace(/0+$/, '');
  const decimal = new Intl.NumberFormat(locale).formatToParts(1.5).find((part) => part.type === 'decimal')?.value || '.';
  return `${negative && amount !== 0n ? '-' : ''}${whole}${fraction ? decimal + fraction : ''}`;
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
      parts.push(t('Стоимость: {unit} / {total}', { unit, total: formatPurchasePrice(total, locale) }));
    } else {
      parts.push(t('Стоимость: {price}', { price: unit }));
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

/// Column widths of the hierarchy: of the levels with entries, the last two are wide and the rest
/// compact; empty levels are always wide.
export function levelWidths(levels) {
  const filled = [];
  levels.forEach((level, index) => {
    if ((level.items || []).length > 0) filled.push(index);
  });
  const wide = new Set(filled.slice(-2));
  return levels.map((level, index) => ((level.items || []).length === 0 || wide.has(index) ? 'wide' : 'compact'));
}

/// The key under which a column's vertical scroll position is kept across renders.
export function levelScrollKey(query, levelCount, level) {
  const context = query && levelCount === 1 ? `search:${query}` : 'items';
  return `${context}:${level.parentId || 'root'}`;
}

/// What the progress bar shows for a sync status: {visible, percent, label}.
export function syncProgressView(syncStatus, forceVisible) {
  const status = syncStatus || {};
  const visible = Boolean(status.running || forceVisible);
  const raw = Number(status.percent);
  const percent = Math.round(Math.min(100, Math.max(0, Number.isFinite(raw) ? raw : 0)));
  let label = t(SYNC_STAGE_LABELS[status.stage] || 'Синхронизация');
  const total = Number(status.total);
  if (total > 0) label += ` · ${Number(status.current) || 0}/${total}`;
  return { visible, percent, label };
}

/// The workspace line of the header.
export function workspaceLine(status) {
  const name = status?.workspace?.active?.name;
  return name ? t('Пространство: {name}', { name }) : t('Пространство: локальная база');
}

/// The provider entry for an id; unknown ids count as "none".
export function providerById(id) {
  return SYNC_PROVIDERS.find((provider) => provider.id === id) || SYNC_PROVIDERS[0];
}

/// The provider line of the header.
export function providerLine(cloud) {
  const provider = cloud?.provider || 'none';
  if (!cloud?.configured || provider === 'none') return t('Провайдер: не выбран');
  const field = PROVIDER_ACCOUNT_FIELDS[provider];
  const account = String((field && cloud[field]) || '').trim() || t('без авторизации');
  return t('Провайдер: {provider} · {account}', { provider: t(providerById(provider).title), account });
}

/// The sync summary of the header when no sync is running.
export function idleSyncSummary(status) {
  const sync = status?.syncStatus || {};
  const configured = Boolean(status?.cloud?.configured);
  const success = sync.lastSuccess;
  if (success) {
    const photos = success.activePhotoCount ?? status?.counts?.photos ?? 0;
    return t('Последняя синхронизация: {time} · Объектов: {objects} · Фотографий: {photos}', {
      time: formatTime(success.finishedAtMillis),
      objects: success.activeObjectCount ?? 0,
      photos,
    });
  }
  if (sync.lastError && configured) return t('Ошибка: {error}', { error: localizeServerMessage(sync.lastError) });
  return configured ? t('Облако подключено') : t('Локальная база');
}

/// "#rrggbb" of a tag colour; only the low 24 bits count.
export function tagColorHex(argb) {
  const value = Number(argb);
  const rgb = Number.isFinite(value) ? (value >>> 0) & 0xffffff : 0;
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

/// The ARGB value of a colour-field text, opaque; an unreadable text falls back to the first palette colour.
export function colorArgbFromHex(text) {
  const match = /^#([0-9a-fA-F]{6})$/.exec(String(text ?? '').trim());
  if (!match) return TAG_COLOR_PALETTE[0];
  return (0xff000000 | parseInt(match[1], 16)) >>> 0;
}

/// True when `argb` is one of the palette colours (alpha ignored).
export function isPaletteColor(argb) {
  return TAG_COLOR_PALETTE.some((entry) => tagColorHex(entry) === tagColorHex(argb));
}

/// True when the item sits on its position parent's photo at a stored point.
export function hasPosition(item) {
  return Boolean(
    item.positionParent &&
      item.positionParentId === item.positionParent.id &&
      typeof item.positionX === 'number' &&
      typeof item.positionY === 'number',
  );
}

/// The starting point of the position dialog: the stored point on this parent, else the centre.
export function initialPosition(item) {
  if (hasPosition(item)) return { x: clampFraction(item.positionX), y: clampFraction(item.positionY) };
  return { x: 0.5, y: 0.5 };
}

export function clampFraction(value) {
  const number = Number(value);
  return Number.isFinite(number) ? Math.min(1, Math.max(0, number)) : 0.5;
}

/// Whether a tray entry lies inside `itemId` (the item is one of its ancestors).
export function isInside(entry, itemId) {
  return (entry.ancestryIds || []).includes(itemId);
}

/// An error of the request function; `cancelled` marks a stopped synchronisation.
export class ApiError extends Error {
  constructor(message, cancelled) {
    super(message);
    this.name = 'ApiError';
    this.cancelled = Boolean(cancelled);
  }
}

/// Builds the one request function of the page. Changes carry the token, reads never do; a failure
/// carries the server's translated message, or "HTTP <status>" when the answer holds no JSON error.
/// `deps`: {fetch, token(): text, onAutoSync()}.
export function createApi(deps) {
  return async function api(path, options = {}) {
    const method = String(options.method || 'GET').toUpperCase();
    const headers = { ...(options.headers || {}) };
    if (method !== 'GET') headers['X-Trovefold-Token'] = deps.token() ?? '';
    let body = options.body;
    const hasBody = body !== undefined && body !== null;
    if (hasBody && !Object.keys(headers).some((name) => name.toLowerCase() === 'content-type')) {
      headers['Content-Type'] = 'application/json';
    }
    const binary = (typeof Blob !== 'undefined' && body instanceof Blob) || body instanceof ArrayBuffer;
    if (hasBody && typeof body !== 'string' && !binary) body = JSON.stringify(body);
    const response = await deps.fetch(path, { method, headers, body: hasBody ? body : undefined });
    const contentType = response.headers.get('Content-Type') || '';
    if (!response.ok) {
      let message = `HTTP ${response.status}`;
      let cancelled = false;
      if (contentType.includes('application/json')) {
        try {
          const data = await response.json();
          if (data && data.error) message = localizeServerMessage(data.error);
          cancelled = Boolean(data && data.cancelled);
        } catch {
          // A damaged error body keeps the status text.
        }
      }
      throw new ApiError(message, cancelled);
    }
    if (response.headers.get('X-Trovefold-Auto-Sync') === 'scheduled' && deps.onAutoSync) deps.onAutoSync();
    if (options.raw) return response;
    if (contentType.includes('application/json')) return response.json();
    return response.text();
  };
}
