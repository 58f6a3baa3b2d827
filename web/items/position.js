// position.js: the dialog that marks where an item sits on its parent's photo.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { photoURL } from '../lib/photos.js';
import { hasPosition, initialPosition } from '../lib/position.js';
import { refreshDetail } from '../shell/hierarchy.js';
import { closeActionDialog, openActionDialog } from '../ui/dialogs.js';
import { el } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';

function pinElement() {
  const pin = el('div', { className: 'position-pin' });
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNS, 'svg');
  svg.setAttribute('viewBox', '0 0 28 36');
  const path = document.createElementNS(svgNS, 'path');
  path.setAttribute('d', 'M14 35C14 35 3 22 3 13a11 11 0 0 1 22 0c0 9-11 22-11 22zm0-17a5 5 0 1 0 0-10 5 5 0 0 0 0 10z');
  svg.append(path);
  pin.append(svg);
  return pin;
}

export function openPositionAction(item) {
  const parent = item.positionParent;
  if (!parent || !parent.photoId) {
    toast(t('Для указания места добавьте фотографию родительскому объекту'), true);
    return;
  }
  const point = initialPosition(item);
  const pin = pinElement();
  const placePin = () => {
    pin.style.left = `${point.x * 100}%`;
    pin.style.top = `${point.y * 100}%`;
  };
  const image = el('img', { attrs: { src: photoURL(parent.photoId), alt: parent.name || '', draggable: 'false' } });
  const stage = el('div', { className: 'position-stage' }, [image, pin]);
  image.addEventListener('click', (event) => {
    const box = image.getBoundingClientRect();
    point.x = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    point.y = Math.min(1, Math.max(0, (event.clientY - box.top) / box.height));
    placePin();
  });
  placePin();
  const body = el('div', { className: 'position-dialog' }, [
    el('p', { text: t('Щёлкните на фотографии «{name}», чтобы отметить положение объекта.', { name: parent.name || '' }) }),
    stage,
  ]);
  const path = `/api/items/${encodeURIComponent(item.id)}`;
  const finish = async (payload, message) => {
    try {
      await api(path, { method: 'PUT', body: payload });
      closeActionDialog();
      if (message) toast(message);
      await refreshDetail();
    } catch (error) {
      showError(error);
    }
  };
  const buttons = [];
  if (hasPosition(item)) buttons.push({ label: 'Удалить отметку', className: 'danger', onClick: () => finish({ positionParentId: null }) });
  buttons.push({ label: 'Отмена', onClick: closeActionDialog });
  buttons.push({
    label: 'Сохранить',
    className: 'primary',
    onClick: () => finish({ positionParentId: parent.id, positionX: point.x, positionY: point.y }, t('Положение сохранено')),
  });
  openActionDialog('Место объекта', body, buttons);
}
