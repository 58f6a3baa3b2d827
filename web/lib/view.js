// view.js: what the hierarchy shows (the open levels, the selected card of each, the item whose
// contents the user is in, the detail panel) and every change of it. Each transition takes a view and
// the data already fetched and returns a new view; none mutates its input, so a request that fails
// before its transition runs leaves the shown view exactly as it was.
import { t } from '../i18n.js';

/// The fields of `state` that make up the view.
export const VIEW_FIELDS = ['levels', 'selectedByLevel', 'currentParent', 'detailItem', 'detailLevelIndex'];

/// The view part of `state`.
export function viewOf(state) {
  return Object.fromEntries(VIEW_FIELDS.map((field) => [field, state[field]]));
}

function level(parentId, title, owner, items) {
  return { parentId, title, owner, items };
}

function noDetail(view) {
  return { ...view, detailItem: null, detailLevelIndex: -1 };
}

// The selections before `levelIndex`, then `id` selected in that level.
function selectedUpTo(selectedByLevel, levelIndex, id) {
  const selected = selectedByLevel.slice(0, levelIndex);
  selected[levelIndex] = id;
  return selected;
}

// The list entry of `id` in level `index`, or `fallback`.
function entryIn(levels, index, id, fallback) {
  return levels[index]?.items.find((entry) => entry.id === id) || fallback;
}

/// The top level alone: nothing selected, no detail.
export function topView(items) {
  return { levels: [level(null, t('Все вещи'), null, items)], selectedByLevel: [], currentParent: null, detailItem: null, detailLevelIndex: -1 };
}

/// A search answer shown as one level.
export function searchView(items) {
  return { ...topView(items), levels: [level(null, t('Результаты поиска'), null, items)] };
}

/// The contents of `item`, a card of level `levelIndex`, open as the next level.
export function openLevelView(view, item, levelIndex, children) {
  return noDetail({
    levels: [...view.levels.slice(0, levelIndex + 1), level(item.id, item.name || '', item, children)],
    selectedByLevel: selectedUpTo(view.selectedByLevel, levelIndex, item.id),
    currentParent: item.id,
  });
}

/// The detail of `item`, a card of level `levelIndex`, shown after that level.
export function openDetailView(view, item, levelIndex, detail) {
  return {
    levels: view.levels.slice(0, levelIndex + 1),
    selectedByLevel: selectedUpTo(view.selectedByLevel, levelIndex, item.id),
    currentParent: view.levels[levelIndex]?.parentId || null,
    detailItem: { ...detail, _summary: item },
    detailLevelIndex: levelIndex,
  };
}

/// The levels up to and including `index` (a breadcrumb), without the detail.
export function levelsUpToView(view, index) {
  return noDetail({
    levels: view.levels.slice(0, index + 1),
    selectedByLevel: view.selectedByLevel.slice(0, index),
    currentParent: view.levels[index]?.parentId || null,
  });
}

/// The levels along `chain` (items from the top level down): the top level listing `lists[0]`, then
/// one level per element listing `lists[i + 1]`, each element selected in the level before it.
function chainLevels(chain, lists) {
  const levels = [level(null, t('Все вещи'), null, lists[0])];
  const selectedByLevel = [];
  chain.forEach((element, index) => {
    selectedByLevel[index] = element.id;
    levels.push(level(element.id, element.name || '', element, lists[index + 1]));
  });
  return { levels, selectedByLevel };
}

/// The contents of `detail` opened from elsewhere: its ancestry, then its own level; no detail.
/// `lists` holds the entries of the top level and of each ancestor and of the item itself.
export function navigateView(detail, lists) {
  return noDetail({ ...chainLevels([...(detail.ancestry || []), detail], lists), currentParent: detail.id });
}

/// The card of `detail` shown from elsewhere: its ancestry's levels with the item selected in the
/// last one and its detail open. `lists` holds the entries of the top level and of each ancestor.
export function openItemView(detail, lists) {
  const { levels, selectedByLevel } = chainLevels(detail.ancestry || [], lists);
  const index = levels.length - 1;
  selectedByLevel[index] = detail.id;
  return {
    levels,
    selectedByLevel,
    currentParent: levels[index].parentId || null,
    detailItem: { ...detail, _summary: entryIn(levels, index, detail.id, detail) },
    detailLevelIndex: index,
  };
}

/// The view with the user in level `index` (its "+" was pressed): new items go there, and so do the
/// items of the move tray. Levels, selection and detail stay.
export function inLevelView(view, index) {
  return { ...view, currentParent: view.levels[index]?.parentId || null };
}

/// The view after the open item was removed from level `levelIndex`: that level and the ones before.
export function afterRemovalView(view, levelIndex) {
  return levelsUpToView(view, levelIndex);
}

// Whether two answers for one level list the same entries with the same fields.
function sameEntries(before, after) {
  return before.length === after.length && before.every((entry, index) => JSON.stringify(entry) === JSON.stringify(after[index]));
}

/// The view with fresh data: `levelItems[i]` replaces level i's entries (levels left undefined keep
/// theirs; a level whose entries did not change stays the same object, so its column is not drawn
/// again); `detail` replaces the open detail, or closes it when null (the item no longer exists or
/// lies in the trash), or keeps it when undefined. A closed detail also drops its card's selection.
export function refreshedView(view, levelItems, detail) {
  const levels = view.levels.map((entry, index) => {
    const fresh = levelItems[index];
    return fresh === undefined || sameEntries(entry.items, fresh) ? entry : { ...entry, items: fresh };
  });
  const open = view.detailItem;
  if (!open || detail === undefined) return { ...view, levels };
  if (detail === null || detail.deleted) {
    const index = view.detailLevelIndex;
    return noDetail({ ...view, levels, selectedByLevel: index >= 0 ? view.selectedByLevel.slice(0, index) : view.selectedByLevel });
  }
  return { ...view, levels, detailItem: { ...detail, _summary: entryIn(levels, view.detailLevelIndex, detail.id, open._summary || detail) } };
}
