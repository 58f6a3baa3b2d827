// download.js: handing a file the server sent (a PDF sheet, a ZIP backup) to the browser as a download.
import { el } from './dom.js';

/// Saves `blob` under `fileName`; the download address is released after 30 s, long enough for the
/// browser to have taken the file.
export function downloadBlob(blob, fileName) {
  const address = URL.createObjectURL(blob);
  const link = el('a', { attrs: { href: address, download: fileName } });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 30000);
}

/// Saves the body of `response` under `fileName`.
export async function downloadResponse(response, fileName) {
  downloadBlob(await response.blob(), fileName);
}
