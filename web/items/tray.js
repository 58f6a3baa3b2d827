// tray.js: the move tray: items taken into the hands and placed into another section.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { placeRequest, takeOutcome, trayWithout, trayWithTaken } from '../lib/tray.js';
import { loadItems, openItemById, redrawHierarchy } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { confirmAction, setBusy } from '../ui/dialogs.js';
import { $, el } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';

export async function takeItemInHands(item) {
  const outcome = takeOutcome(state.movingItems, item);
  if (outcome === 'refuse') {
    toast(t('Этот объект уже находится внутри объекта, взятого в руки'), true);
    return;
  }
  if (outcome === 'take') {
    const confirmed = await confirmAction(t('Взять объект в руки?'), t('Объект останется на прежнем месте, пока вы не выберете новый раздел.'), t('Взять'));
    if (!confirmed) return;
  }
  state.movingItems = outcome === 'drop' ? trayWithout(state.movingItems, item.id) : trayWithTaken(state.movingItems, item);
  renderMoveTray();
  redrawHierarchy();
}

export function renderMoveTray() {
  const tray = $('moveTray');
  const entries = state.movingItems;
  if (entries.length === 0) state.moveTrayExpanded = false;
  tray.hidden = entries.length === 0;
  $('moveTrayText').textContent = entries.length === 1
    ? t('В руках: {name}', { name: entries[0].name })
    : t('В руках · Выбрано: {count}', { count: entries.length });
  const toggle = $('moveTrayToggle');
  toggle.setAttribute('aria-expanded', state.moveTrayExpanded ? 'true' : 'false');
  toggle.title = state.moveTrayExpanded ? t('Скрыть содержимое') : t('Показать содержимое');
  $('moveTrayChevron').textContent = state.moveTrayExpanded ? '▾' : '▴';
  const contents = $('moveTrayContents');
  contents.hidden = !state.moveTrayExpanded;
  contents.replaceChildren(...entries.map((entry) => el('div', { className: 'move-tray-entry' }, [
    el('button', {
      type: 'button', className: 'entry-name', text: entry.name, title: t('Открыть карточку «{name}»', { name: entry.name }),
      onClick: () => openItemById(entry.id).catch(showError),
    }),
    el('button', {
      type: 'button', className: 'entry-drop', text: '×', title: t('Убрать из рук'), label: t('Убрать из рук'),
      onClick: () => {
        state.movingItems = trayWithout(state.movingItems, entry.id);
        renderMoveTray();
        redrawHierarchy();
      },
    }),
  ])));
}

async function placeHere() {
  const entries = state.movingItems;
  if (entries.length === 0) return;
  const button = $('placeHereButton');
  setBusy(button, true);
  try {
    await api('/api/items/move', { method: 'POST', body: placeRequest(entries, state.currentParent) });
    const message = entries.length === 1
      ? t('Объект «{name}» перемещён', { name: entries[0].name })
      : t('Перемещено объектов: {count}', { count: entries.length });
    state.movingItems = [];
    renderMoveTray();
    // The levels stay where the user put the things: the destination shows them now.
    await loadItems();
    toast(message);
  } finally {
    setBusy(button, false);
  }
}

/// Binds the tray's own buttons.
export function bindMoveTray() {
  $('moveTrayToggle').addEventListener('click', () => {
    state.moveTrayExpanded = !state.moveTrayExpanded;
    renderMoveTray();
  });
  $('cancelMoveButton').addEventListener('click', () => {
    state.movingItems = [];
    renderMoveTray();
    redrawHierarchy();
  });
  $('placeHereButton').addEventListener('click', () => placeHere().catch(showError));
}
