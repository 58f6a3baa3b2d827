// reports.test.mjs: the rules of the reports and export dialog.
import assert from 'node:assert/strict';
import test from 'node:test';

import {
  attachmentFileName, chosenRoot, exportPath, importPath, importSummary, reportRequest, SHOWN_IMPORT_ERRORS,
} from '../../../web/lib/reports.js';

test('the open branch is the root only when chosen and open', () => {
  assert.equal(chosenRoot('branch', 'a b'), 'a b');
  assert.equal(chosenRoot('branch', null), '');
  assert.equal(chosenRoot('all', 'x'), '');
  assert.equal(exportPath(''), '/api/export/items.csv');
  assert.equal(exportPath('a b/c'), '/api/export/items.csv?rootId=a%20b%2Fc');
  assert.equal(importPath('', true), '/api/import/items.csv?dryRun=1');
  assert.equal(importPath('p&q', false), '/api/import/items.csv?parentId=p%26q');
  assert.equal(importPath('', false), '/api/import/items.csv');
  assert.deepEqual(reportRequest({ rootId: '', paper: 'letter', photos: 0, language: 'de' }), { paper: 'letter', photos: false, language: 'de' });
  assert.deepEqual(reportRequest({ rootId: 'r', paper: 'a5', photos: true, language: 'ru' }), { paper: 'a4', photos: true, language: 'ru', rootId: 'r' });
});

test('attachment names prefer the UTF-8 name and never name a folder', () => {
  const cases = [
    [`attachment; filename="trovefold-inventory-____-2027-01-04.pdf"; filename*=UTF-8''trovefold-inventory-%D0%9A%D1%83%D1%85%D0%BD%D1%8F-2027-01-04.pdf`, 'trovefold-inventory-Кухня-2027-01-04.pdf'],
    ['attachment; filename="items.csv"', 'items.csv'],
    ['attachment; filename=../../etc/passwd', 'passwd'],
    [`attachment; filename="a.pdf"; filename*=UTF-8''%E0%A4%A`, 'a.pdf'],
    ['', 'fallback.pdf'],
    [null, 'fallback.pdf'],
  ];
  for (const [header, name] of cases) assert.equal(attachmentFileName(header, 'fallback.pdf'), name, String(header));
});

test('an import answer reads as numbers, with the listed errors cut', () => {
  assert.deepEqual(importSummary({}), { rows: 0, created: 0, tags: 0, errorCount: 0, errors: [] });
  const errors = Array.from({ length: SHOWN_IMPORT_ERRORS + 5 }, (_, i) => ({ line: i + 2, message: 'Введите название объекта' }));
  const summary = importSummary({ rows: '9', created: 3, tags: 1, errorCount: 900, errors });
  assert.equal(summary.rows, 9);
  assert.equal(summary.errorCount, 900);
  assert.equal(summary.errors.length, SHOWN_IMPORT_ERRORS);
  assert.deepEqual(summary.errors[0], { line: 2, message: 'Введите название объекта' });
  assert.equal(importSummary({ errors: [{ line: 7 }] }).errorCount, 1);
});
