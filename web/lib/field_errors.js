// field_errors.js: which field of a form a refused request is about, so the page can mark that field
// and put the message beside it. Pure: never touches the document.
import { serverPatternExpression } from '../i18n.js';

/// The server's messages about the item editor's fields.
export const ITEM_FIELD_MESSAGES = {
  name: ['Введите название объекта', 'Название объекта не может быть длиннее 100 символов'],
  note: ['Заметка не может быть длиннее 5000 символов'],
  quantity: ['Количество должно быть целым числом от 1 до 999999999'],
  price: ['Стоимость должна быть неотрицательным числом с точностью до двух знаков', 'Введите корректную стоимость'],
};

/// The server's messages about the fields of a cloud account: its address, its login and its password.
export const ACCOUNT_FIELD_MESSAGES = {
  address: [
    'Укажите корректный адрес WebDAV',
    'Адрес WebDAV не должен содержать фрагмент',
    'Логин и пароль WebDAV укажите в отдельных полях',
    'Укажите WebDAV Connection URL из InfiniCLOUD',
    'InfiniCLOUD поддерживает только защищённое HTTPS-подключение',
    'Не удалось подключиться к %s: %s',
    'Файл или папка не найдены на сервере WebDAV',
    'Файл или папка не найдены в %s',
    '%s перенаправил запрос на другой адрес (%s); запросы с учётными данными отправляются только на сервер этой учётной записи',
  ],
  login: [
    'Укажите email аккаунта Koofr',
    'Укажите email аккаунта Jianguoyun',
    'Укажите Connection ID InfiniCLOUD',
    'Введите полный адрес Mail.ru и пароль внешнего приложения',
  ],
  password: [
    'Неверный логин или пароль WebDAV',
    'Укажите и логин, и пароль WebDAV либо оставьте оба поля пустыми',
    'Mail.ru отклонило адрес или пароль внешнего приложения',
    'Koofr отклонил email или пароль приложения',
    'Jianguoyun отклонил email или пароль приложения',
    'InfiniCLOUD отклонило Connection ID или Apps Password',
    'Введите пароль приложения Koofr',
    'Введите пароль приложения Jianguoyun',
    'Введите Apps Password InfiniCLOUD',
  ],
};

// Whether the server's `message` is `source`, whole or as a pattern whose parts it fills in, and
// possibly followed by the details a service answered.
function isMessage(message, source) {
  if (message === source || message.startsWith(`${source}: `)) return true;
  return /%[sw]/.test(source) && serverPatternExpression(source).test(message);
}

/// The name of the field in `table` ({field: [server sources]}) that the server's untranslated
/// `message` is about, or null.
export function fieldOfMessage(message, table) {
  const text = String(message ?? '');
  if (!text) return null;
  for (const [field, sources] of Object.entries(table)) {
    if (sources.some((source) => isMessage(text, source))) return field;
  }
  return null;
}
