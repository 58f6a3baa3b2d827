// layers.test.mjs: the page's modules stand in one-way layers. A module imports only modules of its
// own layer or of a layer below; a call that must go up goes through a function that app.js
// registers (api.js's setAutoSyncListener, the header's onStatus, ...). No import cycle either, not
// even inside one layer: in a cycle the browser evaluates one member before the modules it imports,
// and any top-level use of an imported name there fails at start-up with a ReferenceError.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importGraph } from './module_graph.mjs';

/// Bottom to top: each layer's name and the paths (a file, or a folder ending in "/") it holds.
export const LAYERS = [
  ['lib/i18n', ['lib/', 'i18n.js', 'i18n/', 'build_settings.js']],
  ['state/ui', ['state.js', 'ui/']],
  ['api', ['api.js', 'api_worker.js']],
  ['shell', ['shell/']],
  ['tags', ['tags/']],
  ['items', ['items/']],
  ['lists/settings/language', ['lists/', 'settings/', 'language/']],
  ['app', ['app.js']],
];

/// The index in LAYERS of `module` (a path relative to web/), or -1.
function layerOf(module) {
  return LAYERS.findIndex(([, paths]) => paths.some((entry) => (entry.endsWith('/') ? module.startsWith(entry) : module === entry)));
}

/// The modules no layer holds and the imports that point up, as sentences.
export function layerProblems(graph) {
  const problems = [];
  for (const [module, imports] of graph) {
    const own = layerOf(module);
    if (own < 0) {
      problems.push(`${module} is in no layer`);
      continue;
    }
    for (const target of imports) {
      const theirs = layerOf(target);
      if (theirs > own) problems.push(`${module} (${LAYERS[own][0]}) imports ${target} (${LAYERS[theirs][0]})`);
    }
  }
  return problems;
}

/// The import cycles of `graph`: each strongly connected set of two or more modules, or a module
/// that imports itself, as its sorted members (Tarjan's algorithm).
export function importCycles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const cycles = [];
  let counter = 0;
  const connect = (module) => {
    index.set(module, counter);
    low.set(module, counter);
    counter += 1;
    stack.push(module);
    onStack.add(module);
    for (const target of graph.get(module) || []) {
      if (!graph.has(target)) continue;
      if (!index.has(target)) {
        connect(target);
        low.set(module, Math.min(low.get(module), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(module, Math.min(low.get(module), index.get(target)));
      }
    }
    if (low.get(module) !== index.get(module)) return;
    const members = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      members.push(member);
    } while (member !== module);
    if (members.length > 1 || (graph.get(module) || []).includes(module)) cycles.push(members.sort());
  };
  for (const module of graph.keys()) if (!index.has(module)) connect(module);
  return cycles;
}

test('every page module imports only its own layer or below, with no import cycle', () => {
  const graph = importGraph();
  assert.ok(graph.has('app.js') && graph.has('lib/view.js') && graph.has('build_settings.js'), `read ${[...graph.keys()].join(', ')}`);
  assert.deepEqual(layerProblems(graph), []);
  assert.deepEqual(importCycles(graph), []);
});

test('the layer check names upward imports, unplaced modules and cycles', () => {
  const graph = new Map([
    ['api.js', ['shell/watch.js', 'state.js']],
    ['shell/watch.js', ['api.js']],
    ['state.js', []],
    ['items/a.js', ['items/b.js', 'tags/c.js']],
    ['items/b.js', ['items/a.js']],
    ['tags/c.js', ['tags/c.js']],
    ['stray.js', ['lib/d.js']],
    ['lib/d.js', []],
    ['app.js', ['lists/e.js', 'api.js']],
    ['lists/e.js', ['items/a.js']],
  ]);
  assert.deepEqual(layerProblems(graph), ['api.js (api) imports shell/watch.js (shell)', 'stray.js is in no layer']);
  assert.deepEqual(importCycles(graph).sort(), [['api.js', 'shell/watch.js'], ['items/a.js', 'items/b.js'], ['tags/c.js']]);
});
