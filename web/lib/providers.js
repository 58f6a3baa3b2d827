// providers.js: the cloud services the page offers and the account field each shows in the header.
// Titles and subtitles are Russian source texts, shown through shownText (the Mail.ru subtitle is a
// host name from the build settings, marked verbatim).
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
