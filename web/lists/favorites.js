// favorites.js: the favourites dialog ("Избранное").
import { api } from '../api.js';
import { t } from '../i18n.js';
import { closeActionDialog, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { emptyState } from './empty.js';
import { renderAdvancedResults } from './results.js';

/// Opens the favourites; a failed load opens nothing (the caller shows the error).
export async function openFavorites() {
  const data = await api('/api/favorites');
  const items = data.items || [];
  const body = el('div', { className: 'favorites-panel' });
  if (items.length === 0) {
    body.append(emptyState('♡', t('В избранном пока ничего нет'), t('Отметьте нужные объекты сердечком')));
  } else {
    renderAdvancedResults(items, body, { heading: t('Объектов: {count}', { count: items.length }) });
  }
  openActionDialog('Избранное', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
}
