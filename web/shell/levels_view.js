// levels_view.js: draws the level columns, their cards, the breadcrumbs and the detail panel slot
// from the state; it changes nothing but the document. What a click does comes from the caller
// (shell/hierarchy.js passes its view changes), and the detail panel and the new-item editor belong to
// the items layer above, which app.js plugs in with setItemViews.
import { t } from '../i18n.js';
import { levelScrollKey, levelWidths } from '../lib/levels.js';
import { state } from '../state.js';
import { avatarElement, trashMark } from '../ui/avatar.js';
import { $, el } from '../ui/dom.js';
import { incrementalList } from '../ui/incremental.js';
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
  // replaceChildren would write a null child as the text "null".
  compactTooltip.replaceChildren(...[el('strong', { text: String(item.name || '').trim() }), note ? el('span', { text: note }) : null].filter(Boolean));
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

// A card's name for assistive technology is its visible text (name, note, counts), read from its content.
function renderCard(item, levelIndex, column, actions) {
  const card = el('div', { className: 'card', attrs: { 'data-id': item.id } });
  if (state.selectedByLevel[levelIndex] === item.id) card.classList.add('selected');
  if (state.movingItems.some((entry) => entry.id === item.id)) card.classList.add('moving');
  const avatar = avatarElement(item);
  avatar.setAttribute('aria-hidden', 'true');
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
  if (item.trashedAncestor) meta.append(trashMark(t('Внутри объекта в корзине')));
  meta.append(cloudSign(item));
  const main = el('button', {
    type: 'button',
    className: 'card-main',
    onClick: () => actions.openDetail(item, levelIndex).catch(showError),
  }, [avatar, el('span', { className: 'card-text' }, [
    el('span', { className: 'card-name', text: item.name || '' }),
    el('span', { className: 'card-note', text: noteText }),
    meta,
  ])]);
  // A column turns compact and back without being drawn again, so the tooltip asks it each time.
  avatar.addEventListener('mouseenter', () => {
    if (column.classList.contains('compact')) showCompactTooltip(avatar, item);
  });
  avatar.addEventListener('mouseleave', hideCompactTooltip);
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

// The columns on screen, one per level: {level, key, column, body, list, selectedId}. A column is
// drawn once for its level object; later renders only move its selection, width and tray marks, so
// opening a card or the next level touches no other column.
let drawn = [];

// A new column for `level` at `index`; `initial` cards are drawn at once (the rest as it scrolls). The
// only column of a search that found nothing says so instead of offering to add a first item.
function drawColumn(level, index, actions, initial, searching) {
  const column = el('section', { className: 'level', attrs: { 'data-level': String(index) } });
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
  let list = null;
  if (level.items.length === 0 && searching) {
    body.append(el('div', { className: 'level-empty' }, [
      el('h3', { text: t('Ничего не найдено') }),
      el('p', { text: t('Попробуйте другое слово из названия или заметки.') }),
    ]));
  } else if (level.items.length === 0) {
    body.append(el('div', { className: 'level-empty' }, [
      el('h3', { text: t('Здесь пока ничего нет') }),
      el('p', { text: t('Добавьте первый объект в этот раздел.') }),
      el('button', { type: 'button', className: 'primary', text: t('Добавить объект'), onClick: () => addToLevel(index, actions) }),
    ]));
  } else {
    list = incrementalList(body, level.items, (item) => renderCard(item, index, column, actions), { initial });
  }
  column.append(body);
  return { level, column, body, list, selectedId: state.selectedByLevel[index] };
}

function cardIn(entry, id) {
  return id ? entry.body.querySelector(`.card[data-id="${CSS.escape(id)}"]`) : null;
}

// Moves a kept column's selection mark to `id`.
function markSelected(entry, id) {
  if (entry.selectedId === id) return;
  cardIn(entry, entry.selectedId)?.classList.remove('selected');
  cardIn(entry, id)?.classList.add('selected');
  entry.selectedId = id;
}

// The dashed mark of the items in the move tray, on the cards drawn so far.
function markMoving(entry) {
  const moving = new Set(state.movingItems.map((item) => item.id));
  for (const card of entry.body.querySelectorAll('.card')) card.classList.toggle('moving', moving.has(card.dataset.id));
}

/// Draws the view of `state`; `actions` holds the view changes the cards and crumbs start
/// (openDetail, openLevel, enterLevel, resetHierarchy, showLevelsUpTo). Only the columns whose
/// level changed are drawn anew; one drawn anew under the key it had keeps its scroll position.
export function renderHierarchy(actions) {
  hideCompactTooltip();
  const query = $('searchInput').value.trim();
  const track = $('levelTrack');
  const levels = state.levels;
  const keep = drawn.map((entry, index) => entry.level === levels[index]);
  const positions = new Map();
  drawn.forEach((entry, index) => {
    if (keep[index]) return;
    positions.set(entry.key, { top: entry.body.scrollTop, shown: entry.list ? entry.list.shown() : 0 });
    entry.list?.stop();
  });
  const widths = levelWidths(levels);
  const restore = [];
  drawn = levels.map((level, index) => {
    const key = levelScrollKey(query, levels.length, level);
    let entry = drawn[index];
    if (keep[index]) {
      markSelected(entry, state.selectedByLevel[index]);
      markMoving(entry);
    } else {
      const position = positions.get(key);
      entry = drawColumn(level, index, actions, position?.shown, query !== '' && levels.length === 1);
      if (position) restore.push([entry.body, position.top]);
      const current = track.children[index];
      if (current) current.replaceWith(entry.column);
      else track.append(entry.column);
    }
    entry.key = key;
    entry.column.classList.toggle('compact', widths[index] === 'compact');
    return entry;
  });
  while (track.children.length > levels.length) track.lastElementChild.remove();
  for (const [body, top] of restore) body.scrollTop = top;
  if (state.detailItem) {
    itemViews.renderDetail(state.detailItem, state.detailLevelIndex);
  } else {
    $('detailPanel').hidden = true;
    $('detailPanel').replaceChildren();
  }
  renderBreadcrumbs(actions);
}

/// Puts the focus on the open detail's heading (after a card was opened), without scrolling: the
/// hierarchy scrolls to the panel itself.
export function focusDetail() {
  const heading = $('detailPanel').querySelector('h2');
  if (!heading || $('detailPanel').hidden) return;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}

/// Puts the focus on the card of `id` in the last level that lists it, drawing the cards up to it;
/// answers whether there was one.
export function focusCard(id) {
  for (let index = drawn.length - 1; index >= 0; index -= 1) {
    const entry = drawn[index];
    const position = entry.level.items.findIndex((item) => item.id === id);
    if (position < 0) continue;
    entry.list?.reveal(position);
    const card = cardIn(entry, id);
    if (!card) continue;
    card.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    card.querySelector('.card-main').focus();
    return true;
  }
  return false;
}

function renderBreadcrumbs(actions) {
  const crumbs = [el('button', { type: 'button', text: t('Все вещи'), onClick: () => actions.resetHierarchy().catch(showError) })];
  state.levels.forEach((level, index) => {
    if (index === 0) return;
    crumbs.push(el('span', { className: 'separator', text: '›', attrs: { 'aria-hidden': 'true' } }));
    const crumb = el('button', { type: 'button', text: level.title, onClick: () => actions.showLevelsUpTo(index) });
    if (level.owner?.deleted) crumb.append(trashMark());
    crumbs.push(crumb);
  });
  $('breadcrumbs').replaceChildren(...crumbs);
}
