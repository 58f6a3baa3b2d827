// keys.test.mjs: which open layer Escape and the arrow keys act on.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { keyAction } from '../../../web/lib/keys.js';

test('Escape acts on the topmost open layer; the viewer owns the arrows', () => {
  const cases = [
    // [key, open layers, expected]
    ['Escape', [], { layer: 'menu', action: 'close' }],
    ['Escape', ['menu'], { layer: 'menu', action: 'close' }],
    ['Escape', ['language', 'settings'], { layer: 'settings', action: 'close' }],
    ['Escape', ['language', 'action'], { layer: 'action', action: 'close' }],
    // The tag picker opens over the editor; the editor itself closes (asking first when it holds changes).
    ['Escape', ['action', 'editor'], { layer: 'action', action: 'close' }],
    ['Escape', ['editor', 'menu'], { layer: 'editor', action: 'close' }],
    ['Escape', ['editor', 'confirm', 'action'], { layer: 'confirm', action: 'close' }],
    ['Escape', ['confirm', 'viewer'], { layer: 'viewer', action: 'close' }],
    ['ArrowLeft', ['viewer', 'action'], { layer: 'viewer', action: 'previous' }],
    ['ArrowRight', ['viewer'], { layer: 'viewer', action: 'next' }],
    ['ArrowRight', ['action'], null],
    ['Enter', ['viewer'], null],
    ['a', [], null],
  ];
  for (const [key, open, expected] of cases) {
    assert.deepEqual(keyAction(key, new Set(open)), expected, `${key} with ${open.join(', ') || 'nothing'} open`);
  }
});
