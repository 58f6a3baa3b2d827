// view.test.mjs: the transitions of the hierarchy's view (levels, selection, detail).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  inLevelView,
  levelsUpToView,
  navigateView,
  openDetailView,
  openItemView,
  openLevelView,
  refreshedView,
  searchView,
  topView,
  viewOf,
} from '../../../web/lib/view.js';

// room › shelf › box, each level listing its children.
const room = { id: 'room', name: 'Гостиная' };
const shelf = { id: 'shelf', name: 'Полка' };
const box = { id: 'box', name: 'Коробка', descendantCount: 0 };
const lamp = { id: 'lamp', name: 'Лампа' };

function threeLevels() {
  let view = topView([room]);
  view = openLevelView(view, room, 0, [shelf]);
  return openLevelView(view, shelf, 1, [box, lamp]);
}

// Deep copies of the inputs, to show that no transition changes what it was given.
function frozenCopy(view) {
  return structuredClone(view);
}

describe('navigation', () => {
  test('opening a level keeps the levels and selections before it and closes the detail', () => {
    const view = threeLevels();
    assert.deepEqual(view.levels.map((level) => level.parentId), [null, 'room', 'shelf']);
    assert.deepEqual(view.selectedByLevel, ['room', 'shelf']);
    assert.equal(view.currentParent, 'shelf');
    const withDetail = openDetailView(view, box, 2, { id: 'box', name: 'Коробка' });
    const before = frozenCopy(withDetail);
    const reopened = openLevelView(withDetail, room, 0, [shelf]);
    assert.deepEqual(withDetail, before, 'the input view is unchanged');
    assert.deepEqual(reopened.levels.map((level) => level.title), ['Все вещи', 'Гостиная']);
    assert.deepEqual(reopened.selectedByLevel, ['room']);
    assert.equal(reopened.detailItem, null);
    assert.equal(reopened.detailLevelIndex, -1);
  });

  test('a detail drops the levels after its card, selects it and attaches its list entry', () => {
    const view = threeLevels();
    const fromMiddle = openDetailView(view, shelf, 1, { id: 'shelf', name: 'Полка', note: 'детали' });
    assert.equal(fromMiddle.levels.length, 2);
    assert.deepEqual(fromMiddle.selectedByLevel, ['room', 'shelf']);
    assert.equal(fromMiddle.currentParent, 'room');
    assert.equal(fromMiddle.detailLevelIndex, 1);
    assert.equal(fromMiddle.detailItem.note, 'детали');
    assert.equal(fromMiddle.detailItem._summary, shelf);
    const fromTop = openDetailView(view, room, 0, { id: 'room' });
    assert.equal(fromTop.currentParent, null);
  });

  test('a breadcrumb keeps its level and the selections before it', () => {
    const view = openDetailView(threeLevels(), box, 2, { id: 'box' });
    const crumb = levelsUpToView(view, 1);
    assert.equal(crumb.levels.length, 2);
    assert.deepEqual(crumb.selectedByLevel, ['room']);
    assert.equal(crumb.currentParent, 'room');
    assert.equal(crumb.detailItem, null);
  });

  test('navigate opens the contents of an item; openItemById shows its card in its parent level', () => {
    const detail = { id: 'shelf', name: 'Полка', ancestry: [room] };
    const lists = [[room], [shelf], [box, lamp]];
    const contents = navigateView(detail, lists);
    assert.deepEqual(contents.levels.map((level) => [level.parentId, level.items.length]), [[null, 1], ['room', 1], ['shelf', 2]]);
    assert.deepEqual(contents.selectedByLevel, ['room', 'shelf']);
    assert.equal(contents.currentParent, 'shelf');
    assert.equal(contents.detailItem, null);

    const card = openItemView(detail, lists.slice(0, 2));
    assert.deepEqual(card.levels.map((level) => level.parentId), [null, 'room']);
    assert.deepEqual(card.selectedByLevel, ['room', 'shelf']);
    assert.equal(card.currentParent, 'room');
    assert.equal(card.detailLevelIndex, 1);
    assert.equal(card.detailItem._summary, shelf, 'the list entry of its level');
    const unlisted = openItemView({ id: 'gone', ancestry: [] }, [[room]]);
    assert.equal(unlisted.detailItem._summary.id, 'gone', 'the detail itself when the level does not list it');
  });

  test('a search is one level with nothing selected', () => {
    const view = searchView([box]);
    assert.deepEqual(view.levels.map((level) => level.title), ['Результаты поиска']);
    assert.deepEqual([view.selectedByLevel, view.currentParent, view.detailItem], [[], null, null]);
  });

  test('viewOf takes exactly the view fields of the state', () => {
    const state = { ...threeLevels(), token: 'secret', tags: [] };
    assert.deepEqual(Object.keys(viewOf(state)).sort(), ['currentParent', 'detailItem', 'detailLevelIndex', 'levels', 'selectedByLevel']);
  });
});

describe('refresh', () => {
  const opened = () => openDetailView(threeLevels(), box, 2, { id: 'box', name: 'Коробка' });

  test('fresh entries replace every level, and the detail gets its fresh entry as summary', () => {
    const view = opened();
    const before = frozenCopy(view);
    const renamed = { ...box, name: 'Ящик', descendantCount: 4 };
    const next = refreshedView(view, [[room], [shelf], [renamed]], { id: 'box', name: 'Ящик' });
    assert.deepEqual(view, before, 'the shown view is untouched until the caller applies the new one');
    assert.deepEqual(next.levels[2].items, [renamed]);
    assert.equal(next.detailItem.name, 'Ящик');
    assert.equal(next.detailItem._summary, renamed);
    assert.deepEqual(next.selectedByLevel, ['room', 'shelf', 'box']);
  });

  test('levels not fetched keep their entries; an undefined detail stays as it was', () => {
    const view = opened();
    const next = refreshedView(view, [undefined, undefined, [lamp]], undefined);
    assert.equal(next.levels[0], view.levels[0]);
    assert.deepEqual(next.levels[2].items, [lamp]);
    assert.equal(next.detailItem, view.detailItem);
  });

  test('a level answered again with equal entries stays the same object, so its column is not drawn again', () => {
    const view = opened();
    const copies = view.levels.map((level) => structuredClone(level.items));
    copies[1][0].photoCount = 3;
    const next = refreshedView(view, copies, undefined);
    assert.equal(next.levels[0], view.levels[0]);
    assert.equal(next.levels[2], view.levels[2]);
    assert.notEqual(next.levels[1], view.levels[1], 'a changed field is a changed level');
    assert.equal(next.levels[1].items[0].photoCount, 3);
    assert.notEqual(refreshedView(view, [[...copies[0], lamp]], undefined).levels[0], view.levels[0], 'an added entry too');
  });

  test('an open item that no longer exists or lies in the trash closes the detail and its selection', () => {
    for (const detail of [null, { id: 'box', deleted: true }]) {
      const next = refreshedView(opened(), [[room], [shelf], [lamp]], detail);
      assert.equal(next.detailItem, null);
      assert.equal(next.detailLevelIndex, -1);
      assert.deepEqual(next.selectedByLevel, ['room', 'shelf']);
      assert.equal(next.levels.length, 3, 'the levels stay');
    }
  });

  test('a summary missing from the fresh level falls back to the one the detail had', () => {
    const next = refreshedView(opened(), [[room], [shelf], []], { id: 'box', name: 'Коробка' });
    assert.equal(next.detailItem._summary, box);
  });
});

test('the "+" of a level puts the user in that level and changes nothing else', () => {
  const view = openDetailView(openLevelView(topView([{ id: 'room' }]), { id: 'room', name: 'Гостиная' }, 0, []), { id: 'room' }, 0, { id: 'room' });
  const top = inLevelView(view, 0);
  assert.equal(top.currentParent, null);
  assert.equal(top.detailItem, view.detailItem);
  assert.equal(inLevelView(openLevelView(topView([]), { id: 'room' }, 0, []), 1).currentParent, 'room');
});
