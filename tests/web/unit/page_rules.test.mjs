// page_rules.test.mjs: the pure rules behind the page's fixes for new users: what a chosen file
// holds, where a contained photo is painted, where a trashed item lives, the reminder's date field,
// the field a refusal is about, the default workspace's name and a printed label code.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { setCurrentLanguage, TRANSLATIONS } from '../../../web/i18n.js';
import { ACCOUNT_FIELD_MESSAGES, fieldOfMessage, ITEM_FIELD_MESSAGES } from '../../../web/lib/field_errors.js';
import { workspaceName } from '../../../web/lib/header.js';
import { findLabelCode } from '../../../web/lib/item_codes.js';
import { ancestorsIn, placesOf } from '../../../web/lib/lists.js';
import { browserShowsImage, containedPictureBox, sniffImageType } from '../../../web/lib/photos.js';
import { localDateTimeValue, parseLocalDateTime, reminderOfItem, repeatModeLabel } from '../../../web/lib/reminders.js';

const bytes = (...parts) => {
  const out = [];
  for (const part of parts) out.push(...(typeof part === 'string' ? [...part].map((char) => char.charCodeAt(0)) : part));
  while (out.length < 32) out.push(0);
  return new Uint8Array(out);
};
// An ISO media file's "ftyp" box of `size` bytes: major brand, minor version, compatible brands.
const ftyp = (major, ...compatible) => bytes([0, 0, 0, 16 + 4 * compatible.length], 'ftyp', major, [0, 0, 0, 0], ...compatible);

test('a chosen file is taken for what its first bytes show, not for its name', () => {
  const cases = [
    [bytes([0xff, 0xd8, 0xff, 0xe0], 'JFIF'), 'image/jpeg'],
    [bytes([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a]), 'image/png'],
    [bytes('GIF89a'), 'image/gif'],
    [bytes('GIF87a'), 'image/gif'],
    [bytes('RIFF', [1, 2, 3, 4], 'WEBPVP8 '), 'image/webp'],
    [bytes('RIFF', [1, 2, 3, 4], 'WAVEfmt '), null],
    [bytes('II', [0x2a, 0]), 'image/tiff'],
    [bytes('MM', [0, 0x2a]), 'image/tiff'],
    [bytes('BM', [0x36, 0x10, 0, 0], [0, 0, 0, 0], [0x36, 0, 0, 0]), 'image/bmp'],
    [bytes('BMW is a car brand, this is a text file'), null],
    [ftyp('heic', 'mif1', 'heic'), 'image/heic'],
    [ftyp('mif1', 'heic'), 'image/heic'],
    [ftyp('mif1', 'miaf'), 'image/heif'],
    [ftyp('avif', 'mif1', 'miaf'), 'image/avif'],
    [ftyp('mif1', 'avif', 'miaf'), 'image/avif'],
    [ftyp('isom', 'mp41'), null],
    [bytes('just some text, saved as photo.jpg'), null],
    [bytes(), null],
  ];
  for (const [head, expected] of cases) assert.equal(sniffImageType(head), expected, String.fromCharCode(...head.slice(0, 12)));
  assert.equal(browserShowsImage('image/jpeg'), true);
  assert.equal(browserShowsImage('image/heic'), false);
  assert.equal(browserShowsImage('image/tiff'), false);
});

test('a contained photo is painted centred; the bands beside it show the backdrop', () => {
  assert.deepEqual(containedPictureBox({ width: 1000, height: 500 }, { width: 400, height: 400 }), { left: 250, top: 0, width: 500, height: 500 });
  assert.deepEqual(containedPictureBox({ width: 400, height: 1000 }, { width: 800, height: 400 }), { left: 0, top: 400, width: 400, height: 200 });
  // Before the picture has loaded there is no band.
  assert.deepEqual(containedPictureBox({ width: 300, height: 200 }, { width: 0, height: 0 }), { left: 0, top: 0, width: 300, height: 200 });
});

test('a trashed item’s place: its live and trashed ancestors from the top, a loop of parents ending the walk', () => {
  const tree = [{ id: 'home', name: 'Дом', children: [{ id: 'room', name: 'Кладовка', children: [] }] }];
  const trashed = [
    { id: 'shelf', name: 'Полка', parentId: 'room' },
    { id: 'box', name: 'Коробка', parentId: 'shelf' },
    { id: 'a', name: 'A', parentId: 'b' },
    { id: 'b', name: 'B', parentId: 'a' },
    { id: 'lost', name: 'Потерянный', parentId: 'purged-parent' },
  ];
  const places = placesOf(tree, trashed);
  assert.deepEqual(ancestorsIn({ id: 'box', parentId: 'shelf' }, places), [
    { id: 'home', name: 'Дом', trashed: false },
    { id: 'room', name: 'Кладовка', trashed: false },
    { id: 'shelf', name: 'Полка', trashed: true },
  ]);
  assert.deepEqual(ancestorsIn({ id: 'a', parentId: 'b' }, places), [{ id: 'b', name: 'B', trashed: true }]);
  assert.deepEqual(ancestorsIn({ id: 'lost', parentId: 'purged-parent' }, places), []);
  assert.deepEqual(ancestorsIn({ id: 'top', parentId: null }, places), []);
});

test('the reminder’s date field reads and writes local time; impossible days are refused', () => {
  const moment = new Date(2027, 0, 4, 9, 5).getTime();
  assert.equal(localDateTimeValue(moment), '2027-01-04T09:05');
  assert.equal(parseLocalDateTime('2027-01-04T09:05'), moment);
  for (const value of ['', '2027-02-31T10:00', '2027-13-01T10:00', '2027-01-04', '04.01.2027 09:05', null]) {
    assert.equal(parseLocalDateTime(value), null, String(value));
  }
  assert.equal(localDateTimeValue('not a time'), '');
  const entries = [{ reminder: { itemId: 'a', text: 'A' } }, { reminder: { itemId: 'b', text: 'B' } }, {}];
  assert.equal(reminderOfItem(entries, 'b').text, 'B');
  assert.equal(reminderOfItem(entries, 'c'), null);
  try {
    setCurrentLanguage('en');
    assert.deepEqual(['WEEKLY', 'daily', 'MONTHLY', 'NONE', 'HOURLY', undefined].map(repeatModeLabel),
      ['Every week', 'Every day', 'Every month', 'Does not repeat', 'Does not repeat', 'Does not repeat']);
  } finally {
    setCurrentLanguage('ru');
  }
});

test('a refusal names the field it is about, whole, as a pattern or with the details a service added', () => {
  const cases = [
    ['Введите название объекта', ITEM_FIELD_MESSAGES, 'name'],
    ['Стоимость должна быть неотрицательным числом с точностью до двух знаков', ITEM_FIELD_MESSAGES, 'price'],
    ['Количество должно быть целым числом от 1 до 999999999', ITEM_FIELD_MESSAGES, 'quantity'],
    ['Тег не найден', ITEM_FIELD_MESSAGES, null],
    ['Неверный логин или пароль WebDAV', ACCOUNT_FIELD_MESSAGES, 'password'],
    ['Koofr отклонил email или пароль приложения', ACCOUNT_FIELD_MESSAGES, 'password'],
    ['Не удалось подключиться к WebDAV: Could not resolve host: nas.local', ACCOUNT_FIELD_MESSAGES, 'address'],
    ['Файл или папка не найдены на сервере WebDAV: <h1>Not Found</h1>', ACCOUNT_FIELD_MESSAGES, 'address'],
    ['Укажите email аккаунта Koofr', ACCOUNT_FIELD_MESSAGES, 'login'],
    ['Временная ошибка сервера WebDAV: HTTP 503', ACCOUNT_FIELD_MESSAGES, null],
    ['', ACCOUNT_FIELD_MESSAGES, null],
    [undefined, ACCOUNT_FIELD_MESSAGES, null],
  ];
  for (const [message, table, field] of cases) assert.equal(fieldOfMessage(message, table), field, String(message));
  // Every message the tables name is a server message or a page text the page translates.
  for (const table of [ITEM_FIELD_MESSAGES, ACCOUNT_FIELD_MESSAGES]) {
    for (const source of Object.values(table).flat()) assert.equal(typeof TRANSLATIONS.en[source], 'string', source);
  }
});

test('the system’s first workspace shows its name in the interface language until it is renamed', () => {
  try {
    setCurrentLanguage('de');
    assert.equal(workspaceName({ id: 'default', name: 'Основное' }), TRANSLATIONS.de['Основное']);
    assert.equal(workspaceName({ id: 'default', name: 'Дача' }), 'Дача');
    assert.equal(workspaceName({ id: 'w2', name: 'Основное' }), 'Основное');
    assert.equal(workspaceName(undefined), '');
    setCurrentLanguage('ru');
    assert.equal(workspaceName({ id: 'default', name: 'Основное' }), 'Основное');
  } finally {
    setCurrentLanguage('ru');
  }
});

test('a printed label code finds the one item of the tree it names', () => {
  const tree = [
    { id: '3f2a9c1b-7d4e-4a51-9c3e-0123456789ab', name: 'Коробка', children: [{ id: 'aa11bb22-cc33-4d44-8e55-666677778888', name: 'Внутри', children: [] }] },
    { id: '0000aaaa-1111-4222-8333-444455556666', name: 'Ящик', children: [] },
    { id: '0000aaaa-1112-4222-8333-444455556666', name: 'Близнец', children: [] },
  ];
  assert.equal(findLabelCode(tree, 'AA11BB22-CC3'), 'aa11bb22-cc33-4d44-8e55-666677778888');
  assert.equal(findLabelCode(tree, '3F2A9C1B-7D4'), '3f2a9c1b-7d4e-4a51-9c3e-0123456789ab');
  assert.equal(findLabelCode(tree, 'FFFFFFFF-FFF'), null);
  // Two items whose ids begin alike cannot be told apart by the code: the ordinary search decides.
  assert.equal(findLabelCode(tree, '0000AAAA-111'), null);
  assert.equal(findLabelCode([], '0000AAAA-111'), null);
});
