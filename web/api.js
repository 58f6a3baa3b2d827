// api.js: the page's request function: the shared rules of lib/api.js over the browser's fetch,
// with the token from the bootstrap answer, fetched again when a restarted server refuses the old
// one; plain reads are taken in by a worker (api_worker.js). A change that schedules an automatic sync
// is reported to the listener app.js sets (the shell's sync watch, a layer above this one).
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

// Statuses whose answer has no body (a Response refuses one).
const NULL_BODY_STATUSES = [204, 205, 304];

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
      const empty = NULL_BODY_STATUSES.includes(request.status);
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

// The token of a restarted server: the bootstrap answer carries it (a read, which needs none).
async function renewToken() {
  const response = await fetch('/api/bootstrap');
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const bootstrap = await response.json();
  if (!bootstrap.token) throw new Error('no token');
  state.token = bootstrap.token;
}

// The worker that takes in read answers (api_worker.js), started with the first read; null when the
// browser cannot start it, and reads then go through fetch here.
let reader;
const pendingReads = new Map();
let nextRead = 0;

function startReader() {
  try {
    const worker = new Worker('/api_worker.js');
    worker.addEventListener('message', (event) => {
      const { id, failed, status, headers, text, bytes } = event.data;
      const pending = pendingReads.get(id);
      pendingReads.delete(id);
      if (failed) pending.reject(new TypeError('Failed to fetch'));
      else if (bytes) pending.resolve(new Response(NULL_BODY_STATUSES.includes(status) ? null : bytes, { status, headers }));
      else pending.resolve(readAnswer(status, headers, text));
    });
    return worker;
  } catch {
    return null;
  }
}

// Answers longer than this are parsed in a task of their own.
const BIG_ANSWER = 200000;

const nextTask = () => new Promise((resolve) => {
  setTimeout(resolve, 0);
});

// Parses an answer's text. A big one is parsed in a task of its own and the caller goes on in the next,
// so parsing an answer and drawing what it holds never add up to one long task.
async function parsed(text) {
  if (text.length < BIG_ANSWER) return JSON.parse(text);
  await nextTask();
  const data = JSON.parse(text);
  await nextTask();
  return data;
}

// What the request rules read of a JSON answer (status, headers, json, text), over the text the worker
// handed over; json() parses it here, which is the part of the work that has to be on this thread.
function readAnswer(status, headers, text) {
  const fields = new Headers(headers);
  return {
    ok: status >= 200 && status < 300,
    status,
    headers: fields,
    json: () => parsed(text),
    text: async () => text,
  };
}

/// A plain read (GET without a way to cancel it) through the worker; anything else through fetch.
function fetchAnswer(path, init) {
  if (init.onUploadProgress) return fetchWithUploadProgress(path, init);
  if (init.method !== 'GET' || init.signal) return fetch(path, init);
  if (reader === undefined) reader = startReader();
  if (!reader) return fetch(path, init);
  return new Promise((resolve, reject) => {
    nextRead += 1;
    pendingReads.set(nextRead, { resolve, reject });
    reader.postMessage({ id: nextRead, path, headers: init.headers });
  });
}

/// Sends one request to the server; see createApi for the rules.
export const api = createApi({
  fetch: fetchAnswer,
  token: () => state.token,
  onAutoSync: () => autoSyncListener(),
  renewToken,
});
