// sync_watch.js: follows an automatic synchronisation that a change scheduled (rules in
// lib/sync_watch.js), then reloads what the sync may have changed: the registered caches, then the levels.
import { api } from '../api.js';
import { extendWatch, FIRST_POLL_DELAY_MS, POLL_INTERVAL_MS, pollOutcome, watchExpired } from '../lib/sync_watch.js';
import { state } from '../state.js';
import { updateStatus } from './header.js';
import { loadItems } from './hierarchy.js';

// Reloads of caches above the shell (the tag list), run in order before the levels are reloaded.
const finishListeners = [];

/// `listener()` (async) runs when a watched automatic sync finishes, before the levels reload.
export function onAutoSyncFinished(listener) {
  finishListeners.push(listener);
}

// The watch as the state keeps it.
function currentWatch() {
  if (!state.autoSyncPollStartedAt) return null;
  return { startedAt: state.autoSyncPollStartedAt, until: state.autoSyncPollUntil, observedRunning: state.autoSyncObservedRunning };
}

function keepWatch(watch) {
  state.autoSyncPollStartedAt = watch.startedAt;
  state.autoSyncPollUntil = watch.until;
  state.autoSyncObservedRunning = watch.observedRunning;
}

function stopWatch() {
  clearTimeout(state.autoSyncPollTimer);
  state.autoSyncPollTimer = null;
  state.autoSyncPollStartedAt = 0;
  state.autoSyncPollUntil = 0;
  state.autoSyncObservedRunning = false;
  state.autoSyncPollBusy = false;
}

async function poll() {
  if (state.autoSyncPollBusy) {
    state.autoSyncPollTimer = setTimeout(poll, POLL_INTERVAL_MS);
    return;
  }
  state.autoSyncPollBusy = true;
  try {
    const status = await api('/api/status');
    updateStatus(status);
    const { watch, outcome } = pollOutcome(currentWatch(), status);
    keepWatch(watch);
    if (outcome === 'stop') return stopWatch();
    if (outcome === 'finished') {
      stopWatch();
      for (const listener of finishListeners) await listener().catch(() => {});
      await loadItems().catch(() => {});
      return;
    }
  } catch {
    // A failed poll is retried until the watch's end.
  } finally {
    state.autoSyncPollBusy = false;
  }
  if (watchExpired(currentWatch(), Date.now())) return stopWatch();
  state.autoSyncPollTimer = setTimeout(poll, POLL_INTERVAL_MS);
}

/// Follows an automatic synchronisation that a change scheduled, until it ends or five minutes pass.
export function watchAutoSync() {
  if (!state.status?.cloud?.configured) return;
  keepWatch(extendWatch(currentWatch(), Date.now()));
  if (state.autoSyncPollTimer) return;
  state.autoSyncPollTimer = setTimeout(poll, FIRST_POLL_DELAY_MS);
}
