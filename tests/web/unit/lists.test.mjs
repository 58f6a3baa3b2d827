// lists.test.mjs: the rules of the item list dialogs: reminders, trash and QR filters, the QR
// selection, the search request and its dates, the sort choice and exact cost amounts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { parseCostSummary } from '../../../web/lib/cost.js';
import { formatPurchasePrice } from '../../../web/lib/format.js';
import {
  allSelected, holdsSubstring, holdsWords, isReminderOverdue, narrowingFilter, qrFilterWords, qrLabelsFileName, qrRowDetail, qrSearchText,
  reminderRowState, resultPath, toggleFilteredSelection, trashHeading, trashQuery, trashSearchText,
} from '../../../web/lib/lists.js';
import { advancedSearchRequest, defaultSearchForm, localDayEnd, localDayStart, quickDateRange } from '../../../web/lib/search.js';
import { chooseSortMode, sortDirectionLabel, sortPreferencesRequest, sortSettingsFromPreferences } from '../../../web/lib/sort.js';

describe('reminders', () => {
  const now = Date.UTC(2026, 5, 10, 12, 0);
  const cases = [
    // [reminder, overdue, row state]
    [{ status: 'ACTIVE', triggerAtMillis: now - 60000, notified: false }, true, 'overdue'],
    [{ status: 'ACTIVE', triggerAtMillis: now, notified: false }, true, 'overdue'],
    [{ status: 'ACTIVE', triggerAtMillis: now + 60000, notified: false }, false, 'pending'],
    [{ status: 'ACTIVE', triggerAtMillis: now + 60000, notified: true }, false, 'overdue'],
    [{ status: 'COMPLETED', triggerAtMillis: now - 60000, notified: true }, false, 'completed'],
    [{ status: 'completed', triggerAtMillis: now - 60000 }, true, 'overdue'],
  ];
  for (const [reminder, overdue, rowState] of cases) {
    test(`${reminder.status} due ${reminder.triggerAtMillis - now} ms from now${reminder.notified ? ', notified' : ''}`, () => {
      assert.equal(isReminderOverdue(reminder, now), overdue);
      assert.equal(reminderRowState(reminder, now), rowState);
    });
  }
});

describe('trash and QR filters', () => {
  const items = [
    { id: 'a', name: 'Красная коробка', note: 'Зимние вещи' },
    { id: 'b', name: 'Коробка красная', note: '' },
    { id: 'c', name: 'Полка', note: 'коробка\nдля обуви' },
  ];
  const ids = (list) => list.map((item) => item.id);
  const trash = () => {
    const filter = narrowingFilter(items, trashSearchText, holdsSubstring);
    return (typed) => ids(filter(trashQuery(typed), trashQuery(typed)));
  };
  const qr = () => {
    const filter = narrowingFilter(items, qrSearchText, holdsWords);
    return (typed) => ids(filter(qrFilterWords(typed).join(' '), qrFilterWords(typed)));
  };

  test('the trash looks for one substring; the QR filter for every word in any order', () => {
    assert.deepEqual(trash()('  КРАСНАЯ КОРОБКА '), ['a']);
    assert.deepEqual(trash()('коробка красная'), ['b']);
    assert.deepEqual(qr()('  коробка\tКРАСНАЯ '), ['a', 'b']);
  });

  test('name and note are searched across their border as the filters describe it', () => {
    // Trash: name, line break, note. QR: name, blank, note.
    assert.deepEqual(trash()('коробка\nзим'), ['a']);
    assert.deepEqual(trash()('коробка зим'), []);
    assert.deepEqual(qr()('полка обуви'), ['c']);
  });

  test('typing on narrows the last answer; shortening or changing the text starts again from every entry', () => {
    const filter = trash();
    assert.deepEqual(filter('кра'), ['a', 'b']);
    assert.deepEqual(filter('красная'), ['a', 'b']);
    assert.deepEqual(filter('красная к'), ['a']);
    assert.deepEqual(filter('кор'), ['a', 'b', 'c']);
    assert.deepEqual(filter('   '), ['a', 'b', 'c']);
    assert.deepEqual(filter('полка'), ['c']);
    const words = qr();
    assert.deepEqual(words('коробка'), ['a', 'b', 'c']);
    assert.deepEqual(words('коробка з'), ['a']);
    assert.deepEqual(words('коробка'), ['a', 'b', 'c']);
  });

  test('an empty filter keeps every entry', () => {
    assert.deepEqual(trash()('   '), ['a', 'b', 'c']);
    assert.deepEqual(qr()(''), ['a', 'b', 'c']);
  });

  test('the trash heading counts found entries only while a filter is typed', () => {
    assert.equal(trashHeading(3, false), 'Удалено: 3');
    assert.equal(trashHeading(1, true), 'Найдено: 1');
  });

  test('a QR row shows the note, or the start of the id', () => {
    assert.equal(qrRowDetail({ id: '0123456789abcdef', note: 'Зимние вещи' }), 'Зимние вещи');
    assert.equal(qrRowDetail({ id: '0123456789abcdef', note: '' }), 'ID: 0123456789ab');
  });
});

describe('QR selection of the filtered entries', () => {
  const filtered = [{ id: 'b' }, { id: 'c' }];

  test('selecting the filtered entries keeps earlier choices first; clearing drops only the filtered ones', () => {
    const selected = new Set(['x']);
    assert.equal(allSelected(filtered, selected), false);
    toggleFilteredSelection(filtered, selected);
    assert.deepEqual([...selected], ['x', 'b', 'c']);
    assert.equal(allSelected(filtered, selected), true);
    toggleFilteredSelection(filtered, selected);
    assert.deepEqual([...selected], ['x']);
  });

  test('a partly selected filter selects the rest; an empty filter is never "all selected"', () => {
    const selected = new Set(['c']);
    toggleFilteredSelection(filtered, selected);
    assert.deepEqual([...selected], ['c', 'b']);
    assert.equal(allSelected([], selected), false);
  });

  test('the PDF is named after the UTC date', () => {
    assert.equal(qrLabelsFileName(new Date(Date.UTC(2026, 0, 31, 23, 30))), 'Trovefold-QR-2026-01-31.pdf');
  });
});

test('a result path starts at "Все вещи" and joins the ancestors', () => {
  assert.equal(resultPath({ breadcrumbNames: ['Дом', 'Кладовая'] }), 'Все вещи › Дом › Кладовая');
  assert.equal(resultPath({}), 'Все вещи');
});

describe('advanced search request', () => {
  test('every key is sent; empty dates are 0', () => {
    const request = advancedSearchRequest(defaultSearchForm(), null);
    assert.deepEqual(request, {
      query: '', inName: true, inNote: true, inTags: false, inPath: false, includedTagIds: [], excludedTagIds: [], tagMode: 'any',
      favoriteOnly: false, remindersOnly: false, includeTrash: false, withinCurrentLocation: false, currentParentId: null,
      photos: 'any', contents: 'any', sync: 'any', createdFrom: 0, createdTo: 0, modifiedFrom: 0, modifiedTo: 0,
    });
  });

  test('dates cover whole local days; tags that are gone are left out; the location needs a current place', () => {
    const form = {
      ...defaultSearchForm(), query: 'ключ', includedTagIds: ['t1', 'gone'], excludedTagIds: ['t2'], tagMode: 'all',
      withinCurrentLocation: true, photos: 'yes', sync: 'mixed', createdFrom: '2026-03-01', createdTo: '2026-03-31', modifiedTo: '2026-02-30',
    };
    const request = advancedSearchRequest(form, 'room', new Set(['t1', 't2']));
    assert.deepEqual(request.includedTagIds, ['t1']);
    assert.deepEqual(request.excludedTagIds, ['t2']);
    assert.equal(request.tagMode, 'all');
    assert.equal(request.withinCurrentLocation, true);
    assert.equal(request.currentParentId, 'room');
    assert.equal(request.createdFrom, new Date(2026, 2, 1, 0, 0, 0, 0).getTime());
    assert.equal(request.createdTo, new Date(2026, 2, 31, 23, 59, 59, 999).getTime());
    assert.equal(request.modifiedTo, 0, 'a day that does not exist is no bound');
    assert.equal(advancedSearchRequest(form, null).withinCurrentLocation, false);
  });

  test('a day runs from its first to its last millisecond', () => {
    assert.equal(localDayEnd('2026-06-10') - localDayStart('2026-06-10'), 24 * 3600 * 1000 - 1);
    assert.equal(localDayStart(''), 0);
    assert.equal(localDayEnd('10.06.2026'), 0);
  });

  const quick = [
    // [kind, today, from, to]
    ['days7', new Date(2026, 5, 10, 15), '2026-06-04', '2026-06-10'],
    ['days7', new Date(2026, 2, 3), '2026-02-25', '2026-03-03'],
    ['days30', new Date(2026, 0, 15), '2025-12-17', '2026-01-15'],
    ['thisMonth', new Date(2026, 1, 28, 23, 59), '2026-02-01', '2026-02-28'],
  ];
  for (const [kind, today, from, to] of quick) {
    test(`quick dates ${kind} on ${to}`, () => assert.deepEqual(quickDateRange(kind, today), { from, to }));
  }
});

describe('sort order', () => {
  test('preferences give the pending choice; unknown modes are by name', () => {
    assert.deepEqual(sortSettingsFromPreferences({ sortMode: 'size', sortAscending: false }), { mode: 'name', ascending: false, favoritesFirst: true });
    assert.deepEqual(sortSettingsFromPreferences(undefined), { mode: 'name', ascending: true, favoritesFirst: true });
  });

  const moves = [
    // [from mode, ascending, to mode, ascending after]
    ['name', true, 'updated', false],
    ['updated', false, 'name', true],
    ['updated', false, 'created', false],
    ['name', true, 'created', true],
    ['created', false, 'name', false],
  ];
  for (const [from, ascending, to, after] of moves) {
    test(`${from} → ${to}`, () => {
      assert.equal(chooseSortMode({ mode: from, ascending, favoritesFirst: true }, to).ascending, after);
    });
  }

  test('the direction switch reads the current direction and is absent for the change date', () => {
    assert.equal(sortDirectionLabel({ mode: 'name', ascending: false }), 'От Я до А');
    assert.equal(sortDirectionLabel({ mode: 'created', ascending: true }), 'Сначала старые');
    assert.equal(sortDirectionLabel({ mode: 'updated', ascending: false }), null);
    const choice = chooseSortMode({ mode: 'name', ascending: true, favoritesFirst: false }, 'updated');
    assert.deepEqual(sortPreferencesRequest(choice), { sortMode: 'updated', sortAscending: false, favoritesFirst: false });
  });
});

test('cost amounts keep every digit up to the saturated maximum', () => {
  const text = '{"pricedItemCount":2,"sections":[{"name":"\\"totalMinor\\":5","pricedCount":2,"rootId":"r","totalMinor":9223372036854775807}],'
    + '"totalItemCount":2,"totalMinor":9007199254740993,"unpricedItemCount":0}';
  const summary = parseCostSummary(text);
  assert.equal(summary.totalMinor, '9007199254740993');
  assert.equal(summary.sections[0].totalMinor, '9223372036854775807');
  assert.equal(summary.sections[0].name, '"totalMinor":5');
  assert.equal(summary.pricedItemCount, 2);
  assert.equal(formatPurchasePrice(summary.sections[0].totalMinor, 'en-US'), '92,233,720,368,547,758.07');
  assert.equal(formatPurchasePrice(summary.totalMinor, 'en-US'), '90,071,992,547,409.93');
});
