// reports.js: "Отчёты и экспорт": the inventory report (PDF) and the CSV export of the whole inventory or the
// open branch, and the CSV import into the same place: a dry run lists what would happen and every error by
// its line, and only a clean file can be imported, with its progress shown.
import { api } from '../api.js';
import { currentLanguage, localizeServerMessage, t } from '../i18n.js';
import {
  attachmentFileName, chosenRoot, exportPath, importPath, importSummary, MAX_CSV_BYTES, reportRequest,
} from '../lib/reports.js';
import { transferPercent } from '../lib/backup.js';
import { loadItems } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { closeActionDialog, openActionDialog, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { downloadBlob } from '../ui/download.js';
import { showError, toast } from '../ui/toast.js';

function radio(name, value, label, checked) {
  const input = el('input', { type: 'radio', attrs: { name, value } });
  input.checked = checked;
  return el('label', { className: 'reports-choice' }, [input, el('span', { text: label })]);
}

function section(title, hint, children) {
  return el('section', { className: 'reports-section' }, [el('h3', { text: title }), el('p', { className: 'hint', text: hint }), ...children]);
}

/// The open branch (id and name), or null at the top level or when it is gone.
async function openBranch() {
  if (!state.currentParent) return null;
  try {
    const item = await api(`/api/items/${encodeURIComponent(state.currentParent)}`);
    return { id: state.currentParent, name: item.name || t('Без названия') };
  } catch {
    return null;
  }
}

/// Saves what `path` answers under the server's file name, with `button` busy meanwhile.
async function download(button, busyText, path, init, fallback, doneText) {
  setBusy(button, true, busyText);
  try {
    const response = await api(path, { ...init, raw: true });
    downloadBlob(await response.blob(), attachmentFileName(response.headers.get('Content-Disposition'), fallback));
    toast(doneText);
  } catch (error) {
    showError(error);
  } finally {
    setBusy(button, false);
  }
}

function reportSection(root) {
  const paper = el('select', { attrs: { 'aria-label': t('Бумага') } }, [
    el('option', { text: 'A4', attrs: { value: 'a4' } }),
    el('option', { text: 'Letter', attrs: { value: 'letter' } }),
  ]);
  const photos = el('input', { type: 'checkbox' });
  photos.checked = true;
  const button = el('button', { type: 'button', className: 'primary', text: t('Скачать PDF') });
  button.addEventListener('click', () => download(button, t('Создаём отчёт…'), '/api/reports/inventory', {
    method: 'POST',
    body: reportRequest({ rootId: root(), paper: paper.value, photos: photos.checked, language: currentLanguage }),
  }, 'trovefold-inventory.pdf', t('Отчёт готов')));
  return section(t('Опись имущества (PDF)'), t('Вещи по разделам с фотографиями, ценами и итогами — для страховой компании.'), [
    el('div', { className: 'reports-options' }, [
      el('label', { className: 'field' }, [el('span', { text: t('Бумага') }), paper]),
      el('label', { className: 'reports-choice' }, [photos, el('span', { text: t('Фотографии в отчёте') })]),
    ]),
    button,
  ]);
}

function exportSection(root) {
  const button = el('button', { type: 'button', className: 'secondary', text: t('Скачать CSV') });
  button.addEventListener('click', () => download(button, t('Готовим таблицу…'), exportPath(root()), {},
    'trovefold-items.csv', t('Таблица CSV готова')));
  return section(t('Экспорт CSV'), t('Объекты с путями, ценами и тегами для программ электронных таблиц.'), [button]);
}

/// The import part; `forget()` drops a checked file (the place it was checked for has changed).
function importSection(root, branch) {
  const fileInput = el('input', { type: 'file', attrs: { accept: '.csv,.tsv,text/csv,text/plain', hidden: '' } });
  const chooseButton = el('button', { type: 'button', className: 'secondary', text: t('Выбрать файл CSV') });
  const place = el('p', { className: 'reports-place' });
  const checkResult = el('div', { className: 'reports-check', attrs: { 'aria-live': 'polite' } });
  const progress = el('progress', { className: 'reports-progress', attrs: { max: '100', hidden: '' } });
  const importButton = el('button', { type: 'button', className: 'primary', text: t('Импортировать'), attrs: { hidden: '' } });
  let chosen = null; // the file whose dry run found no error

  const forget = () => {
    chosen = null;
    importButton.hidden = true;
    checkResult.replaceChildren();
    place.textContent = root()
      ? t('Объекты появятся в разделе «{name}».', { name: branch.name })
      : t('Объекты появятся на верхнем уровне.');
  };

  const showCheck = (answer) => {
    const summary = importSummary(answer);
    const lines = [el('p', { text: t('Строк: {rows} · будет создано объектов: {created}, тегов: {tags}', summary) })];
    if (summary.errorCount > 0) {
      lines.push(el('p', { className: 'reports-errors-title', text: t('Ошибок: {count}. Исправьте файл и выберите его снова.', { count: summary.errorCount }) }));
      lines.push(el('ul', { className: 'reports-errors' }, summary.errors.map((error) => el('li', {
        text: t('Строка {line}: {message}', { line: error.line, message: localizeServerMessage(error.message) }),
      }))));
    }
    checkResult.replaceChildren(...lines);
    return summary;
  };

  const check = async (file) => {
    forget();
    if (!file) return;
    if (file.size > MAX_CSV_BYTES) {
      toast(t('Файл CSV больше 10 МБ'), true);
      return;
    }
    setBusy(chooseButton, true, t('Проверяем файл…'));
    try {
      const answer = await api(importPath(root(), true), { method: 'POST', headers: { 'Content-Type': 'text/csv' }, body: file });
      const summary = showCheck(answer);
      if (summary.errorCount === 0 && summary.rows > 0) {
        chosen = file;
        importButton.hidden = false;
      }
    } catch (error) {
      showError(error);
    } finally {
      setBusy(chooseButton, false);
    }
  };

  const run = async () => {
    if (!chosen) return;
    setBusy(importButton, true, t('Импортируем…'));
    chooseButton.disabled = true;
    progress.hidden = false;
    progress.removeAttribute('value');
    try {
      const answer = await api(importPath(root(), false), {
        method: 'POST',
        headers: { 'Content-Type': 'text/csv' },
        body: chosen,
        onUploadProgress: (sent, total) => {
          // Once the whole file is there the server creates everything in one step: the bar just moves.
          const percent = transferPercent(sent, total);
          if (percent === null || percent >= 100) progress.removeAttribute('value');
          else progress.value = percent;
        },
      });
      toast(t('Создано объектов: {created}, тегов: {tags}', importSummary(answer)));
      closeActionDialog();
      await loadItems();
    } catch (error) {
      showError(error);
      setBusy(importButton, false);
      chooseButton.disabled = false;
      progress.hidden = true;
    }
  };

  chooseButton.addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const [file] = fileInput.files;
    check(file).finally(() => {
      fileInput.value = '';
    });
  });
  importButton.addEventListener('click', run);
  forget();
  const element = section(t('Импорт CSV'), t('Каждая строка станет новым объектом; существующие объекты не меняются. Столбцы узнаются по заголовкам, в том числе из экспорта других программ учёта вещей.'), [
    place,
    el('div', { className: 'reports-actions' }, [chooseButton, importButton, fileInput]),
    progress,
    checkResult,
  ]);
  return { element, forget };
}

/// Opens the dialog; what it needs first (the open branch's name) is read before it shows.
export async function openReports() {
  const branch = await openBranch();
  const scopeName = 'reportsScope';
  const scopes = el('fieldset', { className: 'reports-scope' }, [
    el('legend', { text: t('Что войдёт') }),
    radio(scopeName, 'all', t('Всё имущество'), !branch),
    branch ? radio(scopeName, 'branch', t('Открытый раздел: {name}', { name: branch.name }), true) : null,
  ]);
  const root = () => chosenRoot(scopes.querySelector('input:checked')?.value, branch?.id);
  const imports = importSection(root, branch);
  scopes.addEventListener('change', imports.forget);
  const body = el('div', { className: 'reports-panel' }, [scopes, reportSection(root), exportSection(root), imports.element]);
  openActionDialog('Отчёты и экспорт', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
}
