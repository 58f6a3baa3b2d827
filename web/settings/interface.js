// interface.js: the interface settings (the theme) and the about box.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { BUILD_SETTINGS } from '../build_settings.js';
import { applyTheme } from '../shell/header.js';
import { state } from '../state.js';
import { closeActionDialog, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';

/// Opens "Настройки интерфейса" with the dark theme switch.
export function openInterfaceSettings() {
  const input = el('input', { type: 'checkbox', className: 'switch', attrs: { id: 'darkThemeSwitch' } });
  const description = el('small');
  const show = () => {
    const dark = state.status?.preferences?.theme === 'dark';
    input.checked = dark;
    description.textContent = dark ? t('Тёмная тема включена') : t('Используется светлая тема');
  };
  input.addEventListener('change', async () => {
    const previous = state.status?.preferences?.theme === 'dark' ? 'dark' : 'light';
    const theme = input.checked ? 'dark' : 'light';
    input.disabled = true;
    try {
      const answer = await api('/api/preferences', { method: 'POST', body: { theme } });
      if (state.status && answer.preferences) state.status.preferences = answer.preferences;
      applyTheme(answer.preferences?.theme ?? theme);
      toast(theme === 'dark' ? t('Тёмная тема включена') : t('Светлая тема включена'));
    } catch (error) {
      applyTheme(previous);
      showError(error);
    } finally {
      input.disabled = false;
      show();
    }
  });
  show();
  const body = el('div', { className: 'interface-settings' }, [
    el('p', { className: 'muted', text: t('Тема применяется только в текущем пространстве и не синхронизируется с другими устройствами.') }),
    el('label', { className: 'switch-row settings-switch' }, [input, el('span', {}, [el('strong', { text: t('Тёмная тема') }), description])]),
  ]);
  openActionDialog('Настройки интерфейса', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
}

/// Opens "О приложении": the product name, the version and the web site.
export function openAbout() {
  const version = String(state.status?.version || '').trim() || '—';
  const site = el('a', { text: BUILD_SETTINGS.siteUrl, attrs: { href: BUILD_SETTINGS.siteUrl, target: '_blank', rel: 'noopener noreferrer' } });
  const body = el('div', { className: 'about' }, [
    el('h3', { text: 'Trovefold Pro Desktop' }),
    el('dl', { className: 'facts' }, [el('dt', { text: t('Версия') }), el('dd', { text: version }), el('dt', { text: t('Сайт') }), el('dd', {}, [site])]),
  ]);
  openActionDialog('О приложении', body, [{ label: 'Закрыть', onClick: closeActionDialog }]);
}
