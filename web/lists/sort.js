// sort.js: the sort order dialog ("Порядок сортировки").
import { api } from '../api.js';
import { t } from '../i18n.js';
import { chooseSortMode, sortDirectionLabel, sortPreferencesRequest, sortSettingsFromPreferences } from '../lib/sort.js';
import { loadItems } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { closeActionDialog, openActionDialog, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';

const OPTIONS = [
  { mode: 'name', symbol: 'A↕', title: 'По названию', subtitle: 'Алфавитный порядок' },
  { mode: 'created', symbol: '＋', title: 'По дате добавления', subtitle: 'Когда объект был создан' },
  { mode: 'updated', symbol: '↻', title: 'По дате изменения', subtitle: 'Всегда сначала новые, включая изменения внутри' },
];

function switchRow(label, checked, onChange) {
  const box = el('input', { type: 'checkbox', className: 'switch' });
  box.checked = checked;
  box.addEventListener('change', () => onChange(box.checked));
  return el('label', { className: 'switch-row sort-switch' }, [box, el('span', { text: label })]);
}

export function openSortSettings() {
  let pending = sortSettingsFromPreferences(state.status?.preferences);
  const options = el('div', { className: 'sort-options', attrs: { role: 'radiogroup' } });
  const switches = el('div', { className: 'sort-switches' });
  const body = el('div', { className: 'sort-settings' }, [el('p', { className: 'muted', text: t('Настройте отображение объектов') }), options, switches]);

  const draw = () => {
    options.replaceChildren(...OPTIONS.map((option) => {
      const chosen = pending.mode === option.mode;
      const button = el('button', {
        type: 'button',
        className: chosen ? 'sort-option selected' : 'sort-option',
        attrs: { role: 'radio', 'aria-checked': chosen ? 'true' : 'false', 'data-mode': option.mode },
        onClick: () => {
          pending = chooseSortMode(pending, option.mode);
          draw();
        },
      }, [
        el('span', { className: 'sort-symbol', text: option.symbol, attrs: { 'aria-hidden': 'true' } }),
        el('span', { className: 'result-text' }, [el('strong', { text: t(option.title) }), el('small', { text: t(option.subtitle) })]),
      ]);
      return button;
    }));
    const direction = sortDirectionLabel(pending);
    switches.replaceChildren(
      direction ? switchRow(t(direction), pending.ascending, (on) => { pending = { ...pending, ascending: on }; draw(); }) : '',
      switchRow(t('Избранные вверху'), pending.favoritesFirst, (on) => { pending = { ...pending, favoritesFirst: on }; }),
    );
  };

  const apply = async (event) => {
    const button = event.currentTarget;
    setBusy(button, true, t('Применяем…'));
    try {
      const answer = await api('/api/preferences', { method: 'POST', body: sortPreferencesRequest(pending) });
      if (state.status && answer.preferences) state.status.preferences = answer.preferences;
      closeActionDialog();
      await loadItems();
      toast(t('Сортировка применена'));
    } catch (error) {
      setBusy(button, false);
      showError(error);
    }
  };
  draw();
  openActionDialog('Порядок сортировки', body, [
    { label: 'Отмена', onClick: closeActionDialog },
    { label: 'Применить', className: 'primary', onClick: apply },
  ]);
}
