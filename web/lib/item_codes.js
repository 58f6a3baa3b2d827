// item_codes.js: what a scanned or typed label names. A label's QR code holds
// "trovefold://item/<id>" (a USB or phone scanner types it into the focused field, often with a line
// break after it), and the line printed under the code is "TF · " and the first twelve characters of
// the id in upper case. Pure: never touches the document.

// What a random item id looks like: a version-4 UUID (other devices may write it in upper case).
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const LINK = /^trovefold:\/\/item\/([^\s/?#]+)\/?$/i;
// "TF · 3F2A9C1B-7D4" as printed, and as people type it: any case, the dot left out or typed as a
// full stop, hyphen or colon.
const PRINTED = /^TF\s*[·•.:-]?\s*([0-9A-F-]{1,12})$/i;
// The printed code without its "TF" looks like this for a UUID: eight hex digits, a hyphen and three.
const BARE_CODE = /^[0-9A-F]{8}-[0-9A-F]{3}$/i;
/// How many characters of the id the printed code line shows.
export const LABEL_CODE_LENGTH = 12;

function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/// What `text` names: {id} for a label's link or a whole item id, {code} (upper case) for the line
/// printed under a label, or null for anything else (an ordinary search).
export function readItemCode(text) {
  const typed = String(text ?? '').trim();
  const link = LINK.exec(typed);
  if (link) return { id: decoded(link[1]) };
  if (UUID.test(typed)) return { id: typed };
  const printed = PRINTED.exec(typed);
  if (printed) return { code: printed[1].toUpperCase() };
  if (BARE_CODE.test(typed)) return { code: typed.toUpperCase() };
  return null;
}

/// Whether `id` is the item whose label prints `code`.
export function matchesLabelCode(id, code) {
  return Boolean(code) && Array.from(String(id ?? '')).slice(0, LABEL_CODE_LENGTH).join('').toUpperCase() === code;
}

/// The id of the one item of `tree` (the nested items of GET /api/tree) whose label prints `code`, or
/// null when none does or several do (the ordinary search then shows what there is).
export function findLabelCode(tree, code) {
  let found = null;
  const pending = [...(tree || [])];
  while (pending.length > 0) {
    const node = pending.pop();
    if (matchesLabelCode(node.id, code)) {
      if (found !== null) return null;
      found = node.id;
    }
    pending.push(...(node.children || []));
  }
  return found;
}
