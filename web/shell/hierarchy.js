// hierarchy.js: level-by-level browsing. Every change of the view is fetched first and then applied
// in one step through a transition of lib/view.js, so a failed request leaves the view as it was.
import { api } from '../api.js';
import { findLabelCode, readItemCode } from '../lib/item_codes.js';
import {
  afterRemovalView,
  inLevelView,
  levelsUpToView,
  navigateView,
  openDetailView,
  openItemView,
  openLevelView,
  refreshedView,
  searchView,
  topView,
  viewOf,
} from '../lib/view.js';
import { state } from '../state.js';
import { $ } from '../ui/dom.js';
import { placeToasts } from '../ui/toast.js';
import { refreshStatusQuietly } from './header.js';
import { focusDetail, renderHierarchy } from './levels_view.js';

/// The entries of one level (`parentId` null for the top level), of a search (`query`), or of the
/// trash (`deleted`); the answer is filtered once more on the deleted mark.
export async function fetchLevelItems(parentId, query = '', deleted = false) {
  const params = new URLSearchParams();
  if (parentId) params.set('parentId', parentId);
  if (query) params.set('q', query);
  if (deleted) params.set('deleted', '1');
  const text = params.toString();
  const data = await api(`/api/items${text ? `?${text}` : ''}`);
  return (data.items || []).filter((item) => Boolean(item.deleted) === deleted);
}

export async function fetchDetail(id) {
  return api(`/api/items/${encodeURIComponent(id)}`);
}

// The detail of `id`, or null when the item no longer exists.
async function fetchDetailIfAny(id) {
  try {
    return await fetchDetail(id);
  } catch (error) {
    if (error.status === 404) return null;
    throw error;
  }
}

// The entries of the top level and of each element of `chain`, one request after another.
async function fetchChainLists(chain) {
  const lists = [await fetchLevelItems(null)];
  for (const element of chain) lists.push(await fetchLevelItems(element.id));
  return lists;
}

// The view changes that the drawn cards and breadcrumbs start.
const LEVEL_ACTIONS = { openDetail, openLevel, enterLevel, resetHierarchy, showLevelsUpTo };

/// Draws the shown view again (after a change outside it, such as the move tray's marks).
export function redrawHierarchy() {
  renderHierarchy(LEVEL_ACTIONS);
}

/// Makes `view` the shown view and draws it.
function applyView(view) {
  Object.assign(state, view);
  redrawHierarchy();
}

export function scrollHierarchyRight() {
  requestAnimationFrame(() => {
    const scroller = $('hierarchyScroll');
    scroller.scrollLeft = scroller.scrollWidth;
    placeToasts();
  });
}

export async function resetHierarchy() {
  const view = topView(await fetchLevelItems(null));
  $('searchInput').value = '';
  applyView(view);
  refreshStatusQuietly();
}

export async function openLevel(item, levelIndex) {
  applyView(openLevelView(viewOf(state), item, levelIndex, await fetchLevelItems(item.id)));
  scrollHierarchyRight();
}

/// Opens the detail of a card; the focus moves to the panel's heading.
export async function openDetail(item, levelIndex) {
  applyView(openDetailView(viewOf(state), item, levelIndex, await fetchDetail(item.id)));
  focusDetail();
  scrollHierarchyRight();
}

/// Shows the levels up to and including `index` without fetching (a breadcrumb).
export function showLevelsUpTo(index) {
  applyView(levelsUpToView(viewOf(state), index));
}

/// Makes level `index` the one the user is in (before its new-item editor opens).
export function enterLevel(index) {
  Object.assign(state, inLevelView(viewOf(state), index));
}

/// Opens the contents of item `id` from elsewhere; without an id, the top level.
export async function navigate(id) {
  if (!id) return resetHierarchy();
  const detail = await fetchDetail(id);
  const view = navigateView(detail, await fetchChainLists([...(detail.ancestry || []), detail]));
  $('searchInput').value = '';
  applyView(view);
  scrollHierarchyRight();
}

/// Shows the card of item `id` from elsewhere, in the levels of its ancestors.
export async function openItemById(id) {
  showItem(await fetchDetail(id));
}

async function showItem(detail) {
  const view = openItemView(detail, await fetchChainLists(detail.ancestry || []));
  $('searchInput').value = '';
  applyView(view);
  focusDetail();
  scrollHierarchyRight();
}

/// Opens the card of the item that a scanned or typed label names: its link, its id or the code
/// printed under it. Resolves false, changing nothing, when `text` names no live item.
export async function openScannedItem(text) {
  const named = readItemCode(text);
  if (!named) return false;
  const id = named.id ?? findLabelCode((await api('/api/tree')).items, named.code);
  const detail = id ? await fetchDetailIfAny(id) : null;
  if (!detail || detail.deleted) return false;
  await showItem(detail);
  return true;
}

// The current view with every open level and the open detail fetched again, levels first and in order.
async function fetchRefreshedView(view) {
  if (view.levels.length === 0) return topView(await fetchLevelItems(null));
  const levelItems = [];
  for (const level of view.levels) levelItems.push(await fetchLevelItems(level.parentId));
  const detail = view.detailItem ? await fetchDetailIfAny(view.detailItem.id) : undefined;
  return refreshedView(view, levelItems, detail);
}

/// Refreshes after a change or a search: the search answer as one level when the box holds text,
/// else every open level and the open detail. Then the status.
export async function loadItems() {
  const query = $('searchInput').value.trim();
  applyView(query ? searchView(await fetchLevelItems(null, query)) : await fetchRefreshedView(viewOf(state)));
  refreshStatusQuietly();
}

/// Refreshes the level of the open detail and the detail itself (after a quick action).
export async function refreshDetailAndLevel(levelIndex) {
  const view = viewOf(state);
  const level = view.levels[levelIndex];
  const levelItems = [];
  if (level) levelItems[levelIndex] = await fetchLevelItems(level.parentId);
  const detail = view.detailItem ? await fetchDetailIfAny(view.detailItem.id) : undefined;
  applyView(refreshedView(view, levelItems, detail));
}

/// Fetches the open detail again and shows it (after a change of the item alone).
export async function refreshDetail() {
  const view = viewOf(state);
  if (!view.detailItem) return;
  applyView(refreshedView(view, [], await fetchDetailIfAny(view.detailItem.id)));
}

/// After the open item was removed: shows its level and those before it, then refreshes them.
export async function showRemoval(levelIndex) {
  applyView(afterRemovalView(viewOf(state), levelIndex));
  await loadItems();
}
