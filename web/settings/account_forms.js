// account_forms.js: the Mail.ru and generic WebDAV forms of the sync settings.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { webdavTestsSavedAccount } from '../lib/providers.js';
import { securityNote } from '../lib/settings.js';
import {
  accountButtons, folderNote, followSaved, formButtons, formHeading, labelledField, providerFormElement, securityNoteElement,
} from './form_parts.js';

/// The Mail.ru Cloud form. Returns {element, refresh(status)}.
export function mailruForm() {
  const email = labelledField(t('Почта Mail.ru'), { type: 'email' });
  const password = labelledField(t('Пароль внешнего приложения'), { type: 'password' },
    t('Обычный пароль от почты использовать не рекомендуется.'));
  const note = securityNoteElement();
  const { forget, test, connect } = accountButtons({
    async save() {
      await api('/api/cloud/settings', { method: 'POST', body: { email: email.input.value.trim(), password: password.input.value } });
      password.input.value = '';
    },
    // With a typed password the test saves (the server tests before it stores anything).
    testsSavedAccount: () => !password.input.value,
    testSaved: () => api('/api/cloud/test', { method: 'POST', body: {} }),
    async forget() {
      await api('/api/cloud/settings', { method: 'DELETE' });
      email.input.value = '';
      password.input.value = '';
    },
    connectedMessage: () => t('Облако Mail подключено'),
    inputs: { login: email.input, password: password.input },
  });
  const element = providerFormElement('mailru', [
    formHeading(t('Облако Mail.ru')),
    folderNote(t('Используется единый каталог синхронизации'), '/trovefold/sync-v3/'),
    email.element, password.element, note,
    formButtons(forget, test, connect),
  ]);
  return {
    element,
    refresh(status) {
      const cloud = status?.cloud || {};
      followSaved(email.input, cloud.mailSaved ? cloud.mailEmail : '');
      note.textContent = securityNote(status);
      forget.hidden = !cloud.mailSaved;
    },
  };
}

/// The generic WebDAV form. Returns {element, refresh(status)}.
export function webdavForm(currentStatus) {
  const address = labelledField(t('Адрес сервера WebDAV'), { type: 'url' });
  const username = labelledField(t('Логин WebDAV'), { type: 'text' }, t('Для сервера без авторизации оставьте логин и пароль пустыми.'));
  const password = labelledField(t('Пароль WebDAV'), { type: 'password' });
  const note = securityNoteElement();
  const { forget, test, connect } = accountButtons({
    async save() {
      await api('/api/webdav/settings', {
        method: 'POST',
        body: { serverUrl: address.input.value.trim(), username: username.input.value.trim(), password: password.input.value },
      });
      password.input.value = '';
    },
    testsSavedAccount: () => webdavTestsSavedAccount(currentStatus()?.cloud,
      { serverUrl: address.input.value, username: username.input.value, password: password.input.value }),
    testSaved: () => api('/api/webdav/test', { method: 'POST', body: {} }),
    async forget() {
      await api('/api/webdav/settings', { method: 'DELETE' });
      for (const field of [address, username, password]) field.input.value = '';
    },
    connectedMessage: () => t('WebDAV подключён'),
    inputs: { address: address.input, login: username.input, password: password.input },
  });
  const element = providerFormElement('webdav', [
    formHeading(t('WebDAV')),
    folderNote(t('Каталог синхронизации создаётся внутри указанного корня'), 'trovefold/sync-v3/'),
    address.element, username.element, password.element, note,
    formButtons(forget, test, connect),
  ]);
  return {
    element,
    refresh(status) {
      const cloud = status?.cloud || {};
      followSaved(address.input, cloud.webDavSaved ? cloud.webDavUrl : '');
      followSaved(username.input, cloud.webDavSaved ? cloud.webDavUsername : '');
      note.textContent = securityNote(status);
      forget.hidden = !cloud.webDavSaved;
      test.hidden = !cloud.webDavSaved;
    },
  };
}
