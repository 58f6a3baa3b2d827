// preset_form.js: the one form of the WebDAV presets (Koofr, InfiniCLOUD, Jianguoyun): the guide, the
// provider's links, the account fields and the save, test and forget actions.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { presetPayload, presetTestsSavedAccount } from '../lib/providers.js';
import { securityNote } from '../lib/settings.js';
import { el } from '../ui/dom.js';
import {
  accountButtons, followSaved, formButtons, formHeading, labelledField, providerFormElement, securityNoteElement, setButtonLabel,
} from './form_parts.js';

function externalLink(label, href) {
  return el('a', { className: 'provider-link', text: label, attrs: { href, target: '_blank', rel: 'noopener noreferrer' } });
}

/// The form of a preset (an entry of presetProviders). Returns {element, refresh(status)}.
export function presetForm(preset, currentStatus) {
  const address = preset.fixedUrl === null ? labelledField(t('WebDAV Connection URL'), { type: 'url' }) : null;
  const username = labelledField(t(preset.usernameLabel), { type: preset.fixedUrl === null ? 'text' : 'email' });
  const password = labelledField(t(preset.passwordLabel), { type: 'password' });
  password.hint.hidden = false;
  const note = securityNoteElement();
  const fields = () => ({ serverUrl: address ? address.input.value : '', username: username.input.value, password: password.input.value });
  const { forget, test, connect } = accountButtons({
    async save() {
      await api('/api/provider-webdav/settings', { method: 'POST', body: presetPayload(preset, fields()) });
      password.input.value = '';
    },
    testsSavedAccount: () => presetTestsSavedAccount(preset, currentStatus()?.cloud, fields()),
    testSaved: () => api('/api/provider-webdav/test', { method: 'POST', body: { provider: preset.id } }),
    async forget() {
      await api('/api/provider-webdav/settings', { method: 'DELETE', body: { provider: preset.id } });
      password.input.value = '';
    },
    connectedMessage: () => t('{provider} подключён', { provider: t(preset.title) }),
    inputs: { address: address?.input, login: username.input, password: password.input },
  });
  const element = providerFormElement(preset.id, [
    formHeading(t(preset.title), t(preset.subtitle)),
    el('p', { className: 'provider-guide', text: t(preset.guide) }),
    el('div', { className: 'provider-links' }, [externalLink(t(preset.signupLabel), preset.signupUrl), externalLink(t(preset.helpLabel), preset.helpUrl)]),
    address ? address.element : null,
    username.element, password.element, note,
    formButtons(forget, test, connect),
  ]);
  return {
    element,
    refresh(status) {
      const cloud = status?.cloud || {};
      const saved = Boolean(cloud[preset.savedKey]);
      if (address) followSaved(address.input, saved ? cloud[preset.urlKey] : '');
      followSaved(username.input, saved ? cloud[preset.usernameKey] : '');
      password.hint.textContent = saved
        ? t('Оставьте пустым, чтобы сохранить прежний пароль приложения.')
        : t('Используйте отдельный пароль приложения, а не основной пароль аккаунта.');
      note.textContent = securityNote(status);
      forget.hidden = !saved;
      test.hidden = !saved;
      setButtonLabel(connect, saved ? t('Активировать') : t('Проверить и сохранить'));
    },
  };
}
