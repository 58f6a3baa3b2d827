// tray.js: the rules of the move tray (items taken into the hands to be placed elsewhere).

/// Whether a tray entry lies inside `itemId` (the item is one of its ancestors).
export function isInside(entry, itemId) {
  return (entry.ancestryIds || []).includes(itemId);
}
