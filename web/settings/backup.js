// backup.js: the ZIP backup: export (a download named by the server) and import (file chooser, size
// check, confirmation, upload). Both show their progress in the transfer panel and can be cancelled
// while bytes travel: an export keeps nothing until the whole archive has arrived, and an import the
// server has not received whole imports nothing.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { backupFileName, importCounts, transferPercent } from '../lib/backup.js';
import { formatBytes } from '../lib/format.js';
import { MAX_BACKUP_BYTES } from '../lib/limits.js';
import { resetHierarchy } from '../shell/hierarchy.js';
import { confirmAction } from '../ui/dialogs.js';
import { $ } from '../ui/dom.js';
import { downloadBlob } from '../ui/download.js';
import { showError, toast } from '../ui/toast.js';

// The transfer in progress ({cancel}), one at a time.
let transfer = null;

/// Shows the transfer panel: a label, the bytes done, a bar (moving stripes while the total is unknown)
/// and the cancel button, which `cancel` null disables.
function showTransfer(label, done, total, cancel) {
  const percent = transferPercent(done, total);
  $('transferPanel').hidden = false;
  $('transferLabel').textContent = label;
  $('transferAmount').textContent = total > 0 ? t('{done} из {total}', { done: formatBytes(done), total: formatBytes(total) }) : '';
  $('transferPercent').textContent = percent === null ? '' : `${percent}%`;
  const bar = $('transferBar');
  bar.classList.toggle('indeterminate', percent === null);
  $('transferFill').style.width = `${percent ?? 0}%`;
  if (percent === null) bar.removeAttribute('aria-valuenow');
  else bar.setAttribute('aria-valuenow', String(percent));
  $('transferCancel').disabled = !cancel;
  transfer = { cancel };
}

function hideTransfer() {
  $('transferPanel').hidden = true;
  transfer = null;
}

const cancelled = (error) => error && error.name === 'AbortError';

/// Reads a download to its end, reporting each chunk. Resolves a Blob.
async function readWithProgress(response, onChunk) {
  const total = Number(response.headers.get('Content-Length')) || 0;
  if (!response.body) return response.blob();
  const reader = response.body.getReader();
  const chunks = [];
  let done = 0;
  onChunk(done, total);
  for (;;) {
    const part = await reader.read();
    if (part.done) break;
    chunks.push(part.value);
    done += part.value.byteLength;
    onChunk(done, total);
  }
  return new Blob(chunks, { type: 'application/zip' });
}

/// "Экспорт ZIP": downloads the whole workspace as a ZIP under the server's file name.
export async function exportBackup() {
  if (transfer) return;
  const controller = new AbortController();
  const cancel = () => controller.abort();
  showTransfer(t('Создаём ZIP-копию…'), 0, 0, cancel);
  try {
    const response = await api('/api/backup/export', { raw: true, signal: controller.signal });
    const blob = await readWithProgress(response, (done, total) => showTransfer(t('Скачиваем ZIP-копию…'), done, total, cancel));
    downloadBlob(blob, backupFileName(response.headers.get('Content-Disposition')));
    toast(t('Полная ZIP-копия создана'));
  } catch (error) {
    if (cancelled(error)) toast(t('Экспорт ZIP отменён'));
    else showError(error);
  } finally {
    hideTransfer();
  }
}

/// "Импорт ZIP" with a chosen file: checks its size, asks, uploads it and merges it into the active
/// workspace, then shows the top level.
export async function importBackup(file) {
  if (!file || transfer) return;
  if (file.size > MAX_BACKUP_BYTES) {
    toast(t('ZIP-копия слишком большая'), true);
    return;
  }
  const confirmed = await confirmAction(
    t('Восстановить данные из ZIP?'),
    t('Объекты с совпадающими UUID будут обновлены. Остальные данные текущего пространства сохранятся. Перед продолжением рекомендуется создать резервную копию.'),
    t('Восстановить'));
  if (!confirmed) return;
  const controller = new AbortController();
  const cancel = () => controller.abort();
  showTransfer(t('Отправляем ZIP-копию…'), 0, file.size, cancel);
  try {
    const answer = await api('/api/backup/import', {
      method: 'POST',
      headers: { 'Content-Type': 'application/zip' },
      body: file,
      signal: controller.signal,
      onUploadProgress: (sent, total) => {
        // Once the server has the whole archive it imports it in one step that cannot be stopped.
        if (total > 0 && sent >= total) showTransfer(t('Восстанавливаем данные…'), sent, total, null);
        else showTransfer(t('Отправляем ZIP-копию…'), sent, total || file.size, cancel);
      },
    });
    toast(t('Восстановлено: {count} объектов, {photos} фото и {tags} тегов', importCounts(answer)));
    hideTransfer();
    await resetHierarchy();
  } catch (error) {
    if (cancelled(error)) toast(t('Импорт ZIP отменён'));
    else showError(error);
  } finally {
    hideTransfer();
  }
}

/// Binds the transfer panel's cancel button and the hidden file chooser of "Импорт ZIP"; the chooser is
/// emptied after every choice, so the same file can be chosen again.
export function bindBackup() {
  $('transferCancel').addEventListener('click', () => transfer?.cancel?.());
  $('importInput').addEventListener('change', (event) => {
    const [file] = event.target.files;
    importBackup(file).catch(showError).finally(() => {
      event.target.value = '';
    });
  });
}

/// "Импорт ZIP" menu row: opens the file chooser.
export function chooseBackupFile() {
  $('importInput').click();
}
