// api.js: the page's request function: the shared rules of lib/api.js over the browser's fetch,
// with the token from the bootstrap answer. A change that schedules an automatic sync is reported
// to the listener app.js sets (the shell's sync watch, a layer above this one).
import { createApi } from './lib/api.js';
import { state } from './state.js';

let autoSyncListener = () => {};

/// `listener()` runs after each answer that says the change scheduled an automatic sync.
export function setAutoSyncListener(listener) {
  autoSyncListener = listener;
}

function responseHeaders(text) {
  const headers = new Headers();
  for (const line of text.trim().split(/[\r\n]+/)) {
    const colon = line.indexOf(':');
    if (colon > 0) headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
  }
  return headers;
}

/// fetch over XMLHttpRequest, for uploads whose progress the page shows (fetch reports none):
/// `init.onUploadProgress(sent, total)` follows the body; `init.signal` aborts like fetch's.
function fetchWithUploadProgress(path, init) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open(init.method, path);
    request.responseType = 'blob';
    for (const [name, value] of Object.entries(init.headers || {})) request.setRequestHeader(name, value);
    request.upload.addEventListener('progress', (event) => init.onUploadProgress(event.loaded, event.lengthComputable ? event.total : 0));
    request.addEventListener('load', () => {
      const empty = request.status === 204 || request.status === 205 || request.status === 304;
      resolve(new Response(empty ? null : request.response, { status: request.status, headers: responseHeaders(request.getAllResponseHeaders()) }));
    });
    request.addEventListener('error', () => reject(new TypeError('Failed to fetch')));
    request.addEventListener('abort', () => reject(new DOMException('The request was cancelled.', 'AbortError')));
    if (init.signal) {
      if (init.signal.aborted) {
        reject(new DOMException('The request was cancelled.', 'AbortError'));
        return;
      }
      init.signal.addEventListener('abort', () => request.abort(), { once: true });
    }
    request.send(init.body ?? null);
  });
}

/// Sends one request to the server; see createApi for the rules.
export const api = createApi({
  fetch: (path, init) => (init.onUploadProgress ? fetchWithUploadProgress(path, init) : fetch(path, init)),
  token: () => state.token,
  onAutoSync: () => autoSyncListener(),
});
