// qr_labels.js: choosing items for a sheet of QR labels and exporting it as PDF ("QR-этикетки").
import { api } from '../api.js';
import { t } from '../i18n.js';
import {
  allSelected, holdsWords, narrowingFilter, QR_PAGE_SIZE, qrFilterWords, qrLabelsFileName, qrRowDetail, qrSearchText, toggleFilteredSelection,
} from '../lib/lists.js';
import { closeActionDialog, openActionDialog, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { downloadResponse } from '../ui/download.js';
import { oncePerFrame } from '../ui/incremental.js';
import { showError, toast } from '../ui/toast.js';
import { qrSheetControls } from './qr_sheet.js';

/// Opens the label selection; a failed load opens nothing (the caller shows the error).
export async function openQRLabels() {
  const data = await api('/api/qr-labels/items');
  const items = data.items || [];
  const filter = narrowingFilter(items, qrSearchText, holdsWords);
  const selected = new Set();
  let filtered = items;
  let limit = QR_PAGE_SIZE;

  const search = el('input', { type: 'search', attrs: { placeholder: t('Название или заметка'), autocomplete: 'off' } });
  const count = el('strong', { className: 'qr-count' });
  const toggleAll = el('button', { type: 'button', className: 'secondary' });
  const list = el('div', { className: 'qr-list' });
  const more = el('button', { type: 'button', className: 'secondary qr-more' });
  const sheet = qrSheetControls();
  const body = el('div', { className: 'qr-labels' }, [
    el('div', { className: 'qr-controls' }, [
      el('label', { className: 'field list-filter' }, [el('span', { text: t('Поиск объектов') }), search]),
      el('div', { className: 'qr-selection' }, [count, toggleAll]),
      sheet.element,
    ]),
    list,
    more,
  ]);

  let exportButton = null;
  const drawSelection = () => {
    count.textContent = t('Выбрано: {count}', { count: selected.size });
    toggleAll.textContent = allSelected(filtered, selected) ? t('Снять выбор с найденных') : t('Выбрать найденные');
    toggleAll.disabled = filtered.length === 0;
    if (exportButton && exportButton.dataset.busyText === undefined) {
      exportButton.textContent = t('Экспортировать PDF · {count}', { count: selected.size });
      exportButton.disabled = selected.size === 0;
    }
  };
  const qrRow = (item) => {
    const box = el('input', { type: 'checkbox', attrs: { 'aria-label': item.name || t('Без названия') } });
    box.checked = selected.has(item.id);
    box.addEventListener('change', () => {
      if (box.checked) selected.add(item.id);
      else selected.delete(item.id);
      drawSelection();
    });
    return el('label', { className: 'qr-row', attrs: { 'data-id': item.id } }, [
      box,
      el('span', { className: 'qr-sign', text: '▦', attrs: { 'aria-hidden': 'true' } }),
      el('span', { className: 'result-text' }, [el('strong', { text: item.name || t('Без названия') }), el('small', { text: qrRowDetail(item) })]),
    ]);
  };
  const drawList = () => {
    const shown = filtered.slice(0, limit);
    if (shown.length === 0) {
      const filtering = qrFilterWords(search.value).length > 0;
      list.replaceChildren(el('p', { className: 'empty-note', text: filtering ? t('Ничего не найдено') : t('Нет объектов для печати') }));
    } else {
      list.replaceChildren(...shown.map(qrRow));
    }
    drawMore();
  };
  const drawMore = () => {
    const left = Math.max(0, filtered.length - limit);
    more.hidden = left === 0;
    more.textContent = t('Показать ещё · осталось {count}', { count: left });
  };
  search.addEventListener('input', oncePerFrame(() => {
    const words = qrFilterWords(search.value);
    filtered = filter(words.join(' '), words);
    limit = QR_PAGE_SIZE;
    drawList();
    drawSelection();
  }));
  more.addEventListener('click', () => {
    // Only the next page is built; the rows already shown stay as they are.
    const from = limit;
    limit += QR_PAGE_SIZE;
    list.append(...filtered.slice(from, limit).map(qrRow));
    drawMore();
  });
  toggleAll.addEventListener('click', () => {
    toggleFilteredSelection(filtered, selected);
    for (const box of list.querySelectorAll('.qr-row input')) box.checked = selected.has(box.closest('.qr-row').dataset.id);
    drawSelection();
  });

  const exportPDF = async (event) => {
    const button = event.currentTarget;
    setBusy(button, true, t('Создаём PDF с QR-кодами…'));
    try {
      const response = await api('/api/qr-labels/pdf', { method: 'POST', body: sheet.request(selected), raw: true });
      await downloadResponse(response, qrLabelsFileName());
      closeActionDialog();
      toast(t('PDF с QR-кодами готов'));
    } catch (error) {
      setBusy(button, false);
      drawSelection();
      showError(error);
    }
  };
  const buttons = openActionDialog('QR-этикетки', body, [
    { label: 'Закрыть', onClick: closeActionDialog },
    { label: 'Экспортировать PDF', className: 'primary', onClick: exportPDF },
  ]);
  exportButton = buttons[buttons.length - 1];
  drawList();
  drawSelection();
  setTimeout(() => search.focus(), 40);
}
