// header.js: the texts of the header: sync progress, workspace, provider and the idle sync summary.
import { localizeServerMessage, t } from '../i18n.js';
import { formatTime } from './format.js';
import { PROVIDER_ACCOUNT_FIELDS, providerById } from './providers.js';

export const SYNC_STAGE_LABELS = {
  connecting: 'Подключение к облаку',
  preparing: 'Проверка каталогов',
  snapshots: 'Загрузка снимков устройств',
  merging: 'Объединение данных',
  downloading_photos: 'Загрузка фотографий',
  saving: 'Сохранение локальной базы',
  uploading_photos: 'Отправка фотографий',
  uploading_snapshots: 'Отправка снимков устройств',
  cleanup: 'Завершение синхронизации',
  completed: 'Синхронизация завершена',
  stopping: 'Останавливаем синхронизацию…',
  cancelled: 'Синхронизация остановлена',
};

/// What the progress bar shows for a sync status: {visible, percent, label}.
export function syncProgressView(syncStatus, forceVisible) {
  const status = syncStatus || {};
  const visible = Boolean(status.running || forceVisible);
  const raw = Number(status.percent);
  const percent = Math.round(Math.min(100, Math.max(0, Number.isFinite(raw) ? raw : 0)));
  let label = t(SYNC_STAGE_LABELS[status.stage] || 'Синхронизация');
  const total = Number(status.total);
  if (total > 0) label += ` · ${Number(status.current) || 0}/${total}`;
  return { visible, percent, label };
}

/// The name of a workspace as the page shows it. The system stores the workspace it creates first
/// as "Основное"; until the user renames it, each language shows its own word for it (the stored name
/// stays as it is).
export function workspaceName(workspace) {
  const name = String(workspace?.name ?? '');
  return workspace?.id === 'default' && name === 'Основное' ? t('Основное') : name;
}

/// The workspace line of the header.
export function workspaceLine(status) {
  const name = workspaceName(status?.workspace?.active);
  return name ? t('Пространство: {name}', { name }) : t('Пространство: локальная база');
}

/// The provider line of the header.
export function providerLine(cloud) {
  const provider = cloud?.provider || 'none';
  if (!cloud?.configured || provider === 'none') return t('Провайдер: не выбран');
  const field = PROVIDER_ACCOUNT_FIELDS[provider];
  const account = String((field && cloud[field]) || '').trim() || t('без авторизации');
  return t('Провайдер: {provider} · {account}', { provider: t(providerById(provider).title), account });
}

/// The sync summary of the header when no sync is running.
export function idleSyncSummary(status) {
  const sync = status?.syncStatus || {};
  const configured = Boolean(status?.cloud?.configured);
  const success = sync.lastSuccess;
  if (success) {
    const photos = success.activePhotoCount ?? status?.counts?.photos ?? 0;
    return t('Последняя синхронизация: {time} · Объектов: {objects} · Фотографий: {photos}', {
      time: formatTime(success.finishedAtMillis),
      objects: success.activeObjectCount ?? 0,
      photos,
    });
  }
  if (sync.lastError && configured) return t('Ошибка: {error}', { error: localizeServerMessage(sync.lastError) });
  return configured ? t('Облако подключено') : t('Локальная база');
}
