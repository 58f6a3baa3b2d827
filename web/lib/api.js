// api.js: the one request function of the page, built over an injected fetch so node can test it.
import { localizeServerMessage, t } from '../i18n.js';

/// An error of the request function; `cancelled` marks a stopped synchronisation, `status` is the
/// HTTP status of the answer (404: what was asked for does not exist), `source` the server's own
/// untranslated message (which tells the page what field it is about).
export class ApiError extends Error {
  constructor(message, cancelled, status = 0, source = '') {
    super(message);
    this.name = 'ApiError';
    this.cancelled = Boolean(cancelled);
    this.status = status;
    this.source = source;
  }
}

// What the page says when no answer arrives at all: the browser's own "Failed to fetch" tells the
// user nothing, while the usual cause is a server stopped from the tray.
export const SERVER_DOWN_MESSAGE = 'Сервер Trovefold не запущен — запустите его из меню в трее и перезагрузите страницу';
// What the page says when the server refuses its token even after fetching a new one.
export const RELOAD_MESSAGE = 'Сервер Trovefold был перезапущен — перезагрузите страницу';

/// Builds the one request function of the page. Changes carry the token, reads never do; a failure
/// carries the server's translated message, or "HTTP <status>" when the answer holds no JSON error.
/// A change refused with 403 (the server restarted and made a new token) fetches a new token once
/// through `renewToken` and is sent once more. A request that gets no answer at all says that the
/// server is not running. `deps`: {fetch, token(): text, onAutoSync(), renewToken(): Promise}.
export function createApi(deps) {
  async function send(path, options, method) {
    const headers = { ...(options.headers || {}) };
    if (method !== 'GET') headers['X-Trovefold-Token'] = deps.token() ?? '';
    let body = options.body;
    const hasBody = body !== undefined && body !== null;
    if (hasBody && !Object.keys(headers).some((name) => name.toLowerCase() === 'content-type')) {
      headers['Content-Type'] = 'application/json';
    }
    const binary = (typeof Blob !== 'undefined' && body instanceof Blob) || body instanceof ArrayBuffer;
    if (hasBody && typeof body !== 'string' && !binary) body = JSON.stringify(body);
    const init = { method, headers, body: hasBody ? body : undefined };
    // A long transfer can be cancelled, and an upload can report how much of its body is sent.
    if (options.signal) init.signal = options.signal;
    if (options.onUploadProgress) init.onUploadProgress = options.onUploadProgress;
    try {
      return await deps.fetch(path, init);
    } catch (error) {
      if (error?.name === 'AbortError') throw error;
      throw new ApiError(t(SERVER_DOWN_MESSAGE), false, 0);
    }
  }

  return async function api(path, options = {}) {
    const method = String(options.method || 'GET').toUpperCase();
    let response = await send(path, options, method);
    if (response.status === 403 && method !== 'GET' && deps.renewToken) {
      // The gate refuses before anything is done, so sending the change again is safe.
      const renewed = await deps.renewToken().then(() => true, () => false);
      if (renewed) response = await send(path, options, method);
      if (response.status === 403) throw new ApiError(t(RELOAD_MESSAGE), false, 403);
    }
    const contentType = response.headers.get('Content-Type') || '';
    if (!response.ok) {
      let message = `HTTP ${response.status}`;
      let source = '';
      let cancelled = false;
      if (contentType.includes('application/json')) {
        try {
          const data = await response.json();
          if (data && data.error) {
            source = String(data.error);
            message = localizeServerMessage(source);
          }
          cancelled = Boolean(data && data.cancelled);
        } catch {
          // A damaged error body keeps the status text.
        }
      }
      throw new ApiError(message, cancelled, response.status, source);
    }
    if (response.headers.get('X-Trovefold-Auto-Sync') === 'scheduled' && deps.onAutoSync) deps.onAutoSync();
    if (options.raw) return response;
    if (contentType.includes('application/json')) return response.json();
    return response.text();
  };
}
