// tray.test.mjs: the move tray ("hands") in Chromium against the real server.
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

async function take(s, name) {
  await s.openDetail(name);
  await s.page.locator('#detailPanel .quick-action', { hasText: 'Взять в руки' }).click();
  await s.confirm();
  await s.page.locator('#detailPanel .quick-action.active', { hasText: 'В руках' }).waitFor();
}

function moveRequests(s) {
  return s.apiRequests.filter((request) => request.method === 'POST' && request.url.pathname === '/api/items/move')
    .map((request) => JSON.parse(request.body));
}

pageTest('moves two items with the tray into the room', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная');
  const shelf = await s.seedItem('Полка', room.id);
  const lamp = await s.seedItem('Лампа', shelf.id);
  const box = await s.seedItem('Коробка', shelf.id);
  await s.open();
  await s.openLevels('Гостиная', 'Полка');
  await take(s, 'Лампа');
  await take(s, 'Коробка');
  assert.equal(await page.locator('#moveTrayText').textContent(), 'В руках · Выбрано: 2');
  assert.match(await s.card('Лампа').getAttribute('class'), /\bmoving\b/, 'cards in the hands are marked');
  await page.locator('#moveTrayToggle').click();
  assert.equal(await page.locator('#moveTrayContents .move-tray-entry').count(), 2);
  await s.shoot('light-move-tray');
  await page.locator('#breadcrumbs button', { hasText: 'Гостиная' }).click();
  await page.locator('#placeHereButton').click();
  await s.expectToast('Перемещено объектов: 2');
  await page.locator('#moveTray').waitFor({ state: 'hidden' });
  assert.deepEqual(moveRequests(s), [{ ids: [lamp.id, box.id], parentId: room.id }]);
  assert.deepEqual((await s.items(room.id)).map((item) => item.name).sort(), ['Коробка', 'Лампа', 'Полка']);
  assert.equal(await page.locator('#placeHereButton').textContent(), 'Положить сюда');
  // The page stays where the things were put: the room's level, which now lists them.
  await s.column(1).locator('.card-name', { hasText: 'Лампа' }).waitFor();
  assert.deepEqual((await s.column(1).locator('.card-name').allTextContents()).sort(), ['Коробка', 'Лампа', 'Полка']);
  assert.deepEqual(await page.locator('#breadcrumbs button').allTextContents(), ['Все вещи', 'Гостиная']);
});

pageTest('an item inside one in the hands is refused; taking a box drops what lies inside it', async (s) => {
  const { page } = s;
  const box = await s.seedItem('Коробка');
  await s.seedItem('Шар', box.id);
  await s.open();
  await take(s, 'Коробка');
  await s.openLevels('Коробка');
  await s.openDetail('Шар');
  await page.locator('#detailPanel .quick-action', { hasText: 'Взять в руки' }).click();
  await s.expectToast('Этот объект уже находится внутри объекта, взятого в руки', { error: true });
  assert.equal(await page.locator('#confirmBackdrop').isHidden(), true, 'refused without asking');
  assert.equal(await page.locator('#moveTrayText').textContent(), 'В руках: Коробка');

  // The other order: the ball first, then its box, which replaces it in the hands.
  await page.locator('#cancelMoveButton').click();
  await page.locator('#moveTray').waitFor({ state: 'hidden' });
  await take(s, 'Шар');
  await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
  await take(s, 'Коробка');
  assert.equal(await page.locator('#moveTrayText').textContent(), 'В руках: Коробка');
});

pageTest('"Положить сюда" at the top level sends no parent', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная');
  const lamp = await s.seedItem('Лампа', room.id);
  await s.open();
  await s.openLevels('Гостиная');
  await take(s, 'Лампа');
  await page.locator('#moveTrayToggle').click();
  await page.locator('#moveTrayContents .entry-name', { hasText: 'Лампа' }).waitFor();
  await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
  await page.locator('#placeHereButton').click();
  await s.expectToast('Объект «Лампа» перемещён');
  assert.deepEqual(moveRequests(s), [{ ids: [lamp.id], parentId: null }]);
  assert.deepEqual((await s.items(null)).map((item) => item.name).sort(), ['Гостиная', 'Лампа']);
  await s.card('Лампа').waitFor();
});
