// local_data.js: the reset of the active workspace's local data (the link at the foot of the sync
// settings). The server moves the files to the desktop's trash, so nothing is destroyed at once.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { closeEditor, isEditorOpen } from '../items/editor.js';
import { renderMoveTray } from '../items/tray.js';
import { workspaceName } from '../lib/header.js';
import { resetHierarchy } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { confirmAction } from '../ui/dialogs.js';
import { $ } from '../ui/dom.js';
import { toast } from '../ui/toast.js';

/// Asks, then moves the active workspace's local base, trash and photos to the trash; the saved cloud
/// settings stay, but this workspace's synchronisation is switched off.
export async function resetLocalData() {
  const name = workspaceName(state.status?.workspace?.active) || t('Текущее пространство');
  const confirmed = await confirmAction(
    t('Удаление локальных данных текущего пространства'),
    t('Локальная база, корзина и фотографии пространства «{name}» будут перемещены в Корзину. Другие пространства и данные в облаке не изменятся. Сохранённые параметры облака останутся, но синхронизация этого пространства будет отключена.', { name }),
    t('Переместить в Корзину'));
  if (!confirmed) return;
  await api('/api/local-data/reset', { method: 'POST', body: {} });
  $('searchInput').value = '';
  if (isEditorOpen()) closeEditor();
  // Whatever was in the hands went with the data.
  state.movingItems = [];
  renderMoveTray();
  toast(t('Локальные данные пространства «{name}» перемещены в Корзину. Синхронизация отключена.', { name }));
  await resetHierarchy();
}
