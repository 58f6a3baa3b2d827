// api.js: the one request function of the page, built over an injected fetch so node can test it.
import { localizeServerMessage } from '../i18n.js';

/// An error of the request function; `cancelled` marks a stopped synchronisation, `status` is the
/// HTTP status of the answer (404: what was asked for does not exist).
export class ApiError extends Error {
  constructor(message, cancelled, status = 0) {
    super(message);
    this.name = 'ApiError';
    this.cancelled = Boolean(cancelled);
    this.status = status;
  }
}

/// Builds the one request function of the page. Changes carry the token, reads never do; a failure
/// carries the server's translated message, or "HTTP <status>" when the answer holds no JSON error.
/// `deps`: {fetch, token(): text, onAutoSync()}.
export function createApi(deps) {
  return async function api(path, options = {}) {
    const method = String(options.method || 'GET').toUpperCase();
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
    const response = await deps.fetch(path, init);
    const contentType = response.headers.get('Content-Type') || '';
    if (!response.ok) {
      let message = `HTTP ${response.status}`;
      let cancelled = false;
      if (contentType.includes('application/json')) {
        try {
          const data = await response.json();
          if (data && data.error) message = localizeServerMessage(data.error);
          cancelled = Boolean(data && data.cancelled);
        } catch {
          // A damaged error body keeps the status text.
        }
      }
      throw new ApiError(message, cancelled, response.status);
    }
    if (response.headers.get('X-Trovefold-Auto-Sync') === 'scheduled' && deps.onAutoSync) deps.onAutoSync();
    if (options.raw) return response;
    if (contentType.includes('application/json')) return response.json();
    return response.text();
  };
}
