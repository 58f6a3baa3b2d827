// keys.js: which open layer a key acts on. The page's layers, topmost first; Escape acts on the
// first one that is open, and the main menu is what is left when nothing else is.

/// Layer names in the order Escape reaches them. A new modal screen adds its name here.
export const ESCAPE_LAYERS = ['viewer', 'confirm', 'action', 'editor', 'settings', 'language', 'menu'];

/// What `key` does given the open layers (a Set of names): {layer, action} or null when the key is
/// not the page's. The viewer owns Escape and the arrows while it is open. The action dialog comes
/// before the editor because the editor's tag picker opens over it; the editor's close asks before it
/// drops unsaved typing.
export function keyAction(key, open) {
  if (open.has('viewer')) {
    if (key === 'Escape') return { layer: 'viewer', action: 'close' };
    if (key === 'ArrowLeft') return { layer: 'viewer', action: 'previous' };
    if (key === 'ArrowRight') return { layer: 'viewer', action: 'next' };
    return null;
  }
  if (key !== 'Escape') return null;
  const layer = ESCAPE_LAYERS.find((name) => name === 'menu' || open.has(name));
  return { layer, action: 'close' };
}
