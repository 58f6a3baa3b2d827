// manager.js: the tag manager (menu row "Теги"), one tag's items, and the tag editor.
import { api } from '../api.js';
import { t, verbatim } from '../i18n.js';
import { itemRow } from '../shell/rows.js';
import { MAX_TAG_NAME_LENGTH } from '../lib/limits.js';
import { TAG_COLOR_PALETTE, tagColorHex } from '../lib/tags.js';
import { refreshDetail } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { closeActionDialog, confirmAction, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { renderIncrementally } from '../ui/incremental.js';
import { showError, toast } from '../ui/toast.js';
import { colorPicker } from './color_picker.js';
import { loadTags } from './store.js';

/// Creates (`tag` null) or edits a tag; `onDone` is where to go back to (the manager by default).
export function openTagEditor(tag, onDone) {
  const back = () => (onDone ? onDone() : openTagsMenu().catch(showError));
  const holder = { color: tag ? Number(tag.colorArgb) >>> 0 : TAG_COLOR_PALETTE[0] };
  const nameInput = el('input', { type: 'text', attrs: { maxlength: String(MAX_TAG_NAME_LENGTH), 'aria-label': t('Название') } });
  nameInput.value = tag ? tag.name || '' : '';
  const counter = el('small', { className: 'counter' });
  const count = () => {
    counter.textContent = `${nameInput.value.length} / ${MAX_TAG_NAME_LENGTH}`;
    counter.classList.toggle('limit', nameInput.value.length >= MAX_TAG_NAME_LENGTH);
  };
  nameInput.addEventListener('input', count);
  count();
  const body = el('div', { className: 'tag-editor' }, [
    el('label', { className: 'field' }, [el('span', { text: t('Название') }), nameInput, counter]),
    colorPicker(holder),
  ]);
  const buttons = [];
  if (tag) {
    buttons.push({
      label: 'Удалить тег',
      className: 'danger',
      onClick: async () => {
        const confirmed = await confirmAction(t('Удалить тег?'), t('Тег будет удалён у всех объектов. Сами объекты останутся без изменений.'), t('Удалить'));
        if (!confirmed) return;
        try {
          await api(`/api/tags/${encodeURIComponent(tag.id)}`, { method: 'DELETE' });
          await loadTags();
          back();
        } catch (error) {
          showError(error);
        }
      },
    });
  }
  buttons.push({ label: 'Отмена', onClick: back });
  buttons.push({
    label: 'Сохранить',
    className: 'primary',
    onClick: async () => {
      const name = nameInput.value.trim();
      if (!name) {
        toast(t('Название тега не может быть пустым'), true);
        nameInput.focus();
        return;
      }
      try {
        const payload = { name, colorArgb: holder.color };
        if (tag) await api(`/api/tags/${encodeURIComponent(tag.id)}`, { method: 'PUT', body: payload });
        else await api('/api/tags', { method: 'POST', body: payload });
        await loadTags();
        if (!onDone) await refreshDetail().catch(() => {});
        back();
      } catch (error) {
        showError(error);
      }
    },
  });
  openActionDialog(tag ? 'Изменить тег' : 'Новый тег', body, buttons);
  setTimeout(() => nameInput.focus(), 40);
}

/// The tag manager, or with `tagId` the items carrying that tag.
export async function openTagsMenu(tagId) {
  await loadTags();
  if (tagId) {
    const tag = state.tags.find((entry) => entry.id === tagId);
    const data = await api(`/api/tags/${encodeURIComponent(tagId)}/items`);
    const items = data.items || [];
    const body = el('div', { className: 'tag-items' });
    // A tag can mark thousands of items: their rows are drawn a screenful at a time.
    if (items.length === 0) body.append(el('p', { className: 'empty-note', text: t('Нет объектов с этим тегом') }));
    else renderIncrementally(body, items, (item) => itemRow(item, closeActionDialog));
    openActionDialog(tag ? verbatim(tag.name) : 'Теги', body, [
      { label: 'Назад', onClick: () => openTagsMenu().catch(showError) },
      { label: 'Изменить', className: 'primary', onClick: () => openTagEditor(tag || { id: tagId, name: '', colorArgb: TAG_COLOR_PALETTE[0] }) },
    ]);
    return;
  }
  const search = el('input', { type: 'search', attrs: { placeholder: t('Найти тег'), 'aria-label': t('Найти тег') } });
  const list = el('div', { className: 'tag-list' });
  const drawList = () => {
    const query = search.value.trim().toLowerCase();
    const rows = state.tags
      .filter((tag) => String(tag.name || '').toLowerCase().includes(query))
      .map((tag) => {
        const dot = el('span', { className: 'color-dot' });
        dot.style.background = tagColorHex(tag.colorArgb);
        return el('div', { className: 'tag-manager-row' }, [
          el('button', { type: 'button', className: 'tag-open', onClick: () => openTagsMenu(tag.id).catch(showError) }, [
            dot,
            el('span', {}, [el('strong', { text: tag.name || '' }), el('small', { text: t('Объектов: {count}', { count: tag.objectCount || 0 }) })]),
          ]),
          el('button', { type: 'button', className: 'icon-button', text: '✎', title: t('Изменить'), label: t('Изменить'), onClick: () => openTagEditor(tag) }),
        ]);
      });
    list.replaceChildren(...(rows.length ? rows : [el('p', { className: 'empty-note', text: t('Тегов пока нет') })]));
  };
  search.addEventListener('input', drawList);
  drawList();
  openActionDialog('Теги', el('div', { className: 'tag-manager' }, [search, list]), [
    { label: 'Закрыть', onClick: closeActionDialog },
    { label: 'Создать тег', className: 'primary', onClick: () => openTagEditor(null) },
  ]);
}
