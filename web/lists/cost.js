// cost.js: the cost summary dialog ("Стоимость").
import { api } from '../api.js';
import { currentLocale, t } from '../i18n.js';
import { parseCostSummary } from '../lib/cost.js';
import { formatPurchasePrice } from '../lib/format.js';
import { openItemById } from '../shell/hierarchy.js';
import { closeActionDialog, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { renderIncrementally } from '../ui/incremental.js';
import { showError } from '../ui/toast.js';

function card(title, value, note) {
  return el('div', { className: 'cost-card' }, [el('small', { text: title }), el('strong', { text: value }), el('span', { className: 'muted', text: note })]);
}

/// Opens the cost summary; a failed load opens nothing (the caller shows the error).
export async function openCostSummary() {
  // Read as text: totals go up to 9223372036854775807, which a plain JSON parse would round.
  const response = await api('/api/cost-summary', { raw: true });
  const summary = parseCostSummary(await response.text());
  const sections = summary.sections || [];
  const sectionRow = (section) => el('button', {
    type: 'button',
    className: 'cost-section',
    attrs: { 'data-id': section.rootId || '' },
    onClick: () => {
      closeActionDialog();
      openItemById(section.rootId).catch(showError);
    },
  }, [
    el('span', { className: 'result-text' }, [
      el('strong', { text: section.name || t('Без названия') }),
      el('small', { text: t('Вещей со стоимостью: {count}', { count: Number(section.pricedCount) || 0 }) }),
    ]),
    el('strong', { className: 'cost-amount', text: formatPurchasePrice(section.totalMinor) }),
    el('span', { className: 'cost-chevron', text: '›', attrs: { 'aria-hidden': 'true' } }),
  ]);
  // A big inventory has hundreds of sections: they are drawn a screenful at a time.
  const list = el('div', { className: 'cost-sections' });
  if (sections.length > 0) renderIncrementally(list, sections, sectionRow);
  const body = el('div', { className: 'cost-summary' }, [
    el('div', { className: 'cost-cards' }, [
      card(t('Общая стоимость'), formatPurchasePrice(summary.totalMinor),
        t('Указана у {priced} из {total} вещей', { priced: Number(summary.pricedItemCount) || 0, total: Number(summary.totalItemCount) || 0 })),
      card(t('Без стоимости'), (Number(summary.unpricedItemCount) || 0).toLocaleString(currentLocale()), t('Можно указать при создании или редактировании вещи')),
    ]),
    el('h3', { className: 'list-heading', text: t('По разделам') }),
    sections.length > 0 ? list : el('p', { className: 'empty-note', text: t('Добавьте стоимость хотя бы одной вещи — здесь появится разбивка.') }),
  ]);
  openActionDialog('Стоимость', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
}
