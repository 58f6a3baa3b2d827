// reports.js: the rules of the "Отчёты и экспорт" dialog: where each request goes, the downloaded file's
// name, and what a CSV import answered. Pure.

/// Largest CSV file the server takes (10 MiB); a bigger one is refused before it is sent.
export const MAX_CSV_BYTES = 10 * 1024 * 1024;
/// Import errors the dialog lists; the rest are counted.
export const SHOWN_IMPORT_ERRORS = 50;

/// The root of a request: the open branch when the user chose it and one is open, else the whole inventory.
export function chosenRoot(scope, branchId) {
  return scope === 'branch' && branchId ? String(branchId) : '';
}

/// The body of POST /api/reports/inventory.
export function reportRequest({ rootId, paper, photos, language }) {
  const body = { paper: paper === 'letter' ? 'letter' : 'a4', photos: Boolean(photos), language };
  if (rootId) body.rootId = rootId;
  return body;
}

/// GET address of the CSV export.
export function exportPath(rootId) {
  return rootId ? `/api/export/items.csv?rootId=${encodeURIComponent(rootId)}` : '/api/export/items.csv';
}

/// POST address of the CSV import: under `parentId` (top level when empty), checked only when `dryRun`.
export function importPath(parentId, dryRun) {
  const query = [];
  if (parentId) query.push(`parentId=${encodeURIComponent(parentId)}`);
  if (dryRun) query.push('dryRun=1');
  return `/api/import/items.csv${query.length ? `?${query.join('&')}` : ''}`;
}

/// The file name of an attachment: the UTF-8 name of "filename*" when there is one, else "filename",
/// else `fallback`. Only the last path component is kept, so a name never points into another folder.
export function attachmentFileName(contentDisposition, fallback) {
  const text = String(contentDisposition || '');
  let name = '';
  const extended = /filename\*\s*=\s*UTF-8''([^;\s]+)/i.exec(text);
  if (extended) {
    try {
      name = decodeURIComponent(extended[1]);
    } catch {
      name = '';
    }
  }
  if (!name) {
    const plain = /filename\s*=\s*(?:"([^"]*)"|([^;\s]+))/i.exec(text);
    name = plain ? (plain[1] ?? plain[2]) : '';
  }
  name = name.split(/[\\/]/).pop().trim();
  return name || fallback;
}

/// What an import answer says, with numbers that are always numbers.
export function importSummary(answer) {
  const count = (value) => Number(value) || 0;
  const errors = Array.isArray(answer?.errors) ? answer.errors : [];
  return {
    rows: count(answer?.rows),
    created: count(answer?.created),
    tags: count(answer?.tags),
    errorCount: Math.max(count(answer?.errorCount), errors.length),
    errors: errors.slice(0, SHOWN_IMPORT_ERRORS).map((error) => ({ line: count(error?.line), message: String(error?.message ?? '') })),
  };
}
