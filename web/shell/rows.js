// rows.js: an item as one row of a list dialog: avatar, name and path, opening its card or contents.
import { t } from '../i18n.js';
import { avatarElement } from '../ui/avatar.js';
import { el } from '../ui/dom.js';
import { showError } from '../ui/toast.js';
import { navigate, openItemById, scrollHierarchyRight } from './hierarchy.js';

/// `close` runs before the row opens anything (it closes the list's dialog).
export function itemRow(item, close) {
  const photo = (item.photos || []).find((entry) => entry.available) || null;
  const avatarSource = { ...item, primaryPhotoId: photo ? photo.id : item.primaryPhotoId };
  const path = [t('Все вещи'), ...(item.ancestry || []).map((entry) => entry.name || '')].join(' › ');
  return el('div', { className: 'item-row' }, [
    el('button', { type: 'button', className: 'item-open', onClick: () => { close(); openItemById(item.id).catch(showError); } }, [
      avatarElement(avatarSource, true),
      el('span', {}, [el('strong', { text: item.name || '' }), el('small', { text: path })]),
    ]),
    el('button', {
      type: 'button', className: 'icon-button', text: '›', title: t('Открыть содержимое'), label: t('Открыть содержимое'),
      onClick: () => { close(); navigate(item.id).then(scrollHierarchyRight).catch(showError); },
    }),
  ]);
}
