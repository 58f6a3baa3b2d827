// reminders.js: the reminder of one item as the page edits it: the repeat modes, the local date
// and time of the field, and the line that sums a reminder up. Pure: never touches the document.
import { t } from '../i18n.js';
import { formatTime } from './format.js';

/// The repeat modes the server stores, with their labels, in the order the page offers them.
export const REPEAT_MODES = [
  { mode: 'NONE', label: 'Не повторять' },
  { mode: 'DAILY', label: 'Каждый день' },
  { mode: 'WEEKLY', label: 'Каждую неделю' },
  { mode: 'MONTHLY', label: 'Каждый месяц' },
];

/// The translated label of a stored repeat mode (anything unknown reads as not repeating).
export function repeatModeLabel(mode) {
  const found = REPEAT_MODES.find((entry) => entry.mode === String(mode ?? '').toUpperCase()) || REPEAT_MODES[0];
  return t(found.label);
}

const pad = (number) => String(number).padStart(2, '0');

/// The value of a datetime-local field for `ms` in the computer's time zone ("2027-01-04T09:30").
export function localDateTimeValue(ms) {
  const date = new Date(Number(ms));
  if (!Number.isFinite(date.getTime())) return '';
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/// The moment a datetime-local field's value names in the computer's time zone, or null.
export function parseLocalDateTime(value) {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(String(value ?? '').trim());
  if (!match) return null;
  const [year, month, day, hours, minutes] = match.slice(1).map(Number);
  const date = new Date(year, month - 1, day, hours, minutes);
  // new Date rolls "02-31" over into March; such a day is no date at all.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date.getTime();
}

/// The reminder of item `itemId` in the reminders answer (`entries` of GET /api/reminders), or null.
export function reminderOfItem(entries, itemId) {
  const found = (entries || []).find((entry) => entry?.reminder?.itemId === itemId);
  return found ? found.reminder : null;
}

/// One line about a reminder: its time and how it repeats ("04.01.2027, 09:30 · Каждую неделю").
export function reminderLine(reminder, locale) {
  return `${formatTime(reminder.triggerAtMillis, locale)} · ${repeatModeLabel(reminder.repeatMode)}`;
}
