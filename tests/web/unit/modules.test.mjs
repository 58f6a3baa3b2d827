// modules.test.mjs: the page's module graph. The server answers a file it does not hold with
// index.html, so a module missing from the embedded list breaks start-up without a word; a name
// imported but not exported breaks it the same way. Both are checked here, without a browser.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { staticImports, WEB } from './module_graph.mjs';

/// The names under which the files of web/files.cmake are served: the entries of
/// `set(TROVEFOLD_WEB_FILES ...)` and `list(APPEND TROVEFOLD_WEB_FILES ...)`, with the one-value
/// variables the file sets put in; a generated file (an entry naming a CMake variable's folder)
/// is served by its bare file name.
export function embeddedFiles(cmakeText) {
  let text = cmakeText.replace(/#[^\n]*/g, '');
  for (const [, name, value] of text.matchAll(/set\(\s*(\w+)\s+([^\s()]+)\s*\)/g)) text = text.replaceAll(`\${${name}}`, value);
  const lists = [...text.matchAll(/(?:set|list)\(\s*(?:APPEND\s+)?TROVEFOLD_WEB_FILES\s+([^)]*)\)/g)];
  if (lists.length === 0) throw new Error('web/files.cmake sets no TROVEFOLD_WEB_FILES');
  return lists.flatMap((match) => match[1].split(/\s+/).filter(Boolean))
    .map((entry) => (entry.includes('${') ? { name: path.posix.basename(entry), generated: true } : { name: entry, generated: false }));
}

// A served module's source: the file in web/, or the template a generated one is written from.
function sourceOf(relative) {
  for (const candidate of [relative, `${relative}.in`]) {
    const file = path.join(WEB, candidate);
    if (existsSync(file)) return readFileSync(file, 'utf8');
  }
  return null;
}

/// The names a module exports by declaration or by an export list.
export function exportedNames(source) {
  const names = new Set();
  for (const match of source.matchAll(/^export\s+(?:async\s+)?(?:function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)/gm)) {
    names.add(match[1]);
  }
  for (const match of source.matchAll(/^export\s*\{([^}]*)\}/gm)) {
    for (const part of match[1].split(',')) {
      const name = part.trim().split(/\s+as\s+/).pop();
      if (name) names.add(name);
    }
  }
  return names;
}

/// Every module reachable by static imports from `entries`, as paths relative to web/, with the
/// problems found on the way.
function walk(entries) {
  const seen = new Set();
  const problems = [];
  const pending = [...entries];
  while (pending.length > 0) {
    const relative = pending.pop();
    if (seen.has(relative)) continue;
    seen.add(relative);
    const source = sourceOf(relative);
    if (source === null) {
      problems.push(`${relative} does not exist`);
      continue;
    }
    for (const { specifier, names } of staticImports(source)) {
      if (!specifier.startsWith('./') && !specifier.startsWith('../')) {
        problems.push(`${relative} imports "${specifier}", which the server cannot serve`);
        continue;
      }
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(relative), specifier));
      const targetSource = sourceOf(target);
      if (names && targetSource !== null) {
        const exported = exportedNames(targetSource);
        for (const name of names) if (!exported.has(name)) problems.push(`${relative} imports ${name}, which ${target} does not export`);
      }
      pending.push(target);
    }
  }
  return { modules: [...seen].sort(), problems };
}

// index.html loads i18n.js and then app.js; everything else is reached through their imports.
const ENTRIES = ['i18n.js', 'app.js'];

test('every module the page imports exists, exports what is imported and is built into the server', () => {
  const files = embeddedFiles(readFileSync(path.join(WEB, 'files.cmake'), 'utf8'));
  const embedded = new Set(files.map((file) => file.name));
  const { modules, problems } = walk(ENTRIES);
  for (const module of modules) if (!embedded.has(module)) problems.push(`${module} is not listed in web/files.cmake`);
  // A generated module is written from its template; a generated image is drawn by a build tool.
  for (const { name, generated } of files) {
    if (generated && !name.endsWith('.js')) continue;
    if (!existsSync(path.join(WEB, generated ? `${name}.in` : name))) problems.push(`web/files.cmake lists ${name}, which has no source`);
  }
  assert.deepEqual(problems, []);
  assert.ok(modules.includes('app.js') && modules.includes('state.js'), `walk reached ${modules.join(', ')}`);
});

test('the markup loads only embedded files', () => {
  const embedded = new Set(embeddedFiles(readFileSync(path.join(WEB, 'files.cmake'), 'utf8')).map((file) => file.name));
  const html = readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const local = [...html.matchAll(/(?:src|href)="\/([^"]+)"/g)].map((match) => match[1]);
  assert.ok(local.includes('app.js'), 'index.html loads app.js');
  assert.deepEqual(local.filter((name) => !embedded.has(name)), []);
});

test('the import reader sees what a browser would fetch', () => {
  const source = [
    "import { a, b as c } from './x.js';",
    "import * as all from '../y.js';",
    "export { d } from './z.js';",
    "// import { ignored } from './comment.js';",
    "import './side.js';",
    'import {',
    '  e,',
    '  f,',
    "} from './multi.js';",
  ].join('\n');
  assert.deepEqual(staticImports(source), [
    { specifier: './x.js', names: ['a', 'b'] },
    { specifier: '../y.js', names: null },
    { specifier: './z.js', names: ['d'] },
    { specifier: './side.js', names: null },
    { specifier: './multi.js', names: ['e', 'f'] },
  ]);
  assert.deepEqual([...exportedNames('export const A = 1;\nexport async function b() {}\nexport { c, d as e };\n')], ['A', 'b', 'c', 'e']);
  const cmake = '# x.js\nset(TROVEFOLD_WEB_FILES\n    a.js # b.js\n    lib/c.js\n)\nlist(APPEND TROVEFOLD_WEB_FILES ${CMAKE_BINARY_DIR}/web/d.js)\n'
    + 'set(ICON ${CMAKE_BINARY_DIR}/web/e.png)\nlist(APPEND TROVEFOLD_WEB_FILES ${ICON})\n';
  assert.deepEqual(embeddedFiles(cmake), [
    { name: 'a.js', generated: false },
    { name: 'lib/c.js', generated: false },
    { name: 'd.js', generated: true },
    { name: 'e.png', generated: true },
  ]);
});
