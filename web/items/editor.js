// editor.js: the side drawer that creates and edits an item: fields, photos and tags.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { parsePurchasePriceInput, parseQuantityInput, priceInputText, wholeQuantity } from '../lib/format.js';
import { ITEM_FIELD_MESSAGES } from '../lib/field_errors.js';
import { MAX_NAME_LENGTH, MAX_NOTE_LENGTH } from '../lib/limits.js';
import { browserShowsImage, photoURL, sniffImageType } from '../lib/photos.js';
import { reminderLine } from '../lib/reminders.js';
import { trayWithout } from '../lib/tray.js';
import { fetchDetail, loadItems, refreshDetail } from '../shell/hierarchy.js';
import { focusCard, focusDetail } from '../shell/levels_view.js';
import { state } from '../state.js';
import { tagChip } from '../tags/chip.js';
import { openItemTagPicker } from '../tags/picker.js';
import { loadTags, tagsById } from '../tags/store.js';
import { confirmAction, setBusy } from '../ui/dialogs.js';
import { $, el } from '../ui/dom.js';
import { clearFields, markField, markFieldOfError } from '../ui/field_errors.js';
import { showError, toast } from '../ui/toast.js';
import { fetchItemReminder, openReminderDialog } from './reminder.js';
import { renderMoveTray } from './tray.js';

function updateCounter(input, counter, maximum) {
  const length = input.value.length;
  counter.textContent = t('Символов: {current} / {maximum}', { current: length, maximum });
  counter.classList.toggle('limit', length >= maximum);
}

function updateEditorCounters() {
  updateCounter($('editorName'), $('editorNameCounter'), MAX_NAME_LENGTH);
  updateCounter($('editorNote'), $('editorNoteCounter'), MAX_NOTE_LENGTH);
}

// What the form held when it opened, to tell whether closing it drops anything.
let openedWith = '';

function formContents() {
  const fields = ['editorName', 'editorNote', 'editorQuantity', 'editorPrice'].map((id) => $(id).value);
  const switches = [$('editorFavorite').checked, $('editorLocalOnly').checked];
  return JSON.stringify([fields, switches, [...state.editorTagIds].sort(), state.pendingPhotos.length]);
}

function showEditor({ eyebrow, title, item }) {
  const topLevelItem = item ? !item.parentId : !state.currentParent;
  $('editorEyebrow').textContent = eyebrow;
  $('editorTitle').textContent = title;
  $('editorName').value = item ? item.name || '' : '';
  $('editorNote').value = item ? item.note || '' : '';
  $('editorQuantity').value = String(item ? wholeQuantity(item.quantity) : 1);
  $('editorPrice').value = item ? priceInputText(item.purchasePriceMinor) : '';
  $('editorFavorite').checked = Boolean(item?.favorite);
  $('editorLocalOnly').checked = Boolean(item?.directlyExcluded ?? item?.localOnly);
  $('editorLocalOnlyRow').hidden = !topLevelItem;
  $('editorDeleteButton').hidden = !item;
  clearFields($('editorForm'));
  updateEditorCounters();
  renderEditorPhotos();
  renderEditorTags();
  renderEditorReminder();
  $('editorBackdrop').hidden = false;
  openedWith = formContents();
}

export function isEditorOpen() {
  return !$('editorBackdrop').hidden;
}

export function newEditor() {
  state.currentItem = null;
  state.pendingPhotos = [];
  state.editorTagIds = new Set();
  showEditor({ eyebrow: state.currentParent ? t('Новый вложенный объект') : t('Новый раздел'), title: t('Новый объект'), item: null });
  loadTags().then(renderEditorTags).catch(showError);
  setTimeout(() => $('editorName').focus(), 80);
}

// The eyebrow of a saved item: its ancestors' names, or that it is at the top level.
function savedEyebrow(item) {
  return (item.ancestry || []).length > 0 ? item.ancestry.map((entry) => entry.name || '').join(' / ') : t('Объект верхнего уровня');
}

export async function openEditor(itemId) {
  const [item] = await Promise.all([fetchDetail(itemId), loadTags()]);
  state.currentItem = item;
  state.pendingPhotos = [];
  state.editorTagIds = new Set((item.tags || []).map((tag) => tag.id));
  showEditor({ eyebrow: savedEyebrow(item), title: item.name || '', item });
}

// After a save that failed part-way: the editor shows the item as the server now holds it (its title,
// its photos as saved ones, the trash button), keeping what the user typed and what is still pending,
// and the levels show it too.
async function showSavedState(itemId) {
  const item = await fetchDetail(itemId).catch(() => null);
  if (!item || $('editorBackdrop').hidden) return;
  state.currentItem = item;
  $('editorEyebrow').textContent = savedEyebrow(item);
  $('editorTitle').textContent = item.name || '';
  $('editorDeleteButton').hidden = false;
  renderEditorPhotos();
  await loadItems().catch(() => {});
}

/// Closes the editor without saving (also when the data behind it went away).
export function closeEditor() {
  $('editorBackdrop').hidden = true;
  state.currentItem = null;
  state.pendingPhotos = [];
  state.editorTagIds = new Set();
  $('editorPhotos').replaceChildren();
  $('editorForm').reset();
}

/// Closes the editor from the keyboard: at once when nothing changed, else after asking.
export async function closeEditorAsking() {
  if (!isEditorOpen()) return;
  if (formContents() !== openedWith) {
    const confirmed = await confirmAction(t('Закрыть без сохранения?'), t('Изменения этого объекта не сохранены и будут потеряны.'), t('Закрыть'));
    if (!confirmed || !isEditorOpen()) return;
  }
  closeEditor();
}

function renderEditorPhotos() {
  const photos = (state.currentItem?.photos || []).filter((photo) => photo.available);
  const tiles = photos.map((photo) => el('div', { className: 'editor-photo' }, [
    el('img', { attrs: { src: photoURL(photo.id, photo.updatedAtMillis), alt: '' } }),
    el('button', {
      type: 'button', text: '×', title: t('Удалить фотографию'), label: t('Удалить фотографию'),
      onClick: () => deleteSavedPhoto(photo).catch(showError),
    }),
  ]));
  state.pendingPhotos.forEach((dataURL, index) => {
    const type = /^data:([^;,]+)/.exec(dataURL)?.[1] || '';
    // A format the browser cannot draw shows its name until the server has converted it.
    const preview = browserShowsImage(type)
      ? el('img', { attrs: { src: dataURL, alt: t('Новая фотография') } })
      : el('span', { className: 'photo-format', text: type.replace('image/', '').toUpperCase(), title: t('Новая фотография') });
    tiles.push(el('div', { className: 'editor-photo pending' }, [
      preview,
      el('button', {
        type: 'button', text: '×', label: t('Убрать'),
        onClick: () => {
          state.pendingPhotos.splice(index, 1);
          renderEditorPhotos();
        },
      }),
    ]));
  });
  $('editorPhotos').replaceChildren(...tiles);
}

async function deleteSavedPhoto(photo) {
  const confirmed = await confirmAction(t('Удалить фотографию?'), t('Она будет удалена и при следующей синхронизации.'), t('Удалить'));
  if (!confirmed) return;
  await api(`/api/photos/${encodeURIComponent(photo.id)}`, { method: 'DELETE' });
  toast(t('Фотография удалена'));
  await openEditor(state.currentItem.id);
}

function readAsDataURL(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// Each chosen file is taken for what its first bytes show, not for its name or the type the browser
// guesses from it: a text file named .jpg is refused here instead of being stored as a broken photo,
// and a HEIC photo the browser calls "application/octet-stream" is sent as what it is.
async function addEditorPhotos(files) {
  for (const file of files) {
    const type = sniffImageType(new Uint8Array(await file.slice(0, 64).arrayBuffer()));
    if (!type) {
      toast(t('Файл «{name}» не является фотографией: подходят JPEG, PNG, GIF, WebP, HEIC, AVIF, TIFF и BMP', { name: file.name }), true);
      continue;
    }
    state.pendingPhotos.push(await readAsDataURL(new Blob([file], { type })));
  }
  renderEditorPhotos();
}

// The editor's reminder line: what the saved item's reminder is, or how to get one.
function renderEditorReminder() {
  const item = state.currentItem;
  const line = $('editorReminderText');
  const button = $('editorReminderButton');
  button.disabled = !item;
  if (!item) {
    line.textContent = t('Сохраните объект, чтобы добавить напоминание');
    return;
  }
  line.textContent = item.reminder ? '…' : t('Не задано');
  if (!item.reminder) return;
  fetchItemReminder(item.id).then((reminder) => {
    if (state.currentItem?.id === item.id) line.textContent = reminder ? reminderLine(reminder) : t('Не задано');
  }).catch(showError);
}

// After the reminder dialog saved or removed the reminder: the editor's line and the open detail.
async function reminderChanged() {
  if (state.currentItem) state.currentItem = { ...state.currentItem, ...(await fetchDetail(state.currentItem.id)) };
  renderEditorReminder();
  await refreshDetail();
}

export function renderEditorTags() {
  const known = tagsById();
  const chips = [...state.editorTagIds].map((id) => known.get(id)).filter(Boolean).map(tagChip);
  $('editorTags').replaceChildren(...(chips.length ? chips : [el('span', { className: 'muted', text: t('Теги не выбраны') })]));
}

// The editor's fields by the names of ITEM_FIELD_MESSAGES.
function editorInputs() {
  return { name: $('editorName'), note: $('editorNote'), quantity: $('editorQuantity'), price: $('editorPrice') };
}

// A value the page refuses before sending: marked at its field, the message also in a toast.
function refuseField(input, message) {
  markField(input, message);
  toast(message, true);
  input.focus();
}

async function saveEditor() {
  clearFields($('editorForm'));
  const nameInput = $('editorName');
  const name = nameInput.value.trim();
  if (!name) {
    refuseField(nameInput, t('Введите название объекта'));
    return;
  }
  const quantity = parseQuantityInput($('editorQuantity').value);
  if (quantity === null) {
    refuseField($('editorQuantity'), t('Количество должно быть целым числом от 1 до 999999999'));
    return;
  }
  const price = parsePurchasePriceInput($('editorPrice').value);
  if (!price.ok) {
    refuseField($('editorPrice'), t('Введите корректную стоимость'));
    return;
  }
  const button = $('editorSaveButton');
  setBusy(button, true, t('Сохраняем…'));
  let id = state.currentItem?.id ?? null;
  try {
    const existing = state.currentItem;
    const payload = {
      name,
      note: $('editorNote').value,
      favorite: $('editorFavorite').checked,
      quantity,
      purchasePriceMinor: price.minor,
      parentId: existing ? existing.parentId || null : state.currentParent || null,
    };
    const topLevelItem = !payload.parentId;
    if (existing) {
      if (topLevelItem) payload.localOnly = $('editorLocalOnly').checked;
      await api(`/api/items/${encodeURIComponent(existing.id)}`, { method: 'PUT', body: payload });
    } else {
      const created = await api('/api/items', { method: 'POST', body: payload });
      id = created.id;
      // Later steps of a partly finished save update this item instead of creating another.
      state.currentItem = { ...created, photos: [] };
      if (topLevelItem && $('editorLocalOnly').checked) {
        await api(`/api/items/${encodeURIComponent(id)}`, { method: 'PUT', body: { ...payload, localOnly: true } });
      }
    }
    if (state.pendingPhotos.length > 0) {
      await api(`/api/items/${encodeURIComponent(id)}/photos`, { method: 'POST', body: { photos: state.pendingPhotos } });
      state.pendingPhotos = [];
    }
    await api(`/api/items/${encodeURIComponent(id)}/tags`, { method: 'PUT', body: { tagIds: [...state.editorTagIds] } });
    closeEditor();
    toast(t('Изменения сохранены'));
    await loadItems();
    // A keyboard user goes on from the saved item's card (or its detail when no level lists it).
    if (!focusCard(id)) focusDetail();
  } catch (error) {
    markFieldOfError(error, editorInputs(), ITEM_FIELD_MESSAGES);
    showError(error);
    if (id) await showSavedState(id);
  } finally {
    setBusy(button, false);
  }
}

async function deleteFromEditor() {
  const item = state.currentItem;
  if (!item) return;
  const confirmed = await confirmAction(
    t('Переместить в корзину?'),
    t('Объект «{name}» и всё его содержимое будут перемещены в корзину.', { name: item.name || '' }),
    t('В корзину'));
  if (!confirmed) return;
  await api(`/api/items/${encodeURIComponent(item.id)}`, { method: 'DELETE' });
  state.movingItems = trayWithout(state.movingItems, item.id);
  closeEditor();
  toast(t('Объект перемещён в корзину'));
  renderMoveTray();
  // The refresh finds the open detail in the trash and closes it.
  await loadItems();
}

/// Binds the editor's fields and buttons.
export function bindEditor() {
  $('editorName').addEventListener('input', updateEditorCounters);
  $('editorNote').addEventListener('input', updateEditorCounters);
  $('editorForm').addEventListener('submit', (event) => event.preventDefault());
  $('closeEditorButton').addEventListener('click', closeEditor);
  $('editorCancelButton').addEventListener('click', closeEditor);
  $('editorSaveButton').addEventListener('click', () => saveEditor());
  $('editorDeleteButton').addEventListener('click', () => deleteFromEditor().catch(showError));
  $('editorTagsButton').addEventListener('click', () => openItemTagPicker(renderEditorTags).catch(showError));
  $('editorReminderButton').addEventListener('click', () => {
    if (state.currentItem) openReminderDialog(state.currentItem, reminderChanged).catch(showError);
  });
  $('editorAddPhotoButton').addEventListener('click', () => $('editorPhotoInput').click());
  $('editorPhotoInput').addEventListener('change', (event) => {
    const files = [...event.target.files];
    event.target.value = '';
    addEditorPhotos(files).catch(showError);
  });
}
