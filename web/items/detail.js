// detail.js: the detail panel of one item and its actions (favourite, position, tray, QR sheet,
// cloud exclusion, trash).
import { api } from '../api.js';
import { t, verbatim } from '../i18n.js';
import { avatarLetter, costLine, paletteIndex, safeQRFileName } from '../lib/format.js';
import { photoURL } from '../lib/photos.js';
import { hasPosition } from '../lib/position.js';
import { trayWithout } from '../lib/tray.js';
import { navigate, openItemById, openLevel, refreshDetail, refreshDetailAndLevel, scrollHierarchyRight, showRemoval } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { openDetailTagPicker } from '../tags/picker.js';
import { tagChip } from '../tags/chip.js';
import { avatarElement, trashMark } from '../ui/avatar.js';
import { closeActionDialog, confirmAction, openActionDialog, setBusy } from '../ui/dialogs.js';
import { $, el, icon } from '../ui/dom.js';
import { downloadResponse } from '../ui/download.js';
import { showError, toast } from '../ui/toast.js';
import { openEditor } from './editor.js';
import { openPositionAction } from './position.js';
import { openReminderDialog } from './reminder.js';
import { renderMoveTray, takeItemInHands } from './tray.js';
import { openPhotoViewer } from './viewer.js';

// A quick action: an icon with a label, marked active where it shows a state. Only the toggles
// (favourite, in the hands) are pressed buttons for assistive technology; the others open or download.
function quickAction(iconName, label, onClick, options = {}) {
  const active = Boolean(options.active ?? options.pressed);
  const button = el('button', { type: 'button', className: active ? 'quick-action active' : 'quick-action', onClick }, [
    icon(iconName),
    el('span', { text: label }),
  ]);
  if (options.disabled) button.disabled = true;
  if (options.title) button.title = options.title;
  if (options.pressed !== undefined) button.setAttribute('aria-pressed', options.pressed ? 'true' : 'false');
  return button;
}

export function renderDetailPanel(item, levelIndex) {
  const panel = $('detailPanel');
  panel.hidden = false;
  panel.dataset.id = item.id;
  const available = (item.photos || []).filter((photo) => photo.available);
  const hero = el('div', { className: `avatar detail-hero p${paletteIndex(item.name)}` });
  if (available.length > 0) {
    const first = available[0];
    hero.append(el('img', { attrs: { src: photoURL(first.id, first.updatedAtMillis), alt: item.name || '' } }));
    hero.append(el('button', {
      type: 'button',
      className: 'hero-photo',
      label: t('Фото {current} из {total}', { current: 1, total: available.length }),
      onClick: () => openPhotoViewer(item.photos, first.id),
    }));
  } else {
    hero.append(el('span', { text: avatarLetter(item.name) }));
  }
  if (item.favorite) hero.append(el('span', { className: 'heart', text: '♥', title: t('Избранное') }));

  const note = String(item.note || '');
  const cost = costLine(item);
  const title = el('div', { className: 'detail-title' }, [
    el('h2', { text: item.name || '' }),
    el('button', {
      type: 'button', className: 'round-button', text: '✎', title: t('Редактировать объект'), label: t('Редактировать объект'),
      onClick: () => openEditor(item.id).catch(showError),
    }),
  ]);
  const tags = item.tags || [];
  const tagBar = el('div', { className: 'tag-bar' });
  if (tags.length > 0) for (const tag of tags) tagBar.append(tagChip(tag));
  else tagBar.append(el('span', { className: 'muted', text: t('Теги не выбраны') }));
  const tagLabel = tags.length > 0 ? t('Изменить теги') : t('Добавить теги');
  tagBar.append(el('button', { type: 'button', className: 'icon-button', title: tagLabel, label: tagLabel, onClick: () => openDetailTagPicker().catch(showError) }, [icon('tag')]));

  const contentPhotos = (item.contentPhotos || []).filter((photo) => photo.available !== false);
  const gallery = el('button', { type: 'button', className: 'secondary', text: t('Галерея'), onClick: () => openPhotoViewer(contentPhotos, contentPhotos[0]?.id) });
  gallery.disabled = contentPhotos.length === 0;
  const contents = el('button', { type: 'button', className: 'secondary', text: t('Содержимое'), onClick: () => openLevel(item._summary || item, levelIndex).catch(showError) });

  const positioned = hasPosition(item);
  const parentPhoto = item.positionParent?.photoId;
  const inTray = state.movingItems.some((entry) => entry.id === item.id);
  const quick = el('div', { className: 'quick-actions' }, [
    quickAction('heart', item.favorite ? t('В избранном') : t('В избранное'), () => toggleFavorite(item, levelIndex).catch(showError), {
      pressed: Boolean(item.favorite),
    }),
    quickAction('pin', positioned ? t('Показать место') : t('Указать место'), () => openPositionAction(item), {
      active: positioned,
      disabled: !parentPhoto,
      title: parentPhoto ? '' : t('Для указания места добавьте фотографию родительскому объекту'),
    }),
    quickAction('hand', inTray ? t('В руках') : t('Взять в руки'), () => takeItemInHands(item).catch(showError), { pressed: inTray }),
    quickAction('bell', item.reminder ? t('Напоминание') : t('Напомнить'), () => openReminderDialog(item, refreshDetail).catch(showError), {
      active: Boolean(item.reminder),
    }),
    quickAction('qr', 'QR', (event) => exportItemQRSheet(item, event.currentTarget)),
  ]);

  const localSwitch = el('input', { type: 'checkbox', className: 'switch', attrs: { id: 'detailLocalOnly' } });
  localSwitch.checked = Boolean(item.localOnly);
  localSwitch.addEventListener('click', (event) => {
    event.preventDefault();
    toggleDetailLocalOnly(item, levelIndex).catch(showError);
  });
  const management = el('div', { className: 'management-row' }, [
    el('label', {}, [localSwitch, el('span', { text: t('Исключить объект из облачного хранения') })]),
    el('button', { type: 'button', className: 'danger', text: t('Удалить'), onClick: () => deleteDetailItem(item, levelIndex).catch(showError) }),
  ]);

  const children = [
    hero,
    title,
    el('p', { className: note.trim() ? 'detail-note' : 'detail-note placeholder', text: note.trim() ? note : t('Добавьте заметку, описание или ключевые слова') }),
    cost ? el('p', { className: 'detail-cost', text: cost }) : null,
    tagBar,
    el('div', { className: 'detail-actions' }, [gallery, contents]),
    quick,
    management,
  ];
  const ancestry = item.ancestry || [];
  if (ancestry.length > 0) children.push(locationSection(ancestry));
  panel.replaceChildren(...children.filter(Boolean));
}

// "Местонахождение": the ancestors nearest first, each opening its card or its contents.
function locationSection(ancestry) {
  const nearestFirst = [...ancestry].reverse();
  const line = el('div', { className: 'location-line' });
  nearestFirst.forEach((entry, position) => {
    if (position > 0) line.append(' ↓ ');
    line.append(entry.name || '');
    if (entry.deleted) line.append(trashMark());
  });
  const section = el('section', { className: 'location' }, [el('h3', { text: t('Местонахождение') }), line]);
  if (ancestry.some((entry) => entry.deleted)) {
    section.append(el('p', { className: 'trash-note', text: t('Объект лежит внутри объекта из корзины и не виден на уровнях, пока тот не восстановлен.') }));
  }
  nearestFirst.forEach((ancestor, position) => {
    if (position > 0) section.append(el('div', { className: 'location-connector' }));
    const levelNumber = ancestry.length - position;
    section.append(el('div', { className: 'location-row' }, [
      el('button', { type: 'button', className: 'location-open', onClick: () => openItemById(ancestor.id).catch(showError) }, [
        avatarElement(ancestor, true),
        el('span', {}, [el('strong', { text: ancestor.name || '' }, ancestor.deleted ? [trashMark()] : []), el('small', { text: t('Уровень {level}', { level: levelNumber }) })]),
      ]),
      el('button', {
        type: 'button', className: 'icon-button', text: '›', title: t('Открыть содержимое'), label: t('Открыть содержимое'),
        onClick: () => navigate(ancestor.id).then(scrollHierarchyRight).catch(showError),
      }),
    ]));
  });
  return section;
}

async function toggleFavorite(item, levelIndex) {
  await api(`/api/items/${encodeURIComponent(item.id)}`, { method: 'PUT', body: { favorite: !item.favorite } });
  await refreshDetailAndLevel(levelIndex);
}

async function toggleDetailLocalOnly(item, levelIndex) {
  if (item.inheritedExclusion) {
    const blocking = item.blockingExclusionAncestor;
    const buttons = [];
    if (blocking && blocking.id) {
      buttons.push({
        label: blocking.name ? verbatim(blocking.name) : 'Родительский объект',
        onClick: () => {
          closeActionDialog();
          openItemById(blocking.id).catch(showError);
        },
      });
    }
    buttons.push({ label: 'Понятно', className: 'primary', onClick: closeActionDialog });
    const body = el('p', { text: t('Сначала включите синхронизацию родительского объекта. Только после этого текущий объект сможет попадать в облако.') });
    openActionDialog('Синхронизация отключена выше', body, buttons);
    return;
  }
  const exclude = !item.localOnly;
  const confirmed = exclude
    ? await confirmAction(
      t('Хранить только на этом компьютере'),
      t('Раздел и все вложенные объекты останутся на этом компьютере. Их прежние копии будут удалены из обычной облачной синхронизации и с других устройств.'),
      t('Хранить локально'))
    : await confirmAction(
      t('Вернуть в облачную синхронизацию?'),
      t('Раздел и все вложенные объекты снова будут отправляться в облако и появятся на других устройствах.'),
      t('Включить синхронизацию'));
  if (!confirmed) return;
  await api(`/api/items/${encodeURIComponent(item.id)}`, { method: 'PUT', body: { localOnly: exclude } });
  await refreshDetailAndLevel(levelIndex);
  toast(exclude ? t('Раздел будет храниться только на этом компьютере') : t('Раздел снова включён в облачную синхронизацию'));
}

async function deleteDetailItem(item, levelIndex) {
  const count = Number(item._summary?.descendantCount) || 0;
  const first = count > 0
    ? t('Вместе с этим объектом в корзину попадут все вложенные записи: {count}.', { count })
    : t('Объект «{name}» будет перемещён в корзину на этом и других устройствах после синхронизации.', { name: item.name || '' });
  const text = `${first}\n\n${t('Объект и фотографии можно будет восстановить из раздела «Корзина».')}`;
  if (!(await confirmAction(t('Переместить в корзину?'), text, t('В корзину')))) return;
  await api(`/api/items/${encodeURIComponent(item.id)}`, { method: 'DELETE' });
  state.movingItems = trayWithout(state.movingItems, item.id);
  renderMoveTray();
  await showRemoval(levelIndex);
  toast(t('Объект перемещён в корзину'));
}

async function exportItemQRSheet(item, button) {
  setBusy(button, true);
  try {
    const response = await api('/api/qr-labels/pdf', { method: 'POST', body: { ids: [item.id], layout: 'mixed' }, raw: true });
    await downloadResponse(response, safeQRFileName(item.name));
    toast(t('PDF с QR-кодами готов'));
  } catch (error) {
    showError(error);
  } finally {
    setBusy(button, false);
  }
}
