// api.js: the page's request function: the shared rules of lib/api.js over the browser's fetch,
// with the token from the bootstrap answer and the automatic-sync watch.
import { createApi } from './lib/api.js';
import { watchAutoSync } from './shell/sync_watch.js';
import { state } from './state.js';

/// Sends one request to the server; see createApi for the rules.
export const api = createApi({
  fetch: (...args) => fetch(...args),
  token: () => state.token,
  onAutoSync: () => watchAutoSync(),
});
