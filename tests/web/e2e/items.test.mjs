// items.test.mjs: the item screens in Chromium against the real server: editor, detail panel and its
// quick actions, position dialog, photo viewer, trash and cloud exclusion.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { pageTest, photoFile } from '../support/session.mjs';

/// Fills and saves the new-item editor of level `levelIndex`.
async function createItem(s, levelIndex, fields) {
  const { page } = s;
  await s.column(levelIndex).locator('.level-add').click();
  await s.editorFocused();
  await page.locator('#editorName').fill(fields.name);
  if (fields.note) await page.locator('#editorNote').fill(fields.note);
  if (fields.quantity) await page.locator('#editorQuantity').fill(String(fields.quantity));
  if (fields.price) await page.locator('#editorPrice').fill(fields.price);
  if (fields.photo) {
    await page.locator('#editorPhotoInput').setInputFiles(fields.photo);
    await page.locator('#editorPhotos .editor-photo.pending').first().waitFor();
  }
  if (fields.beforeSave) await fields.beforeSave();
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Изменения сохранены');
  await page.locator('#editorBackdrop').waitFor({ state: 'hidden' });
  await s.card(fields.name).first().waitFor();
}

pageTest('the editor creates items with photo, price, quantity and a new tag', async (s) => {
  const { page } = s;
  await s.open();
  await createItem(s, 0, { name: 'Гостиная', note: 'Комната у входа' });
  await s.card('Гостиная').locator('.card-open').click();
  await s.column(1).waitFor();
  await s.shoot('light-editor-empty-level');
  await createItem(s, 1, { name: 'Полка', photo: photoFile('shelf.png') });
  await s.card('Полка').locator('.card-open').click();
  await s.column(2).waitFor();
  await createItem(s, 2, {
    name: 'Коробка с ёлочными игрушками',
    note: 'Стеклянные шары',
    quantity: 3,
    price: '12,5',
    photo: photoFile('box.png'),
    beforeSave: async () => {
      const typed = await page.locator('#editorName').inputValue();
      assert.equal(await page.locator('#editorNameCounter').textContent(), `Символов: ${typed.length} / 100`, typed);
      assert.equal(typed.length, 28);
      assert.equal(await s.widthOf(page.locator('#editorBackdrop .drawer')), 570);
      await page.locator('#editorTagsButton').click();
      await page.locator('#actionTitle', { hasText: 'Теги объекта' }).waitFor();
      await page.locator('#actionBody input[type="text"]').fill('Зима');
      await page.locator('#actionBody button', { hasText: 'Создать и добавить' }).click();
      await page.locator('#actionBody .tag-row input[type="checkbox"]:checked').waitFor();
      await s.shoot('light-tag-picker');
      await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
      await page.locator('#editorTags .tag-chip', { hasText: 'Зима' }).waitFor();
      await s.shoot('light-editor');
    },
  });
  const room = (await s.items(null))[0];
  const shelf = (await s.items(room.id))[0];
  assert.equal(shelf.photoCount, 1);
  const box = (await s.items(shelf.id))[0];
  assert.equal(String(box.purchasePriceMinor), '1250');
  assert.equal(Number(box.quantity), 3);
  assert.equal(box.photoCount, 1);
  assert.deepEqual(box.tags.map((tag) => tag.name), ['Зима']);
});

pageTest('the editor refuses a bad quantity and price and keeps its content', async (s) => {
  const { page } = s;
  await s.open();
  await s.column(0).locator('.level-add').click();
  await s.editorFocused();
  await page.locator('#editorName').fill('Ваза');
  for (const quantity of ['0', '1.5', '1000000000']) {
    await page.locator('#editorQuantity').fill(quantity);
    await page.locator('#editorSaveButton').click();
    await s.expectToast('Количество должно быть целым числом от 1 до 999999999', { error: true });
  }
  await page.locator('#editorQuantity').fill('2');
  for (const price of ['-1', '1e3', '.']) {
    await page.locator('#editorPrice').fill(price);
    await page.locator('#editorSaveButton').click();
    await s.expectToast('Введите корректную стоимость', { error: true });
  }
  assert.equal(await page.locator('#editorName').inputValue(), 'Ваза');
  assert.deepEqual(await s.items(null), [], 'nothing was sent');
});

pageTest('a save whose later steps fail leaves the editor showing what was saved', async (s) => {
  const { page } = s;
  const tag = await s.api('POST', '/api/tags', { name: 'Лето' });
  await s.open();
  await s.column(0).locator('.level-add').click();
  await s.editorFocused();
  await page.locator('#editorName').fill('Палатка');
  await page.locator('#editorPhotoInput').setInputFiles(photoFile('box.png'));
  await page.locator('#editorPhotos .editor-photo.pending').waitFor();
  await page.locator('#editorTagsButton').click();
  await page.locator('#actionBody .tag-row input[type="checkbox"]').check();
  await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
  // Another device deletes the tag meanwhile: the item and its photo are saved, the tags are refused.
  await s.api('DELETE', `/api/tags/${tag.id}`);
  s.allowProblems(/status of 400/);
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Выбран неизвестный тег', { error: true });
  assert.equal(await page.locator('#editorBackdrop').isHidden(), false, 'a failed save keeps the editor open');
  const [created] = await s.items(null);
  assert.equal(created.name, 'Палатка');
  assert.equal(created.photoCount, 1);
  await page.locator('#editorTitle', { hasText: 'Палатка' }).waitFor();
  assert.equal(await page.locator('#editorDeleteButton').isHidden(), false, 'the saved item can be sent to the trash');
  assert.equal(await page.locator('#editorPhotos .editor-photo.pending').count(), 0, 'the uploaded photo is no longer pending');
  await page.locator('#editorPhotos .editor-photo button').click();
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Удалить фотографию?', 'its × removes the saved photo');
  await s.confirm();
  await s.expectToast('Фотография удалена');
  assert.equal((await s.items(null))[0].photoCount, 0);
  // Saving again updates the same item instead of creating another.
  await page.locator('#editorTagsButton').click();
  await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Изменения сохранены');
  assert.deepEqual((await s.items(null)).map((item) => item.name), ['Палатка']);
});

pageTest('the detail panel shows cost and tags; only toggles are pressed buttons', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная', null, { photos: 1 });
  const tag = await s.api('POST', '/api/tags', { name: 'Зима' });
  const box = await s.seedItem('Коробка с ёлочными игрушками', room.id, { photos: 1, quantity: 3, purchasePriceMinor: '1250' });
  await s.api('PUT', `/api/items/${box.id}/tags`, { tagIds: [tag.id] });
  await s.open();
  await s.openLevels('Гостиная');
  await s.openDetail('Коробка');
  const panel = page.locator('#detailPanel');
  assert.equal(await s.widthOf(panel), 585);
  assert.match(await panel.locator('.detail-cost').textContent(), /^Цена: 12,50 за штуку · всего 37,50 · Количество: 3$/);
  await panel.locator('.tag-chip', { hasText: 'Зима' }).waitFor();
  assert.equal(await panel.locator('.location-line').textContent(), 'Гостиная');
  const pressed = async (label) => panel.locator('.quick-action', { hasText: label }).getAttribute('aria-pressed');
  assert.equal(await pressed('В избранное'), 'false');
  assert.equal(await pressed('Взять в руки'), 'false');
  assert.equal(await pressed('Указать место'), null, 'the position action opens a dialog; it is no toggle');
  assert.equal(await pressed('QR'), null, 'the QR action downloads; it is no toggle');
  await panel.locator('.quick-action', { hasText: 'В избранное' }).click();
  await panel.locator('.quick-action.active', { hasText: 'В избранном' }).waitFor();
  assert.equal(await pressed('В избранном'), 'true');
  await s.card('Коробка').locator('.heart').waitFor();
  await s.shoot('light-detail');
});

pageTest('the QR action downloads the sheet and keeps its icon', async (s) => {
  const { page } = s;
  await s.seedItem('Коробка с ёлочными игрушками');
  await s.open();
  await s.openDetail('Коробка');
  const qr = page.locator('#detailPanel .quick-action', { hasText: 'QR' });
  const [download] = await Promise.all([page.waitForEvent('download'), qr.click()]);
  assert.equal(download.suggestedFilename(), 'Trovefold-QR-Коробка-с-ёлочными-игрушками.pdf');
  assert.equal(readFileSync(await download.path()).subarray(0, 5).toString('latin1'), '%PDF-');
  await s.expectToast('PDF с QR-кодами готов');
  await page.waitForFunction(() => {
    const button = [...document.querySelectorAll('#detailPanel .quick-action')].find((b) => b.textContent.includes('QR'));
    return button && !button.disabled;
  });
  assert.equal(await qr.locator('svg path').count(), 1, 'the icon is back after the busy state');
  assert.equal(await qr.locator('span').textContent(), 'QR');
});

pageTest('marks the position on the parent photo; another parent starts at the centre', async (s) => {
  const { page } = s;
  const shelf = await s.seedItem('Полка', null, { photos: 1 });
  await s.seedItem('Коробка', shelf.id);
  await s.open();
  await s.openLevels('Полка');
  await s.openDetail('Коробка');
  const panel = page.locator('#detailPanel');
  await panel.locator('.quick-action', { hasText: 'Указать место' }).click();
  await page.locator('#actionTitle', { hasText: 'Место объекта' }).waitFor();
  const pin = async () => page.locator('.position-pin').evaluate((e) => [e.style.left, e.style.top]);
  assert.deepEqual(await pin(), ['50%', '50%']);
  const image = page.locator('.position-stage img');
  await image.evaluate((img) => img.decode());
  const box = await image.boundingBox();
  await image.click({ position: { x: box.width * 0.25, y: box.height * 0.75 } });
  await s.shoot('light-position');
  await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
  await s.expectToast('Положение сохранено');
  await panel.locator('.quick-action.active', { hasText: 'Показать место' }).waitFor();
  const id = await panel.getAttribute('data-id');
  const detail = await s.detail(id);
  assert.ok(Math.abs(detail.positionX - 0.25) < 0.02, `positionX ${detail.positionX}`);
  assert.ok(Math.abs(detail.positionY - 0.75) < 0.02, `positionY ${detail.positionY}`);
  // Moved under another parent with a photo, the stored point belongs to the old one.
  const room = await s.seedItem('Гостиная', null, { photos: 1 });
  await s.api('POST', '/api/items/move', { ids: [id], parentId: room.id });
  await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
  await s.openLevels('Гостиная');
  await s.openDetail('Коробка');
  await panel.locator('.quick-action', { hasText: 'Указать место' }).click();
  assert.deepEqual(await pin(), ['50%', '50%']);
});

pageTest('the viewer: one photo without arrows; three photos wrap around', async (s) => {
  const { page } = s;
  await s.seedItem('Ваза', null, { photos: 1 });
  await s.seedItem('Коробка', null, { photos: 3 });
  await s.open();
  await s.openDetail('Ваза');
  await page.locator('#detailPanel .hero-photo').click();
  await page.locator('#photoViewerBackdrop').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#photoViewerPrev').isHidden(), true);
  assert.equal(await page.locator('#photoViewerCounter').isHidden(), true);
  assert.equal(await page.locator('#photoViewerThumbs').isHidden(), true);
  await page.locator('#photoViewerImage').evaluate((img) => img.decode());
  await s.shoot('light-viewer');
  await page.keyboard.press('Escape');
  await page.locator('#photoViewerBackdrop').waitFor({ state: 'hidden' });

  await s.openDetail('Коробка');
  await page.locator('#detailPanel .hero-photo').click();
  const counter = page.locator('#photoViewerCounter');
  assert.equal(await counter.textContent(), 'Фото 1 из 3');
  const first = await page.locator('#photoViewerImage').getAttribute('src');
  await page.locator('#photoViewerPrev').click();
  assert.equal(await counter.textContent(), 'Фото 3 из 3', 'previous from the first shows the last');
  await page.keyboard.press('ArrowRight');
  assert.equal(await counter.textContent(), 'Фото 1 из 3', 'next from the third shows the first');
  assert.equal(await page.locator('#photoViewerImage').getAttribute('src'), first);
  await page.locator('#photoViewerThumbs button').nth(1).click();
  assert.equal(await counter.textContent(), 'Фото 2 из 3');
  assert.equal(await page.locator('#photoViewerThumbs button.current').count(), 1);
  await page.locator('#photoViewerBackdrop').click({ position: { x: 5, y: 5 } });
  await page.locator('#photoViewerBackdrop').waitFor({ state: 'hidden' });
});

pageTest('sends an item to the trash from the detail panel', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная');
  await s.seedItem('Лампа', room.id);
  await s.seedItem('Полка', room.id);
  await s.open();
  await s.openLevels('Гостиная');
  await s.openDetail('Лампа');
  await page.locator('#detailPanel button.danger', { hasText: 'Удалить' }).click();
  assert.match(await page.locator('#confirmText').textContent(), /Объект «Лампа» будет перемещён в корзину/);
  assert.equal(await s.widthOf(page.locator('.confirm-box')), 430);
  await s.shoot('light-confirm');
  await s.confirm();
  await s.expectToast('Объект перемещён в корзину');
  await page.locator('#detailPanel').waitFor({ state: 'hidden' });
  const trash = (await (await fetch(`${s.server.base}/api/items?deleted=1`)).json()).items;
  assert.deepEqual(trash.map((item) => item.name), ['Лампа']);
  assert.equal(await s.card('Лампа').count(), 0);
  await s.card('Полка').waitFor();
});

pageTest('excluding a room from the cloud; its contents explain instead of asking', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная');
  await s.seedItem('Полка', room.id);
  await s.open();
  await s.openDetail('Гостиная');
  await page.locator('#detailLocalOnly').click();
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Хранить только на этом компьютере');
  await s.confirm();
  await s.expectToast('Раздел будет храниться только на этом компьютере');
  assert.equal(await page.locator('#detailLocalOnly').isChecked(), true);
  await s.card('Гостиная').locator('.cloud-sign.local').waitFor();
  await s.openLevels('Гостиная');
  await s.openDetail('Полка');
  assert.equal(await page.locator('#detailLocalOnly').isChecked(), true, 'an inherited exclusion shows as on');
  await page.locator('#detailLocalOnly').click();
  await page.locator('#actionTitle', { hasText: 'Синхронизация отключена выше' }).waitFor();
  assert.equal(await page.locator('#confirmBackdrop').isHidden(), true, 'no confirmation for an inherited exclusion');
  await s.shoot('light-exclusion-above');
  assert.deepEqual(await page.locator('#actionFooter button').allTextContents(), ['Гостиная', 'Понятно']);
  await page.locator('#actionFooter button', { hasText: 'Гостиная' }).click();
  await page.locator('#detailPanel h2', { hasText: 'Гостиная' }).waitFor();
  assert.equal(await page.locator('#actionBackdrop').isHidden(), true);
});
