// download.js: handing a file answer of the server (a PDF sheet) to the browser as a download.
import { el } from './dom.js';

/// Saves the body of `response` under `fileName`; the download address is released after 30 s,
/// long enough for the browser to have taken the file.
export async function downloadResponse(response, fileName) {
  const address = URL.createObjectURL(await response.blob());
  const link = el('a', { attrs: { href: address, download: fileName } });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 30000);
}
