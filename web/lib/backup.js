// backup.js: the rules of the ZIP backup screens: the downloaded file's name, the result counts and
// the transfer figures. Pure.

export const DEFAULT_BACKUP_NAME = 'Trovefold_backup.zip';

/// The file name from a Content-Disposition header ("attachment; filename="x.zip""), else the default.
/// Only the last path component is kept, so a name can never point into another folder.
export function backupFileName(contentDisposition) {
  const text = String(contentDisposition || '');
  const match = /filename\s*=\s*(?:"([^"]*)"|([^;\s]+))/i.exec(text);
  const raw = match ? (match[1] ?? match[2]) : '';
  const name = raw.split(/[\\/]/).pop().trim();
  return name || DEFAULT_BACKUP_NAME;
}

/// The counts of the import result: objects, photos and tags (0 when missing).
export function importCounts(answer) {
  const result = answer?.result || {};
  const count = (value) => Number(value) || 0;
  return { count: count(result.objects), photos: count(result.images), tags: count(result.tags) };
}

/// A transfer's progress as a whole percentage, or null when the total is unknown.
export function transferPercent(loaded, total) {
  const done = Number(loaded);
  const whole = Number(total);
  if (!Number.isFinite(whole) || whole <= 0 || !Number.isFinite(done)) return null;
  return Math.max(0, Math.min(100, Math.floor((done / whole) * 100)));
}
