// storage.js: the storage screen (menu row "Память и данные"): the space used, the counts, the photo
// quality for new photos and the clearing of temporary files. The figures are GET /api/storage.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { formatBytes } from '../lib/format.js';
import { PHOTO_QUALITY_CHOICES, photoQualityChoice, storageFacts, USAGE_PARTS, usageSegments } from '../lib/storage.js';
import { openMenuRow } from '../shell/menu.js';
import { state } from '../state.js';
import { closeActionDialog, openActionDialog, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';

function usageCard(storage) {
  const bar = el('div', { className: 'usage-bar', attrs: { 'aria-hidden': 'true' } });
  for (const segment of usageSegments(storage)) {
    const part = el('span', { className: `usage-segment ${segment.key}` });
    part.style.width = `${segment.percent}%`;
    bar.append(part);
  }
  const legend = el('div', { className: 'usage-legend' }, USAGE_PARTS.map((part) => el('div', { className: 'legend-row', attrs: { 'data-part': part.key } }, [
    el('span', { className: `legend-dot ${part.key}` }),
    el('span', { className: 'grow', text: t(part.label) }),
    el('strong', { text: formatBytes(storage[part.field]) }),
  ])));
  return el('section', { className: 'settings-card' }, [
    el('div', { className: 'card-title' }, [el('span', { text: t('Использовано приложением') }), el('strong', { className: 'usage-total', text: formatBytes(storage.totalBytes) })]),
    bar,
    legend,
  ]);
}

function factRow(sign, title, text, extra) {
  return el('div', { className: 'fact-row' }, [
    el('span', { className: 'fact-sign', text: sign, attrs: { 'aria-hidden': 'true' } }),
    el('span', { className: 'grow' }, [el('strong', { text: title }), el('small', { text })]),
    extra || null,
  ]);
}

function factsCard(storage) {
  const facts = storageFacts(storage);
  const openTrash = el('button', {
    type: 'button', className: 'icon-button chevron', text: '›', title: t('Корзина'), label: t('Корзина'),
    onClick: () => openMenuRow('trashButton'),
  });
  return el('section', { className: 'settings-card facts-card' }, [
    factRow('▤', t('Объекты'), facts.objects),
    factRow('▣', t('Фотографии'), facts.photos),
    factRow('♲', t('Корзина'), facts.trash, openTrash),
  ]);
}

function qualityCard() {
  const list = el('div', { className: 'choice-list', attrs: { role: 'radiogroup', 'aria-label': t('Качество новых фотографий') } });
  const render = () => {
    const current = photoQualityChoice(state.status?.preferences?.photoQuality);
    list.replaceChildren(...PHOTO_QUALITY_CHOICES.map((choice) => el('button', {
      type: 'button',
      className: choice.id === current ? 'choice selected' : 'choice',
      attrs: { role: 'radio', 'aria-checked': choice.id === current ? 'true' : 'false', 'data-quality': choice.id },
      onClick: async () => {
        if (choice.id === photoQualityChoice(state.status?.preferences?.photoQuality)) return;
        try {
          const answer = await api('/api/preferences', { method: 'POST', body: { photoQuality: choice.id } });
          if (state.status && answer.preferences) state.status.preferences = answer.preferences;
          render();
          toast(t('Качество новых фотографий сохранено'));
        } catch (error) {
          showError(error);
        }
      },
    }, [el('span', { className: 'radio-mark', attrs: { 'aria-hidden': 'true' } }), el('span', { className: 'grow' }, [el('strong', { text: t(choice.title) }), el('small', { text: t(choice.subtitle) })])])));
  };
  render();
  return el('section', { className: 'settings-card' }, [
    el('div', { className: 'card-title' }, [el('span', { text: t('Качество новых фотографий') })]),
    list,
    el('p', { className: 'muted fine-print', text: t('Настройка применяется только к новым фотографиям. Существующие файлы не изменяются.') }),
  ]);
}

function cacheCard(storage) {
  const cacheBytes = Number(storage.cacheBytes) || 0;
  const button = el('button', {
    type: 'button', className: 'secondary', text: t('Очистить временные файлы · {size}', { size: formatBytes(cacheBytes) }),
    attrs: { id: 'clearCacheButton' },
  });
  button.disabled = cacheBytes <= 0;
  button.addEventListener('click', async () => {
    setBusy(button, true, t('Очищаем…'));
    try {
      await api('/api/storage/cache/clear', { method: 'POST', body: {} });
      toast(t('Временные файлы удалены'));
      await openMemoryAndData();
    } catch (error) {
      showError(error);
      setBusy(button, false);
    }
  });
  return el('section', { className: 'settings-card' }, [
    el('div', { className: 'card-title' }, [el('span', { text: t('Временные файлы') })]),
    el('p', { className: 'muted fine-print', text: t('Их можно безопасно удалить. Объекты и сохранённые фотографии не пострадают.') }),
    button,
  ]);
}

/// Opens the storage screen with fresh figures.
export async function openMemoryAndData() {
  const storage = await api('/api/storage');
  const body = el('div', { className: 'storage-screen' }, [usageCard(storage), factsCard(storage), qualityCard(), cacheCard(storage)]);
  openActionDialog('Память и данные', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
}
