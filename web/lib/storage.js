// storage.js: the figures of the storage screen ("Память и данные") and the photo quality choices.
// Pure; texts come back translated.
import { t } from '../i18n.js';
import { formatBytes } from './format.js';

/// The three parts of the used space, in the order of the bar and its legend.
export const USAGE_PARTS = [
  { key: 'photos', field: 'photosBytes', label: 'Фотографии' },
  { key: 'database', field: 'databaseBytes', label: 'База объектов' },
  { key: 'cache', field: 'cacheBytes', label: 'Кэш и временные файлы' },
];

function bytes(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

/// The bar's segments: [{key, percent}] proportional to the three sizes, empty ones left out.
export function usageSegments(storage) {
  const sizes = USAGE_PARTS.map((part) => ({ key: part.key, bytes: bytes(storage?.[part.field]) }));
  const total = sizes.reduce((sum, part) => sum + part.bytes, 0);
  if (total === 0) return [];
  return sizes.filter((part) => part.bytes > 0).map((part) => ({ key: part.key, percent: (part.bytes / total) * 100 }));
}

/// The lines of the information card: objects, photos and the trash.
export function storageFacts(storage) {
  const s = storage || {};
  const trashCount = bytes(s.trashCount);
  return {
    objects: t('Всего: {count}', { count: bytes(s.objectCount) }),
    photos: t('Всего: {count} · {size}', { count: bytes(s.photoCount), size: formatBytes(s.photosBytes) }),
    trash: trashCount === 0
      ? t('Удалённых объектов нет')
      : t('Объектов: {count} · фотографий: {size}', { count: trashCount, size: formatBytes(s.trashPhotoBytes) }),
  };
}

/// Photo quality for new photos; "standard" is the default.
export const PHOTO_QUALITY_CHOICES = [
  { id: 'economy', title: 'Экономное', subtitle: 'Меньше места · до 960 px · около 80 КБ' },
  { id: 'standard', title: 'Стандартное', subtitle: 'Оптимальный баланс · до 1280 px · около 120 КБ' },
  { id: 'high', title: 'Высокое', subtitle: 'Лучше виден мелкий текст · до 1920 px · около 400 КБ' },
];

/// The marked choice for a preference value; anything unknown is "standard".
export function photoQualityChoice(value) {
  return PHOTO_QUALITY_CHOICES.some((choice) => choice.id === value) ? value : 'standard';
}
