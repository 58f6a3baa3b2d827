// reminder.js: setting, changing and removing an item's reminder from its detail panel or its
// editor, through the item's reminder routes.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { localDateTimeValue, parseLocalDateTime, REPEAT_MODES, reminderOfItem } from '../lib/reminders.js';
import { closeActionDialog, confirmAction, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { clearFields, markField } from '../ui/field_errors.js';
import { showError, toast } from '../ui/toast.js';

/// The reminder of the item `itemId`, or null.
export async function fetchItemReminder(itemId) {
  const data = await api('/api/reminders');
  return reminderOfItem(data.items, itemId);
}

// The next full hour from now: where a new reminder's time starts.
function nextHour() {
  const date = new Date();
  date.setMinutes(0, 0, 0);
  date.setHours(date.getHours() + 1);
  return date.getTime();
}

/// Opens the reminder dialog of `item` ({id, name}); `onChanged()` runs after a save or a removal.
export async function openReminderDialog(item, onChanged) {
  const reminder = await fetchItemReminder(item.id);
  const when = el('input', { type: 'datetime-local', attrs: { id: 'reminderWhen', required: '' } });
  when.value = localDateTimeValue(reminder ? reminder.triggerAtMillis : nextHour());
  const text = el('input', { type: 'text', attrs: { id: 'reminderText', autocomplete: 'off' } });
  text.value = reminder ? reminder.text || '' : item.name || '';
  const repeat = el('select', { attrs: { id: 'reminderRepeat' } },
    REPEAT_MODES.map((entry) => el('option', { text: t(entry.label), attrs: { value: entry.mode } })));
  repeat.value = reminder ? String(reminder.repeatMode || 'NONE').toUpperCase() : 'NONE';
  const body = el('form', { className: 'reminder-form', attrs: { novalidate: '' } }, [
    el('label', { className: 'field' }, [el('span', { text: t('Дата и время') }), when]),
    el('label', { className: 'field' }, [el('span', { text: t('Текст напоминания') }), text]),
    el('label', { className: 'field' }, [el('span', { text: t('Повтор') }), repeat]),
  ]);
  body.addEventListener('submit', (event) => event.preventDefault());

  const save = async () => {
    clearFields(body);
    const trigger = parseLocalDateTime(when.value);
    if (trigger === null) {
      markField(when, t('Укажите дату и время напоминания'));
      toast(t('Укажите дату и время напоминания'), true);
      return;
    }
    if (!text.value.trim()) {
      markField(text, t('Текст уведомления не может быть пустым'));
      toast(t('Текст уведомления не может быть пустым'), true);
      return;
    }
    try {
      await api(`/api/items/${encodeURIComponent(item.id)}/reminder`, {
        method: 'PUT', body: { text: text.value.trim(), triggerAtMillis: trigger, repeatMode: repeat.value },
      });
    } catch (error) {
      showError(error);
      return;
    }
    closeActionDialog();
    toast(t('Напоминание сохранено'));
    await Promise.resolve().then(onChanged).catch(showError);
  };
  const remove = async () => {
    if (!(await confirmAction(t('Удалить напоминание?'), t('Напоминание «{text}» будет удалено.', { text: reminder.text || '' }), t('Удалить')))) return;
    try {
      await api(`/api/items/${encodeURIComponent(item.id)}/reminder`, { method: 'DELETE' });
    } catch (error) {
      showError(error);
      return;
    }
    closeActionDialog();
    toast(t('Напоминание удалено'));
    await Promise.resolve().then(onChanged).catch(showError);
  };
  const buttons = [];
  if (reminder) buttons.push({ label: 'Удалить', className: 'danger', onClick: () => remove() });
  buttons.push({ label: 'Отмена', onClick: closeActionDialog }, { label: 'Сохранить', className: 'primary', onClick: () => save() });
  openActionDialog(reminder ? 'Изменить напоминание' : 'Новое напоминание', body, buttons);
  setTimeout(() => when.focus(), 40);
}
