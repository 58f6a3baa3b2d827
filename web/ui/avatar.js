// avatar.js: an item's square picture: its primary photo, else its first letter on a palette colour.
import { t } from '../i18n.js';
import { avatarLetter, paletteIndex } from '../lib/format.js';
import { photoURL } from '../lib/photos.js';
import { el } from './dom.js';

export function avatarElement(item, small = false) {
  const avatar = el('div', { className: `avatar p${paletteIndex(item.name)}${small ? ' small' : ''}` });
  if (item.primaryPhotoId) {
    avatar.append(el('img', { attrs: { src: photoURL(item.primaryPhotoId), alt: '', loading: 'lazy' } }));
  } else {
    avatar.append(el('span', { text: avatarLetter(item.name) }));
  }
  if (item.favorite) avatar.append(el('span', { className: 'heart', text: '♥', title: t('Избранное') }));
  return avatar;
}

/// The mark beside the name of an item in the Trash (or of one inside such an item).
export function trashMark(text = t('В корзине')) {
  return el('span', { className: 'trash-mark', text });
}
