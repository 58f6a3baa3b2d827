// qr_sheet.js: the sheet part of the QR label dialog: the paper (remembered in the preferences), the label size
// with its count per page on that paper, and a small picture of the page where a click picks the first free
// label of a partly used sheet. The rules are lib/qr_sheet.js.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { QR_LAYOUTS, QR_PAPERS, qrCellsPerPage, qrLabelsRequest, qrPaperChoice, qrSheetGrid } from '../lib/qr_sheet.js';
import { state } from '../state.js';
import { el } from '../ui/dom.js';
import { showError } from '../ui/toast.js';

// The page picture's width in pixels; its height follows the paper.
const SHEET_WIDTH = 96;

function paperTexts(id) {
  return id === 'letter' ? [t('US Letter'), t('8,5 × 11 дюймов')] : ['A4', t('210 × 297 мм')];
}

function choiceButton(className, data, lines) {
  return el('button', { type: 'button', className, attrs: data }, [el('strong', { text: lines[0] }), el('small', { text: lines[1] })]);
}

function markPressed(buttons, isChosen) {
  for (const button of buttons) {
    const chosen = isChosen(button);
    button.classList.toggle('selected', chosen);
    button.setAttribute('aria-pressed', chosen ? 'true' : 'false');
  }
}

/// The controls and the request they make: {element, request(ids)}. The paper starts as the preference says;
/// a change is saved at once and resets the first free label, as does a change of size.
export function qrSheetControls() {
  let paper = qrPaperChoice(state.status?.preferences?.labelPaper).id;
  let layout = 'standard';
  let firstCell = 0;

  const paperButtons = QR_PAPERS.map((entry) => {
    const button = choiceButton('qr-paper', { 'data-paper': entry.id }, paperTexts(entry.id));
    button.addEventListener('click', () => choosePaper(entry.id));
    return button;
  });
  const layoutButtons = QR_LAYOUTS.map((entry) => {
    const button = choiceButton('qr-layout', { 'data-layout': entry.id }, ['', t(entry.label)]);
    button.addEventListener('click', () => {
      layout = entry.id;
      firstCell = 0;
      draw();
    });
    return button;
  });
  const sheet = el('div', { className: 'qr-sheet', attrs: { role: 'group', 'aria-label': t('Первая свободная этикетка') } });
  const note = el('small', { className: 'qr-start-note', attrs: { 'aria-live': 'polite' } });

  const drawStart = () => {
    for (const cell of sheet.children) {
      const index = Number(cell.dataset.cell);
      cell.classList.toggle('used', index < firstCell);
      cell.classList.toggle('selected', index === firstCell);
      cell.setAttribute('aria-pressed', index === firstCell ? 'true' : 'false');
    }
    note.textContent = firstCell === 0 ? t('Лист начнётся с первой этикетки') : t('Пропущено этикеток: {count}', { count: firstCell });
  };
  // The page is drawn anew only when its grid changes; picking a cell changes the cells in place, so the
  // focus stays on the cell that was clicked.
  const drawSheet = () => {
    const chosenPaper = qrPaperChoice(paper);
    sheet.style.width = `${SHEET_WIDTH}px`;
    sheet.style.height = `${Math.round((SHEET_WIDTH * chosenPaper.height) / chosenPaper.width)}px`;
    sheet.replaceChildren(...qrSheetGrid(layout, paper).cells.map((cell, index) => {
      const button = el('button', {
        type: 'button', className: 'qr-cell', text: String(index + 1),
        attrs: { 'data-cell': String(index), 'aria-label': t('Этикетка {number}', { number: index + 1 }) },
      });
      button.style.left = `${cell.x * 100}%`;
      button.style.top = `${cell.y * 100}%`;
      button.style.width = `${cell.width * 100}%`;
      button.style.height = `${cell.height * 100}%`;
      button.addEventListener('click', () => {
        firstCell = index;
        drawStart();
      });
      return button;
    }));
  };
  const draw = () => {
    markPressed(paperButtons, (button) => button.dataset.paper === paper);
    markPressed(layoutButtons, (button) => button.dataset.layout === layout);
    for (const button of layoutButtons) button.querySelector('strong').textContent = String(qrCellsPerPage(button.dataset.layout, paper));
    drawSheet();
    drawStart();
  };
  const choosePaper = async (id) => {
    if (id === paper) return;
    paper = id;
    firstCell = 0;
    draw();
    try {
      const answer = await api('/api/preferences', { method: 'POST', body: { labelPaper: id } });
      if (state.status && answer.preferences) state.status.preferences = answer.preferences;
    } catch (error) {
      // The sheet is still made on the paper shown; only the memory of it failed.
      showError(error);
    }
  };

  const group = (heading, children) => el('div', { className: 'qr-option' }, [el('strong', { text: heading }), ...children]);
  const element = el('div', { className: 'qr-sheet-controls' }, [
    group(t('Бумага'), [el('div', { className: 'qr-choices' }, paperButtons)]),
    group(t('Размер этикеток'), [el('div', { className: 'qr-choices' }, layoutButtons)]),
    group(t('Первая свободная этикетка'), [el('div', { className: 'qr-start' }, [sheet, note])]),
  ]);
  draw();
  return { element, request: (ids) => qrLabelsRequest(ids, layout, paper, firstCell) };
}
