// lib.test.mjs: the pure rules of the page (price parsing, formatting, palette, file names, layout).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  avatarLetter,
  codePointLength,
  costLine,
  formatBytes,
  formatPurchasePrice,
  formatTime,
  limitCodePoints,
  paletteIndex,
  parsePurchasePriceInput,
  parseQuantityInput,
  priceInputText,
  safeQRFileName,
} from '../../../web/lib/format.js';
import { setCurrentLanguage } from '../../../web/i18n.js';
import { idleSyncSummary, providerLine, syncProgressView, workspaceLine } from '../../../web/lib/header.js';
import { matchesLabelCode, readItemCode } from '../../../web/lib/item_codes.js';
import { levelScrollKey, levelWidths } from '../../../web/lib/levels.js';
import { initialPosition } from '../../../web/lib/position.js';
import { colorArgbFromHex, TAG_COLOR_PALETTE, tagColorHex, tagTextColor } from '../../../web/lib/tags.js';

describe('parsePurchasePriceInput', () => {
  const accepted = [
    ['12,5', '1250'],
    ['0.005', '1'],
    ['0.004', '0'],
    ['1.999', '200'],
    ['12.', '1200'],
    ['  7  ', '700'],
    ['3.14159', '314'],
    ['0.0049999', '0'],
    ['1,25', '125'],
    ['92233720368547758.07', '9223372036854775807'],
    ['', null],
    ['   ', null],
  ];
  for (const [typed, minor] of accepted) {
    test(`"${typed}" gives ${minor}`, () => {
      assert.deepEqual(parsePurchasePriceInput(typed), { ok: true, minor });
    });
  }

  const refused = ['-1', '1e3', '.', '.5', '1.2.3', '1,2,3', '+5', '12 000', 'abc', '92233720368547758.08', '0x10', '٣'];
  for (const typed of refused) {
    test(`"${typed}" is refused`, () => {
      assert.equal(parsePurchasePriceInput(typed).ok, false);
    });
  }

  test('rounding up past the 64-bit limit is refused, every digit is kept below it', () => {
    assert.equal(parsePurchasePriceInput('92233720368547758.075').ok, false);
    assert.equal(parsePurchasePriceInput('90071992547409.93').minor, '9007199254740993');
  });
});

test('parseQuantityInput accepts whole numbers from 1 to 999999999 only', () => {
  for (const text of ['0', '1.5', '1000000000', '-3', '', 'два', '1e3']) assert.equal(parseQuantityInput(text), null, text);
  assert.equal(parseQuantityInput('1'), 1);
  assert.equal(parseQuantityInput(' 999999999 '), 999999999);
});

test('prices read as money: the language’s grouping and always two decimals', () => {
  const cases = [
    [8990, 'ru', '89,90'],
    ['1250', 'en', '12.50'],
    ['100', 'en', '1.00'],
    ['1', 'en', '0.01'],
    ['0', 'de', '0,00'],
    ['123456', 'en', '1,234.56'],
    ['123456', 'de', '1.234,56'],
    ['123456', 'fr', '1\u202f234,56'],
    ['123456', 'pt-BR', '1.234,56'],
    ['-250', 'en', '-2.50'],
    [1250.5, 'en', '12.51'],
    ['9223372036854775807', 'en', '92,233,720,368,547,758.07'],
    [null, 'en', '—'],
    ['abc', 'en', '—'],
  ];
  for (const [minor, locale, expected] of cases) assert.equal(formatPurchasePrice(minor, locale), expected, `${minor} ${locale}`);
  assert.equal(priceInputText('5'), '0.05');
  assert.equal(priceInputText(123456), '1234.56');
  assert.equal(priceInputText(null), '');
});

test('the cost line names the unit price and the exact total in words of the language', () => {
  try {
    assert.equal(costLine({ purchasePriceMinor: '1250', quantity: 3 }, 'ru'), 'Цена: 12,50 за штуку · всего 37,50 · Количество: 3');
    assert.equal(costLine({ purchasePriceMinor: 1999, quantity: 1 }, 'ru'), 'Цена: 19,99');
    assert.equal(costLine({ purchasePriceMinor: null, quantity: 2.9 }, 'ru'), 'Количество: 2');
    assert.equal(costLine({ purchasePriceMinor: null, quantity: 0 }, 'ru'), '');
    setCurrentLanguage('en');
    assert.equal(costLine({ purchasePriceMinor: '100', quantity: 24 }, 'en'), 'Price: 1.00 each · 24.00 in all · Quantity: 24');
    assert.equal(
      costLine({ purchasePriceMinor: '9007199254740993', quantity: 3 }, 'en'),
      'Price: 90,071,992,547,409.93 each · 270,215,977,642,229.79 in all · Quantity: 3',
    );
    setCurrentLanguage('de');
    assert.equal(costLine({ purchasePriceMinor: '8990', quantity: 2 }, 'de'), 'Preis: 89,90 pro Stück · 179,80 insgesamt · Menge: 2');
  } finally {
    setCurrentLanguage('ru');
  }
});

test('names are counted and cut in code points, as the server counts them', () => {
  const emoji = '😀';
  assert.equal(codePointLength(emoji.repeat(20)), 20);
  assert.equal(codePointLength('Дом'), 3);
  assert.equal(codePointLength(null), 0);
  assert.equal(limitCodePoints(emoji.repeat(41), 40), emoji.repeat(40));
  assert.equal(limitCodePoints(`${'a'.repeat(39)}${emoji}${emoji}`, 40), `${'a'.repeat(39)}${emoji}`);
  assert.equal(limitCodePoints('короткое', 40), 'короткое');
  // A lone surrogate is one character and stays whole.
  assert.equal(limitCodePoints('a\ud83db', 2), 'a\ud83d');
});

test('a scanned or typed label names its item by link, id or printed code; other text is a search', () => {
  const id = '3f2a9c1b-7d4e-4a51-9c3e-0123456789ab';
  const cases = [
    [`trovefold://item/${id}`, { id }],
    [`  trovefold://item/${id}\r\n`, { id }],
    [`TROVEFOLD://ITEM/${id}/`, { id }],
    ['trovefold://item/%D0%B4%D0%BE%D0%BC', { id: 'дом' }],
    ['trovefold://item/%E0%A4%A', { id: '%E0%A4%A' }],
    [id, { id }],
    [id.toUpperCase(), { id: id.toUpperCase() }],
    ['TF · 3F2A9C1B-7D4', { code: '3F2A9C1B-7D4' }],
    ['tf 3f2a9c1b-7d4', { code: '3F2A9C1B-7D4' }],
    ['TF.3F2A9C1B-7D4', { code: '3F2A9C1B-7D4' }],
    ['3f2a9c1b-7d4', { code: '3F2A9C1B-7D4' }],
    ['TF · 170000000000', { code: '170000000000' }],
    ['trovefold://item/', null],
    ['trovefold://tag/abc', null],
    ['TF · 3F2A9C1B-7D4E5', null],
    ['3f2a9c1b', null],
    ['коробка', null],
    ['', null],
    [undefined, null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(readItemCode(text), expected, String(text));
  assert.equal(matchesLabelCode(id, '3F2A9C1B-7D4'), true);
  assert.equal(matchesLabelCode(id, '3F2A9C1B-7D5'), false);
  assert.equal(matchesLabelCode('1700000000000', '170000000000'), true);
  assert.equal(matchesLabelCode('abc', 'ABC'), true);
  assert.equal(matchesLabelCode('', ''), false);
});

test('formatBytes picks the unit and the decimals', () => {
  const cases = [
    [-5, '0 Б'],
    [undefined, '0 Б'],
    [1023, '1,023 Б'],
    [1024, '1.0 КБ'],
    [1536, '1.5 КБ'],
    [150 * 1024, '150 КБ'],
    [5 * 1024 ** 3, '5.0 ГБ'],
    [3 * 1024 ** 5, '3,072 ТБ'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatBytes(bytes, 'en-US'), text, String(bytes));
  assert.equal(formatBytes(1536, 'ru-RU'), '1,5 КБ');
});

test('formatTime says "никогда" for no time and uses the short style otherwise', () => {
  assert.equal(formatTime(0), 'никогда');
  assert.equal(formatTime(undefined), 'никогда');
  const ms = Date.UTC(2026, 11, 15, 9, 30);
  assert.equal(formatTime(ms, 'ru-RU'), new Date(ms).toLocaleString('ru-RU', { dateStyle: 'short', timeStyle: 'short' }));
  assert.match(formatTime(ms, 'ru-RU'), /^15\.12\.2026, \d\d:30$/);
});

test('palette index and avatar letter follow the first character of the trimmed name', () => {
  assert.equal(paletteIndex('  яблоко'), 1103 % 7);
  assert.equal(paletteIndex('яблоко'), 4);
  assert.equal(paletteIndex(''), 63 % 7);
  assert.equal(paletteIndex('   '), 0);
  assert.equal(paletteIndex('😀 smile'), 0xd83d % 7, 'the first UTF-16 unit of a surrogate pair decides');
  assert.equal(avatarLetter('  яблоко'), 'Я');
  assert.equal(avatarLetter(''), '?');
  assert.equal(avatarLetter('😀 smile'), '😀', 'a whole code point, not half a pair');
});

test('safe QR file names keep letters, digits, dot, underscore and hyphen', () => {
  const cases = [
    ['Коробка № 5/зима', 'Trovefold-QR-Коробка-5-зима.pdf'],
    ['  --Полка--  ', 'Trovefold-QR-Полка.pdf'],
    ['!!! ??? ///', 'Trovefold-QR-object.pdf'],
    ['', 'Trovefold-QR-object.pdf'],
    ['box_1.v2-final', 'Trovefold-QR-box_1.v2-final.pdf'],
    ['a'.repeat(60), `Trovefold-QR-${'a'.repeat(48)}.pdf`],
    ['ёж 😀 ёлка', 'Trovefold-QR-ёж-ёлка.pdf'],
  ];
  for (const [name, file] of cases) assert.equal(safeQRFileName(name), file, name);
});

test('level widths: of the filled levels the last two are wide, empty levels always wide', () => {
  const level = (count) => ({ items: Array.from({ length: count }, (_, i) => ({ id: String(i) })) });
  assert.deepEqual(levelWidths([level(2), level(1), level(3)]), ['compact', 'wide', 'wide']);
  assert.deepEqual(levelWidths([level(2), level(1), level(0)]), ['wide', 'wide', 'wide']);
  assert.deepEqual(levelWidths([level(2), level(1), level(1), level(0)]), ['compact', 'wide', 'wide', 'wide']);
  assert.deepEqual(levelWidths([level(0)]), ['wide']);
  assert.deepEqual(levelWidths([level(4)]), ['wide']);
});

test('scroll keys separate a search from the normal levels', () => {
  assert.equal(levelScrollKey('шар', 1, { parentId: null }), 'search:шар:root');
  assert.equal(levelScrollKey('', 2, { parentId: 'abc' }), 'items:abc');
  assert.equal(levelScrollKey('шар', 2, { parentId: null }), 'items:root');
});

test('sync progress clamps the percentage and adds the counts only when there is a total', () => {
  assert.deepEqual(syncProgressView({ running: true, stage: 'merging', percent: 140, current: 3, total: 0 }), {
    visible: true, percent: 100, label: 'Объединение данных',
  });
  assert.deepEqual(syncProgressView({ running: true, stage: 'uploading_photos', percent: 41.6, current: 3, total: 8 }), {
    visible: true, percent: 42, label: 'Отправка фотографий · 3/8',
  });
  assert.deepEqual(syncProgressView({ running: false, stage: 'mystery', percent: -3 }, false), {
    visible: false, percent: 0, label: 'Синхронизация',
  });
  assert.equal(syncProgressView({ running: false }, true).visible, true);
});

test('header lines for workspace, provider and the idle summary', () => {
  assert.equal(workspaceLine({}), 'Пространство: локальная база');
  assert.equal(workspaceLine({ workspace: { active: { id: 'w', name: 'Дача' } } }), 'Пространство: Дача');
  assert.equal(providerLine({ configured: false, provider: 'webdav' }), 'Провайдер: не выбран');
  assert.equal(providerLine({ configured: true, provider: 'webdav', webDavUsername: '  ' }), 'Провайдер: WebDAV · без авторизации');
  assert.equal(providerLine({ configured: true, provider: 'mailru', mailEmail: ' a@b.ru ' }), 'Провайдер: Облако Mail.ru · a@b.ru');
  assert.equal(idleSyncSummary({ cloud: { configured: false } }), 'Локальная база');
  assert.equal(idleSyncSummary({ cloud: { configured: true }, syncStatus: {} }), 'Облако подключено');
  assert.equal(idleSyncSummary({ cloud: { configured: true }, syncStatus: { lastError: 'Сеть недоступна' } }), 'Ошибка: Сеть недоступна');
  assert.equal(idleSyncSummary({ cloud: { configured: false }, syncStatus: { lastError: 'x' } }), 'Локальная база');
  const summary = idleSyncSummary({
    cloud: { configured: true },
    counts: { photos: 9 },
    syncStatus: { lastSuccess: { finishedAtMillis: 0, activeObjectCount: 12 } },
  });
  assert.equal(summary, 'Последняя синхронизация: никогда · Объектов: 12 · Фотографий: 9');
});

test('tag colours ignore alpha and fall back to the first palette colour', () => {
  assert.equal(tagColorHex(0xffa7e68e), '#a7e68e');
  assert.equal(tagColorHex(-5773682), '#a7e68e', 'the signed form of the same colour');
  assert.equal(tagColorHex('4289193614'), '#a7e68e');
  assert.equal(colorArgbFromHex('#0A0b0C'), 0xff0a0b0c);
  assert.equal(colorArgbFromHex('red'), TAG_COLOR_PALETTE[0]);
  assert.equal(colorArgbFromHex('#12345'), TAG_COLOR_PALETTE[0]);
});

test('tag chips have dark text on light colours and white text on dark ones', () => {
  const cases = [
    [0xffa7e68e, '#152026'], [0xffffd166, '#152026'], [0xffffffff, '#152026'],
    [0xff1e3a8a, '#ffffff'], [0xff000000, '#ffffff'], [0xffb3261e, '#ffffff'],
    // Mid-tones go to whichever side reads better: this blue is 3.5:1 with dark text, 4.7:1 with white.
    [0xff3b6fd6, '#ffffff'],
  ];
  for (const [argb, expected] of cases) assert.equal(tagTextColor(argb), expected, tagColorHex(argb));
  for (const argb of TAG_COLOR_PALETTE) assert.equal(tagTextColor(argb), '#152026', `palette ${tagColorHex(argb)} keeps the dark text`);
});

test('the position dialog starts at the stored point only on the same parent', () => {
  const parent = { id: 'p', name: 'Полка', photoId: 'ph' };
  assert.deepEqual(initialPosition({ positionParent: parent, positionParentId: 'p', positionX: 0.2, positionY: 0.9 }), { x: 0.2, y: 0.9 });
  assert.deepEqual(initialPosition({ positionParent: parent, positionParentId: 'other', positionX: 0.2, positionY: 0.9 }), { x: 0.5, y: 0.5 });
  assert.deepEqual(initialPosition({ positionParent: parent, positionParentId: 'p', positionX: null, positionY: 0.9 }), { x: 0.5, y: 0.5 });
});
