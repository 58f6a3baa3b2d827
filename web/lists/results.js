// results.js: the shared list of found items (advanced search and favourites).
import { t } from '../i18n.js';
import { resultPath } from '../lib/lists.js';
import { navigate, openItemById } from '../shell/hierarchy.js';
import { avatarElement, trashMark } from '../ui/avatar.js';
import { closeActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { renderIncrementally } from '../ui/incremental.js';
import { showError } from '../ui/toast.js';
import { showDeletedItem } from './restore.js';

function resultRow(item, afterRestore) {
  const deleted = Boolean(item.deleted);
  const open = () => {
    if (deleted) {
      showDeletedItem(item, afterRestore);
      return;
    }
    closeActionDialog();
    openItemById(item.id).catch(showError);
  };
  const text = el('span', { className: 'result-text' }, [
    el('strong', { text: item.name || '' }),
    el('span', { className: 'result-note', text: item.note || t('Без заметки') }),
    el('small', { className: 'result-path', text: resultPath(item) }),
  ]);
  const main = el('button', { type: 'button', className: 'result-open' }, [avatarElement(item, true), text]);
  main.addEventListener('click', open);
  if (deleted) main.append(el('span', { className: 'badge trash-badge', text: t('В корзине') }));
  else if (item.trashedAncestor) main.append(trashMark(t('Внутри объекта в корзине')));
  const row = el('div', { className: deleted ? 'result-row deleted' : 'result-row', attrs: { 'data-id': item.id } }, [main]);
  if (!deleted) {
    row.append(el('button', {
      type: 'button', className: 'icon-button', text: '›', title: t('Открыть содержимое'), label: t('Открыть содержимое'),
      onClick: () => {
        closeActionDialog();
        navigate(item.id).catch(showError);
      },
    }));
  }
  return row;
}

/// Draws `items` into `container` under the heading "Найдено: {count}" (or `options.heading`, already
/// translated), a screenful at a time. `options.afterRestore` runs after a deleted entry was
/// restored (the caller refreshes its list). Returns a function that stops the incremental drawing.
export function renderAdvancedResults(items, container, options = {}) {
  const { afterRestore } = options;
  const headingText = options.heading || t('Найдено: {count}', { count: items.length });
  const heading = el('h3', { className: 'list-heading', text: headingText });
  if (items.length === 0) {
    container.replaceChildren(heading, el('p', { className: 'empty-note', text: t('Ничего не найдено') }));
    return () => {};
  }
  const list = el('div', { className: 'result-list' });
  container.replaceChildren(heading, list);
  return renderIncrementally(list, items, (item) => resultRow(item, afterRestore));
}
