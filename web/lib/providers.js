// providers.js: the cloud services the page offers, the WebDAV presets, the account each one shows,
// and what their forms send. Titles, subtitles and labels are Russian source texts, shown through
// shownText (the Mail.ru subtitle is a host name from the build settings, marked verbatim); addresses
// come from the build settings passed in.
import { verbatim } from '../i18n.js';

/// The host name of an address, or an empty text when it is not one.
export function hostName(address) {
  try {
    return new URL(String(address ?? '')).hostname;
  } catch {
    return '';
  }
}

/// The providers in the order offered; `settings.mailRuWebDavUrl` (a build setting) gives the host
/// shown under Mail.ru.
export function syncProviders(settings) {
  return [
    { id: 'none', title: 'Не использовать синхронизацию', subtitle: 'Данные останутся только на этом устройстве' },
    { id: 'webdav', title: 'WebDAV', subtitle: 'Ручная настройка' },
    { id: 'google', title: 'Google Диск', subtitle: 'Подключение через системный браузер' },
    { id: 'koofr', title: 'KOOFR', subtitle: '10 ГБ бесплатно, готовый WebDAV' },
    { id: 'infinicloud', title: 'InfiniCLOUD', subtitle: '20 ГБ бесплатно, персональный WebDAV-адрес' },
    { id: 'jianguoyun', title: 'Jianguoyun', subtitle: 'Бесплатный личный тариф, WebDAV' },
    { id: 'mailru', title: 'Облако Mail.ru', subtitle: verbatim(hostName(settings?.mailRuWebDavUrl)) },
  ];
}

// Titles do not depend on the build settings.
const PROVIDER_TITLES = syncProviders(null);

export const PROVIDER_ACCOUNT_FIELDS = {
  mailru: 'mailEmail',
  google: 'googleEmail',
  webdav: 'webDavUsername',
  koofr: 'koofrUsername',
  infinicloud: 'infiniCloudUsername',
  jianguoyun: 'jianguoyunUsername',
};

/// The provider entry for an id; unknown ids count as "none".
export function providerById(id) {
  return PROVIDER_TITLES.find((provider) => provider.id === id) || PROVIDER_TITLES[0];
}

const APP_PASSWORD_NOTE = 'Используется официальный WebDAV и отдельный пароль приложения';

/// The WebDAV presets that share one form, by provider id. `fixedUrl` is the address the build
/// connects to, or null when the user gives it; the keys name the status fields of the saved account;
/// `settings` (the build settings) give the addresses.
export function presetProviders(settings) {
  const s = settings || {};
  return {
    koofr: {
      id: 'koofr',
      title: 'KOOFR',
      fixedUrl: s.koofrWebDavUrl ?? '',
      subtitle: APP_PASSWORD_NOTE,
      guide: '1. Создайте бесплатный аккаунт Koofr. 2. Откройте Preferences → Password → App passwords. 3. Создайте пароль с названием Trovefold. 4. Введите email и пароль приложения ниже.',
      usernameLabel: 'Email Koofr',
      passwordLabel: 'Пароль приложения Koofr',
      signupLabel: 'Регистрация Koofr',
      signupUrl: s.koofrSignupUrl ?? '',
      helpLabel: 'Инструкция Koofr',
      helpUrl: s.koofrHelpUrl ?? '',
      savedKey: 'koofrSaved',
      usernameKey: 'koofrUsername',
      urlKey: null,
    },
    infinicloud: {
      id: 'infinicloud',
      title: 'InfiniCLOUD',
      fixedUrl: null,
      subtitle: 'Используются персональные реквизиты Apps Connection',
      guide: '1. Создайте аккаунт InfiniCLOUD. 2. Откройте My Page и включите Apps Connection. 3. Скопируйте WebDAV Connection URL, Connection ID и Apps Password. 4. Вставьте эти три значения ниже.',
      usernameLabel: 'Connection ID InfiniCLOUD',
      passwordLabel: 'Apps Password InfiniCLOUD',
      signupLabel: 'Регистрация InfiniCLOUD',
      signupUrl: s.infiniCloudSignupUrl ?? '',
      helpLabel: 'My Page InfiniCLOUD',
      helpUrl: s.infiniCloudHelpUrl ?? '',
      savedKey: 'infiniCloudSaved',
      usernameKey: 'infiniCloudUsername',
      urlKey: 'infiniCloudUrl',
    },
    jianguoyun: {
      id: 'jianguoyun',
      title: 'Jianguoyun',
      fixedUrl: s.jianguoyunWebDavUrl ?? '',
      subtitle: APP_PASSWORD_NOTE,
      guide: '1. Создайте личный аккаунт Jianguoyun по email. 2. В настройках Third-Party Application добавьте авторизацию Trovefold. 3. Скопируйте созданный пароль приложения. 4. Введите email и пароль приложения ниже.',
      usernameLabel: 'Email Jianguoyun',
      passwordLabel: 'Пароль приложения Jianguoyun',
      signupLabel: 'Регистрация Jianguoyun',
      signupUrl: s.jianguoyunSignupUrl ?? '',
      helpLabel: 'Инструкция Jianguoyun',
      helpUrl: s.jianguoyunHelpUrl ?? '',
      savedKey: 'jianguoyunSaved',
      usernameKey: 'jianguoyunUsername',
      urlKey: null,
    },
  };
}

// The status keys of the presets do not depend on the build settings.
const PRESET_KEYS = presetProviders(null);

/// The saved account of a provider as the provider list shows it instead of the subtitle: the
/// Mail.ru or Google address, the WebDAV server address, or a preset's user name; '' when none.
export function savedAccountText(id, cloud) {
  const c = cloud || {};
  const text = (saved, value) => (saved ? String(value || '').trim() : '');
  switch (id) {
    case 'mailru': return text(c.mailSaved, c.mailEmail);
    case 'google': return text(c.googleSaved, c.googleEmail);
    case 'webdav': return text(c.webDavSaved, c.webDavUrl);
    default: {
      const preset = PRESET_KEYS[id];
      return preset ? text(c[preset.savedKey], c[preset.usernameKey]) : '';
    }
  }
}

/// What a preset's form sends: the fixed address or the typed one, the trimmed user name and the
/// password as typed. `preset` is an entry of presetProviders.
export function presetPayload(preset, fields) {
  return {
    provider: preset.id,
    serverUrl: preset.fixedUrl ?? String(fields.serverUrl || '').trim(),
    username: String(fields.username || '').trim(),
    password: String(fields.password ?? ''),
  };
}

/// Whether the test button may test the saved preset account as it is: saved, the same user name,
/// a fixed address or the saved one, and no typed password. Otherwise the typed values are saved,
/// which tests them first.
export function presetTestsSavedAccount(preset, cloud, fields) {
  const c = cloud || {};
  if (!c[preset.savedKey] || fields.password) return false;
  const payload = presetPayload(preset, fields);
  if (payload.username !== String(c[preset.usernameKey] || '')) return false;
  return preset.fixedUrl !== null || payload.serverUrl === String(c[preset.urlKey] || '');
}

/// The same rule for the generic WebDAV form: saved, the same address and user name, no password.
export function webdavTestsSavedAccount(cloud, fields) {
  const c = cloud || {};
  return Boolean(c.webDavSaved) && !fields.password &&
    String(fields.serverUrl || '').trim() === String(c.webDavUrl || '') &&
    String(fields.username || '').trim() === String(c.webDavUsername || '');
}
