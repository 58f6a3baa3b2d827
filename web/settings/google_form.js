// google_form.js: the Google Drive form of the sync settings. Signing in runs in the system browser
// while the request waits (up to five minutes), so the button stays busy all that time.
import { api } from '../api.js';
import { currentLanguage, t } from '../i18n.js';
import { refreshStatus } from '../shell/header.js';
import { el } from '../ui/dom.js';
import { toast } from '../ui/toast.js';
import { actionButton, confirmForget, formButtons, formHeading, providerFormElement, setButtonLabel } from './form_parts.js';

const SIGN_IN_LABEL = 'Ожидаем вход в браузере…';

/// The Google Drive form. Returns {element, refresh(status)}.
export function googleForm(currentStatus) {
  const saved = () => Boolean(currentStatus()?.cloud?.googleSaved);
  const account = el('span', { className: 'google-account' });
  const connect = async () => {
    const route = saved() ? '/api/google/activate' : '/api/google/connect';
    await api(route, { method: 'POST', body: { language: currentLanguage } });
    toast(t('Google Диск подключён'));
    await refreshStatus();
  };
  const forget = actionButton(t('Забыть аккаунт'), 'danger', null, async () => {
    if (!(await confirmForget(t('Локальная база останется на компьютере. Токен Google будет удалён.')))) return;
    await api('/api/google/settings', { method: 'DELETE' });
    toast(t('Аккаунт удалён'));
    await refreshStatus();
  });
  const test = actionButton(t('Проверить'), 'secondary', () => (saved() ? 'Проверяем…' : SIGN_IN_LABEL), async () => {
    if (!saved()) return connect();
    await api('/api/google/test', { method: 'POST', body: {} });
    toast(t('Соединение установлено'));
  });
  const primary = actionButton(t('Войти через Google'), 'primary', SIGN_IN_LABEL, connect);
  const element = providerFormElement('google', [
    formHeading(t('Google Диск'), t('Используется существующее дерево Trovefold/sync-v3, общее с мобильными приложениями.')),
    el('p', { className: 'security-note' }, [
      el('span', { text: t('Вход откроется в системном браузере. Trovefold запрашивает доступ только к файлам приложения.') }),
      el('br'),
      account,
    ]),
    formButtons(forget, test, primary),
  ]);
  return {
    element,
    refresh(status) {
      const cloud = status?.cloud || {};
      const email = String(cloud.googleEmail || '').trim();
      account.textContent = cloud.googleSaved ? t('Аккаунт: {email}', { email }) : t('Аккаунт Google ещё не подключён.');
      forget.hidden = !cloud.googleSaved;
      test.hidden = !cloud.googleSaved;
      setButtonLabel(primary, cloud.googleSaved ? t('Подключить сохранённый аккаунт') : t('Войти через Google'));
    },
  };
}
