// restore.js: bringing an item (and its deleted contents) back from the trash.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { fetchDetail, loadItems } from '../shell/hierarchy.js';
import { confirmAction, confirmWithChoice } from '../ui/dialogs.js';
import { showError, toast } from '../ui/toast.js';

/// Asks, restores, reloads the levels and then runs `afterRestore` (the open list reloads itself
/// there). An item whose ancestors are in the Trash as well would show in no level once restored,
/// so the question offers to restore those ancestors too, ticked. Resolves true when the item was
/// restored; a failure ends in an error toast.
export async function restoreItem(item, afterRestore) {
  const detail = await fetchDetail(item.id).catch(() => null);
  const trashedAbove = (detail?.ancestry || []).filter((entry) => entry.deleted);
  const text = t('Объект «{name}» и его удалённое содержимое будут восстановлены.', { name: item.name || '' });
  let withAncestors = false;
  if (trashedAbove.length === 0) {
    if (!(await confirmAction(t('Восстановить объект?'), text, t('Восстановить')))) return false;
  } else {
    const names = trashedAbove.map((entry) => `«${entry.name || ''}»`).join(', ');
    const choice = await confirmWithChoice(
      t('Восстановить объект?'),
      `${text}\n\n${t('Он лежит внутри объектов, которые тоже в корзине: {names}. Без них он не будет виден ни на одном уровне.', { names })}`,
      t('Восстановить'),
      t('Восстановить и эти объекты (без остального их содержимого)'),
      true);
    if (choice === null) return false;
    withAncestors = choice;
  }
  try {
    await api(`/api/items/${encodeURIComponent(item.id)}/restore`, { method: 'POST', body: { withAncestors } });
  } catch (error) {
    showError(error);
    return false;
  }
  toast(trashedAbove.length > 0 && !withAncestors ? t('Объект восстановлен, но лежит внутри объекта из корзины') : t('Объект восстановлен'));
  await loadItems().catch(showError);
  if (afterRestore) await Promise.resolve().then(afterRestore).catch(showError);
  return true;
}

/// A deleted entry of a result list: it cannot be opened, so restoring is offered instead.
export function showDeletedItem(item, afterRestore) {
  return restoreItem(item, afterRestore);
}
