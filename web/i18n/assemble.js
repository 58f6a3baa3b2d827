// assemble.js: builds one language's translation table from its base table and the themed groups.
// A group is either a plain table per language ({en: {source: translation}, ...}) or a list of
// messages, each one source with all its translations side by side ({name, messages: [{ru, en, ...}]}),
// the form of the server's sentences. Later groups replace earlier entries.

/// The table of language `code`: `base`, then every group in the given order.
/// A message without a source is a mistake in the tables and throws, naming the group.
export function assembleTable(code, base, groups = []) {
  const table = { ...(base || {}) };
  for (const group of groups) {
    if (!Array.isArray(group.messages)) {
      Object.assign(table, group[code] || {});
      continue;
    }
    group.messages.forEach((message, index) => {
      if (typeof message.ru !== 'string' || message.ru === '') {
        throw new Error(`translation group "${group.name || '?'}": message ${index + 1} has no source`);
      }
      if (message[code] !== undefined) table[message.ru] = message[code];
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
