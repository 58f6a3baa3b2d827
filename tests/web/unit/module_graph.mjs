// module_graph.mjs: reads the page's static imports without a browser, for the module tests.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web');

/// Static imports and re-exports of a module: [{specifier, names}] where names are the imported
/// bindings (null for a namespace or side-effect import).
export function staticImports(source) {
  const text = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found = [];
  const pattern = /^\s*(?:import|export)\s+(?:([^'";]*?)\s+from\s+)?['"]([^'"]+)['"]/gm;
  for (const match of text.matchAll(pattern)) {
    const clause = match[1] || '';
    const braces = /\{([\s\S]*)\}/.exec(clause);
    const names = braces && !clause.includes('*')
      ? braces[1].split(',').map((part) => part.trim().split(/\s+as\s+/)[0]).filter(Boolean)
      : null;
    found.push({ specifier: match[2], names });
  }
  return found;
}

/// Every module in `webDir` (a generated one by the name its template is served under, without
/// ".in") → the modules it imports, as paths relative to `webDir`.
export function importGraph(webDir = WEB) {
  const graph = new Map();
  const visit = (relative) => {
    const full = path.join(webDir, relative);
    for (const entry of readdirSync(full, { withFileTypes: true })) {
      const child = relative ? `${relative}/${entry.name}` : entry.name;
      if (entry.isDirectory()) {
        visit(child);
      } else if (/\.js(\.in)?$/.test(entry.name)) {
        const name = child.replace(/\.in$/, '');
        const source = readFileSync(path.join(webDir, child), 'utf8');
        graph.set(name, staticImports(source).map(({ specifier }) => path.posix.normalize(path.posix.join(path.posix.dirname(name), specifier))));
      }
    }
  };
  visit('');
  return graph;
}
