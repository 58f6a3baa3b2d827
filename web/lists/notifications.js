// notifications.js: the reminders dialog ("Уведомления").
import { api } from '../api.js';
import { t } from '../i18n.js';
import { formatTime } from '../lib/format.js';
import { isReminderCompleted, isReminderOverdue, reminderRowState } from '../lib/lists.js';
import { repeatModeLabel } from '../lib/reminders.js';
import { openItemById } from '../shell/hierarchy.js';
import { closeActionDialog, confirmAction, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { renderIncrementally } from '../ui/incremental.js';
import { showError } from '../ui/toast.js';
import { emptyState } from './empty.js';

function reminderRow(entry, now, act) {
  const reminder = entry.reminder || {};
  const item = entry.item || null;
  const completed = isReminderCompleted(reminder);
  const path = `/api/reminders/${encodeURIComponent(reminder.id)}`;
  const button = (label, className, onClick) => el('button', { type: 'button', className, text: t(label), onClick });
  const actions = el('div', { className: 'reminder-actions' });
  if (item) {
    actions.append(button('Открыть объект', 'secondary', () => {
      closeActionDialog();
      openItemById(item.id).catch(showError);
    }));
  }
  if (completed) {
    actions.append(button('Вернуть в активные', 'secondary', () => act(() => api(`${path}/reactivate`, { method: 'POST', body: '{}' }))));
  } else {
    actions.append(button('Выполнено', 'primary', () => act(() => api(`${path}/complete`, { method: 'POST', body: '{}' }))));
    actions.append(button('Отложить на час', 'secondary', () => act(() => api(`${path}/snooze`, { method: 'POST', body: '{}' }))));
  }
  actions.append(button('Удалить', 'danger', async () => {
    const text = t('Напоминание «{text}» будет удалено.', { text: reminder.text || t('Без названия') });
    if (!(await confirmAction(t('Удалить напоминание?'), text, t('Удалить')))) return;
    await act(() => api(path, { method: 'DELETE' }));
  }));
  const head = el('div', { className: 'reminder-head' }, [
    el('span', { className: 'reminder-sign', text: completed ? '✓' : '◷', attrs: { 'aria-hidden': 'true' } }),
    el('span', { className: 'reminder-text' }, [
      el('strong', { text: reminder.text || t('Без названия') }),
      el('small', { text: item ? item.name || '' : t('Объект недоступен') }),
    ]),
    isReminderOverdue(reminder, now) ? el('span', { className: 'badge overdue-badge', text: t('Просрочено') }) : null,
    el('span', { className: 'reminder-when' }, [
      el('time', { className: 'reminder-time', text: formatTime(reminder.triggerAtMillis) }),
      el('small', { className: 'reminder-repeat', text: repeatModeLabel(reminder.repeatMode) }),
    ]),
  ]);
  return el('div', { className: `reminder-row ${reminderRowState(reminder, now)}`, attrs: { 'data-id': reminder.id || '' } }, [head, actions]);
}

/// Opens the reminders dialog. A failed first load closes it again with the error.
export async function openNotifications() {
  const body = el('div', { className: 'notifications-panel' });
  openActionDialog('Уведомления', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
  // Thousands of reminders are drawn a screenful at a time; a reload stops the previous list first.
  let stopList = () => {};

  const load = async () => {
    const data = await api('/api/reminders');
    if (!body.isConnected) return;
    stopList();
    const entries = data.items || [];
    const summary = el('div', { className: 'list-summary' }, [
      el('strong', { text: t('Активных напоминаний: {count}', { count: Number(data.activeCount) || 0 }) }),
      el('small', { text: t('Напоминания синхронизируются вместе с объектами.') }),
    ]);
    if (entries.length === 0) {
      body.replaceChildren(summary, emptyState('🔔', t('Уведомлений пока нет'), t('Откройте карточку объекта и нажмите «Напомнить»')));
      return;
    }
    const now = Date.now();
    const list = el('div', { className: 'reminder-list' });
    body.replaceChildren(summary, list);
    stopList = renderIncrementally(list, entries, (entry) => reminderRow(entry, now, act));
  };
  // Every action is followed by a fresh load, whether it worked or not.
  const act = async (request) => {
    try {
      await request();
    } catch (error) {
      showError(error);
    }
    await load().catch(showError);
  };

  try {
    await load();
  } catch (error) {
    if (body.isConnected) closeActionDialog();
    throw error;
  }
}
