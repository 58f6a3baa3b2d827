// i18n.test.mjs: placeholder substitution and server message handling.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { assembleTable, assembleTranslations } from '../../../web/i18n/assemble.js';
import { localizeServerMessage, normalizeLanguage, substitute, t } from '../../../web/i18n.js';

test('t fills named placeholders and leaves unknown ones as written', () => {
  const cases = [
    ['Объектов: {count}', { count: 3 }, 'Объектов: 3'],
    ['Объектов: {count}', { count: 0 }, 'Объектов: 0'],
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
});

test('substitution inserts replacement text literally', () => {
  assert.equal(substitute('«{name}»', { name: '$& $1 $$' }), '«$& $1 $$»');
});

test('Russian shows server messages unchanged and unknown languages fall back to Russian', () => {
  assert.equal(localizeServerMessage('Объект не найден'), 'Объект не найден');
  assert.equal(localizeServerMessage(''), '');
  assert.equal(normalizeLanguage('ru-RU'), 'ru');
  assert.equal(normalizeLanguage('xx'), 'ru');
  assert.equal(normalizeLanguage(undefined), 'ru');
});

test('tables are assembled from a base and groups in order; unequal parallel lists are refused', () => {
  const base = { 'Теги': 'Tags', 'Назад': 'Back' };
  const groups = [
    { en: { 'Назад': 'Go back', 'Язык': 'Language' } },
    { name: 'sync', sources: ['Язык', 'Корзина'], en: ['Interface language', 'Trash'], de: ['Sprache', 'Papierkorb'] },
  ];
  assert.deepEqual(assembleTable('en', base, groups), {
    'Теги': 'Tags', 'Назад': 'Go back', 'Язык': 'Interface language', 'Корзина': 'Trash',
  });
  assert.deepEqual(assembleTranslations({ de: {}, fr: { 'Теги': 'Étiquettes' } }, groups), {
    de: { 'Язык': 'Sprache', 'Корзина': 'Papierkorb' },
    fr: { 'Теги': 'Étiquettes' },
  });
  const uneven = [{ name: 'menu', sources: ['Язык', 'Корзина'], en: ['Language'] }];
  assert.throws(() => assembleTable('en', {}, uneven), /menu.*en has 1 texts for 2 sources/);
});
