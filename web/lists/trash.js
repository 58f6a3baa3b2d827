// trash.js: the trash dialog ("Корзина"): deleted items, a filter and restoring.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { formatTime } from '../lib/format.js';
import { ancestorsIn, holdsSubstring, narrowingFilter, placesOf, trashHeading, trashQuery, trashSearchText } from '../lib/lists.js';
import { fetchLevelItems } from '../shell/hierarchy.js';
import { avatarElement, trashMark } from '../ui/avatar.js';
import { closeActionDialog, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { oncePerFrame, renderIncrementally } from '../ui/incremental.js';
import { showError } from '../ui/toast.js';
import { emptyState } from './empty.js';
import { restoreItem } from './restore.js';

// Where a trashed item lives: "Все вещи" and its ancestors, those in the Trash marked.
function trashPath(item, places) {
  const path = el('small', { className: 'result-path trash-path', text: t('Все вещи') });
  for (const ancestor of ancestorsIn(item, places)) {
    path.append(' › ', ancestor.name);
    if (ancestor.trashed) path.append(trashMark());
  }
  return path;
}

function trashRow(item, places, reload) {
  const deletedAt = Number(item.deletedAtMillis) > 0 ? t('Удалено: {date}', { date: formatTime(item.deletedAtMillis) }) : t('В корзине');
  return el('div', { className: 'trash-row', attrs: { 'data-id': item.id } }, [
    avatarElement(item, true),
    el('span', { className: 'result-text' }, [
      el('strong', { text: item.name || '' }),
      el('span', { className: 'result-note', text: item.note || t('Без заметки') }),
      trashPath(item, places),
      el('small', { className: 'trash-time', text: deletedAt }),
    ]),
    el('button', { type: 'button', className: 'primary', text: t('Восстановить'), onClick: () => restoreItem(item, reload) }),
  ]);
}

/// Opens the trash (from the menu and from the storage screen). A failed first load closes it again.
export async function openTrash() {
  const search = el('input', { type: 'search', attrs: { placeholder: t('Название или заметка'), autocomplete: 'off' } });
  const heading = el('h3', { className: 'list-heading' });
  const list = el('div', { className: 'trash-list' });
  const body = el('div', { className: 'trash-panel' }, [
    el('label', { className: 'field list-filter' }, [el('span', { text: t('Поиск объектов') }), search]),
    heading,
    list,
  ]);
  openActionDialog('Корзина', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);

  let items = [];
  let places = new Map();
  let filter = narrowingFilter(items, trashSearchText, holdsSubstring);
  let stop = () => {};
  const draw = () => {
    stop();
    const query = trashQuery(search.value);
    const shown = filter(query, query);
    heading.textContent = trashHeading(shown.length, query !== '');
    if (shown.length === 0) {
      stop = () => {};
      list.replaceChildren(items.length > 0
        ? emptyState('⌫', t('Ничего не найдено'))
        : emptyState('⌫', t('Корзина пуста'), t('Удалённые объекты будут отображаться здесь.')));
      return;
    }
    stop = renderIncrementally(list, shown, (item) => trashRow(item, places, reload));
  };
  const reload = async () => {
    const [loaded, tree] = await Promise.all([fetchLevelItems(null, '', true), api('/api/tree')]);
    if (!body.isConnected) return;
    items = loaded;
    places = placesOf(tree.items, loaded);
    filter = narrowingFilter(items, trashSearchText, holdsSubstring);
    draw();
  };
  search.addEventListener('input', oncePerFrame(draw));

  try {
    await reload();
  } catch (error) {
    if (body.isConnected) closeActionDialog();
    throw error;
  }
  setTimeout(() => search.focus(), 40);
}
