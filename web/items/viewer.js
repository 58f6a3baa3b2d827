// viewer.js: the full-size photo viewer with arrows, counter and thumbnails.
import { t } from '../i18n.js';
import { containedPictureBox, photoURL } from '../lib/photos.js';
import { openItemById } from '../shell/hierarchy.js';
import { state } from '../state.js';
import { $, el } from '../ui/dom.js';
import { showError } from '../ui/toast.js';

export function openPhotoViewer(photos, selectedPhotoId) {
  const available = (photos || []).filter((photo) => photo.available);
  if (available.length === 0) return;
  state.photoViewerPhotos = available;
  const index = available.findIndex((photo) => photo.id === selectedPhotoId);
  state.photoViewerIndex = index >= 0 ? index : 0;
  $('photoViewerBackdrop').hidden = false;
  renderPhotoViewer();
  $('photoViewerClose').focus();
}

export function isPhotoViewerOpen() {
  return !$('photoViewerBackdrop').hidden;
}

export function closePhotoViewer() {
  $('photoViewerBackdrop').hidden = true;
  state.photoViewerPhotos = [];
  state.photoViewerIndex = 0;
  $('photoViewerImage').removeAttribute('src');
  $('photoViewerThumbs').replaceChildren();
}

export function stepPhotoViewer(delta) {
  const count = state.photoViewerPhotos.length;
  if (count < 2) return;
  state.photoViewerIndex = (state.photoViewerIndex + delta + count) % count;
  renderPhotoViewer();
}

function renderPhotoViewer() {
  const photos = state.photoViewerPhotos;
  const index = state.photoViewerIndex;
  const photo = photos[index];
  const total = photos.length;
  $('photoViewerImage').src = photoURL(photo.id, photo.updatedAtMillis);
  $('photoViewerImage').alt = t('Фото {current} из {total}', { current: index + 1, total });
  const caption = $('photoViewerCaption');
  if (photo.itemId && photo.itemName !== undefined) {
    caption.hidden = false;
    caption.textContent = photo.itemName;
    caption.title = t('Открыть карточку «{name}»', { name: photo.itemName });
  } else {
    caption.hidden = true;
  }
  const several = total > 1;
  $('photoViewerPrev').hidden = !several;
  $('photoViewerNext').hidden = !several;
  $('photoViewerCounter').hidden = !several;
  $('photoViewerThumbs').hidden = !several;
  $('photoViewerCounter').textContent = t('Фото {current} из {total}', { current: index + 1, total });
  const thumbs = photos.map((entry, position) => {
    const label = t('Фото {current} из {total}', { current: position + 1, total });
    return el('button', {
      type: 'button', className: position === index ? 'current' : '', label, title: label,
      onClick: () => {
        state.photoViewerIndex = position;
        renderPhotoViewer();
      },
    }, [el('img', { attrs: { src: photoURL(entry.id, entry.updatedAtMillis), alt: '' } })]);
  });
  $('photoViewerThumbs').replaceChildren(...thumbs);
  if (several) thumbs[index].scrollIntoView({ block: 'nearest', inline: 'center' });
}

/// Binds the viewer's buttons and its backdrop.
export function bindPhotoViewer() {
  $('photoViewerBackdrop').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closePhotoViewer();
  });
  // The viewer's own layout box covers the backdrop; a click on its bare area counts as the backdrop.
  document.querySelector('.viewer').addEventListener('click', (event) => {
    if (event.target === event.currentTarget || event.target.classList.contains('viewer-stage')) closePhotoViewer();
  });
  // The image element fills the stage and letterboxes the photo: a click on the dark bands beside
  // the picture is a click on the backdrop too.
  $('photoViewerImage').addEventListener('click', (event) => {
    const image = event.currentTarget;
    const box = image.getBoundingClientRect();
    const picture = containedPictureBox(box, { width: image.naturalWidth, height: image.naturalHeight });
    const x = event.clientX - box.left - picture.left;
    const y = event.clientY - box.top - picture.top;
    if (x < 0 || y < 0 || x > picture.width || y > picture.height) closePhotoViewer();
  });
  $('photoViewerClose').addEventListener('click', closePhotoViewer);
  $('photoViewerPrev').addEventListener('click', () => stepPhotoViewer(-1));
  $('photoViewerNext').addEventListener('click', () => stepPhotoViewer(1));
  $('photoViewerCaption').addEventListener('click', () => {
    const photo = state.photoViewerPhotos[state.photoViewerIndex];
    closePhotoViewer();
    if (photo && photo.itemId) openItemById(photo.itemId).catch(showError);
  });
}
