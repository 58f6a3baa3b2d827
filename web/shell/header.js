// header.js: the header's status: theme, workspace and provider lines, sync summary and progress.
import { api } from '../api.js';
import { BUILD_SETTINGS } from '../build_settings.js';
import { t } from '../i18n.js';
import { idleSyncSummary, providerLine, syncProgressView, workspaceLine } from '../lib/header.js';
import { state } from '../state.js';
import { $ } from '../ui/dom.js';
import { showError } from '../ui/toast.js';

// Screens above the shell that show the status (the sync settings) follow it through these.
const statusListeners = [];

/// `listener(status)` runs after every status the header shows.
export function onStatus(listener) {
  statusListeners.push(listener);
}

/// Points the brand block at the product's web site (a setting of the build).
export function applyBuildSettings() {
  $('brandLink').href = BUILD_SETTINGS.siteUrl;
}

export function applyTheme(theme) {
  document.documentElement.dataset.theme = theme === 'dark' ? 'dark' : 'light';
}

export function updateStatus(status) {
  state.status = status;
  applyTheme(status?.preferences?.theme);
  const workspace = workspaceLine(status);
  for (const element of [$('syncWorkspace'), $('workspaceMenuTitle')]) {
    element.textContent = workspace;
    element.title = workspace;
  }
  const provider = providerLine(status?.cloud);
  $('syncProvider').textContent = provider;
  $('syncProvider').title = provider;
  const sync = status?.syncStatus || {};
  // While this page's own sync request waits for the server to start, the bar keeps what it shows.
  if (sync.running || !state.syncRequestActive) renderSyncProgress(sync, false);
  const button = $('syncButton');
  if (sync.running || state.syncRequestActive) {
    showSyncRunning(Boolean(sync.cancellationRequested || state.syncCancellationPending));
  } else {
    state.syncCancellationPending = false;
    button.classList.remove('spinning', 'stopping');
    button.disabled = false;
    button.title = t('Синхронизировать');
    button.setAttribute('aria-label', t('Синхронизировать'));
    $('syncSummary').textContent = idleSyncSummary(status);
    $('syncSummary').title = $('syncSummary').textContent;
  }
  for (const listener of statusListeners) listener(status);
}

/// The sync button (spinning; disabled only while stopping) and the summary while a synchronisation
/// runs or stops.
export function showSyncRunning(stopping) {
  const button = $('syncButton');
  const label = stopping ? t('Останавливаем синхронизацию…') : t('Остановить синхронизацию');
  button.classList.add('spinning');
  button.classList.toggle('stopping', stopping);
  button.disabled = stopping;
  button.title = label;
  button.setAttribute('aria-label', label);
  $('syncSummary').textContent = stopping ? t('Останавливаем синхронизацию…') : t('Выполняется синхронизация…');
  $('syncSummary').title = $('syncSummary').textContent;
}

export function renderSyncProgress(syncStatus, forceVisible) {
  const view = syncProgressView(syncStatus, forceVisible);
  $('syncProgress').hidden = !view.visible;
  $('syncProgressLabel').textContent = view.label;
  $('syncProgressFill').style.width = `${view.percent}%`;
  $('syncProgressPercent').textContent = `${view.percent}%`;
  $('syncProgress').querySelector('[role="progressbar"]').setAttribute('aria-valuenow', String(view.percent));
}

export async function refreshStatus() {
  updateStatus(await api('/api/status'));
}

export function refreshStatusQuietly() {
  refreshStatus().catch(showError);
}
