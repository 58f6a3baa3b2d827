// restore.js: bringing an item (and its deleted contents) back from the trash.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { loadItems } from '../shell/hierarchy.js';
import { confirmAction } from '../ui/dialogs.js';
import { showError, toast } from '../ui/toast.js';

/// Asks, restores, reloads the levels and then runs `afterRestore` (the open list reloads itself
/// there). Resolves true when the item was restored; a failure ends in an error toast.
export async function restoreItem(item, afterRestore) {
  const confirmed = await confirmAction(
    t('Восстановить объект?'),
    t('Объект «{name}» и его удалённое содержимое будут восстановлены.', { name: item.name || '' }),
    t('Восстановить'));
  if (!confirmed) return false;
  try {
    await api(`/api/items/${encodeURIComponent(item.id)}/restore`, { method: 'POST', body: '{}' });
  } catch (error) {
    showError(error);
    return false;
  }
  toast(t('Объект восстановлен'));
  await loadItems().catch(showError);
  if (afterRestore) await Promise.resolve().then(afterRestore).catch(showError);
  return true;
}

/// A deleted entry of a result list: it cannot be opened, so restoring is offered instead.
export function showDeletedItem(item, afterRestore) {
  return restoreItem(item, afterRestore);
}
