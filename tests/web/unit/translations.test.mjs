// translations.test.mjs: every text the page can show has a translation in every language.
// The sources are found in the page itself (see page_texts.mjs) and in the server's C++ sources (see
// server_texts.mjs); the tables are the assembled ones the browser loads. A text missing from a table would appear in Russian (or English) in that
// language; a key nobody uses is dead weight that hides a renamed source.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { SUPPORTED_LANGUAGES, TRANSLATIONS } from '../../../web/i18n.js';
import { DYNAMIC_KEYS } from '../../../web/i18n/dynamic_keys.js';
import { CYRILLIC, markupSources, pageModules, pageSources, scanLiterals, untranslatedMarkup } from './page_texts.mjs';
import { cppLiterals, serverMessages } from './server_texts.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const WEB = path.join(ROOT, 'web');
const LANGUAGE_NAMES = new Set(SUPPORTED_LANGUAGES.map((language) => language.name));
const TRANSLATED = SUPPORTED_LANGUAGES.map((language) => language.code).filter((code) => code !== 'ru');
const SERVER = serverMessages(path.join(ROOT, 'server'));

// Every source the page can pass to t, with where it was found (the server's messages included).
// `required` are the page's own texts that need an entry in every table: a text without Cyrillic (a product name passed to t) is already readable in
// every language and needs none unless it is a listed dynamic key.
function usedSources() {
  const used = new Map(pageSources(WEB));
  for (const key of DYNAMIC_KEYS) if (!used.has(key)) used.set(key, 'dynamic_keys.js');
  for (const name of LANGUAGE_NAMES) used.delete(name);
  const required = new Map([...used].filter(([source]) => CYRILLIC.test(source) || DYNAMIC_KEYS.includes(source)));
  // The server's messages are required by a test of their own, which says where each one is written.
  for (const [message, where] of SERVER.messages) if (!used.has(message)) used.set(message, where);
  return { used, required };
}

// The named placeholders of a page text, and the server's "%s"/"%w" parts in order (the page fills
// those in order, so a translation must keep it).
function placeholders(text) {
  const named = [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort();
  return [...named, ...[...text.matchAll(/%[sw]/g)].map((match) => match[0])];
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

test('the server finder reads C++ literals as the compiler does, outside comments', () => {
  const code = [
    '// "Комментарий" is not a message',
    '/* "Тоже нет" */ inline constexpr std::string_view A = "Первое";',
    'return fail("Длинное сообщение, " // split over lines',
    '            "одна фраза: %w");',
    "char const quote = '\"'; auto const n = 1'000; auto b = \"Второе\";",
    'auto raw = R"x(Сырой "текст")x";',
    'writeErrorText(response, 400, std::string(key) + " должно быть массивом");',
    'auto text = "Начало " + name;',
    '// Column names of the import, not user messages.',
    'constexpr Alias Aliases[] = { {"имя", Name}, {"цена", Price} };',
    'inline constexpr std::string_view After = "После таблицы";',
  ].join('\n');
  assert.deepEqual(cppLiterals(code), [
    { text: 'Первое', line: 2, glued: false },
    { text: 'Длинное сообщение, одна фраза: %w', line: 3, glued: false },
    { text: 'Второе', line: 5, glued: false },
    { text: 'Сырой "текст"', line: 6, glued: false },
    { text: ' должно быть массивом', line: 7, glued: true },
    { text: 'Начало ', line: 8, glued: true },
    { text: 'После таблицы', line: 11, glued: false },
  ]);
});

test('every Russian message of the server has an entry in each of the six tables', () => {
  const faults = [];
  for (const [message, where] of SERVER.messages) {
    const lacking = TRANSLATED.filter((code) => typeof TRANSLATIONS[code]?.[message] !== 'string' || TRANSLATIONS[code][message] === '');
    if (lacking.length > 0) faults.push(`  ${where}  «${message}»  lacks ${lacking.join(', ')}`);
  }
  assert.ok(faults.length === 0, [
    `${faults.length} server message(s) without a translation. Add each to a group of web/i18n/groups/server_*.js as`,
    "{ ru: '<the server text, exactly>', en, fr, de, it, es, 'pt-BR' } (keep %s and %w in their order):",
    ...faults,
  ].join('\n'));
});

test('no Russian server message is glued together with +, where the page could not find it whole', () => {
  assert.ok(SERVER.glued.length === 0, [
    'Russian literals joined to other text with +; write the sentence as one pattern, e.g.',
    'formatMessage("Файл или папка не найдены в %s", service):',
    ...SERVER.glued.map((where) => `  ${where}`),
  ].join('\n'));
});

test('every listed dynamic key still occurs in the page code', () => {
  const literals = new Set();
  for (const file of pageModules(WEB)) for (const { text } of scanLiterals(readFileSync(file, 'utf8'))) literals.add(text);
  assert.deepEqual(DYNAMIC_KEYS.filter((key) => !literals.has(key)), []);
});
