// tray.js: the rules of the move tray (items taken into the hands to be placed elsewhere). A tray is
// a list of entries {id, name, ancestryIds} in the order taken; every function returns a new list.

/// Whether a tray entry lies inside `itemId` (the item is one of its ancestors).
export function isInside(entry, itemId) {
  return (entry.ancestryIds || []).includes(itemId);
}

/// What taking `item` (a detail, with its ancestry) into the hands does: 'drop' when it is already
/// there, 'refuse' when it lies inside an item in the hands, else 'take' (after the user confirms).
export function takeOutcome(entries, item) {
  if (entries.some((entry) => entry.id === item.id)) return 'drop';
  const ancestryIds = (item.ancestry || []).map((entry) => entry.id);
  if (entries.some((entry) => ancestryIds.includes(entry.id))) return 'refuse';
  return 'take';
}

/// The tray with `item` taken: the entries inside it leave (it carries them), it joins at the end.
export function trayWithTaken(entries, item) {
  const ancestryIds = (item.ancestry || []).map((entry) => entry.id);
  return [...entries.filter((entry) => !isInside(entry, item.id)), { id: item.id, name: item.name || '', ancestryIds }];
}

/// The tray without `itemId` and without the entries inside it (it was dropped or deleted).
export function trayWithout(entries, itemId) {
  return entries.filter((entry) => entry.id !== itemId && !isInside(entry, itemId));
}

/// The body of POST /api/items/move that places the tray into `currentParent` (null: the top level).
export function placeRequest(entries, currentParent) {
  return { ids: entries.map((entry) => entry.id), parentId: currentParent || null };
}
