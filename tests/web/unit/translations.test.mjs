// translations.test.mjs: every text the page can show has a translation in every language.
// The sources are found in the page itself (see page_texts.mjs); the tables are the assembled ones
// the browser loads. A text missing from a table would appear in Russian (or English) in that
// language; a key nobody uses is dead weight that hides a renamed source.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { SUPPORTED_LANGUAGES, TRANSLATIONS } from '../../../web/i18n.js';
import { DYNAMIC_KEYS } from '../../../web/i18n/dynamic_keys.js';
import serverMessages from '../../../web/i18n/groups/server_messages.js';
import { CYRILLIC, markupSources, pageModules, pageSources, scanLiterals, untranslatedMarkup } from './page_texts.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const WEB = path.join(ROOT, 'web');
const LANGUAGE_NAMES = new Set(SUPPORTED_LANGUAGES.map((language) => language.name));
const TRANSLATED = SUPPORTED_LANGUAGES.map((language) => language.code).filter((code) => code !== 'ru');
// The page's own fallback for unknown server errors; the server never sends it.
const GENERAL_FAILURE = 'Не удалось выполнить операцию';

// Every source the page can pass to t, with where it was found. `required` are those that need an
// entry in every table: a text without Cyrillic (a product name passed to t) is already readable in
// every language and needs none unless it is a listed dynamic key.
function usedSources() {
  const used = new Map(pageSources(WEB));
  for (const message of serverMessages.sources) if (!used.has(message)) used.set(message, 'server message');
  for (const key of DYNAMIC_KEYS) if (!used.has(key)) used.set(key, 'dynamic_keys.js');
  for (const name of LANGUAGE_NAMES) used.delete(name);
  const required = new Map([...used].filter(([source]) => CYRILLIC.test(source) || DYNAMIC_KEYS.includes(source)));
  return { used, required };
}

function placeholders(text) {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort();
}

function serverLiterals(folder) {
  const texts = new Set();
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !/\.(cpp|h|hpp)$/.test(entry.name)) continue;
    const source = readFileSync(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8');
    // Adjacent literals are one text to the compiler, as a long sentence split over lines is.
    for (const run of source.matchAll(/"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*/g)) {
      const parts = [...run[0].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((match) => match[1]);
      for (const part of parts) texts.add(part);
      texts.add(parts.join(''));
    }
  }
  return texts;
}

test('the source finder reads literals as the browser would, skipping comments and regular expressions', () => {
  const code = [
    "// t('Комментарий') is not a text",
    "/* 'Тоже нет' */",
    "const cyrillic = /[А-яЁё']/;",
    "const label = t('Сохранить', { n: 1 }) + t(\"Latin only\");",
    "const half = total / 2; const title = 'Заголовок';",
    "const escaped = 'Объект \\'{name}\\'';",
    'const plain = `Шаблон`; const mixed = `Имя ${first + "Внутри"}`;',
    "button.label = at('Не вызов t');",
  ].join('\n');
  assert.deepEqual(scanLiterals(code).filter((literal) => literal.text === null || literal.text !== ''), [
    { text: 'Сохранить', translated: true },
    { text: 'Latin only', translated: true },
    { text: 'Заголовок', translated: false },
    { text: "Объект '{name}'", translated: false },
    { text: 'Шаблон', translated: false },
    { text: null, pieces: 'Имя ', translated: false },
    { text: 'Внутри', translated: false },
    { text: 'Не вызов t', translated: false },
  ]);
  const html = '<p data-i18n="Текст">Текст</p><input data-i18n-placeholder="Подсказка" placeholder="Подсказка">'
    + '<i title="Забыт">a</i><span>Без ключа</span><b data-i18n>Пусто</b><small id="x">English</small>';
  assert.deepEqual(markupSources(html), ['Текст', 'Подсказка']);
  assert.deepEqual(untranslatedMarkup(html), ['title="Забыт"', 'Без ключа', '<b data-i18n> without a source', 'Пусто']);
});

test('no Russian text is built in a template literal, where it could never be looked up', () => {
  const built = [];
  for (const file of pageModules(WEB)) {
    for (const literal of scanLiterals(readFileSync(file, 'utf8'))) {
      if (literal.text === null && CYRILLIC.test(literal.pieces)) built.push(`${path.relative(WEB, file)}: ${literal.pieces}`);
    }
  }
  assert.deepEqual(built, []);
});

test('every Cyrillic text of the markup carries its source in a data-i18n attribute', () => {
  const html = readFileSync(path.join(WEB, 'index.html'), 'utf8');
  assert.deepEqual(untranslatedMarkup(html).filter((text) => !LANGUAGE_NAMES.has(text)), []);
});

test('every language has a table with every text the page uses, and nothing else', () => {
  const { used, required } = usedSources();
  for (const code of TRANSLATED) {
    const table = TRANSLATIONS[code];
    assert.ok(table, `no table for ${code}`);
    const missing = [...required].filter(([source]) => typeof table[source] !== 'string' || table[source] === '')
      .map(([source, where]) => `${source}  (${where})`);
    assert.deepEqual(missing, [], `${code} lacks translations`);
    const unused = Object.keys(table).filter((source) => !used.has(source));
    assert.deepEqual(unused, [], `${code} has entries no page text uses`);
  }
});

test('translations keep the placeholders of their source, add no Cyrillic and keep its outer spacing', () => {
  for (const code of TRANSLATED) {
    const faults = [];
    for (const [source, text] of Object.entries(TRANSLATIONS[code] || {})) {
      if (placeholders(source).join() !== placeholders(text).join()) faults.push(`placeholders: ${source} → ${text}`);
      if (CYRILLIC.test(text)) faults.push(`Cyrillic: ${source} → ${text}`);
      if ((source.trim() === source) !== (text.trim() === text)) faults.push(`spacing: ${JSON.stringify(source)} → ${JSON.stringify(text)}`);
    }
    assert.deepEqual(faults, [], code);
  }
});

test('the translated server messages are the server’s own sentences, character for character', () => {
  const literals = serverLiterals(path.join(ROOT, 'server'));
  const unknown = serverMessages.sources.filter((message) => message !== GENERAL_FAILURE && !literals.has(message));
  assert.deepEqual(unknown, []);
  assert.ok(serverMessages.sources.includes(GENERAL_FAILURE));
});

test('every listed dynamic key still occurs in the page code', () => {
  const literals = new Set();
  for (const file of pageModules(WEB)) for (const { text } of scanLiterals(readFileSync(file, 'utf8'))) literals.add(text);
  assert.deepEqual(DYNAMIC_KEYS.filter((key) => !literals.has(key)), []);
});
