// form_parts.js: the pieces the provider forms share: labelled fields, buttons that run one request
// with a busy label, and fields that follow the saved account without erasing what the user types.
import { t } from '../i18n.js';
import { ACCOUNT_FIELD_MESSAGES } from '../lib/field_errors.js';
import { refreshStatus } from '../shell/header.js';
import { confirmAction, setBusy } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { clearField, markFieldOfError } from '../ui/field_errors.js';
import { showError, toast } from '../ui/toast.js';

/// A labelled input; `label` and `hint` are translated texts. Returns {element, input, hint}.
export function labelledField(label, inputOptions, hintText) {
  const input = el('input', inputOptions);
  // A password manager must not fill in the browser's own saved password for this page.
  input.autocomplete = inputOptions.type === 'password' ? 'new-password' : 'off';
  const hint = el('small', { className: 'hint', text: hintText || '' });
  hint.hidden = !hintText;
  const element = el('label', { className: 'field' }, [el('span', { text: label }), input, hint]);
  return { element, input, hint };
}

/// A form button whose click runs `action` with the button busy under `busyLabel` (a source text, or
/// a function giving one at the time of the click); a failure ends in an error toast, after
/// `onFailure(error)` when given, and the button returns to normal either way.
export function actionButton(label, className, busyLabel, action, onFailure = null) {
  const button = el('button', { type: 'button', className, text: label });
  button.addEventListener('click', async () => {
    const busy = typeof busyLabel === 'function' ? busyLabel() : busyLabel;
    setBusy(button, true, busy ? t(busy) : undefined);
    try {
      await action();
    } catch (error) {
      if (onFailure) onFailure(error);
      showError(error);
    } finally {
      setBusy(button, false);
      if (button.dataset.label) button.textContent = button.dataset.label;
    }
  });
  return button;
}

/// Changes a form button's label; while the button shows its busy label, the new one appears when the
/// action is done.
export function setButtonLabel(button, label) {
  button.dataset.label = label;
  if (!button.classList.contains('busy')) button.textContent = label;
}

/// Shows the saved value in a field when the saved value has changed since it was last shown (after
/// opening, saving or forgetting), so a status refresh never erases what the user is typing.
export function followSaved(input, saved) {
  const value = String(saved ?? '');
  if (input.dataset.saved === value) return;
  input.dataset.saved = value;
  input.value = value;
}

/// A security note paragraph (filled by the form's refresh).
export function securityNoteElement() {
  return el('p', { className: 'security-note' });
}

/// A heading with its subtitle.
export function formHeading(title, subtitle) {
  return el('div', { className: 'form-heading' }, [el('h3', { text: title }), subtitle ? el('p', { className: 'muted', text: subtitle }) : null]);
}

/// The folder note under a heading: a text and the folder in code style.
export function folderNote(text, folder) {
  return el('p', { className: 'folder-note' }, [el('span', { text: `${text} ` }), el('code', { text: folder })]);
}

/// The row of form buttons, the primary one last.
export function formButtons(...buttons) {
  return el('div', { className: 'form-buttons' }, buttons);
}

/// The element of one provider's form: a form (so the browser pairs each password with its account)
/// that never submits itself.
export function providerFormElement(id, children) {
  const form = el('form', { className: 'provider-form', attrs: { 'data-form': id, novalidate: '' } }, children);
  form.addEventListener('submit', (event) => event.preventDefault());
  return form;
}

/// Asks before an account is forgotten; `text` (translated) says what goes.
export function confirmForget(text) {
  return confirmAction(t('Забыть аккаунт?'), text, t('Забыть'));
}

/// The forget, test and save buttons of a password account (Mail.ru, WebDAV, a preset). `account`:
/// {forget(), testsSavedAccount(), testSaved(), save(), connectedMessage(), inputs}. The test checks the
/// saved account as it is when nothing was changed, else saves the typed values (the server tests them
/// first and stores nothing when that fails). Every success refreshes the status; a refusal about one
/// of `inputs` ({address, login, password}) is shown at that field too.
export function accountButtons(account) {
  const inputs = account.inputs || {};
  const markRefused = (error) => {
    for (const input of Object.values(inputs)) if (input) clearField(input);
    markFieldOfError(error, inputs, ACCOUNT_FIELD_MESSAGES);
  };
  const forget = actionButton(t('Забыть аккаунт'), 'danger', null, async () => {
    if (!(await confirmForget(t('Локальная база останется на компьютере. Пароль подключения будет удалён.')))) return;
    await account.forget();
    toast(t('Аккаунт удалён'));
    await refreshStatus();
  });
  const test = actionButton(t('Проверить'), 'secondary', 'Проверяем…', async () => {
    if (account.testsSavedAccount()) await account.testSaved();
    else await account.save();
    toast(t('Соединение установлено'));
    await refreshStatus();
  }, markRefused);
  const connect = actionButton(t('Проверить и сохранить'), 'primary', 'Подключаем…', async () => {
    await account.save();
    toast(account.connectedMessage());
    await refreshStatus();
  }, markRefused);
  return { forget, test, connect };
}
