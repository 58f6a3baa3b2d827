// keys.js: the page's keyboard handler over the ordered layers of lib/keys.js.
import { ESCAPE_LAYERS, keyAction } from '../lib/keys.js';

/// Binds the keyboard. `layers` maps each name of ESCAPE_LAYERS to {isOpen(), close(), ...} with
/// one function per action that layer takes (the viewer also has previous() and next()).
export function bindKeys(layers) {
  for (const name of ESCAPE_LAYERS) {
    if (!layers[name]) throw new Error(`keyboard layer "${name}" is not bound`);
  }
  document.addEventListener('keydown', (event) => {
    const open = new Set(ESCAPE_LAYERS.filter((name) => layers[name].isOpen()));
    const action = keyAction(event.key, open);
    if (!action) return;
    const handler = layers[action.layer][action.action];
    if (handler) handler();
    event.preventDefault();
  });
}
