// lists.js: the rules of the item list dialogs (reminders, trash, QR labels, results), kept apart
// from the document so node tests can check them.
import { t } from '../i18n.js';

/// A reminder is completed when its status says so; any other status is still pending.
export function isReminderCompleted(reminder) {
  return String(reminder?.status ?? '') === 'COMPLETED';
}

/// Overdue: not completed and due now or earlier.
export function isReminderOverdue(reminder, now = Date.now()) {
  if (isReminderCompleted(reminder)) return false;
  const trigger = Number(reminder?.triggerAtMillis);
  return Number.isFinite(trigger) && trigger <= now;
}

/// The style of a reminder row: completed, overdue (also when already notified), or plain.
export function reminderRowState(reminder, now = Date.now()) {
  if (isReminderCompleted(reminder)) return 'completed';
  if (isReminderOverdue(reminder, now) || reminder?.notified === true) return 'overdue';
  return 'pending';
}

/// The lower-cased text the trash filter looks in: the name, a line break and the note.
export function trashSearchText(item) {
  return `${item?.name ?? ''}\n${item?.note ?? ''}`.toLowerCase();
}

/// The trash filter as typed: one substring, trimmed and lower-cased; empty means no filter.
export function trashQuery(text) {
  return String(text ?? '').trim().toLowerCase();
}

/// True when a search text holds the typed substring.
export function holdsSubstring(text, query) {
  return text.includes(query);
}

/// True when a search text holds every word, in any order.
export function holdsWords(text, words) {
  return words.every((word) => text.includes(word));
}

/// A filter over a long list, called with the typed text in normal form (`key`, empty for no filter)
/// and what `passes(text, needle)` looks for. Search texts are made by `searchText` once, at the first
/// filtered call. While the typed text only grows (a text holding "коро" holds "кор" too) the next call
/// looks only at what the last one kept, so typing stays quick however long the list.
export function narrowingFilter(entries, searchText, passes) {
  let texts = null;
  let last = null;
  return (key, needle) => {
    if (!key) {
      last = null;
      return entries;
    }
    texts ??= entries.map(searchText);
    const from = last && key.startsWith(last.key) ? last : { entries, texts };
    const kept = { key, entries: [], texts: [] };
    for (let index = 0; index < from.entries.length; index += 1) {
      if (passes(from.texts[index], needle)) {
        kept.entries.push(from.entries[index]);
        kept.texts.push(from.texts[index]);
      }
    }
    last = kept;
    return kept.entries;
  };
}

/// "Найдено: {count}" while a filter is typed, else "Удалено: {count}".
export function trashHeading(count, filtering) {
  return filtering ? t('Найдено: {count}', { count }) : t('Удалено: {count}', { count });
}

/// The lower-cased text the QR filter looks in: the name, a blank and the note.
export function qrSearchText(item) {
  return `${item?.name ?? ''} ${item?.note ?? ''}`.toLowerCase();
}

/// The QR filter as typed: the trimmed, lower-cased text split at white space.
export function qrFilterWords(text) {
  const trimmed = String(text ?? '').trim().toLowerCase();
  return trimmed ? trimmed.split(/\s+/) : [];
}

/// True when there is at least one filtered entry and every one of them is selected.
export function allSelected(filtered, selected) {
  return filtered.length > 0 && filtered.every((entry) => selected.has(entry.id));
}

/// Selects every filtered entry, or, when all are selected already, clears just those. The selection
/// keeps the order in which entries were chosen (a Set keeps insertion order).
export function toggleFilteredSelection(filtered, selected) {
  if (allSelected(filtered, selected)) {
    for (const entry of filtered) selected.delete(entry.id);
  } else {
    for (const entry of filtered) selected.add(entry.id);
  }
  return selected;
}

/// Rows shown per step of the QR list.
export const QR_PAGE_SIZE = 200;

/// The second line of a QR row: the note, or "ID: " and the first 12 characters of the id.
export function qrRowDetail(item) {
  const note = String(item?.note ?? '');
  return note || `ID: ${String(item?.id ?? '').slice(0, 12)}`;
}

/// The QR sheet's file name: "Trovefold-QR-" and today's date in UTC as year-month-day.
export function qrLabelsFileName(now = new Date()) {
  return `Trovefold-QR-${now.toISOString().slice(0, 10)}.pdf`;
}

/// The path of a search result: "Все вещи" and its ancestors' names, joined by " › ".
export function resultPath(item) {
  return [t('Все вещи'), ...(item?.breadcrumbNames || []).map((name) => String(name ?? ''))].join(' › ');
}

/// Where each entry of the Trash lives: a map from an item id to {name, parentId, trashed}, read from
/// the tree of live items (the items of GET /api/tree, nested) and the Trash's own entries.
export function placesOf(tree, trashed) {
  const places = new Map();
  const pending = (tree || []).map((node) => [node, null]);
  while (pending.length > 0) {
    const [node, parentId] = pending.pop();
    places.set(node.id, { name: node.name || '', parentId, trashed: false });
    for (const child of node.children || []) pending.push([child, node.id]);
  }
  for (const item of trashed || []) places.set(item.id, { name: item.name || '', parentId: item.parentId || null, trashed: true });
  return places;
}

/// The ancestors of `item` from the top down, each {id, name, trashed}, as `places` (placesOf) knows
/// them; a loop of parent links ends the walk.
export function ancestorsIn(item, places) {
  const chain = [];
  const seen = new Set([item.id]);
  for (let id = item.parentId || null; id && !seen.has(id) && places.has(id); id = places.get(id).parentId) {
    seen.add(id);
    const place = places.get(id);
    chain.unshift({ id, name: place.name, trashed: place.trashed });
  }
  return chain;
}
