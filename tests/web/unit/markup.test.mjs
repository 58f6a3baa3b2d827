// markup.test.mjs: the fixed texts of index.html carry their Russian source in data-i18n attributes,
// which applyStaticTranslations turns into the shown text, tooltip, placeholder and accessible name.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { applyStaticTranslations, setCurrentLanguage, SUPPORTED_LANGUAGES, TRANSLATIONS } from '../../../web/i18n.js';

const html = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web/index.html'), 'utf8');
const CYRILLIC = /[А-яЁё]/;
const ATTRIBUTES = [['title', 'data-i18n-title'], ['placeholder', 'data-i18n-placeholder'], ['aria-label', 'data-i18n-aria']];

// The start tags of the markup with their attributes, and the text that directly follows each.
function tags() {
  return [...html.matchAll(/<([a-z0-9]+)\b([^<>]*)>([^<]*)/g)].map((match) => ({
    name: match[1],
    attributes: Object.fromEntries([...match[2].matchAll(/([a-z0-9-]+)(?:="([^"]*)")?/g)].map((a) => [a[1], a[2] ?? ''])),
    text: match[3].trim(),
  }));
}

test('every Russian text of the markup is marked with its source', () => {
  const problems = [];
  for (const tag of tags()) {
    if (tag.name === 'title') continue;
    if (CYRILLIC.test(tag.text) && tag.attributes['data-i18n'] !== tag.text) problems.push(`<${tag.name}> "${tag.text}" without data-i18n`);
    for (const [attribute, source] of ATTRIBUTES) {
      const value = tag.attributes[attribute];
      if (value !== undefined && CYRILLIC.test(value) && tag.attributes[source] !== value) {
        problems.push(`<${tag.name} ${attribute}="${value}"> without ${source} of the same text`);
      }
    }
    for (const [attribute, value] of Object.entries(tag.attributes)) {
      if (attribute.startsWith('data-i18n') && !value) problems.push(`<${tag.name}> has an empty ${attribute}`);
      if (attribute.startsWith('data-i18n') && !['data-i18n', ...ATTRIBUTES.map(([, source]) => source)].includes(attribute)) {
        problems.push(`<${tag.name}> has the unknown ${attribute}`);
      }
    }
  }
  assert.deepEqual(problems, []);
});

// A minimal stand-in for the document: elements with attributes and text, found by attribute name.
function fakeDocument(elements) {
  return {
    documentElement: { lang: '' },
    querySelectorAll(selector) {
      const attribute = /^\[([a-z0-9-]+)\]$/.exec(selector)[1];
      return elements.filter((element) => element.attributes[attribute] !== undefined);
    },
  };
}

function fakeElement(attributes, textContent = '') {
  return {
    attributes: { ...attributes },
    textContent,
    getAttribute(name) {
      return this.attributes[name] ?? null;
    },
    setAttribute(name, value) {
      this.attributes[name] = value;
    },
  };
}

test('applyStaticTranslations sets text, tooltip, placeholder and accessible name, and back again', (t) => {
  const addedLanguage = !SUPPORTED_LANGUAGES.some((language) => language.code === 'en');
  if (addedLanguage) SUPPORTED_LANGUAGES.push({ code: 'en', name: 'English' });
  const savedTable = TRANSLATIONS.en;
  TRANSLATIONS.en = { 'Теги': 'Tags', 'Меню': 'Menu', 'Поиск': 'Search', 'Найти тег': 'Find a tag' };
  t.after(() => {
    if (addedLanguage) SUPPORTED_LANGUAGES.pop();
    if (savedTable) TRANSLATIONS.en = savedTable;
    else delete TRANSLATIONS.en;
    setCurrentLanguage('ru');
  });
  const heading = fakeElement({ 'data-i18n': 'Теги' }, 'Теги');
  const button = fakeElement({ 'data-i18n-title': 'Меню', title: 'Меню', 'data-i18n-aria': 'Поиск', 'aria-label': 'Поиск' });
  const input = fakeElement({ 'data-i18n-placeholder': 'Найти тег', placeholder: 'Найти тег' });
  const untranslated = fakeElement({ 'data-i18n': 'Язык' }, 'Язык');
  const root = fakeDocument([heading, button, input, untranslated]);
  setCurrentLanguage('en');
  applyStaticTranslations(root);
  assert.deepEqual(
    [heading.textContent, button.attributes.title, button.attributes['aria-label'], input.attributes.placeholder, untranslated.textContent, root.documentElement.lang],
    ['Tags', 'Menu', 'Search', 'Find a tag', 'Язык', 'en'],
  );
  setCurrentLanguage('ru');
  applyStaticTranslations(root);
  assert.deepEqual(
    [heading.textContent, button.attributes.title, button.attributes['aria-label'], input.attributes.placeholder, root.documentElement.lang],
    ['Теги', 'Меню', 'Поиск', 'Найти тег', 'ru'],
  );
});
