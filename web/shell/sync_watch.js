// sync_watch.js: follows an automatic synchronisation that a change scheduled (the answer carried the
// auto-sync header), and reloads tags and levels once it is over. The decisions are in lib/sync.js.
import { api } from '../api.js';
import { cloudConfigured } from '../lib/settings.js';
import { extendWatch, WATCH_FIRST_POLL_MS, WATCH_POLL_MS, watchVerdict } from '../lib/sync.js';
import { state } from '../state.js';
import { loadTags } from '../tags/store.js';
import { updateStatus } from './header.js';
import { loadItems } from './hierarchy.js';

function endWatch() {
  clearTimeout(state.autoSyncPollTimer);
  state.autoSyncPollTimer = null;
  state.autoSyncPollStartedAt = 0;
  state.autoSyncPollUntil = 0;
  state.autoSyncObservedRunning = false;
  state.autoSyncPollBusy = false;
}

async function poll() {
  if (state.autoSyncPollBusy) {
    state.autoSyncPollTimer = setTimeout(poll, WATCH_POLL_MS);
    return;
  }
  state.autoSyncPollBusy = true;
  let verdict;
  try {
    const status = await api('/api/status');
    updateStatus(status);
    const watch = { startedAt: state.autoSyncPollStartedAt, until: state.autoSyncPollUntil, observedRunning: state.autoSyncObservedRunning };
    const seen = watchVerdict(watch, status, Date.now());
    state.autoSyncObservedRunning = seen.observedRunning;
    verdict = seen.verdict;
  } catch {
    // A failed poll ends the watch only once its time is up.
    verdict = Date.now() > state.autoSyncPollUntil ? 'end' : 'continue';
  } finally {
    state.autoSyncPollBusy = false;
  }
  if (verdict === 'continue') {
    state.autoSyncPollTimer = setTimeout(poll, WATCH_POLL_MS);
    return;
  }
  endWatch();
  if (verdict === 'reload') {
    await loadTags().catch(() => {});
    await loadItems().catch(() => {});
  }
}

/// Starts following, or extends the watch by five minutes from now; called by the request function
/// whenever an answer says an automatic synchronisation was scheduled.
export function watchAutoSync() {
  if (!cloudConfigured(state.status)) return;
  const watch = extendWatch({ startedAt: state.autoSyncPollStartedAt, until: state.autoSyncPollUntil }, Date.now());
  state.autoSyncPollStartedAt = watch.startedAt;
  state.autoSyncPollUntil = watch.until;
  if (state.autoSyncPollTimer) return;
  state.autoSyncPollTimer = setTimeout(poll, WATCH_FIRST_POLL_MS);
}
