// page_texts.mjs: finds every source text the page can pass to t, for the translation tests.
// Sources are the string literals of the page's modules that contain Cyrillic letters (texts, dialog
// titles, button labels and the text tables of lib/), every literal passed straight to t, the
// data-i18n* sources of index.html, the server messages, and the few texts without Cyrillic that
// reach t through a table (web/i18n/dynamic_keys.js).
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

export const CYRILLIC = /[А-яЁё]/;

// A "/" after one of these (or at the start) opens a regular expression, not a division.
const BEFORE_REGEX = new Set(['', '(', ',', '=', ':', '[', '!', '&', '|', '?', '{', '}', ';', '+', '-', '*', '%', '<', '>', '~', '^']);
const KEYWORDS_BEFORE_REGEX = /(?:^|[^\w$])(?:return|typeof|case|do|else|in|of|new|delete|void|throw|yield|await)$/;

/// Reads a quoted literal starting at its opening `quote`: its text, escapes resolved, and the index
/// after it (the C++ reader of the server's texts uses it too: the escapes are the same).
export function readQuoted(source, start, quote) {
  let text = '';
  let index = start + 1;
  while (index < source.length && source[index] !== quote) {
    if (source[index] === '\\') {
      const next = source[index + 1];
      text += { n: '\n', t: '\t', r: '\r', '\n': '' }[next] ?? next;
      index += 2;
    } else {
      text += source[index];
      index += 1;
    }
  }
  return { text, end: index + 1 };
}

// Reads a template literal: its static text, and the source of each ${...} part.
function readTemplate(source, start) {
  let index = start + 1;
  let text = '';
  const expressions = [];
  while (index < source.length && source[index] !== '`') {
    if (source[index] === '\\') {
      text += source[index + 1];
      index += 2;
    } else if (source[index] === '$' && source[index + 1] === '{') {
      let depth = 1;
      const from = index + 2;
      index = from;
      while (index < source.length && depth > 0) {
        const char = source[index];
        if (char === "'" || char === '"') index = readQuoted(source, index, char).end;
        else if (char === '`') index = readTemplate(source, index).end;
        else {
          if (char === '{') depth += 1;
          if (char === '}') depth -= 1;
          index += 1;
        }
      }
      expressions.push(source.slice(from, index - 1));
    } else {
      text += source[index];
      index += 1;
    }
  }
  return { text, expressions, end: index + 1 };
}

function skipRegex(source, start) {
  let index = start + 1;
  let inClass = false;
  while (index < source.length && source[index] !== '\n') {
    const char = source[index];
    if (char === '\\') index += 1;
    else if (char === '[') inClass = true;
    else if (char === ']') inClass = false;
    else if (char === '/' && !inClass) break;
    index += 1;
  }
  index += 1;
  while (/[a-z]/i.test(source[index] || '')) index += 1;
  return index;
}

/// Where the comment that starts at `index` ends (the end of the source for one left open), or -1
/// when none starts there. JavaScript and C++ write comments alike.
export function commentEnd(source, index) {
  if (source[index] !== '/') return -1;
  const next = source[index + 1];
  if (next === '/') {
    const end = source.indexOf('\n', index);
    return end < 0 ? source.length : end;
  }
  if (next === '*') {
    const end = source.indexOf('*/', index + 2);
    return end < 0 ? source.length : end + 2;
  }
  return -1;
}

/// The string literals of a JavaScript source outside comments and regular expressions:
/// [{text, translated}] where `translated` says the literal is the first argument of a t( call.
/// A template literal with ${...} parts has no single text: it is reported with text null and its
/// static parts in `pieces`, followed by the literals inside its parts.
export function scanLiterals(source) {
  const literals = [];
  let index = 0;
  let last = '';
  let lastWord = '';
  while (index < source.length) {
    const char = source[index];
    const skipped = commentEnd(source, index);
    if (skipped >= 0) {
      index = skipped;
    } else if (char === "'" || char === '"' || char === '`') {
      const translated = /(?:^|[^\w$.])t\(\s*$/.test(source.slice(Math.max(0, index - 12), index));
      if (char === '`') {
        const { text, expressions, end } = readTemplate(source, index);
        if (expressions.length === 0) literals.push({ text, translated });
        else literals.push({ text: null, pieces: text, translated }, ...expressions.flatMap((part) => scanLiterals(part)));
        index = end;
      } else {
        const { text, end } = readQuoted(source, index, char);
        literals.push({ text, translated });
        index = end;
      }
      last = char;
      lastWord = '';
    } else if (char === '/' && (BEFORE_REGEX.has(last) || KEYWORDS_BEFORE_REGEX.test(lastWord))) {
      index = skipRegex(source, index);
      last = '/';
      lastWord = '';
    } else {
      if (!/\s/.test(char)) {
        last = char;
        lastWord = /[\w$]/.test(char) ? lastWord + char : '';
      }
      index += 1;
    }
  }
  return literals;
}

function decodeEntities(text) {
  return text.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (whole, name) => (
    { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", nbsp: '\u00a0' }[name]));
}

/// The translation sources of the markup: the values of the data-i18n* attributes.
export function markupSources(html) {
  const sources = [];
  for (const match of html.matchAll(/\sdata-i18n(?:-title|-placeholder|-aria)?="([^"]*)"/g)) sources.push(decodeEntities(match[1]));
  return sources;
}

/// Markup texts that would stay Russian in every language: Cyrillic element text or title,
/// placeholder, aria-label or alt without its data-i18n* source, and data-i18n* attributes without a
/// value (applyStaticTranslations reads the source from the attribute only).
export function untranslatedMarkup(html) {
  const found = [];
  for (const match of html.matchAll(/<([a-z0-9]+)\b([^>]*)>([^<]*)/gi)) {
    const [, tag, attributes, text] = match;
    if (/^(script|style)$/i.test(tag)) continue;
    const has = (name) => new RegExp(`\\s${name}="[^"]+"`).test(attributes);
    for (const empty of attributes.matchAll(/\s(data-i18n(?:-title|-placeholder|-aria)?)(?=[\s>\/]|=""|$)/g)) found.push(`<${tag} ${empty[1]}> without a source`);
    if (CYRILLIC.test(text) && !has('data-i18n')) found.push(text.trim());
    for (const attribute of attributes.matchAll(/\s(title|placeholder|aria-label|alt)="([^"]*)"/g)) {
      const source = { title: 'data-i18n-title', placeholder: 'data-i18n-placeholder', 'aria-label': 'data-i18n-aria', alt: null }[attribute[1]];
      if (CYRILLIC.test(attribute[2]) && !(source && has(source))) found.push(`${attribute[1]}="${attribute[2]}"`);
    }
  }
  return found;
}

/// The .js files under `folder`, skipping the translation tables themselves.
export function pageModules(folder) {
  const files = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (full !== path.join(folder, 'i18n')) files.push(...pageModules(full));
    } else if (entry.name.endsWith('.js')) {
      files.push(full);
    }
  }
  return files.sort();
}

/// Every source text the page can pass to t, each with where it was found.
export function pageSources(web) {
  const sources = new Map();
  const add = (text, where) => {
    if (!sources.has(text)) sources.set(text, where);
  };
  for (const file of pageModules(web)) {
    const relative = path.relative(web, file);
    for (const { text, translated } of scanLiterals(readFileSync(file, 'utf8'))) {
      if (text !== null && (translated || CYRILLIC.test(text))) add(text, relative);
    }
  }
  for (const text of markupSources(readFileSync(path.join(web, 'index.html'), 'utf8'))) add(text, 'index.html');
  return sources;
}
