// i18n.test.mjs: language choice, the translation fallbacks, placeholders and server messages.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { assembleTable, assembleTranslations } from '../../../web/i18n/assemble.js';
import * as i18n from '../../../web/i18n.js';

const {
  currentLanguageLabel, loadLanguage, localizeServerMessage, normalizeLanguage, saveLanguage, setCurrentLanguage,
  substitute, t, TRANSLATIONS,
} = i18n;

// A stand-in for the browser's local storage and language, replaced before every test.
function fakeBrowser(stored, browserLanguage) {
  const values = new Map(stored === undefined ? [] : [['trovefold.language', stored]]);
  globalThis.localStorage = {
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem: (key, value) => values.set(key, String(value)),
  };
  Object.defineProperty(globalThis, 'navigator', { value: { language: browserLanguage }, configurable: true });
  return values;
}

beforeEach(() => {
  fakeBrowser(undefined, undefined);
  setCurrentLanguage('ru');
});

test('language codes from browsers and storage map onto the seven languages', () => {
  const cases = [
    ['pt-PT', 'pt-BR'], ['pt_BR', 'pt-BR'], ['PT-br', 'pt-BR'], ['pt', 'pt-BR'],
    ['en-GB', 'en'], ['en_US', 'en'], ['EN', 'en'], ['fr-CA', 'fr'], ['de-AT', 'de'], ['it', 'it'], ['es-419', 'es'],
    ['uk', 'ru'], ['ru-RU', 'ru'], ['zh-Hans-CN', 'ru'], ['', 'ru'], [null, 'ru'], [undefined, 'ru'],
  ];
  for (const [value, expected] of cases) assert.equal(normalizeLanguage(value), expected, String(value));
});

test('start-up takes the stored language, else the browser language, else Russian', () => {
  fakeBrowser('de', 'fr-FR');
  assert.equal(loadLanguage(), 'de');
  assert.equal(i18n.currentLanguage, 'de');
  fakeBrowser(undefined, 'pt-PT');
  assert.equal(loadLanguage(), 'pt-BR');
  fakeBrowser(undefined, undefined);
  assert.equal(loadLanguage(), 'ru');
  fakeBrowser('en_GB', 'fr');
  assert.equal(loadLanguage(), 'en');
});

test('a server preference replaces the stored language and is stored in its place', () => {
  const storage = fakeBrowser('de', 'de-DE');
  loadLanguage();
  assert.equal(saveLanguage('fr'), 'fr');
  assert.equal(i18n.currentLanguage, 'fr');
  assert.equal(storage.get('trovefold.language'), 'fr');
  saveLanguage('pt_pt');
  assert.equal(storage.get('trovefold.language'), 'pt-BR');
  assert.equal(currentLanguageLabel(), 'Português (Brasil)');
});

test('storage that refuses access leaves the chosen language working', () => {
  globalThis.localStorage = {
    getItem: () => { throw new Error('denied'); },
    setItem: () => { throw new Error('quota'); },
  };
  assert.equal(loadLanguage(), 'ru');
  assert.equal(saveLanguage('fr'), 'fr');
  assert.equal(t('Корзина'), TRANSLATIONS.fr['Корзина']);
});

test('t fills named placeholders; missing or null values keep them, 0 and empty text replace them', () => {
  const cases = [
    ['Объектов: {count}', { count: 3 }, 'Объектов: 3'],
    ['Объектов: {count}', { count: 0 }, 'Объектов: 0'],
    ['Пространство: {name}', { name: '' }, 'Пространство: '],
    ['Пространство: {name}', {}, 'Пространство: {name}'],
    ['Пространство: {name}', { name: undefined }, 'Пространство: {name}'],
    ['Пространство: {name}', { name: null }, 'Пространство: {name}'],
    ['{a} и {a} и {b}', { a: 'x' }, 'x и x и {b}'],
    ['Фото {current} из {total}', { current: 1, total: 2, extra: 5 }, 'Фото 1 из 2'],
    ['Без подстановок', undefined, 'Без подстановок'],
    ['{name}', { name: '{count}', count: 7 }, '{count}'],
    ['{toString}', {}, '{toString}'],
  ];
  for (const [source, values, expected] of cases) assert.equal(t(source, values), expected, source);
  assert.equal(substitute('«{name}»', { name: '$& $1 $$' }), '«$& $1 $$»');
});

test('t translates with the placeholders of the translation, in the order the language needs', () => {
  setCurrentLanguage('de');
  assert.equal(t('Выбрано: {count}', { count: 0 }), TRANSLATIONS.de['Выбрано: {count}'].replace('{count}', '0'));
  assert.equal(t('Выбрано: {count}'), TRANSLATIONS.de['Выбрано: {count}']);
  assert.match(t('Выбрано: {count}'), /\{count\}/);
  assert.equal(t('Фото {current} из {total}', { current: 2, total: 5 }), 'Foto 2 von 5');
  setCurrentLanguage('en');
  assert.equal(t('Фото {current} из {total}', { current: 2, total: 5 }), 'Photo 2 of 5');
});

test('a missing or empty entry falls back to English, then to the Russian source; Russian ignores the tables', () => {
  const source = 'Текст только для проверки запасного перевода';
  const other = 'Второй текст без перевода';
  TRANSLATIONS.en[source] = 'English fallback';
  TRANSLATIONS.de[source] = '';
  TRANSLATIONS.ru = { [source]: 'never shown' };
  try {
    setCurrentLanguage('de');
    assert.equal(t(source), 'English fallback');
    assert.equal(t(other), other);
    setCurrentLanguage('ru');
    assert.equal(t(source), source);
    assert.equal(t('Корзина'), 'Корзина');
  } finally {
    delete TRANSLATIONS.en[source];
    delete TRANSLATIONS.de[source];
    delete TRANSLATIONS.ru;
  }
});

test('server messages: translated when known, the general failure for other Russian text, others unchanged', () => {
  setCurrentLanguage('de');
  const failure = TRANSLATIONS.de['Не удалось выполнить операцию'];
  assert.equal(localizeServerMessage('Объект не найден'), TRANSLATIONS.de['Объект не найден']);
  assert.equal(localizeServerMessage('Папка «Дом» недоступна: отказано'), failure);
  assert.equal(localizeServerMessage('Ошибка ё'), failure);
  assert.equal(localizeServerMessage('invalid SHA-256'), 'invalid SHA-256');
  assert.equal(localizeServerMessage('HTTP 500'), 'HTTP 500');
  assert.equal(localizeServerMessage(''), '');
  assert.equal(localizeServerMessage(undefined), '');
  setCurrentLanguage('ru');
  assert.equal(localizeServerMessage('Объект не найден'), 'Объект не найден');
  assert.equal(localizeServerMessage('Папка «Дом» недоступна'), 'Папка «Дом» недоступна');
});

test('server messages with parts: values stay as they are, wrapped errors and quoted details are read in turn', () => {
  const cases = [
    // A value of a pattern is data, Russian or not.
    ['en', 'аккаунт Google уже используется пространством «Дача»', 'the Google account is already used by the workspace “Дача”'],
    ['en', 'Не удалось подключиться к Koofr WebDAV: Could not connect to server', 'Could not connect to Koofr WebDAV: Could not connect to server'],
    ['de', 'Сервер WebDAV вернул слишком большой список папки /dav/a: b/ (больше 100000 записей или 64 МиБ)',
      'Der WebDAV-Server hat für den Ordner /dav/a: b/ eine zu große Liste geliefert (mehr als 100000 Einträge oder 64 MiB)'],
    // A wrapped error is a message of its own, itself followed by a quote of the service's answer.
    ['en', 'не удалось скачать снимок s1.json: Файл или папка не найдены на сервере WebDAV: <h1>Not Found</h1>',
      'could not download snapshot s1.json: File or folder not found on the WebDAV server: <h1>Not Found</h1>'],
    ['fr', 'не удалось получить токен Google: Operation timed out', 'impossible d’obtenir un jeton Google : Operation timed out'],
    // The whole message wins over a pattern that would also match it.
    ['es', 'ids должно быть массивом', 'ids debe ser un array'],
    ['es', 'tags должно быть массивом', 'tags debe ser un array'],
    // A status message with the body it quotes.
    ['it', 'Временная ошибка сервера WebDAV: HTTP 503: Service Unavailable', 'Errore temporaneo del server WebDAV: HTTP 503: Service Unavailable'],
    ['pt-BR', 'Файл или папка не найдены в Облаке Mail: Not found', 'Arquivo ou pasta não encontrados no Mail.ru Cloud: Not found'],
    // A Russian wrapped error nobody knows leaves nothing to translate.
    ['de', 'не удалось скачать снимок s1.json: что-то новое', TRANSLATIONS.de['Не удалось выполнить операцию']],
  ];
  for (const [language, message, expected] of cases) {
    setCurrentLanguage(language);
    assert.equal(localizeServerMessage(message), expected, `${language}: ${message}`);
  }
});

test('tables are assembled from a base and groups in order; a message without a source is refused', () => {
  const base = { 'Теги': 'Tags', 'Назад': 'Back' };
  const groups = [
    { en: { 'Назад': 'Go back', 'Язык': 'Language' } },
    { name: 'sync', messages: [{ ru: 'Язык', en: 'Interface language', de: 'Sprache' }, { ru: 'Корзина', en: 'Trash', de: 'Papierkorb' }] },
  ];
  assert.deepEqual(assembleTable('en', base, groups), {
    'Теги': 'Tags', 'Назад': 'Go back', 'Язык': 'Interface language', 'Корзина': 'Trash',
  });
  assert.deepEqual(assembleTranslations({ de: {}, fr: { 'Теги': 'Étiquettes' } }, groups), {
    de: { 'Язык': 'Sprache', 'Корзина': 'Papierkorb' },
    fr: { 'Теги': 'Étiquettes' },
  });
  const sourceless = [{ name: 'menu', messages: [{ ru: 'Язык', en: 'Language' }, { en: 'Trash' }] }];
  assert.throws(() => assembleTable('en', {}, sourceless), /menu.*message 2 has no source/);
});
