// exit.js: quitting the program from the last menu row. The server answers first and stops a moment
// later, so the page replaces itself with a notice that nothing runs behind it any more.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { state } from '../state.js';
import { confirmAction } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';

/// Asks, stops the local server and leaves a notice in place of the page.
export async function exitApplication() {
  const confirmed = await confirmAction(
    t('Завершить программу?'),
    t('Локальный сервер Trovefold Desktop будет остановлен. Все сохранённые данные останутся в portable-папке.'),
    t('Завершить'));
  if (!confirmed) return;
  await api('/api/shutdown', { method: 'POST', body: {} });
  // Nothing answers any more: no poll may run behind the notice.
  for (const timer of [state.syncProgressTimer, state.autoSyncPollTimer, state.searchTimer]) clearTimeout(timer);
  state.syncProgressTimer = null;
  state.autoSyncPollTimer = null;
  state.autoSyncPollUntil = 0;
  state.searchTimer = null;
  document.body.replaceChildren(el('main', { className: 'stopped-notice' }, [
    el('h1', { text: t('Trovefold Desktop завершён') }),
    el('p', { text: t('Эту вкладку можно закрыть. Чтобы снова начать работу, откройте Trovefold Pro в меню приложений.') }),
  ]));
}
