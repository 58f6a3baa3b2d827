// levels_view.js: draws the level columns, their cards, the breadcrumbs and the detail panel slot
// from the state; it changes nothing but the document. What a click does comes from the caller
// (shell/hierarchy.js passes its view changes), and the detail panel and the new-item editor belong to
// the items layer above, which app.js plugs in with setItemViews.
import { t } from '../i18n.js';
import { levelScrollKey, levelWidths } from '../lib/levels.js';
import { state } from '../state.js';
import { avatarElement } from '../ui/avatar.js';
import { $, el } from '../ui/dom.js';
import { showError } from '../ui/toast.js';

let compactTooltip = null;

const itemViews = { renderDetail: () => {}, newItem: () => {} };

/// `renderDetail(item, levelIndex)` fills the detail panel; `newItem()` opens the new-item editor.
export function setItemViews(views) {
  Object.assign(itemViews, views);
}

export function hideCompactTooltip() {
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

function cloudSign(item) {
  let title = t('Доступно для синхронизации');
  if (item.localOnly) title = t('Хранится только на этом компьютере');
  else if (item.hasExcludedDescendant) title = t('Объект синхронизируется, но внутри есть исключения');
  return el('span', { className: item.localOnly ? 'cloud-sign local' : 'cloud-sign', text: '☁', title });
}

function renderCard(item, levelIndex, compact, actions) {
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
    onClick: () => actions.openDetail(item, levelIndex).catch(showError),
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
    onClick: () => actions.openLevel(item, levelIndex).catch(showError),
  });
  card.append(main, open);
  return card;
}

function addToLevel(index, actions) {
  actions.enterLevel(index);
  itemViews.newItem();
}

function renderLevel(level, index, width, actions) {
  const compact = width === 'compact';
  const column = el('section', { className: compact ? 'level compact' : 'level', attrs: { 'data-level': String(index) } });
  const add = el('button', {
    type: 'button',
    className: 'round-button level-add',
    text: '+',
    title: t('Добавить объект'),
    label: t('Добавить объект'),
    onClick: () => addToLevel(index, actions),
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
      el('button', { type: 'button', className: 'primary', text: t('Добавить объект'), onClick: () => addToLevel(index, actions) }),
    ]));
  } else {
    for (const item of level.items) body.append(renderCard(item, index, compact, actions));
  }
  column.append(body);
  return { column, body };
}

/// Draws the view of `state`; `actions` holds the view changes the cards and crumbs start
/// (openDetail, openLevel, enterLevel, resetHierarchy, showLevelsUpTo).
export function renderHierarchy(actions) {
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
    const { column, body } = renderLevel(level, index, widths[index], actions);
    const key = levelScrollKey(query, state.levels.length, level);
    column.dataset.scrollKey = key;
    if (positions.has(key)) restore.push([body, positions.get(key)]);
    return column;
  });
  track.replaceChildren(...columns);
  for (const [body, top] of restore) body.scrollTop = top;
  if (state.detailItem) {
    itemViews.renderDetail(state.detailItem, state.detailLevelIndex);
  } else {
    $('detailPanel').hidden = true;
    $('detailPanel').replaceChildren();
  }
  renderBreadcrumbs(actions);
}

function renderBreadcrumbs(actions) {
  const crumbs = [el('button', { type: 'button', text: t('Все вещи'), onClick: () => actions.resetHierarchy().catch(showError) })];
  state.levels.forEach((level, index) => {
    if (index === 0) return;
    crumbs.push(el('span', { className: 'separator', text: '›', attrs: { 'aria-hidden': 'true' } }));
    crumbs.push(el('button', { type: 'button', text: level.title, onClick: () => actions.showLevelsUpTo(index) }));
  });
  $('breadcrumbs').replaceChildren(...crumbs);
}
