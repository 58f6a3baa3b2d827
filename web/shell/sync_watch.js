// sync_watch.js: follows an automatic synchronisation that a change scheduled.
import { api } from '../api.js';
import { state } from '../state.js';
import { loadTags } from '../tags/store.js';
import { updateStatus } from './header.js';
import { loadItems } from './hierarchy.js';

/// Follows an automatic synchronisation that a change scheduled, until it ends or five minutes pass.
export function watchAutoSync() {
  if (!state.status?.cloud?.configured) return;
  const now = Date.now();
  if (!state.autoSyncPollStartedAt) state.autoSyncPollStartedAt = now - 250;
  state.autoSyncPollUntil = now + 5 * 60 * 1000;
  if (state.autoSyncPollTimer) return;
  const stop = () => {
    clearTimeout(state.autoSyncPollTimer);
    state.autoSyncPollTimer = null;
    state.autoSyncPollStartedAt = 0;
    state.autoSyncPollUntil = 0;
    state.autoSyncObservedRunning = false;
    state.autoSyncPollBusy = false;
  };
  const poll = async () => {
    if (state.autoSyncPollBusy) {
      state.autoSyncPollTimer = setTimeout(poll, 450);
      return;
    }
    state.autoSyncPollBusy = true;
    try {
      const status = await api('/api/status');
      updateStatus(status);
      const sync = status.syncStatus || {};
      if (sync.running) state.autoSyncObservedRunning = true;
      const completed = Math.max(Number(sync.lastSuccess?.finishedAtMillis) || 0, Number(sync.lastFailureAtMillis) || 0);
      if (!status.cloud?.configured) return stop();
      if (!sync.running && (state.autoSyncObservedRunning || completed >= state.autoSyncPollStartedAt)) {
        stop();
        await loadTags().catch(() => {});
        await loadItems().catch(() => {});
        return;
      }
    } catch {
      // A failed poll is retried until the watch's end.
    } finally {
      state.autoSyncPollBusy = false;
    }
    if (Date.now() > state.autoSyncPollUntil) return stop();
    state.autoSyncPollTimer = setTimeout(poll, 450);
  };
  state.autoSyncPollTimer = setTimeout(poll, 180);
}
