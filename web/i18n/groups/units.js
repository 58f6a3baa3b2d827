// units.js: the byte units of sizes. French writes octets ("o", "Ko"); the others use B and KB.
export default {
  en: { 'Б': 'B', 'КБ': 'KB', 'МБ': 'MB', 'ГБ': 'GB', 'ТБ': 'TB' },
  fr: { 'Б': 'o', 'КБ': 'Ko', 'МБ': 'Mo', 'ГБ': 'Go', 'ТБ': 'To' },
  de: { 'Б': 'B', 'КБ': 'KB', 'МБ': 'MB', 'ГБ': 'GB', 'ТБ': 'TB' },
  it: { 'Б': 'B', 'КБ': 'KB', 'МБ': 'MB', 'ГБ': 'GB', 'ТБ': 'TB' },
  es: { 'Б': 'B', 'КБ': 'KB', 'МБ': 'MB', 'ГБ': 'GB', 'ТБ': 'TB' },
  'pt-BR': { 'Б': 'B', 'КБ': 'KB', 'МБ': 'MB', 'ГБ': 'GB', 'ТБ': 'TB' },
};
