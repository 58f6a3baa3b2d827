// picker.js: the tag dialog shared by the item editor and the detail panel.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { MAX_TAG_NAME_LENGTH, MAX_TAGS_PER_ITEM } from '../lib/limits.js';
import { TAG_COLOR_PALETTE } from '../lib/tags.js';
import { refreshDetail } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { closeActionDialog, openActionDialog, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';
import { tagChip } from './chip.js';
import { colorPicker } from './color_picker.js';
import { openTagEditor } from './manager.js';
import { holdPickerSelections, loadTags } from './store.js';

/// The picker's body. `chosen` is the working set; `mode.onCreate(tagId)` and `mode.reopen()`
/// say what happens after a tag is created here or edited from here.
function renderTagPicker(chosen, mode) {
  const holder = { color: TAG_COLOR_PALETTE[0] };
  const nameInput = el('input', {
    type: 'text', attrs: { maxlength: String(MAX_TAG_NAME_LENGTH), placeholder: t('Название тега'), 'aria-label': t('Новый тег') },
  });
  const list = el('div', { className: 'tag-list' });
  const drawList = () => {
    if (state.tags.length === 0) {
      list.replaceChildren(el('p', { className: 'empty-note', text: t('Созданные теги появятся здесь') }));
      return;
    }
    list.replaceChildren(...state.tags.map((tag) => {
      const box = el('input', { type: 'checkbox', label: t('Выбрать тег'), attrs: { 'data-tag-id': tag.id } });
      box.checked = chosen.has(tag.id);
      box.addEventListener('change', () => {
        if (box.checked) {
          if (chosen.size >= MAX_TAGS_PER_ITEM) {
            box.checked = false;
            toast(t('Нельзя назначить больше 30 тегов'), true);
            return;
          }
          chosen.add(tag.id);
        } else {
          chosen.delete(tag.id);
        }
      });
      const editTag = () => openTagEditor(tag, () => mode.reopen());
      const chip = tagChip(tag);
      const chipButton = el('button', { type: 'button', className: 'tag-chip', text: tag.name || '', title: t('Изменить тег'), onClick: editTag });
      chipButton.style.background = chip.style.background;
      chipButton.style.color = chip.style.color;
      return el('label', { className: 'tag-row' }, [
        box,
        el('span', { className: 'grow' }, [chipButton]),
        el('button', { type: 'button', className: 'icon-button', text: '✎', title: t('Изменить тег'), label: t('Изменить тег'), onClick: editTag }),
      ]);
    }));
  };
  const create = el('button', {
    type: 'button', className: 'secondary', text: t('Создать и добавить'),
    onClick: async () => {
      const name = nameInput.value.trim();
      if (!name) {
        nameInput.focus();
        return;
      }
      if (mode.refuseFull && chosen.size >= MAX_TAGS_PER_ITEM) {
        toast(t('Нельзя назначить больше 30 тегов'), true);
        return;
      }
      setBusy(create, true);
      try {
        const tag = await api('/api/tags', { method: 'POST', body: { name, colorArgb: holder.color } });
        await loadTags();
        if (chosen.size < MAX_TAGS_PER_ITEM) chosen.add(tag.id);
        nameInput.value = '';
        if (mode.onCreate) await mode.onCreate(tag.id);
        else drawList();
      } catch (error) {
        showError(error);
      } finally {
        setBusy(create, false);
      }
    },
  });
  drawList();
  return el('div', { className: 'tag-picker' }, [
    el('label', { className: 'field' }, [el('span', { text: t('Новый тег') }), el('div', { className: 'tag-picker-new' }, [nameInput, create])]),
    colorPicker(holder),
    list,
  ]);
}

/// The editor's tag choice (`state.editorTagIds`); `onChosen()` redraws the editor's tags after it closes.
export async function openItemTagPicker(onChosen) {
  await loadTags();
  const original = new Set(state.editorTagIds);
  const chosen = new Set(state.editorTagIds);
  holdPickerSelections(original, chosen);
  const show = () => {
    const finish = (set) => {
      state.editorTagIds = set;
      closeActionDialog();
      onChosen();
    };
    const body = renderTagPicker(chosen, { reopen: show });
    openActionDialog('Теги объекта', body, [
      { label: 'Отмена', onClick: () => finish(new Set(original)) },
      { label: 'Сохранить', className: 'primary', onClick: () => finish(new Set(chosen)) },
    ]);
  };
  show();
}

export async function openDetailTagPicker() {
  const item = state.detailItem;
  if (!item) return;
  await loadTags();
  const chosen = new Set((item.tags || []).map((tag) => tag.id));
  holdPickerSelections(chosen);
  const saveSet = async () => {
    await api(`/api/items/${encodeURIComponent(item.id)}/tags`, { method: 'PUT', body: { tagIds: [...chosen] } });
    closeActionDialog();
    await refreshDetail();
    toast(t('Изменения сохранены'));
  };
  const show = () => {
    const body = renderTagPicker(chosen, { reopen: show, refuseFull: true, onCreate: saveSet });
    openActionDialog('Теги объекта', body, [
      { label: 'Отмена', onClick: closeActionDialog },
      { label: 'Сохранить', className: 'primary', onClick: () => saveSet().catch(showError) },
    ]);
  };
  show();
}
