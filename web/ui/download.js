// download.js: hands bytes the page received to the browser as a file download.
import { el } from './dom.js';

/// Saves `blob` as `fileName` through the browser's download; the object address is let go after 30 s
/// (the download has started by then).
export function downloadBlob(blob, fileName) {
  const address = URL.createObjectURL(blob);
  const link = el('a', { attrs: { href: address, download: fileName } });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 30000);
}
