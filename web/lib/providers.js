// providers.js: the cloud services the page offers, the WebDAV presets, the account each one shows,
// and what their forms send. Titles, subtitles and labels are Russian source texts; callers pass
// them through t when they show them. Addresses are build settings.
import { BUILD_SETTINGS } from '../build_settings.js';

/// The host of an address ("https://webdav.cloud.mail.ru/" → "webdav.cloud.mail.ru"), or the text
/// itself when it is not an address.
export function hostOf(address) {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}

export const SYNC_PROVIDERS = [
  { id: 'none', title: 'Не использовать синхронизацию', subtitle: 'Данные останутся только на этом устройстве' },
  { id: 'webdav', title: 'WebDAV', subtitle: 'Ручная настройка' },
  { id: 'google', title: 'Google Диск', subtitle: 'Подключение через системный браузер' },
  { id: 'koofr', title: 'KOOFR', subtitle: '10 ГБ бесплатно, готовый WebDAV' },
  { id: 'infinicloud', title: 'InfiniCLOUD', subtitle: '20 ГБ бесплатно, персональный WebDAV-адрес' },
  { id: 'jianguoyun', title: 'Jianguoyun', subtitle: 'Бесплатный личный тариф, WebDAV' },
  // The subtitle is a host name, not a text to translate (`translated` false).
  { id: 'mailru', title: 'Облако Mail.ru', subtitle: hostOf(BUILD_SETTINGS.mailruWebDAVUrl), translated: false },
];

// The account field shown beside each provider in the header.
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
  return SYNC_PROVIDERS.find((provider) => provider.id === id) || SYNC_PROVIDERS[0];
}

const APP_PASSWORD_NOTE = 'Используется официальный WebDAV и отдельный пароль приложения';

/// The WebDAV presets that share one form. `fixedUrl` is the address the build connects to, or null
/// when the user gives it; the keys name the status fields of the saved account.
export const PRESET_WEBDAV_PROVIDERS = {
  koofr: {
    title: 'KOOFR',
    fixedUrl: BUILD_SETTINGS.koofrWebDAVUrl,
    subtitle: APP_PASSWORD_NOTE,
    guide: '1. Создайте бесплатный аккаунт Koofr. 2. Откройте Preferences → Password → App passwords. 3. Создайте пароль с названием Trovefold. 4. Введите email и пароль приложения ниже.',
    usernameLabel: 'Email Koofr',
    passwordLabel: 'Пароль приложения Koofr',
    signupLabel: 'Регистрация Koofr',
    signupUrl: BUILD_SETTINGS.koofrSignupUrl,
    helpLabel: 'Инструкция Koofr',
    helpUrl: BUILD_SETTINGS.koofrHelpUrl,
    savedKey: 'koofrSaved',
    usernameKey: 'koofrUsername',
    urlKey: null,
  },
  infinicloud: {
    title: 'InfiniCLOUD',
    fixedUrl: null,
    subtitle: 'Используются персональные реквизиты Apps Connection',
    guide: '1. Создайте аккаунт InfiniCLOUD. 2. Откройте My Page и включите Apps Connection. 3. Скопируйте WebDAV Connection URL, Connection ID и Apps Password. 4. Вставьте эти три значения ниже.',
    usernameLabel: 'Connection ID InfiniCLOUD',
    passwordLabel: 'Apps Password InfiniCLOUD',
    signupLabel: 'Регистрация InfiniCLOUD',
    signupUrl: BUILD_SETTINGS.infiniCloudSignupUrl,
    helpLabel: 'My Page InfiniCLOUD',
    helpUrl: BUILD_SETTINGS.infiniCloudHelpUrl,
    savedKey: 'infiniCloudSaved',
    usernameKey: 'infiniCloudUsername',
    urlKey: 'infiniCloudUrl',
  },
  jianguoyun: {
    title: 'Jianguoyun',
    fixedUrl: BUILD_SETTINGS.jianguoyunWebDAVUrl,
    subtitle: APP_PASSWORD_NOTE,
    guide: '1. Создайте личный аккаунт Jianguoyun по email. 2. В настройках Third-Party Application добавьте авторизацию Trovefold. 3. Скопируйте созданный пароль приложения. 4. Введите email и пароль приложения ниже.',
    usernameLabel: 'Email Jianguoyun',
    passwordLabel: 'Пароль приложения Jianguoyun',
    signupLabel: 'Регистрация Jianguoyun',
    signupUrl: BUILD_SETTINGS.jianguoyunSignupUrl,
    helpLabel: 'Инструкция Jianguoyun',
    helpUrl: BUILD_SETTINGS.jianguoyunHelpUrl,
    savedKey: 'jianguoyunSaved',
    usernameKey: 'jianguoyunUsername',
    urlKey: null,
  },
};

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
      const preset = PRESET_WEBDAV_PROVIDERS[id];
      return preset ? text(c[preset.savedKey], c[preset.usernameKey]) : '';
    }
  }
}

/// What a preset's form sends: the fixed address or the typed one, the trimmed user name and the
/// password as typed.
export function presetPayload(id, fields) {
  const preset = PRESET_WEBDAV_PROVIDERS[id];
  return {
    provider: id,
    serverUrl: preset.fixedUrl ?? String(fields.serverUrl || '').trim(),
    username: String(fields.username || '').trim(),
    password: String(fields.password ?? ''),
  };
}

/// Whether the test button may test the saved preset account as it is: saved, the same user name,
/// a fixed address or the saved one, and no typed password. Otherwise the typed values are saved,
/// which tests them first.
export function presetTestsSavedAccount(id, cloud, fields) {
  const preset = PRESET_WEBDAV_PROVIDERS[id];
  const c = cloud || {};
  if (!preset || !c[preset.savedKey] || fields.password) return false;
  const payload = presetPayload(id, fields);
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
