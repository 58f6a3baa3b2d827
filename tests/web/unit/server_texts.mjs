// server_texts.mjs: finds every Russian user message of the server, for the translation tests.
//
// The server answers the page with complete Russian sentences, written in its C++ sources in one of
// three ways: a message constant (`inline constexpr std::string_view ItemNotFoundMessage = "…";`), a
// literal handed to fail(), Error::wrap(), formatMessage() or writeErrorText(), or a pattern whose
// "%s" (a name, an address, a number) or "%w" (the wrapped error's text) is filled in at run time.
// Rather than recognise each of those forms (and miss the next one), the finder reads every string
// literal of server/*.cpp and server/*.h outside comments, joins adjacent literals the way the
// compiler does (a long sentence split over lines is one text), and keeps those with Cyrillic
// letters: in this code base a Russian literal is a user message unless it says otherwise.
//
// A Russian text that the page never shows (a table of CSV header names, the sign-in page the server
// serves in every language) says so with a comment holding the words "not user messages" right
// before its declaration: the literals up to the end of that declaration are skipped.
//
// A message glued together with `+` around a Russian literal cannot be looked up whole; such
// literals are reported as pieces so the sentence can be written as one pattern instead.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { commentEnd, CYRILLIC, readQuoted } from './page_texts.mjs';

const NOT_MESSAGES_MARK = /not user messages/i;

// Reads a raw literal R"delim(…)delim" starting at the quote after R.
function readRawString(source, start) {
  const open = source.indexOf('(', start);
  const delimiter = source.slice(start + 1, open);
  const close = source.indexOf(`)${delimiter}"`, open);
  return { text: source.slice(open + 1, close), end: close + delimiter.length + 2 };
}

function lineOf(source, index) {
  let line = 1;
  for (let at = source.indexOf('\n'); at !== -1 && at < index; at = source.indexOf('\n', at + 1)) line += 1;
  return line;
}

/// The string literals of one C++ source outside comments and character literals, adjacent ones
/// joined: [{text, line, glued}] where `glued` says a `+` stands right before or after the literal.
/// Literals of a declaration marked as holding no user messages are left out.
export function cppLiterals(source) {
  const tokens = []; // literals, with the significant characters just before and after each
  let index = 0;
  let previous = '';
  // Inside a declaration marked as holding no user messages: the brace depth, else -1.
  let marked = -1;
  while (index < source.length) {
    const char = source[index];
    const skipped = commentEnd(source, index);
    if (skipped >= 0) {
      if (NOT_MESSAGES_MARK.test(source.slice(index, skipped))) marked = 0;
      index = skipped;
    } else if (char === '"') {
      const raw = /(?:^|[^\w])(?:u8|u|U|L)?R$/.test(source.slice(Math.max(0, index - 3), index));
      const { text, end } = raw ? readRawString(source, index) : readQuoted(source, index, '"');
      tokens.push({ text, at: index, end, before: previous, marked: marked >= 0 });
      previous = '"';
      index = end;
    } else if (char === "'" && !/[0-9A-Fa-f]/.test(source[index - 1] || '')) {
      // A character literal ('"' must not open a string); a quote after a digit separates digits.
      index += source[index + 1] === '\\' ? 4 : 3;
      while (index < source.length && source[index - 1] !== "'") index += 1;
      previous = "'";
    } else {
      if (!/\s/.test(char)) {
        if (tokens.length > 0 && tokens[tokens.length - 1].after === undefined) tokens[tokens.length - 1].after = char;
        previous = char;
      }
      if (marked >= 0) {
        if (char === '{') marked += 1;
        else if (char === '}') marked -= 1;
        else if (char === ';' && marked === 0) marked = -1;
      }
      index += 1;
    }
  }
  const literals = [];
  for (let i = 0; i < tokens.length; i += 1) {
    const first = tokens[i];
    let text = first.text;
    while (i + 1 < tokens.length && tokens[i].after === undefined && adjacent(source, tokens[i], tokens[i + 1])) {
      i += 1;
      text += tokens[i].text;
    }
    const last = tokens[i];
    if (first.marked) continue;
    literals.push({ text, line: lineOf(source, first.at), glued: first.before === '+' || last.after === '+' });
  }
  return literals;
}

// Whether only blanks and comments stand between two literals.
function adjacent(source, first, second) {
  return /^(?:\s|\/\/[^\n]*\n|\/\*[\s\S]*?\*\/)*$/.test(source.slice(first.end, second.at));
}

/// Every Russian user message in the C++ sources under `folder`: a Map from the text to where it was
/// first found ("server/cloud/webdav.cpp:20"), and the literals glued to other text with `+`.
export function serverMessages(folder, root = path.dirname(folder)) {
  const messages = new Map();
  const glued = [];
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !/\.(cpp|h)$/.test(entry.name)) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    const relative = path.relative(root, file);
    for (const { text, line, glued: isGlued } of cppLiterals(readFileSync(file, 'utf8'))) {
      if (!CYRILLIC.test(text)) continue;
      if (isGlued) glued.push(`${relative}:${line}  «${text}»`);
      if (!messages.has(text)) messages.set(text, `${relative}:${line}`);
    }
  }
  return { messages, glued };
}
