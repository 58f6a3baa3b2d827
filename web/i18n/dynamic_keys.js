// dynamic_keys.js: source texts that reach t only through a variable and contain no Cyrillic, so
// the translation test cannot recognise them as texts in the code (the preset providers' field
// labels). Every other source is a Cyrillic literal, a literal passed to t or a data-i18n* value,
// which the test finds by itself. Not loaded by the page.
export const DYNAMIC_KEYS = [
  'Email Koofr',
  'Email Jianguoyun',
  'Connection ID InfiniCLOUD',
  'Apps Password InfiniCLOUD',
  'My Page InfiniCLOUD',
  'WebDAV Connection URL',
];
