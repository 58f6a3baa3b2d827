// advanced_search.js: the advanced search dialog ("Расширенный поиск"): the form, the request and the
// results. The form is kept for the life of the page, so a search can be refined after looking at a hit.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { advancedSearchRequest, defaultSearchForm, quickDateRange } from '../lib/search.js';
import { tagColorHex } from '../lib/tags.js';
import { state } from '../state.js';
import { loadTags } from '../tags/store.js';
import { closeActionDialog, openActionDialog, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { showError } from '../ui/toast.js';
import { renderAdvancedResults } from './results.js';

let form = defaultSearchForm();

function section(title, children, className = 'search-section') {
  return el('section', { className }, [el('h3', { text: title }), ...children]);
}

// A pill that switches one boolean of the form.
function toggle(label, isOn, flip, color) {
  const button = el('button', { type: 'button', className: 'search-toggle', text: label });
  if (color) {
    const dot = el('span', { className: 'color-dot' });
    dot.style.background = color;
    button.prepend(dot);
  }
  const draw = () => {
    button.classList.toggle('on', isOn());
    button.setAttribute('aria-pressed', isOn() ? 'true' : 'false');
  };
  button.addEventListener('click', () => {
    flip();
    draw();
  });
  draw();
  return button;
}

function flag(label, key) {
  return toggle(label, () => Boolean(form[key]), () => { form[key] = !form[key]; });
}

function tagToggle(tag, key) {
  const isOn = () => form[key].includes(tag.id);
  const flip = () => { form[key] = isOn() ? form[key].filter((id) => id !== tag.id) : [...form[key], tag.id]; };
  return toggle(tag.name || '', isOn, flip, tagColorHex(tag.colorArgb));
}

// One of several values of the form, as a row of segments.
function choice(key, options) {
  const group = el('div', { className: 'segmented', attrs: { role: 'radiogroup', 'data-key': key } });
  const draw = () => {
    for (const button of group.children) {
      const chosen = button.dataset.value === form[key];
      button.classList.toggle('selected', chosen);
      button.setAttribute('aria-checked', chosen ? 'true' : 'false');
    }
  };
  for (const [value, label] of options) {
    group.append(el('button', {
      type: 'button', text: t(label), attrs: { role: 'radio', 'data-value': value },
      onClick: () => { form[key] = value; draw(); },
    }));
  }
  draw();
  return group;
}

function dateSection(title, fromKey, toKey) {
  const dateField = (label, key) => {
    const input = el('input', { type: 'date', attrs: { 'data-key': key } });
    input.value = form[key];
    input.addEventListener('input', () => { form[key] = input.value; });
    return el('label', { className: 'field' }, [el('span', { text: t(label) }), input]);
  };
  const from = dateField('От', fromKey);
  const to = dateField('До', toKey);
  const quick = (label, kind) => el('button', {
    type: 'button', className: 'secondary', text: t(label),
    onClick: () => {
      const range = quickDateRange(kind);
      form[fromKey] = range.from;
      form[toKey] = range.to;
      from.querySelector('input').value = range.from;
      to.querySelector('input').value = range.to;
    },
  });
  return section(t(title), [
    el('div', { className: 'field-row' }, [from, to]),
    el('div', { className: 'quick-dates' }, [quick('7 дней', 'days7'), quick('30 дней', 'days30'), quick('Этот месяц', 'thisMonth')]),
  ]);
}

function buildForm(tags, query) {
  const parts = [
    el('label', { className: 'field' }, [el('span', { text: t('Текст для поиска') }), query]),
    section(t('Искать в полях'), [el('div', { className: 'toggles' }, [
      flag(t('Название'), 'inName'), flag(t('Заметка'), 'inNote'), flag(t('Теги'), 'inTags'), flag(t('Расположение'), 'inPath'),
    ])]),
  ];
  if (tags.length > 0) {
    parts.push(section(t('Объект должен иметь теги'), [
      el('div', { className: 'toggles' }, tags.map((tag) => tagToggle(tag, 'includedTagIds'))),
      choice('tagMode', [['any', 'Хотя бы один'], ['all', 'Все выбранные']]),
    ]));
    parts.push(section(t('Исключить теги'), [el('div', { className: 'toggles' }, tags.map((tag) => tagToggle(tag, 'excludedTagIds')))]));
  }
  const conditions = [flag(t('Только избранные'), 'favoriteOnly'), flag(t('С напоминанием'), 'remindersOnly'), flag(t('Искать в корзине'), 'includeTrash')];
  if (state.currentParent) conditions.push(flag(t('В текущем месте'), 'withinCurrentLocation'));
  parts.push(section(t('Дополнительные условия'), [el('div', { className: 'toggles' }, conditions)]));
  const presence = [['any', 'Не важно'], ['yes', 'Есть'], ['no', 'Нет']];
  parts.push(el('div', { className: 'search-pair' }, [
    section(t('Фотографии'), [choice('photos', presence)]),
    section(t('Содержимое'), [choice('contents', presence)]),
  ]));
  parts.push(section(t('Синхронизация'), [choice('sync', [['any', 'Любая'], ['synced', 'В облаке'], ['localOnly', 'Только локальные'], ['mixed', 'Смешанные']])]));
  parts.push(el('div', { className: 'search-pair' }, [
    dateSection('Дата создания', 'createdFrom', 'createdTo'),
    dateSection('Дата изменения', 'modifiedFrom', 'modifiedTo'),
  ]));
  return parts;
}

export async function openAdvancedSearch() {
  let tags = [];
  try {
    tags = await loadTags();
  } catch (error) {
    // The search works without tags; the form is built without its tag sections.
    showError(error);
  }
  const knownTagIds = new Set(tags.map((tag) => tag.id));
  form.includedTagIds = form.includedTagIds.filter((id) => knownTagIds.has(id));
  form.excludedTagIds = form.excludedTagIds.filter((id) => knownTagIds.has(id));

  const query = el('input', { type: 'search', attrs: { autocomplete: 'off', placeholder: t('Текст для поиска') } });
  query.value = form.query;
  query.addEventListener('input', () => { form.query = query.value; });
  const fields = el('div', { className: 'search-form' });
  const results = el('div', { className: 'search-results', attrs: { 'aria-live': 'polite' } });
  results.hidden = true;
  let stopResults = () => {};

  const find = el('button', { type: 'button', className: 'primary', text: t('Найти') });
  const runSearch = async () => {
    setBusy(find, true, t('Ищем…'));
    try {
      const data = await api('/api/search/advanced', { method: 'POST', body: advancedSearchRequest(form, state.currentParent, knownTagIds) });
      if (!results.isConnected) return;
      stopResults();
      results.hidden = false;
      stopResults = renderAdvancedResults(data.items || [], results, { afterRestore: runSearch });
      results.scrollIntoView({ block: 'start' });
    } catch (error) {
      showError(error);
    } finally {
      setBusy(find, false);
    }
  };
  find.addEventListener('click', runSearch);
  query.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') runSearch();
  });
  const reset = el('button', {
    type: 'button', className: 'secondary', text: t('Сбросить фильтры'),
    onClick: () => {
      form = defaultSearchForm();
      query.value = '';
      fields.replaceChildren(...buildForm(tags, query));
      stopResults();
      results.replaceChildren();
      results.hidden = true;
    },
  });
  fields.replaceChildren(...buildForm(tags, query));
  const body = el('div', { className: 'advanced-search' }, [fields, el('div', { className: 'search-actions' }, [reset, find]), results]);
  openActionDialog('Расширенный поиск', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
  setTimeout(() => query.focus(), 40);
}
