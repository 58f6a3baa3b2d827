// levels.js: the layout rules of the level columns.

/// Column widths of the hierarchy: of the levels with entries, the last two are wide and the rest
/// compact; empty levels are always wide.
export function levelWidths(levels) {
  const filled = [];
  levels.forEach((level, index) => {
    if ((level.items || []).length > 0) filled.push(index);
  });
  const wide = new Set(filled.slice(-2));
  return levels.map((level, index) => ((level.items || []).length === 0 || wide.has(index) ? 'wide' : 'compact'));
}

/// The key under which a column's vertical scroll position is kept across renders.
export function levelScrollKey(query, levelCount, level) {
  const context = query && levelCount === 1 ? `search:${query}` : 'items';
  return `${context}:${level.parentId || 'root'}`;
}
