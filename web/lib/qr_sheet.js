// qr_sheet.js: the sheet of the QR label dialog: its layouts, its paper and where the cells lie on it.
// The geometry is the server's (server/labels/label_layout.cpp): a label keeps the size it has on A4,
// and a sheet of another paper holds as many as fit within the margins, centred. Pure.

/// The paper choices of the label sheet, in points; A4 is the default.
export const QR_PAPERS = [
  { id: 'a4', width: 595, height: 842 },
  { id: 'letter', width: 612, height: 792 },
];

/// The grid layouts of the dialog and their grids on A4; "standard" is the default.
export const QR_LAYOUTS = [
  { id: 'large', columns: 2, rows: 2, label: 'Крупные' },
  { id: 'standard', columns: 2, rows: 4, label: 'Стандартные' },
  { id: 'compact', columns: 3, rows: 4, label: 'Компактные' },
];

const PAGE_MARGIN = 24;
const CELL_GAP = 10;
const A4 = QR_PAPERS[0];

/// The paper for a preference value; anything unknown is A4.
export function qrPaperChoice(value) {
  return QR_PAPERS.find((paper) => paper.id === value) ?? A4;
}

/// The layout of that id; anything unknown is "standard".
export function qrLayoutChoice(id) {
  return QR_LAYOUTS.find((layout) => layout.id === id) ?? QR_LAYOUTS[1];
}

/// The grid of `layoutId` on `paperId`: {columns, rows, cells: [{x, y, width, height}]} with each cell as
/// fractions of the page's width and height, row by row from the top-left, the order the labels fill.
export function qrSheetGrid(layoutId, paperId) {
  const layout = qrLayoutChoice(layoutId);
  const paper = qrPaperChoice(paperId);
  const cellWidth = (A4.width - 2 * PAGE_MARGIN - (layout.columns - 1) * CELL_GAP) / layout.columns;
  const cellHeight = (A4.height - 2 * PAGE_MARGIN - (layout.rows - 1) * CELL_GAP) / layout.rows;
  // The same hair of tolerance as the server: on A4 the cells fill the printable width exactly.
  const fitting = (room, cell) => Math.max(1, Math.floor((room + CELL_GAP) / (cell + CELL_GAP) + 1e-9));
  const columns = fitting(paper.width - 2 * PAGE_MARGIN, cellWidth);
  const rows = fitting(paper.height - 2 * PAGE_MARGIN, cellHeight);
  const left = (paper.width - (columns * cellWidth + (columns - 1) * CELL_GAP)) / 2;
  const top = (paper.height - (rows * cellHeight + (rows - 1) * CELL_GAP)) / 2;
  const cells = [];
  for (let row = 0; row < rows; row += 1) {
    for (let column = 0; column < columns; column += 1) {
      cells.push({
        x: (left + column * (cellWidth + CELL_GAP)) / paper.width,
        y: (top + row * (cellHeight + CELL_GAP)) / paper.height,
        width: cellWidth / paper.width,
        height: cellHeight / paper.height,
      });
    }
  }
  return { columns, rows, cells };
}

/// How many labels a page of `layoutId` holds on `paperId` (the count on the layout buttons).
export function qrCellsPerPage(layoutId, paperId) {
  const grid = qrSheetGrid(layoutId, paperId);
  return grid.columns * grid.rows;
}

/// The request body of the PDF: the chosen items in order, the layout, the paper and how many cells of the
/// first page stay empty (a start beyond the page falls back to its first cell).
export function qrLabelsRequest(ids, layoutId, paperId, firstCell) {
  const layout = qrLayoutChoice(layoutId).id;
  const paper = qrPaperChoice(paperId).id;
  const cell = Number(firstCell);
  const skip = Number.isInteger(cell) && cell > 0 && cell < qrCellsPerPage(layout, paper) ? cell : 0;
  return { ids: [...ids], layout, paper, skip };
}
