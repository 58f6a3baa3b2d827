// sync_run.js: the header's sync button: a manual synchronisation with its progress bar, and the stop.
// The request to /api/sync lasts as long as the synchronisation; meanwhile the status is polled for
// the progress.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { cloudConfigured } from '../lib/settings.js';
import { COMPLETION_PAUSE_MS, completionCounts, PROGRESS_POLL_MS, requestCancellation } from '../lib/sync.js';
import { refreshStatus, renderSyncProgress, showSyncRunning, updateStatus } from '../shell/header.js';
import { loadItems } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { $ } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';
import { openSettings } from './sync_dialog.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function stopProgressPolling() {
  clearTimeout(state.syncProgressTimer);
  state.syncProgressTimer = null;
}

/// Polls the status every 450 ms until it no longer says a synchronisation runs; failed polls are
/// skipped. A second call while polling changes nothing.
function startProgressPolling() {
  if (state.syncProgressTimer) return;
  const poll = async () => {
    try {
      const status = await api('/api/status');
      if (!state.syncProgressTimer) return;
      updateStatus(status);
      if (!status.syncStatus?.running) {
        stopProgressPolling();
        return;
      }
    } catch {
      // The next poll tries again.
    }
    if (state.syncProgressTimer) state.syncProgressTimer = setTimeout(poll, PROGRESS_POLL_MS);
  };
  state.syncProgressTimer = setTimeout(poll, PROGRESS_POLL_MS);
}

/// The header's sync button: starts a synchronisation, or asks the running one to stop.
export async function syncNow() {
  if (state.syncRequestActive || state.status?.syncStatus?.running) {
    await requestSyncCancellation();
    return;
  }
  if (!cloudConfigured(state.status)) {
    openSettings();
    toast(t('Сначала подключите облачный сервис'));
    return;
  }
  state.syncRequestActive = true;
  showSyncRunning(false);
  renderSyncProgress({ running: true, percent: 1, stage: 'connecting' }, true);
  startProgressPolling();
  try {
    const answer = await api('/api/sync', { method: 'POST', body: {} });
    stopProgressPolling();
    renderSyncProgress({ running: false, percent: 100, stage: 'completed' }, true);
    toast(t('Синхронизация завершена: {count} объектов, загружено фото: {photos}', completionCounts(answer)));
    await sleep(COMPLETION_PAUSE_MS);
    state.syncRequestActive = false;
    await refreshStatus().catch(showError);
    await loadItems().catch(showError);
  } catch (error) {
    stopProgressPolling();
    $('syncProgress').hidden = true;
    if (error.cancelled) toast(t('Синхронизация остановлена'));
    else showError(error);
    state.syncRequestActive = false;
    await refreshStatus().catch(showError);
  } finally {
    state.syncRequestActive = false;
    if (!state.status?.syncStatus?.running) updateStatus(state.status);
  }
}

/// Asks the running synchronisation (this page's or an automatic one) to stop at a safe point.
export async function requestSyncCancellation() {
  if (state.syncCancellationPending) return;
  state.syncCancellationPending = true;
  showSyncRunning(true);
  let requested = false;
  try {
    requested = await requestCancellation({
      send: () => api('/api/sync/cancel', { method: 'POST', body: {} }),
      stillActive: () => state.syncRequestActive || Boolean(state.status?.syncStatus?.running),
      sleep,
    });
  } catch (error) {
    state.syncCancellationPending = false;
    updateStatus(state.status);
    showError(error);
    return;
  }
  if (!requested) {
    state.syncCancellationPending = false;
    await refreshStatus().catch(showError);
    return;
  }
  toast(t('Запрошена безопасная остановка синхронизации'));
  startProgressPolling();
  renderSyncProgress({ running: true, percent: state.status?.syncStatus?.percent ?? 0, stage: 'stopping' }, true);
}
