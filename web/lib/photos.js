// photos.js: addresses of photo files.

/// The address of a photo; `updatedAtMillis` (when known) makes a replaced photo load afresh.
export function photoURL(photoId, updatedAtMillis) {
  const base = `/api/photo/${encodeURIComponent(photoId)}`;
  return updatedAtMillis !== undefined && updatedAtMillis !== null ? `${base}?t=${encodeURIComponent(updatedAtMillis)}` : base;
}
