// hierarchy.js: level-by-level browsing: which levels are open, which card is selected, which
// detail is shown, and the requests that fill them.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { state } from '../state.js';
import { $ } from '../ui/dom.js';
import { refreshStatusQuietly } from './header.js';
import { renderHierarchy } from './levels_view.js';

/// One level's entries (or the trash with `deleted`), keeping only entries of the asked kind.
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

function topLevel(items) {
  return { parentId: null, title: t('Все вещи'), owner: null, items };
}

export function scrollHierarchyRight() {
  requestAnimationFrame(() => {
    const scroller = $('hierarchyScroll');
    scroller.scrollLeft = scroller.scrollWidth;
  });
}

export async function resetHierarchy() {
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

export async function openLevel(item, levelIndex) {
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

export async function openDetail(item, levelIndex) {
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

/// Shows the levels up to and including `index` without fetching (a breadcrumb).
export function showLevelsUpTo(index) {
  const level = state.levels[index];
  state.levels = state.levels.slice(0, index + 1);
  state.selectedByLevel = state.selectedByLevel.slice(0, index);
  state.detailItem = null;
  state.detailLevelIndex = -1;
  state.currentParent = level?.parentId || null;
  renderHierarchy();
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

export async function navigate(id) {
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

export async function openItemById(id) {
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

export async function loadItems() {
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

export async function reloadLevel(levelIndex) {
  const level = state.levels[levelIndex];
  if (level) level.items = await fetchLevelItems(level.parentId);
}

export async function refreshDetail(itemId, levelIndex) {
  const detail = await fetchDetail(itemId);
  const level = state.levels[levelIndex];
  detail._summary = level?.items.find((entry) => entry.id === itemId) || state.detailItem?._summary || detail;
  state.detailItem = detail;
  state.detailLevelIndex = levelIndex;
  renderHierarchy();
}
