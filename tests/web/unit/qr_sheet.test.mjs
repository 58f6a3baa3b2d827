// qr_sheet.test.mjs: the QR label sheet of the dialog: labels per page on each paper (the server's numbers),
// where the cells lie, and the request the dialog sends.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { qrCellsPerPage, qrLabelsRequest, qrPaperChoice, qrSheetGrid } from '../../../web/lib/qr_sheet.js';

describe('labels per page', () => {
  // [layout, paper, columns, rows], as server/labels lays them out: a label keeps its A4 size on Letter.
  const cases = [
    ['large', 'a4', 2, 2],
    ['standard', 'a4', 2, 4],
    ['compact', 'a4', 3, 4],
    ['large', 'letter', 2, 1],
    ['standard', 'letter', 2, 3],
    ['compact', 'letter', 3, 3],
  ];
  for (const [layout, paper, columns, rows] of cases) {
    test(`${layout} on ${paper}: ${columns} × ${rows}`, () => {
      const grid = qrSheetGrid(layout, paper);
      assert.deepEqual([grid.columns, grid.rows], [columns, rows]);
      assert.equal(grid.cells.length, columns * rows);
      assert.equal(qrCellsPerPage(layout, paper), columns * rows);
    });
  }

  test('an unknown paper is A4 and an unknown layout is the standard one', () => {
    assert.equal(qrPaperChoice('legal').id, 'a4');
    assert.equal(qrPaperChoice(undefined).id, 'a4');
    assert.equal(qrPaperChoice('letter').id, 'letter');
    assert.equal(qrCellsPerPage('huge', 'letter'), 6);
  });
});

describe('cells on the page', () => {
  test('row by row from the top-left, of one size, centred within the 24 pt margins', () => {
    for (const paper of ['a4', 'letter']) {
      const { width, height } = qrPaperChoice(paper);
      const { columns, cells } = qrSheetGrid('compact', paper);
      const sameSize = (a, b) => Math.abs(a.width * width - b.width * width) < 1e-9 && Math.abs(a.height * height - b.height * height) < 1e-9;
      assert.ok(cells.every((cell) => sameSize(cell, cells[0])), paper);
      assert.ok(cells[1].x > cells[0].x && cells[1].y === cells[0].y, 'second cell right of the first');
      assert.ok(cells[columns].y > cells[0].y && cells[columns].x === cells[0].x, 'next row under the first');
      const last = cells[cells.length - 1];
      const right = (1 - last.x - last.width) * width;
      const bottom = (1 - last.y - last.height) * height;
      assert.ok(Math.abs(cells[0].x * width - right) < 1e-6 && Math.abs(cells[0].y * height - bottom) < 1e-6, `${paper} centred`);
      assert.ok(cells[0].x * width >= 24 - 1e-6 && cells[0].y * height >= 24 - 1e-6, `${paper} margins`);
    }
    // A label is as big on Letter as on A4.
    const a4 = qrSheetGrid('large', 'a4').cells[0];
    const letter = qrSheetGrid('large', 'letter').cells[0];
    assert.ok(Math.abs(a4.width * 595 - letter.width * 612) < 1e-9 && Math.abs(a4.height * 842 - letter.height * 792) < 1e-9);
  });
});

describe('PDF request', () => {
  const cases = [
    // [layout, paper, first cell, skip sent]
    ['standard', 'letter', 4, 4],
    ['compact', 'a4', 11, 11],
    ['compact', 'letter', 11, 0], // past the nine cells of a Letter page
    ['large', 'letter', 1, 1],
    ['large', 'a4', -1, 0],
    ['standard', 'a4', 2.5, 0],
  ];
  for (const [layout, paper, firstCell, skip] of cases) {
    test(`${layout} on ${paper} from cell ${firstCell}`, () => {
      const ids = new Set(['b', 'a']);
      assert.deepEqual(qrLabelsRequest(ids, layout, paper, firstCell), { ids: ['b', 'a'], layout, paper, skip });
    });
  }
});
