// workspaces.js: the workspace manager (menu row of the workspace line): list, create and open,
// switch, rename and delete. Creating or switching reloads the page, which starts afresh on the
// new workspace with every view and the status fetched again.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { codePointLength, limitCodePoints } from '../lib/format.js';
import { workspaceName } from '../lib/header.js';
import { MAX_WORKSPACE_NAME_LENGTH } from '../lib/limits.js';
import { refreshStatus } from '../shell/header.js';
import { closeActionDialog, confirmAction, openActionDialog, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { showError } from '../ui/toast.js';

function reloadPage() {
  window.location.reload();
}

/// A name field of at most 40 characters with its counter; `onEnter` runs on Enter.
function nameField(placeholder, onEnter) {
  // No maxlength: it counts UTF-16 units, so 20 emoji would fill it; the limit is in characters.
  const input = el('input', { type: 'text', attrs: { placeholder, 'aria-label': placeholder } });
  const counter = el('small', { className: 'counter' });
  const count = () => {
    const limited = limitCodePoints(input.value, MAX_WORKSPACE_NAME_LENGTH);
    if (limited !== input.value) input.value = limited;
    const length = codePointLength(input.value);
    counter.textContent = `${length} / ${MAX_WORKSPACE_NAME_LENGTH}`;
    counter.classList.toggle('limit', length >= MAX_WORKSPACE_NAME_LENGTH);
  };
  input.addEventListener('input', count);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      onEnter();
    }
  });
  count();
  return { input, counter, count };
}

async function switchTo(workspace) {
  const confirmed = await confirmAction(
    t('Переключить пространство?'),
    t('Будет открыто пространство «{name}». Несохранённые изменения в открытых формах будут потеряны.', { name: workspaceName(workspace) }),
    t('Переключить'));
  if (!confirmed) return;
  await api(`/api/workspaces/${encodeURIComponent(workspace.id)}/activate`, { method: 'POST', body: {} });
  reloadPage();
}

async function deleteWorkspace(workspace) {
  const confirmed = await confirmAction(
    t('Удалить пространство?'),
    t('Пространство «{name}», его локальная база, фотографии и сохранённые реквизиты будут удалены. Данные в облаке не изменятся.', { name: workspaceName(workspace) }),
    t('Удалить'));
  if (!confirmed) return;
  await api(`/api/workspaces/${encodeURIComponent(workspace.id)}`, { method: 'DELETE' });
  await refreshStatus();
  await openWorkspaces();
}

function openRename(workspace) {
  const back = () => openWorkspaces().catch(showError);
  let saving = false;
  const save = async () => {
    const name = field.input.value.trim();
    if (!name) {
      field.input.focus();
      return;
    }
    if (saving) return;
    saving = true;
    try {
      await api(`/api/workspaces/${encodeURIComponent(workspace.id)}`, { method: 'PUT', body: { name } });
      await refreshStatus();
      await openWorkspaces();
    } catch (error) {
      showError(error);
    } finally {
      saving = false;
    }
  };
  const field = nameField(t('Новое название пространства'), () => save());
  field.input.value = workspaceName(workspace);
  field.count();
  const body = el('div', { className: 'workspace-rename' }, [
    el('label', { className: 'field' }, [el('span', { text: t('Новое название пространства') }), field.input, field.counter]),
  ]);
  openActionDialog('Переименовать пространство', body, [
    { label: 'Назад', onClick: back },
    { label: 'Сохранить', className: 'primary', onClick: () => save() },
  ]);
  setTimeout(() => {
    field.input.focus();
    field.input.select();
  }, 40);
}

function workspaceRow(workspace, activeId) {
  const active = workspace.id === activeId;
  const open = el('button', {
    type: 'button', className: active ? 'workspace-open active' : 'workspace-open',
    onClick: () => switchTo(workspace).catch(showError),
  }, [
    el('span', { className: 'workspace-mark', text: active ? '✓' : '', attrs: { 'aria-hidden': 'true' } }),
    el('span', { className: 'grow' }, [el('strong', { text: workspaceName(workspace) }), el('small', { text: active ? t('Активное пространство') : t('Открыть пространство') })]),
  ]);
  open.disabled = active;
  const rename = el('button', { type: 'button', className: 'icon-button', text: '✎', title: t('Переименовать'), label: t('Переименовать'), onClick: () => openRename(workspace) });
  const remove = el('button', {
    type: 'button', className: 'icon-button', text: '×', title: t('Удалить'), label: t('Удалить'),
    onClick: () => deleteWorkspace(workspace).catch(showError),
  });
  remove.disabled = active;
  return el('div', { className: 'workspace-row', attrs: { 'data-id': workspace.id } }, [open, rename, remove]);
}

/// Opens the workspace manager; a failed listing is shown and nothing opens.
export async function openWorkspaces() {
  const answer = await api('/api/workspaces');
  const activeId = answer.active?.id;
  const create = el('button', { type: 'button', className: 'primary', text: t('Создать и открыть') });
  const createNew = async () => {
    const name = field.input.value.trim();
    if (!name) {
      field.input.focus();
      return;
    }
    if (create.disabled) return;
    setBusy(create, true, t('Создаём…'));
    try {
      await api('/api/workspaces', { method: 'POST', body: { name, activate: true } });
      reloadPage();
    } catch (error) {
      showError(error);
      setBusy(create, false);
    }
  };
  const field = nameField(t('Название нового пространства'), () => createNew());
  create.addEventListener('click', () => createNew());
  const body = el('div', { className: 'workspaces' }, [
    el('p', { className: 'muted', text: t('Каждое пространство имеет отдельную базу, фотографии и настройки синхронизации.') }),
    el('div', { className: 'workspace-list' }, (answer.items || []).map((workspace) => workspaceRow(workspace, activeId))),
    el('div', { className: 'workspace-new' }, [el('div', { className: 'grow' }, [field.input, field.counter]), create]),
  ]);
  openActionDialog('Пространства', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
}
