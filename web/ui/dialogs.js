// dialogs.js: the shared yes/no box, the one action dialog and busy buttons.
import { t } from '../i18n.js';
import { $, el } from './dom.js';

let confirmResolve = null;

/// Asks a yes/no question; resolves true for OK, false for Cancel. Callers pass translated texts.
export function confirmAction(title, text, okLabel) {
  if (confirmResolve) confirmResolve(false);
  $('confirmTitle').textContent = title || t('Подтверждение');
  $('confirmText').textContent = text || '';
  $('confirmOk').textContent = okLabel || t('Продолжить');
  $('confirmCancel').textContent = t('Отмена');
  $('confirmBackdrop').hidden = false;
  $('confirmOk').focus();
  return new Promise((resolve) => {
    const finish = (answer) => {
      $('confirmBackdrop').hidden = true;
      $('confirmOk').removeEventListener('click', onOk);
      $('confirmCancel').removeEventListener('click', onCancel);
      confirmResolve = null;
      resolve(answer);
    };
    const onOk = () => finish(true);
    const onCancel = () => finish(false);
    confirmResolve = finish;
    $('confirmOk').addEventListener('click', onOk);
    $('confirmCancel').addEventListener('click', onCancel);
  });
}

/// Answers an open confirmation with Cancel.
export function cancelConfirm() {
  if (confirmResolve) confirmResolve(false);
}

const WIDE_DIALOG_CLASSES = ['advanced-search', 'qr-labels', 'notifications-panel', 'favorites-panel', 'trash-panel'];

/// Fills the one shared dialog. `title` and the button labels are source texts, translated here.
/// `buttons`: [{label, className, onClick}], shown after a spacer. Returns the footer's buttons in the
/// same order, for screens that change a label or disable one later.
export function openActionDialog(title, body, buttons = []) {
  $('actionTitle').textContent = t(title);
  $('actionBody').replaceChildren(body);
  const footer = $('actionFooter');
  footer.replaceChildren(el('span', { className: 'spacer' }));
  const created = buttons.map((button) => el('button', { type: 'button', className: button.className || 'secondary', text: t(button.label), onClick: button.onClick }));
  footer.append(...created);
  const wide = WIDE_DIALOG_CLASSES.some((name) => body.classList && body.classList.contains(name));
  $('actionDialog').classList.toggle('wide', wide);
  $('actionBackdrop').hidden = false;
  return created;
}

export function closeActionDialog() {
  $('actionBackdrop').hidden = true;
  $('actionDialog').classList.remove('wide');
  $('actionBody').replaceChildren();
  $('actionFooter').replaceChildren();
}

/// Disables a button while its action runs, showing `label` meanwhile.
export function setBusy(button, busy, label) {
  if (!button) return;
  if (busy) {
    if (button.dataset.busyText === undefined) button.dataset.busyText = button.textContent;
    button.disabled = true;
    button.classList.add('busy');
    if (label) button.textContent = label;
  } else {
    if (button.dataset.busyText !== undefined) button.textContent = button.dataset.busyText;
    delete button.dataset.busyText;
    button.disabled = false;
    button.classList.remove('busy');
  }
}
