// search.js: the advanced search form as data: its defaults, the request it sends and its dates.
// Dates are local calendar days ("YYYY-MM-DD", as a date field holds them).

/// The form as it first opens: name and note searched, every filter at "any".
export function defaultSearchForm() {
  return {
    query: '',
    inName: true,
    inNote: true,
    inTags: false,
    inPath: false,
    includedTagIds: [],
    excludedTagIds: [],
    tagMode: 'any',
    favoriteOnly: false,
    remindersOnly: false,
    includeTrash: false,
    withinCurrentLocation: false,
    photos: 'any',
    contents: 'any',
    sync: 'any',
    createdFrom: '',
    createdTo: '',
    modifiedFrom: '',
    modifiedTo: '',
  };
}

function dayParts(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? '').trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  // A day that does not exist (the 31st of April) is no bound rather than a silently shifted one.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return [year, month - 1, day];
}

/// The local start of a day (00:00:00.000) in milliseconds; 0 for an empty or unreadable day.
export function localDayStart(text) {
  const parts = dayParts(text);
  return parts ? new Date(parts[0], parts[1], parts[2], 0, 0, 0, 0).getTime() : 0;
}

/// The local end of a day (23:59:59.999) in milliseconds; 0 for an empty or unreadable day.
export function localDayEnd(text) {
  const parts = dayParts(text);
  return parts ? new Date(parts[0], parts[1], parts[2], 23, 59, 59, 999).getTime() : 0;
}

/// A local date as a date field writes it.
export function dayText(date) {
  const pad = (value) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/// The quick ranges: "days7" is the last 7 days, "days30" the last 30, "thisMonth" from the first of
/// the month; all end today. Returns {from, to} as local dates.
export function quickDateRange(kind, today = new Date()) {
  const [year, month, day] = [today.getFullYear(), today.getMonth(), today.getDate()];
  const starts = {
    days7: new Date(year, month, day - 6),
    days30: new Date(year, month, day - 29),
    thisMonth: new Date(year, month, 1),
  };
  return { from: dayText(starts[kind]), to: dayText(new Date(year, month, day)) };
}

/// The request body of POST /api/search/advanced. Every key is always sent; tags that no longer
/// exist are left out, and "within the current location" only counts where there is one.
export function advancedSearchRequest(form, currentParent, knownTagIds = null) {
  const known = (ids) => (ids || []).filter((id) => !knownTagIds || knownTagIds.has(id));
  return {
    query: String(form.query ?? ''),
    inName: Boolean(form.inName),
    inNote: Boolean(form.inNote),
    inTags: Boolean(form.inTags),
    inPath: Boolean(form.inPath),
    includedTagIds: known(form.includedTagIds),
    excludedTagIds: known(form.excludedTagIds),
    tagMode: form.tagMode === 'all' ? 'all' : 'any',
    favoriteOnly: Boolean(form.favoriteOnly),
    remindersOnly: Boolean(form.remindersOnly),
    includeTrash: Boolean(form.includeTrash),
    withinCurrentLocation: Boolean(form.withinCurrentLocation && currentParent),
    currentParentId: currentParent || null,
    photos: ['yes', 'no'].includes(form.photos) ? form.photos : 'any',
    contents: ['yes', 'no'].includes(form.contents) ? form.contents : 'any',
    sync: ['synced', 'localOnly', 'mixed'].includes(form.sync) ? form.sync : 'any',
    createdFrom: localDayStart(form.createdFrom),
    createdTo: localDayEnd(form.createdTo),
    modifiedFrom: localDayStart(form.modifiedFrom),
    modifiedTo: localDayEnd(form.modifiedTo),
  };
}
