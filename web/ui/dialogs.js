// dialogs.js: the shared yes/no box, the one action dialog and busy buttons.
import { shownText, t } from '../i18n.js';
import { $, el } from './dom.js';

let confirmResolve = null;

/// Asks a yes/no question; resolves true for OK, false for Cancel. Callers pass translated texts.
export function confirmAction(title, text, okLabel) {
  $('confirmChoice').hidden = true;
  return ask(title, text, okLabel);
}

/// Asks a yes/no question with one tick box (`choiceLabel`, ticked when `checked`); resolves the
/// box's state for OK, null for Cancel. Callers pass translated texts.
export async function confirmWithChoice(title, text, okLabel, choiceLabel, checked) {
  $('confirmChoiceText').textContent = choiceLabel;
  $('confirmChoiceBox').checked = Boolean(checked);
  $('confirmChoice').hidden = false;
  const confirmed = await ask(title, text, okLabel);
  $('confirmChoice').hidden = true;
  return confirmed ? $('confirmChoiceBox').checked : null;
}

function ask(title, text, okLabel) {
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

/// Fills the one shared dialog. `title` and the button labels are source texts, translated here;
/// user data among them is passed as `verbatim(name)`. `buttons`: [{label, className, onClick}], shown after a spacer.
/// Returns the footer's buttons in the same order, for screens that change a label later.
export function openActionDialog(title, body, buttons = []) {
  $('actionTitle').textContent = shownText(title);
  $('actionBody').replaceChildren(body);
  const footer = $('actionFooter');
  footer.replaceChildren(el('span', { className: 'spacer' }));
  const created = buttons.map((button) => el('button', { type: 'button', className: button.className || 'secondary', text: shownText(button.label), onClick: button.onClick }));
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

// What each busy button showed before, restored node for node (an icon beside the text included).
const busyContent = new WeakMap();

/// Disables a button while its action runs, showing `label` meanwhile; clearing it restores exactly
/// what the button showed before.
export function setBusy(button, busy, label) {
  if (!button) return;
  if (busy) {
    if (!busyContent.has(button)) busyContent.set(button, [...button.childNodes]);
    button.disabled = true;
    button.classList.add('busy');
    if (label) button.textContent = label;
  } else {
    const content = busyContent.get(button);
    if (content) button.replaceChildren(...content);
    busyContent.delete(button);
    button.disabled = false;
    button.classList.remove('busy');
  }
}
