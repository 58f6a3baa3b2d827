// field_errors.js: a refused value marked at its field, the message beside it. The error toast
// still runs, so a screen reader hears the message once.
import { fieldOfMessage } from '../lib/field_errors.js';
import { el } from './dom.js';

let notes = 0;

/// Marks `input` as refused with the translated `message` shown under it; a later edit of the field
/// takes the mark away.
export function markField(input, message) {
  const holder = input.closest('.field') || input.parentElement;
  let note = holder.querySelector(':scope > .field-error');
  if (!note) {
    note = el('small', { className: 'field-error' });
    notes += 1;
    note.id = `field-error-${notes}`;
    holder.append(note);
  }
  note.textContent = message;
  holder.classList.add('invalid');
  input.setAttribute('aria-invalid', 'true');
  input.setAttribute('aria-describedby', note.id);
  input.addEventListener('input', () => clearField(input), { once: true });
}

/// Takes the mark of `input` away.
export function clearField(input) {
  const holder = input.closest('.field') || input.parentElement;
  holder?.querySelector(':scope > .field-error')?.remove();
  holder?.classList.remove('invalid');
  input.removeAttribute('aria-invalid');
  input.removeAttribute('aria-describedby');
}

/// Takes every mark inside `root` away.
export function clearFields(root) {
  for (const input of root.querySelectorAll('[aria-invalid="true"]')) clearField(input);
}

/// Marks the field of `inputs` ({field: input}) that `error` (an ApiError) is about, as `table` of
/// lib/field_errors.js tells; returns whether one was marked.
export function markFieldOfError(error, inputs, table) {
  const field = fieldOfMessage(error?.source, table);
  const input = field ? inputs[field] : null;
  if (!input) return false;
  markField(input, error.message);
  return true;
}
