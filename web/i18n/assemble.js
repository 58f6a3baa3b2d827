// assemble.js: builds one language's translation table from its base table and the themed groups.
// A group is either a plain table ({source: translation}) or parallel lists: `sources` and, per
// language code, the translations in the same order. Later groups replace earlier entries.

/// The table of language `code`: `base`, then every group in the given order.
/// Parallel lists of unequal length are a mistake in the tables and throw, naming the group.
export function assembleTable(code, base, groups = []) {
  const table = { ...(base || {}) };
  for (const group of groups) {
    if (!Array.isArray(group.sources)) {
      Object.assign(table, group[code] || {});
      continue;
    }
    const translations = group[code];
    if (translations === undefined) continue;
    if (!Array.isArray(translations) || translations.length !== group.sources.length) {
      throw new Error(`translation group "${group.name || '?'}": ${code} has ${translations?.length} texts for ${group.sources.length} sources`);
    }
    group.sources.forEach((source, index) => {
      table[source] = translations[index];
    });
  }
  return table;
}

/// Every language's table: `bases` maps a code to its base table; `groups` apply to every language.
export function assembleTranslations(bases, groups = []) {
  const tables = {};
  for (const [code, base] of Object.entries(bases)) tables[code] = assembleTable(code, base, groups);
  return tables;
}
