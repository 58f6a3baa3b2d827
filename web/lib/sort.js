// sort.js: the pending choice of the sort order dialog.

export const SORT_MODES = ['name', 'created', 'updated'];

/// The choice as the preferences hold it: an unknown mode is "name"; ascending and favourites first
/// unless the preferences say false.
export function sortSettingsFromPreferences(preferences) {
  const mode = SORT_MODES.includes(preferences?.sortMode) ? preferences.sortMode : 'name';
  return { mode, ascending: preferences?.sortAscending !== false, favoritesFirst: preferences?.favoritesFirst !== false };
}

/// A new mode: "updated" is always newest first; leaving it goes to A to Z for names and newest
/// first for creation dates. Between "name" and "created" the direction stays.
export function chooseSortMode(settings, mode) {
  const next = { ...settings, mode };
  if (mode === 'updated') next.ascending = false;
  else if (settings.mode === 'updated') next.ascending = mode === 'name';
  return next;
}

/// The direction switch's label for the current choice, or null when the mode has no direction.
export function sortDirectionLabel(settings) {
  if (settings.mode === 'updated') return null;
  if (settings.mode === 'name') return settings.ascending ? 'От А до Я' : 'От Я до А';
  return settings.ascending ? 'Сначала старые' : 'Сначала новые';
}

/// The body of POST /api/preferences for the choice.
export function sortPreferencesRequest(settings) {
  return { sortMode: settings.mode, sortAscending: Boolean(settings.ascending), favoritesFirst: Boolean(settings.favoritesFirst) };
}
