// providers.js: the cloud services the page offers and the account field each shows in the header.
// Titles and subtitles are Russian source texts; callers pass them through t when they show them.

export const SYNC_PROVIDERS = [
  { id: 'none', title: 'Не использовать синхронизацию', subtitle: 'Данные останутся только на этом устройстве' },
  { id: 'webdav', title: 'WebDAV', subtitle: 'Ручная настройка' },
  { id: 'google', title: 'Google Диск', subtitle: 'Подключение через системный браузер' },
  { id: 'koofr', title: 'KOOFR', subtitle: '10 ГБ бесплатно, готовый WebDAV' },
  { id: 'infinicloud', title: 'InfiniCLOUD', subtitle: '20 ГБ бесплатно, персональный WebDAV-адрес' },
  { id: 'jianguoyun', title: 'Jianguoyun', subtitle: 'Бесплатный личный тариф, WebDAV' },
  { id: 'mailru', title: 'Облако Mail.ru', subtitle: 'webdav.cloud.mail.ru' },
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
