// app.js: the behaviour of the page: client state, the request function, the header, browsing the
// item tree level by level, and the item screens (detail panel, move tray, editor, viewer, tags).
import {
  currentLanguage,
  currentLanguageLabel,
  LANGUAGES,
  loadLanguage,
  saveLanguage,
  t,
  translateStatic,
} from './i18n.js';
import {
  avatarLetter,
  createApi,
  colorArgbFromHex,
  costLine,
  hasPosition,
  idleSyncSummary,
  initialPosition,
  isInside,
  isPaletteColor,
  levelScrollKey,
  levelWidths,
  MAX_NAME_LENGTH,
  MAX_NOTE_LENGTH,
  MAX_TAG_NAME_LENGTH,
  MAX_TAGS_PER_ITEM,
  paletteIndex,
  parsePurchasePriceInput,
  parseQuantityInput,
  priceInputText,
  providerLine,
  safeQRFileName,
  syncProgressView,
  TAG_COLOR_PALETTE,
  tagColorHex,
  wholeQuantity,
  workspaceLine,
} from './helpers.js';

const state = {
  token: '',
  currentParent: null,
  currentItem: null,
  pendingPhotos: [],
  status: null,
  searchTimer: null,
  levels: [],
  selectedByLevel: [],
  detailItem: null,
  detailLevelIndex: -1,
  settingsProvider: 'none',
  syncProgressTimer: null,
  syncRequestActive: false,
  syncCancellationPending: false,
  autoSyncPollTimer: null,
  autoSyncPollStartedAt: 0,
  autoSyncPollUntil: 0,
  autoSyncObservedRunning: false,
  autoSyncPollBusy: false,
  photoViewerPhotos: [],
  photoViewerIndex: 0,
  movingItems: [],
  moveTrayExpanded: false,
  tags: [],
  editorTagIds: new Set(),
};

const $ = (id) => document.getElementById(id);

/// Creates an element with classes, text and attributes. Styles are never set through markup:
/// the content security policy allows no inline style attributes.
function el(tag, options = {}, children = []) {
  const element = document.createElement(tag);
  if (options.className) element.className = options.className;
  if (options.text !== undefined) element.textContent = options.text;
  if (options.title) element.title = options.title;
  if (options.label) element.setAttribute('aria-label', options.label);
  if (options.type) element.type = options.type;
  if (options.attrs) for (const [key, value] of Object.entries(options.attrs)) element.setAttribute(key, value);
  if (options.onClick) element.addEventListener('click', options.onClick);
  for (const child of children) if (child) element.append(child);
  return element;
}

// Simple line icons (24 × 24 view box), drawn as SVG paths so no font needs the glyphs.
const ICONS = {
  heart: 'M12 20s-7.5-4.6-7.5-10.2A4.2 4.2 0 0 1 12 7.3a4.2 4.2 0 0 1 7.5 2.5C19.5 15.4 12 20 12 20z',
  pin: 'M12 21s-6.5-6.6-6.5-11.5a6.5 6.5 0 0 1 13 0C18.5 14.4 12 21 12 21zM12 12a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z',
  hand: 'M8 12.5V5.5a1.5 1.5 0 0 1 3 0V11M11 10.5V4a1.5 1.5 0 0 1 3 0v7M14 10.5V5.5a1.5 1.5 0 0 1 3 0V14c0 3.9-2.6 7-6.2 7-2.4 0-3.9-1.1-5.3-3.2l-2.2-3.4a1.5 1.5 0 0 1 2.5-1.7L8 14.5',
  qr: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2h-2zM18 14h2M14 20h2M18 18h2v2h-2zM16 16h2v2h-2z',
  tag: 'M3.5 12.5V4.5a1 1 0 0 1 1-1h8l8 8-9 9zM8 8h.01',
};

function icon(name) {
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(svgNS, 'path');
  path.setAttribute('d', ICONS[name]);
  svg.append(path);
  return svg;
}

function photoURL(photoId, updatedAtMillis) {
  const base = `/api/photo/${encodeURIComponent(photoId)}`;
  return updatedAtMillis !== undefined && updatedAtMillis !== null ? `${base}?t=${encodeURIComponent(updatedAtMillis)}` : base;
}

// ---------------------------------------------------------------------------------------------
// Request function, messages and shared dialogs

/// Sends one request to the server through the shared request rules (helpers.js).
const api = createApi({
  fetch: (...args) => fetch(...args),
  token: () => state.token,
  onAutoSync: () => watchAutoSync(),
});

function toast(message, error = false) {
  const element = el('div', { className: error ? 'toast error' : 'toast', text: message });
  $('toastRegion').append(element);
  setTimeout(() => element.remove(), 4200);
}

/// Shows a failed action; a stopped synchronisation is news, not an error.
function showError(error) {
  const message = error && error.message ? error.message : String(error);
  toast(message, !(error && error.cancelled));
}

let confirmResolve = null;

/// Asks a yes/no question; resolves true for OK, false for Cancel.
function confirmAction(title, text, okLabel) {
  if (confirmResolve) confirmResolve(false);
  $('confirmTitle').textContent = title || t('Подтверждение');
  $('confirmText').textContent = text || '';
  $('confirmOk').textContent = okLabel || t('Продолжить');
  $('confirmCancel').textContent = t('Отмена');
  $('confirmBackdrop').hidden = false;
  $('confirmOk').focus();
  return new Promise((resolve) => {
    const finish = (answer) => {
      $('confirmBackdrop').hidden = true;
      $('confirmOk').removeEventListener('click', onOk);
      $('confirmCancel').removeEventListener('click', onCancel);
      confirmResolve = null;
      resolve(answer);
    };
    const onOk = () => finish(true);
    const onCancel = () => finish(false);
    confirmResolve = finish;
    $('confirmOk').addEventListener('click', onOk);
    $('confirmCancel').addEventListener('click', onCancel);
  });
}

const WIDE_DIALOG_CLASSES = ['advanced-search', 'qr-labels', 'notifications-panel', 'favorites-panel', 'trash-panel'];

/// Fills the one shared dialog. `buttons`: [{label, className, onClick}], shown after a spacer.
function openActionDialog(title, body, buttons = []) {
  $('actionTitle').textContent = t(title);
  $('actionBody').replaceChildren(body);
  const footer = $('actionFooter');
  footer.replaceChildren(el('span', { className: 'spacer' }));
  for (const button of buttons) {
    footer.append(el('button', { type: 'button', className: button.className || 'secondary', text: t(button.label), onClick: button.onClick }));
  }
  const wide = WIDE_DIALOG_CLASSES.some((name) => body.classList && body.classList.contains(name));
  $('actionDialog').classList.toggle('wide', wide);
  $('actionBackdrop').hidden = false;
}

function closeActionDialog() {
  $('actionBackdrop').hidden = true;
  $('actionDialog').classList.remove('wide');
  $('actionBody').replaceChildren();
  $('actionFooter').replaceChildren();
}

/// Disables a button while its action runs, showing `label` meanwhile.
function setBusy(button, busy, label) {
  if (!button) return;
  if (busy) {
    if (button.dataset.busyText === undefined) button.dataset.busyText = button.textContent;
    button.disabled = true;
    button.classList.add('busy');
    if (label) button.textContent = label;
  } else {
    if (button.dataset.busyText !== undefined) button.textContent = button.dataset.busyText;
    delete button.dataset.busyText;
    button.disabled = false;
    button.classList.remove('busy');
  }
}

// ---------------------------------------------------------------------------------------------
// Status, theme and sync progress

function applyTheme(theme) {
  document.documentElement.dataset.theme = theme === 'dark' ? 'dark' : 'light';
}

function updateStatus(status) {
  state.status = status;
  applyTheme(status?.preferences?.theme);
  const workspace = workspaceLine(status);
  for (const element of [$('syncWorkspace'), $('workspaceMenuTitle')]) {
    element.textContent = workspace;
    element.title = workspace;
  }
  const provider = providerLine(status?.cloud);
  $('syncProvider').textContent = provider;
  $('syncProvider').title = provider;
  const sync = status?.syncStatus || {};
  renderSyncProgress(sync, false);
  const button = $('syncButton');
  if (sync.running) {
    const stopping = Boolean(sync.cancellationRequested || state.syncCancellationPending);
    $('syncSummary').textContent = stopping ? t('Останавливаем синхронизацию…') : t('Выполняется синхронизация…');
    button.classList.add('spinning');
    button.classList.toggle('stopping', stopping);
    button.disabled = stopping;
    const label = stopping ? t('Останавливаем синхронизацию…') : t('Остановить синхронизацию');
    button.title = label;
    button.setAttribute('aria-label', label);
  } else {
    state.syncCancellationPending = false;
    button.classList.remove('spinning', 'stopping');
    button.disabled = false;
    button.title = t('Синхронизировать');
    button.setAttribute('aria-label', t('Синхронизировать'));
    $('syncSummary').textContent = idleSyncSummary(status);
  }
  $('syncSummary').title = $('syncSummary').textContent;
}

function renderSyncProgress(syncStatus, forceVisible) {
  const view = syncProgressView(syncStatus, forceVisible);
  $('syncProgress').hidden = !view.visible;
  $('syncProgressLabel').textContent = view.label;
  $('syncProgressFill').style.width = `${view.percent}%`;
  $('syncProgressPercent').textContent = `${view.percent}%`;
  $('syncProgress').querySelector('[role="progressbar"]').setAttribute('aria-valuenow', String(view.percent));
}

async function refreshStatus() {
  updateStatus(await api('/api/status'));
}

function refreshStatusQuietly() {
  refreshStatus().catch(showError);
}

/// Follows an automatic synchronisation that a change scheduled, until it ends or five minutes pass.
function watchAutoSync() {
  if (!state.status?.cloud?.configured) return;
  const now = Date.now();
  if (!state.autoSyncPollStartedAt) state.autoSyncPollStartedAt = now - 250;
  state.autoSyncPollUntil = now + 5 * 60 * 1000;
  if (state.autoSyncPollTimer) return;
  const stop = () => {
    clearTimeout(state.autoSyncPollTimer);
    state.autoSyncPollTimer = null;
    state.autoSyncPollStartedAt = 0;
    state.autoSyncPollUntil = 0;
    state.autoSyncObservedRunning = false;
    state.autoSyncPollBusy = false;
  };
  const poll = async () => {
    if (state.autoSyncPollBusy) {
      state.autoSyncPollTimer = setTimeout(poll, 450);
      return;
    }
    state.autoSyncPollBusy = true;
    try {
      const status = await api('/api/status');
      updateStatus(status);
      const sync = status.syncStatus || {};
      if (sync.running) state.autoSyncObservedRunning = true;
      const completed = Math.max(Number(sync.lastSuccess?.finishedAtMillis) || 0, Number(sync.lastFailureAtMillis) || 0);
      if (!status.cloud?.configured) return stop();
      if (!sync.running && (state.autoSyncObservedRunning || completed >= state.autoSyncPollStartedAt)) {
        stop();
        await loadTags().catch(() => {});
        await loadItems().catch(() => {});
        return;
      }
    } catch {
      // A failed poll is retried until the watch's end.
    } finally {
      state.autoSyncPollBusy = false;
    }
    if (Date.now() > state.autoSyncPollUntil) return stop();
    state.autoSyncPollTimer = setTimeout(poll, 450);
  };
  state.autoSyncPollTimer = setTimeout(poll, 180);
}

// ---------------------------------------------------------------------------------------------
// Levels

async function fetchLevelItems(parentId, query = '', deleted = false) {
  const params = new URLSearchParams();
  if (parentId) params.set('parentId', parentId);
  if (query) params.set('q', query);
  if (deleted) params.set('deleted', '1');
  const text = params.toString();
  const data = await api(`/api/items${text ? `?${text}` : ''}`);
  return (data.items || []).filter((item) => Boolean(item.deleted) === deleted);
}

async function fetchDetail(id) {
  return api(`/api/items/${encodeURIComponent(id)}`);
}

function topLevel(items) {
  return { parentId: null, title: t('Все вещи'), owner: null, items };
}

function scrollHierarchyRight() {
  requestAnimationFrame(() => {
    const scroller = $('hierarchyScroll');
    scroller.scrollLeft = scroller.scrollWidth;
  });
}

async function resetHierarchy() {
  state.currentParent = null;
  state.detailItem = null;
  state.detailLevelIndex = -1;
  state.selectedByLevel = [];
  $('searchInput').value = '';
  const items = await fetchLevelItems(null);
  state.levels = [topLevel(items)];
  renderHierarchy();
  refreshStatusQuietly();
}

async function openLevel(item, levelIndex) {
  const items = await fetchLevelItems(item.id);
  state.levels = state.levels.slice(0, levelIndex + 1);
  state.selectedByLevel = state.selectedByLevel.slice(0, levelIndex);
  state.selectedByLevel[levelIndex] = item.id;
  state.levels.push({ parentId: item.id, title: item.name || '', owner: item, items });
  state.currentParent = item.id;
  state.detailItem = null;
  state.detailLevelIndex = -1;
  renderHierarchy();
  scrollHierarchyRight();
}

async function openDetail(item, levelIndex) {
  const detail = await fetchDetail(item.id);
  detail._summary = item;
  state.levels = state.levels.slice(0, levelIndex + 1);
  state.selectedByLevel = state.selectedByLevel.slice(0, levelIndex);
  state.selectedByLevel[levelIndex] = item.id;
  state.currentParent = state.levels[levelIndex]?.parentId || null;
  state.detailItem = detail;
  state.detailLevelIndex = levelIndex;
  renderHierarchy();
  scrollHierarchyRight();
}

// Levels for a chain of items: the top level, then one level listing the children of each element.
async function levelsForChain(chain) {
  const levels = [topLevel(await fetchLevelItems(null))];
  const selected = [];
  for (const element of chain) {
    selected[levels.length - 1] = element.id;
    levels.push({ parentId: element.id, title: element.name || '', owner: element, items: await fetchLevelItems(element.id) });
  }
  return { levels, selected };
}

async function navigate(id) {
  if (!id) return resetHierarchy();
  const detail = await fetchDetail(id);
  $('searchInput').value = '';
  const { levels, selected } = await levelsForChain([...(detail.ancestry || []), detail]);
  state.levels = levels;
  state.selectedByLevel = selected;
  state.currentParent = detail.id;
  state.detailItem = null;
  state.detailLevelIndex = -1;
  renderHierarchy();
  scrollHierarchyRight();
}

async function openItemById(id) {
  const detail = await fetchDetail(id);
  $('searchInput').value = '';
  const { levels, selected } = await levelsForChain(detail.ancestry || []);
  const levelIndex = levels.length - 1;
  selected[levelIndex] = detail.id;
  detail._summary = levels[levelIndex].items.find((entry) => entry.id === detail.id) || detail;
  state.levels = levels;
  state.selectedByLevel = selected;
  state.currentParent = levels[levelIndex].parentId || null;
  state.detailItem = detail;
  state.detailLevelIndex = levelIndex;
  renderHierarchy();
  scrollHierarchyRight();
}

async function loadItems() {
  const query = $('searchInput').value.trim();
  if (query) {
    const items = await fetchLevelItems(null, query);
    state.levels = [{ parentId: null, title: t('Результаты поиска'), owner: null, items }];
    state.selectedByLevel = [];
    state.detailItem = null;
    state.detailLevelIndex = -1;
    state.currentParent = null;
  } else {
    for (const level of state.levels) level.items = await fetchLevelItems(level.parentId);
    if (state.levels.length === 0) state.levels = [topLevel(await fetchLevelItems(null))];
    if (state.detailItem) {
      const previous = state.detailItem;
      const detail = await fetchDetail(previous.id);
      const level = state.levels[state.detailLevelIndex];
      detail._summary = level?.items.find((entry) => entry.id === detail.id) || previous._summary;
      state.detailItem = detail;
    }
  }
  renderHierarchy();
  refreshStatusQuietly();
}

async function reloadLevel(levelIndex) {
  const level = state.levels[levelIndex];
  if (level) level.items = await fetchLevelItems(level.parentId);
}

async function refreshDetail(itemId, levelIndex) {
  const detail = await fetchDetail(itemId);
  const level = state.levels[levelIndex];
  detail._summary = level?.items.find((entry) => entry.id === itemId) || state.detailItem?._summary || detail;
  state.detailItem = detail;
  state.detailLevelIndex = levelIndex;
  renderHierarchy();
}

// ---------------------------------------------------------------------------------------------
// Rendering the hierarchy

let compactTooltip = null;

function hideCompactTooltip() {
  if (compactTooltip) compactTooltip.hidden = true;
}

function showCompactTooltip(avatar, item) {
  if (!compactTooltip) {
    compactTooltip = el('div', { className: 'compact-tooltip', attrs: { role: 'tooltip' } });
    document.body.append(compactTooltip);
  }
  const note = String(item.note || '').trim();
  compactTooltip.replaceChildren(el('strong', { text: String(item.name || '').trim() }), note ? el('span', { text: note }) : null);
  compactTooltip.hidden = false;
  const box = avatar.getBoundingClientRect();
  const tip = compactTooltip.getBoundingClientRect();
  let left = box.right + 10;
  if (left + tip.width > window.innerWidth - 10) left = box.left - 10 - tip.width;
  left = Math.max(10, left);
  let top = box.top + box.height / 2 - tip.height / 2;
  top = Math.min(Math.max(10, top), window.innerHeight - 10 - tip.height);
  compactTooltip.style.left = `${left}px`;
  compactTooltip.style.top = `${Math.max(10, top)}px`;
}

function avatarElement(item, small = false) {
  const avatar = el('div', { className: `avatar p${paletteIndex(item.name)}${small ? ' small' : ''}` });
  if (item.primaryPhotoId) {
    avatar.append(el('img', { attrs: { src: photoURL(item.primaryPhotoId), alt: '', loading: 'lazy' } }));
  } else {
    avatar.append(el('span', { text: avatarLetter(item.name) }));
  }
  if (item.favorite) avatar.append(el('span', { className: 'heart', text: '♥', title: t('Избранное') }));
  return avatar;
}

function cloudSign(item) {
  let title = t('Доступно для синхронизации');
  if (item.localOnly) title = t('Хранится только на этом компьютере');
  else if (item.hasExcludedDescendant) title = t('Объект синхронизируется, но внутри есть исключения');
  return el('span', { className: item.localOnly ? 'cloud-sign local' : 'cloud-sign', text: '☁', title });
}

function renderCard(item, levelIndex, compact) {
  const card = el('div', { className: 'card', attrs: { 'data-id': item.id } });
  if (state.selectedByLevel[levelIndex] === item.id) card.classList.add('selected');
  if (state.movingItems.some((entry) => entry.id === item.id)) card.classList.add('moving');
  const avatar = avatarElement(item);
  const noteText = String(item.note || '').trim()
    ? item.note
    : item.directChildCount
      ? t('Открыть содержимое')
      : t('Без заметки');
  const meta = el('div', { className: 'card-meta' });
  if (item.directChildCount || item.descendantCount) {
    meta.append(el('span', {
      className: 'chip',
      text: `${item.directChildCount || 0} | ${item.descendantCount || 0}`,
      title: t('На следующем уровне | Всего во всей ветке'),
    }));
  }
  if (item.photoCount) meta.append(el('span', { className: 'chip', text: `▣ ${item.photoCount}` }));
  meta.append(cloudSign(item));
  const main = el('button', {
    type: 'button',
    className: 'card-main',
    label: t('Открыть карточку «{name}»', { name: item.name || '' }),
    onClick: () => openDetail(item, levelIndex).catch(showError),
  }, [avatar, el('span', { className: 'card-text' }, [
    el('span', { className: 'card-name', text: item.name || '' }),
    el('span', { className: 'card-note', text: noteText }),
    meta,
  ])]);
  if (compact) {
    avatar.addEventListener('mouseenter', () => showCompactTooltip(avatar, item));
    avatar.addEventListener('mouseleave', hideCompactTooltip);
  }
  const open = el('button', {
    type: 'button',
    className: 'card-open',
    text: '›',
    title: t('Открыть содержимое'),
    label: t('Открыть содержимое'),
    onClick: () => openLevel(item, levelIndex).catch(showError),
  });
  card.append(main, open);
  return card;
}

function addToLevel(level) {
  state.currentParent = level.parentId || null;
  newEditor();
}

function renderLevel(level, index, width) {
  const compact = width === 'compact';
  const column = el('section', { className: compact ? 'level compact' : 'level', attrs: { 'data-level': String(index) } });
  const add = el('button', {
    type: 'button',
    className: 'round-button level-add',
    text: '+',
    title: t('Добавить объект'),
    label: t('Добавить объект'),
    onClick: () => addToLevel(level),
  });
  column.append(el('header', { className: 'level-head' }, [
    el('span', { className: 'level-number', text: String(index + 1) }),
    el('span', { className: 'level-heading' }, [
      el('strong', { text: level.title, title: level.title }),
      el('small', { text: t('Объектов: {count}', { count: level.items.length }) }),
    ]),
    add,
  ]));
  const body = el('div', { className: 'level-body' });
  body.addEventListener('scroll', hideCompactTooltip, { passive: true });
  if (level.items.length === 0) {
    body.append(el('div', { className: 'level-empty' }, [
      el('h3', { text: t('Здесь пока ничего нет') }),
      el('p', { text: t('Добавьте первый объект в этот раздел.') }),
      el('button', { type: 'button', className: 'primary', text: t('Добавить объект'), onClick: () => addToLevel(level) }),
    ]));
  } else {
    for (const item of level.items) body.append(renderCard(item, index, compact));
  }
  column.append(body);
  return { column, body };
}

function renderHierarchy() {
  hideCompactTooltip();
  const query = $('searchInput').value.trim();
  const track = $('levelTrack');
  const positions = new Map();
  for (const column of track.querySelectorAll('.level')) {
    const body = column.querySelector('.level-body');
    if (column.dataset.scrollKey && body) positions.set(column.dataset.scrollKey, body.scrollTop);
  }
  const widths = levelWidths(state.levels);
  const restore = [];
  const columns = state.levels.map((level, index) => {
    const { column, body } = renderLevel(level, index, widths[index]);
    const key = levelScrollKey(query, state.levels.length, level);
    column.dataset.scrollKey = key;
    if (positions.has(key)) restore.push([body, positions.get(key)]);
    return column;
  });
  track.replaceChildren(...columns);
  for (const [body, top] of restore) body.scrollTop = top;
  if (state.detailItem) {
    renderDetailPanel(state.detailItem, state.detailLevelIndex);
  } else {
    $('detailPanel').hidden = true;
    $('detailPanel').replaceChildren();
  }
  renderBreadcrumbs();
}

function renderBreadcrumbs() {
  const crumbs = [el('button', { type: 'button', text: t('Все вещи'), onClick: () => resetHierarchy().catch(showError) })];
  state.levels.forEach((level, index) => {
    if (index === 0) return;
    crumbs.push(el('span', { className: 'separator', text: '›', attrs: { 'aria-hidden': 'true' } }));
    crumbs.push(el('button', {
      type: 'button',
      text: level.title,
      onClick: () => {
        state.levels = state.levels.slice(0, index + 1);
        state.selectedByLevel = state.selectedByLevel.slice(0, index);
        state.detailItem = null;
        state.detailLevelIndex = -1;
        state.currentParent = level.parentId || null;
        renderHierarchy();
      },
    }));
  });
  $('breadcrumbs').replaceChildren(...crumbs);
}

// ---------------------------------------------------------------------------------------------
// Detail panel

function tagChip(tag) {
  const chip = el('span', { className: 'tag-chip', text: tag.name || '', title: tag.name || '' });
  chip.style.background = tagColorHex(tag.colorArgb);
  return chip;
}

function quickAction(iconName, label, active, onClick, options = {}) {
  const button = el('button', { type: 'button', className: active ? 'quick-action active' : 'quick-action', onClick }, [
    icon(iconName),
    el('span', { text: label }),
  ]);
  if (options.disabled) button.disabled = true;
  if (options.title) button.title = options.title;
  button.setAttribute('aria-pressed', active ? 'true' : 'false');
  return button;
}

function renderDetailPanel(item, levelIndex) {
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
  const qr = quickAction('qr', 'QR', false, (event) => exportItemQRSheet(item, event.currentTarget));
  const quick = el('div', { className: 'quick-actions' }, [
    quickAction('heart', item.favorite ? t('В избранном') : t('В избранное'), Boolean(item.favorite), () => toggleFavorite(item, levelIndex).catch(showError)),
    quickAction('pin', positioned ? t('Показать место') : t('Указать место'), positioned, () => openPositionAction(item, levelIndex), {
      disabled: !parentPhoto,
      title: parentPhoto ? '' : t('Для указания места добавьте фотографию родительскому объекту'),
    }),
    quickAction('hand', inTray ? t('В руках') : t('Взять в руки'), inTray, () => takeItemInHands(item).catch(showError)),
    qr,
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
  if (ancestry.length > 0) {
    const nearestFirst = [...ancestry].reverse();
    const section = el('section', { className: 'location' }, [
      el('h3', { text: t('Местонахождение') }),
      el('div', { className: 'location-line', text: nearestFirst.map((entry) => entry.name || '').join(' ↓ ') }),
    ]);
    nearestFirst.forEach((ancestor, position) => {
      if (position > 0) section.append(el('div', { className: 'location-connector' }));
      const levelNumber = ancestry.length - position;
      section.append(el('div', { className: 'location-row' }, [
        el('button', { type: 'button', className: 'location-open', onClick: () => openItemById(ancestor.id).catch(showError) }, [
          avatarElement(ancestor, true),
          el('span', {}, [el('strong', { text: ancestor.name || '' }), el('small', { text: t('Уровень {level}', { level: levelNumber }) })]),
        ]),
        el('button', {
          type: 'button', className: 'icon-button', text: '›', title: t('Открыть содержимое'), label: t('Открыть содержимое'),
          onClick: () => navigate(ancestor.id).then(scrollHierarchyRight).catch(showError),
        }),
      ]));
    });
    children.push(section);
  }
  panel.replaceChildren(...children.filter(Boolean));
}

async function toggleFavorite(item, levelIndex) {
  await api(`/api/items/${encodeURIComponent(item.id)}`, { method: 'PUT', body: { favorite: !item.favorite } });
  await reloadLevel(levelIndex);
  await refreshDetail(item.id, levelIndex);
}

async function toggleDetailLocalOnly(item, levelIndex) {
  if (item.inheritedExclusion) {
    const blocking = item.blockingExclusionAncestor;
    const buttons = [];
    if (blocking && blocking.id) {
      buttons.push({
        label: blocking.name || t('Родительский объект'),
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
  await reloadLevel(levelIndex);
  await refreshDetail(item.id, levelIndex);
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
  state.movingItems = state.movingItems.filter((entry) => entry.id !== item.id && !isInside(entry, item.id));
  state.detailItem = null;
  state.detailLevelIndex = -1;
  state.levels = state.levels.slice(0, levelIndex + 1);
  state.selectedByLevel = state.selectedByLevel.slice(0, levelIndex);
  state.currentParent = state.levels[levelIndex]?.parentId || null;
  await loadItems();
  renderMoveTray();
  toast(t('Объект перемещён в корзину'));
}

function pinElement() {
  const pin = el('div', { className: 'position-pin' });
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNS, 'svg');
  svg.setAttribute('viewBox', '0 0 28 36');
  const path = document.createElementNS(svgNS, 'path');
  path.setAttribute('d', 'M14 35C14 35 3 22 3 13a11 11 0 0 1 22 0c0 9-11 22-11 22zm0-17a5 5 0 1 0 0-10 5 5 0 0 0 0 10z');
  svg.append(path);
  pin.append(svg);
  return pin;
}

function openPositionAction(item, levelIndex) {
  const parent = item.positionParent;
  if (!parent || !parent.photoId) {
    toast(t('Для указания места добавьте фотографию родительскому объекту'), true);
    return;
  }
  const point = initialPosition(item);
  const pin = pinElement();
  const placePin = () => {
    pin.style.left = `${point.x * 100}%`;
    pin.style.top = `${point.y * 100}%`;
  };
  const image = el('img', { attrs: { src: photoURL(parent.photoId), alt: parent.name || '', draggable: 'false' } });
  const stage = el('div', { className: 'position-stage' }, [image, pin]);
  image.addEventListener('click', (event) => {
    const box = image.getBoundingClientRect();
    point.x = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    point.y = Math.min(1, Math.max(0, (event.clientY - box.top) / box.height));
    placePin();
  });
  placePin();
  const body = el('div', { className: 'position-dialog' }, [
    el('p', { text: t('Щёлкните на фотографии «{name}», чтобы отметить положение объекта.', { name: parent.name || '' }) }),
    stage,
  ]);
  const path = `/api/items/${encodeURIComponent(item.id)}`;
  const finish = async (payload, message) => {
    try {
      await api(path, { method: 'PUT', body: payload });
      closeActionDialog();
      if (message) toast(message);
      await refreshDetail(item.id, levelIndex);
    } catch (error) {
      showError(error);
    }
  };
  const buttons = [];
  if (hasPosition(item)) buttons.push({ label: 'Удалить отметку', className: 'danger', onClick: () => finish({ positionParentId: null }) });
  buttons.push({ label: 'Отмена', onClick: closeActionDialog });
  buttons.push({
    label: 'Сохранить',
    className: 'primary',
    onClick: () => finish({ positionParentId: parent.id, positionX: point.x, positionY: point.y }, t('Положение сохранено')),
  });
  openActionDialog('Место объекта', body, buttons);
}

async function exportItemQRSheet(item, button) {
  setBusy(button, true);
  try {
    const response = await api('/api/qr-labels/pdf', { method: 'POST', body: { ids: [item.id], layout: 'mixed' }, raw: true });
    const blob = await response.blob();
    const address = URL.createObjectURL(blob);
    const link = el('a', { attrs: { href: address, download: safeQRFileName(item.name) } });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 30000);
    toast(t('PDF с QR-кодами готов'));
  } catch (error) {
    showError(error);
  } finally {
    setBusy(button, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Move tray

async function takeItemInHands(item) {
  if (state.movingItems.some((entry) => entry.id === item.id)) {
    state.movingItems = state.movingItems.filter((entry) => entry.id !== item.id);
    renderMoveTray();
    renderHierarchy();
    return;
  }
  const ancestryIds = (item.ancestry || []).map((entry) => entry.id);
  if (state.movingItems.some((entry) => ancestryIds.includes(entry.id))) {
    toast(t('Этот объект уже находится внутри объекта, взятого в руки'), true);
    return;
  }
  const confirmed = await confirmAction(t('Взять объект в руки?'), t('Объект останется на прежнем месте, пока вы не выберете новый раздел.'), t('Взять'));
  if (!confirmed) return;
  state.movingItems = state.movingItems.filter((entry) => !isInside(entry, item.id));
  state.movingItems.push({ id: item.id, name: item.name || '', ancestryIds });
  renderMoveTray();
  renderHierarchy();
}

function renderMoveTray() {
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
        state.movingItems = state.movingItems.filter((other) => other.id !== entry.id);
        renderMoveTray();
        renderHierarchy();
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
    await api('/api/items/move', { method: 'POST', body: { ids: entries.map((entry) => entry.id), parentId: state.currentParent || null } });
    const message = entries.length === 1
      ? t('Объект «{name}» перемещён', { name: entries[0].name })
      : t('Перемещено объектов: {count}', { count: entries.length });
    state.movingItems = [];
    renderMoveTray();
    await resetHierarchy();
    toast(message);
  } finally {
    setBusy(button, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Item editor

function updateCounter(input, counter, maximum) {
  const length = input.value.length;
  counter.textContent = t('Символов: {current} / {maximum}', { current: length, maximum });
  counter.classList.toggle('limit', length >= maximum);
}

function updateEditorCounters() {
  updateCounter($('editorName'), $('editorNameCounter'), MAX_NAME_LENGTH);
  updateCounter($('editorNote'), $('editorNoteCounter'), MAX_NOTE_LENGTH);
}

async function loadTags() {
  const data = await api('/api/tags');
  state.tags = data.tags || [];
  return state.tags;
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
  updateEditorCounters();
  renderEditorPhotos();
  renderEditorTags();
  $('editorBackdrop').hidden = false;
}

function newEditor() {
  state.currentItem = null;
  state.pendingPhotos = [];
  state.editorTagIds = new Set();
  showEditor({ eyebrow: state.currentParent ? t('Новый вложенный объект') : t('Новый раздел'), title: t('Новый объект'), item: null });
  loadTags().then(renderEditorTags).catch(showError);
  setTimeout(() => $('editorName').focus(), 80);
}

async function openEditor(itemId) {
  const [item] = await Promise.all([fetchDetail(itemId), loadTags()]);
  state.currentItem = item;
  state.pendingPhotos = [];
  state.editorTagIds = new Set((item.tags || []).map((tag) => tag.id));
  const eyebrow = (item.ancestry || []).length > 0
    ? item.ancestry.map((entry) => entry.name || '').join(' / ')
    : t('Объект верхнего уровня');
  showEditor({ eyebrow, title: item.name || '', item });
}

function closeEditor() {
  $('editorBackdrop').hidden = true;
  state.currentItem = null;
  state.pendingPhotos = [];
  state.editorTagIds = new Set();
  $('editorPhotos').replaceChildren();
  $('editorForm').reset();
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
    tiles.push(el('div', { className: 'editor-photo pending' }, [
      el('img', { attrs: { src: dataURL, alt: t('Новая фотография') } }),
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

function readAsDataURL(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

async function addEditorPhotos(files) {
  for (const file of files) {
    if (!file.type.startsWith('image/')) continue;
    state.pendingPhotos.push(await readAsDataURL(file));
  }
  renderEditorPhotos();
}

function tagsById() {
  return new Map(state.tags.map((tag) => [tag.id, tag]));
}

function renderEditorTags() {
  const known = tagsById();
  const chips = [...state.editorTagIds].map((id) => known.get(id)).filter(Boolean).map(tagChip);
  $('editorTags').replaceChildren(...(chips.length ? chips : [el('span', { className: 'muted', text: t('Теги не выбраны') })]));
}

async function saveEditor() {
  const nameInput = $('editorName');
  const name = nameInput.value.trim();
  if (!name) {
    toast(t('Введите название объекта'), true);
    nameInput.focus();
    return;
  }
  const quantity = parseQuantityInput($('editorQuantity').value);
  if (quantity === null) {
    toast(t('Количество должно быть целым числом от 1 до 999999999'), true);
    return;
  }
  const price = parsePurchasePriceInput($('editorPrice').value);
  if (!price.ok) {
    toast(t('Введите корректную стоимость'), true);
    return;
  }
  const button = $('editorSaveButton');
  setBusy(button, true, t('Сохраняем…'));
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
    let id;
    if (existing) {
      if (topLevelItem) payload.localOnly = $('editorLocalOnly').checked;
      await api(`/api/items/${encodeURIComponent(existing.id)}`, { method: 'PUT', body: payload });
      id = existing.id;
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
  } catch (error) {
    showError(error);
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
  state.movingItems = state.movingItems.filter((entry) => entry.id !== item.id && !isInside(entry, item.id));
  closeEditor();
  state.detailItem = null;
  state.detailLevelIndex = -1;
  toast(t('Объект перемещён в корзину'));
  renderMoveTray();
  await loadItems();
}

// ---------------------------------------------------------------------------------------------
// Photo viewer

function openPhotoViewer(photos, selectedPhotoId) {
  const available = (photos || []).filter((photo) => photo.available);
  if (available.length === 0) return;
  state.photoViewerPhotos = available;
  const index = available.findIndex((photo) => photo.id === selectedPhotoId);
  state.photoViewerIndex = index >= 0 ? index : 0;
  $('photoViewerBackdrop').hidden = false;
  renderPhotoViewer();
  $('photoViewerClose').focus();
}

function closePhotoViewer() {
  $('photoViewerBackdrop').hidden = true;
  state.photoViewerPhotos = [];
  state.photoViewerIndex = 0;
  $('photoViewerImage').removeAttribute('src');
  $('photoViewerThumbs').replaceChildren();
}

function stepPhotoViewer(delta) {
  const count = state.photoViewerPhotos.length;
  if (count < 2) return;
  state.photoViewerIndex = (state.photoViewerIndex + delta + count) % count;
  renderPhotoViewer();
}

function renderPhotoViewer() {
  const photos = state.photoViewerPhotos;
  const index = state.photoViewerIndex;
  const photo = photos[index];
  const total = photos.length;
  $('photoViewerImage').src = photoURL(photo.id, photo.updatedAtMillis);
  $('photoViewerImage').alt = t('Фото {current} из {total}', { current: index + 1, total });
  const caption = $('photoViewerCaption');
  if (photo.itemId && photo.itemName !== undefined) {
    caption.hidden = false;
    caption.textContent = photo.itemName;
    caption.title = t('Открыть карточку «{name}»', { name: photo.itemName });
  } else {
    caption.hidden = true;
  }
  const several = total > 1;
  $('photoViewerPrev').hidden = !several;
  $('photoViewerNext').hidden = !several;
  $('photoViewerCounter').hidden = !several;
  $('photoViewerThumbs').hidden = !several;
  $('photoViewerCounter').textContent = t('Фото {current} из {total}', { current: index + 1, total });
  const thumbs = photos.map((entry, position) => {
    const label = t('Фото {current} из {total}', { current: position + 1, total });
    return el('button', {
      type: 'button', className: position === index ? 'current' : '', label, title: label,
      onClick: () => {
        state.photoViewerIndex = position;
        renderPhotoViewer();
      },
    }, [el('img', { attrs: { src: photoURL(entry.id, entry.updatedAtMillis), alt: '' } })]);
  });
  $('photoViewerThumbs').replaceChildren(...thumbs);
  if (several) thumbs[index].scrollIntoView({ block: 'nearest', inline: 'center' });
}

// ---------------------------------------------------------------------------------------------
// Tags

/// A colour picker over `holder.color`; `onChange` runs after every pick.
function colorPicker(holder, onChange) {
  const picker = el('div', { className: 'color-picker' });
  const draw = () => {
    const current = tagColorHex(holder.color);
    const swatches = TAG_COLOR_PALETTE.map((color) => {
      const hex = tagColorHex(color);
      const swatch = el('button', {
        type: 'button', className: hex === current ? 'swatch selected' : 'swatch', label: t('Выбрать цвет'), title: t('Выбрать цвет'),
        attrs: { 'aria-pressed': hex === current ? 'true' : 'false', 'data-color': hex },
        onClick: () => {
          holder.color = color;
          draw();
          if (onChange) onChange();
        },
      });
      swatch.style.background = hex;
      return swatch;
    });
    const custom = el('input', {
      type: 'color', className: isPaletteColor(holder.color) ? 'custom-color' : 'custom-color selected',
      title: t('Пользовательский цвет'), label: t('Пользовательский цвет'),
    });
    custom.value = current;
    custom.addEventListener('change', () => {
      holder.color = colorArgbFromHex(custom.value);
      draw();
      if (onChange) onChange();
    });
    picker.replaceChildren(...swatches, custom);
  };
  draw();
  return picker;
}

/// The tag dialog shared by the editor and the detail panel. `chosen` is the working set;
/// `mode.onCreate(tagId)` and `mode.onSave()` finish the two ways out.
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

async function openItemTagPicker() {
  await loadTags();
  const original = new Set(state.editorTagIds);
  const chosen = new Set(state.editorTagIds);
  const show = () => {
    const finish = (set) => {
      state.editorTagIds = set;
      closeActionDialog();
      renderEditorTags();
    };
    const body = renderTagPicker(chosen, { reopen: show });
    openActionDialog('Теги объекта', body, [
      { label: 'Отмена', onClick: () => finish(new Set(original)) },
      { label: 'Сохранить', className: 'primary', onClick: () => finish(new Set(chosen)) },
    ]);
  };
  show();
}

async function openDetailTagPicker() {
  const item = state.detailItem;
  if (!item) return;
  const levelIndex = state.detailLevelIndex;
  await loadTags();
  const chosen = new Set((item.tags || []).map((tag) => tag.id));
  const saveSet = async () => {
    await api(`/api/items/${encodeURIComponent(item.id)}/tags`, { method: 'PUT', body: { tagIds: [...chosen] } });
    closeActionDialog();
    await refreshDetail(item.id, levelIndex);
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

function openTagEditor(tag, onDone) {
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
        if (state.detailItem && !onDone) await refreshDetail(state.detailItem.id, state.detailLevelIndex).catch(() => {});
        back();
      } catch (error) {
        showError(error);
      }
    },
  });
  openActionDialog(tag ? 'Изменить тег' : 'Новый тег', body, buttons);
  setTimeout(() => nameInput.focus(), 40);
}

function itemRow(item, close) {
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

async function openTagsMenu(tagId) {
  await loadTags();
  if (tagId) {
    const tag = state.tags.find((entry) => entry.id === tagId);
    const data = await api(`/api/tags/${encodeURIComponent(tagId)}/items`);
    const items = data.items || [];
    const body = el('div', { className: 'tag-items' });
    if (items.length === 0) body.append(el('p', { className: 'empty-note', text: t('Нет объектов с этим тегом') }));
    for (const item of items) body.append(itemRow(item, closeActionDialog));
    openActionDialog(tag ? tag.name || '' : t('Теги'), body, [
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

// ---------------------------------------------------------------------------------------------
// Menu, language, keyboard and start-up

function closeMenu() {
  $('mainMenu').hidden = true;
  $('menuButton').setAttribute('aria-expanded', 'false');
}

function toggleMenu() {
  const open = $('mainMenu').hidden;
  $('mainMenu').hidden = !open;
  $('menuButton').setAttribute('aria-expanded', open ? 'true' : 'false');
}

function renderLanguageList() {
  $('currentLanguageLabel').textContent = currentLanguageLabel();
  $('languageList').replaceChildren(...LANGUAGES.map((language) => {
    const selected = language.code === currentLanguage();
    return el('button', {
      type: 'button', className: selected ? 'selected' : '', text: language.name, attrs: { 'aria-pressed': selected ? 'true' : 'false' },
      onClick: async () => {
        try {
          await api('/api/preferences', { method: 'POST', body: { language: language.code } });
          saveLanguage(language.code);
          translateStatic(document);
          renderLanguageList();
          $('languageBackdrop').hidden = true;
          await resetHierarchy();
        } catch (error) {
          showError(error);
        }
      },
    });
  }));
}

// Rows of the menu whose screens belong to the settings, lists and workspace screens.
const LATER_MENU_ROWS = [
  'workspaceMenuButton', 'advancedSearchMenuButton', 'notificationsMenuButton', 'favoritesMenuButton', 'sortMenuButton',
  'qrLabelsMenuButton', 'trashButton', 'memoryDataMenuButton', 'settingsButton', 'costMenuButton', 'interfaceMenuButton',
  'exportButton', 'importButton', 'aboutMenuButton', 'exitAppButton',
];

function handleKey(event) {
  if (!$('photoViewerBackdrop').hidden) {
    if (event.key === 'Escape') closePhotoViewer();
    else if (event.key === 'ArrowLeft') stepPhotoViewer(-1);
    else if (event.key === 'ArrowRight') stepPhotoViewer(1);
    else return;
    event.preventDefault();
    return;
  }
  if (event.key !== 'Escape') return;
  if (!$('confirmBackdrop').hidden) {
    if (confirmResolve) confirmResolve(false);
  } else if (!$('editorBackdrop').hidden) {
    // The editor holds unsaved typing; only its own buttons close it.
  } else if (!$('actionBackdrop').hidden) {
    closeActionDialog();
  } else if (!$('settingsBackdrop').hidden) {
    $('settingsBackdrop').hidden = true;
  } else if (!$('languageBackdrop').hidden) {
    $('languageBackdrop').hidden = true;
  } else {
    closeMenu();
  }
  event.preventDefault();
}

function bindEvents() {
  $('searchInput').addEventListener('input', () => {
    clearTimeout(state.searchTimer);
    state.searchTimer = setTimeout(() => {
      state.searchTimer = null;
      loadItems().catch(showError);
    }, 250);
  });
  $('menuButton').addEventListener('click', (event) => {
    event.stopPropagation();
    toggleMenu();
  });
  $('mainMenu').addEventListener('click', (event) => event.stopPropagation());
  document.addEventListener('click', () => closeMenu());
  $('tagsMenuButton').addEventListener('click', () => {
    closeMenu();
    openTagsMenu().catch(showError);
  });
  $('languageButton').addEventListener('click', () => {
    closeMenu();
    renderLanguageList();
    $('languageBackdrop').hidden = false;
  });
  for (const id of LATER_MENU_ROWS) $(id).addEventListener('click', closeMenu);

  $('hierarchyScroll').addEventListener('scroll', hideCompactTooltip, { passive: true });
  window.addEventListener('resize', hideCompactTooltip);

  $('moveTrayToggle').addEventListener('click', () => {
    state.moveTrayExpanded = !state.moveTrayExpanded;
    renderMoveTray();
  });
  $('cancelMoveButton').addEventListener('click', () => {
    state.movingItems = [];
    renderMoveTray();
    renderHierarchy();
  });
  $('placeHereButton').addEventListener('click', () => placeHere().catch(showError));

  $('editorName').addEventListener('input', updateEditorCounters);
  $('editorNote').addEventListener('input', updateEditorCounters);
  $('editorForm').addEventListener('submit', (event) => event.preventDefault());
  $('closeEditorButton').addEventListener('click', closeEditor);
  $('editorCancelButton').addEventListener('click', closeEditor);
  $('editorSaveButton').addEventListener('click', () => saveEditor());
  $('editorDeleteButton').addEventListener('click', () => deleteFromEditor().catch(showError));
  $('editorTagsButton').addEventListener('click', () => openItemTagPicker().catch(showError));
  $('editorAddPhotoButton').addEventListener('click', () => $('editorPhotoInput').click());
  $('editorPhotoInput').addEventListener('change', (event) => {
    const files = [...event.target.files];
    event.target.value = '';
    addEditorPhotos(files).catch(showError);
  });

  $('closeActionButton').addEventListener('click', closeActionDialog);
  $('closeSettingsButton').addEventListener('click', () => { $('settingsBackdrop').hidden = true; });
  $('closeLanguageButton').addEventListener('click', () => { $('languageBackdrop').hidden = true; });
  for (const id of ['settingsBackdrop', 'languageBackdrop', 'photoViewerBackdrop']) {
    $(id).addEventListener('click', (event) => {
      if (event.target !== event.currentTarget) return;
      if (id === 'photoViewerBackdrop') closePhotoViewer();
      else $(id).hidden = true;
    });
  }
  // The viewer's own layout box covers the backdrop; a click on its bare area counts as the backdrop.
  document.querySelector('.viewer').addEventListener('click', (event) => {
    if (event.target === event.currentTarget || event.target.classList.contains('viewer-stage')) closePhotoViewer();
  });
  $('photoViewerClose').addEventListener('click', closePhotoViewer);
  $('photoViewerPrev').addEventListener('click', () => stepPhotoViewer(-1));
  $('photoViewerNext').addEventListener('click', () => stepPhotoViewer(1));
  $('photoViewerCaption').addEventListener('click', () => {
    const photo = state.photoViewerPhotos[state.photoViewerIndex];
    closePhotoViewer();
    if (photo && photo.itemId) openItemById(photo.itemId).catch(showError);
  });
  document.addEventListener('keydown', handleKey);
}

async function start() {
  try {
    loadLanguage();
    translateStatic(document);
    renderLanguageList();
    const bootstrap = await api('/api/bootstrap');
    state.token = bootstrap.token || '';
    if (bootstrap.preferences?.language) {
      saveLanguage(bootstrap.preferences.language);
      translateStatic(document);
      renderLanguageList();
    }
    applyTheme(bootstrap.preferences?.theme);
    updateStatus(bootstrap);
    bindEvents();
    await resetHierarchy();
    document.documentElement.dataset.ready = 'true';
  } catch (error) {
    showError(error);
  }
}

document.addEventListener('DOMContentLoaded', start);
