// settings.js: what the sync settings dialog shows for a status: the state card, the auto-sync switch
// and the security note. Pure; texts come back translated.
import { localizeServerMessage, t } from '../i18n.js';
import { formatTime } from './format.js';
import { providerById } from './providers.js';

/// Whether a cloud provider is active.
export function cloudConfigured(status) {
  const cloud = status?.cloud || {};
  return Boolean(cloud.configured) && providerById(cloud.provider).id !== 'none';
}

/// The state card: {text, error}; `error` styles the card as failed.
export function syncStateView(status) {
  const sync = status?.syncStatus || {};
  const configured = cloudConfigured(status);
  if (sync.running) return { text: t('Выполняется синхронизация…'), error: false };
  if (sync.lastSuccess) {
    // What the last run could not mend (a damaged device file, a photo nobody can provide): the server's sentences.
    const warnings = (sync.warnings || []).map((warning) => localizeServerMessage(warning.message));
    const success = t('Последняя успешная: {time}', { time: formatTime(sync.lastSuccess.finishedAtMillis) });
    return { text: [success, ...warnings].join('. '), error: false };
  }
  if (sync.lastError && configured) {
    return { text: t('Ошибка: {error}', { error: localizeServerMessage(sync.lastError) }), error: true };
  }
  if (!configured) return { text: t('Синхронизация отключена'), error: false };
  return { text: t('Готово к синхронизации'), error: false };
}

/// The auto-sync switch: {checked, enabled, description}.
export function autoSyncView(status) {
  const checked = status?.preferences?.autoSyncEnabled !== false;
  if (!cloudConfigured(status)) {
    return { checked, enabled: false, description: t('Сначала подключите провайдер синхронизации') };
  }
  return {
    checked,
    enabled: true,
    description: checked
      ? t('Изменения синхронизируются автоматически после сохранения или переноса объектов')
      : t('Автоматическая синхронизация выключена. Используйте кнопку «Синхронизация» вверху справа'),
  };
}

/// The security note under each password field, naming the key store the server really uses.
export function securityNote(status) {
  const protection = String(status?.cloud?.protection || '').trim() || '—';
  return t('Пароль хранится локально. Защита: {protection}. Сервер доступен только на 127.0.0.1.', { protection });
}
