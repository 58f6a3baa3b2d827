// everyday.test.mjs: what a new user meets, in Chromium against the real server: restoring from a
// trashed branch, a reminder set from the card, a typed or scanned label, money and the first
// workspace in English, and the small faults that made the page look broken.
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

async function openMenuRow(s, id) {
  await s.page.locator('#menuButton').click();
  await s.page.locator(`#${id}`).click();
}

const dialog = (s) => s.page.locator('#actionDialog');

async function search(s, text) {
  await s.page.locator('#searchInput').fill(text);
  await s.page.locator('#searchInput').press('Enter');
}

pageTest('an item restored from a trashed branch says where it lies, and its ancestors come back with it', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Кладовка');
  const shelf = await s.seedItem('Полка', room.id);
  const box = await s.seedItem('Коробка', shelf.id);
  await s.seedItem('Лампа', room.id);
  await s.api('DELETE', `/api/items/${room.id}`);
  await s.open();

  await openMenuRow(s, 'trashButton');
  const boxRow = dialog(s).locator('.trash-row', { has: page.locator('strong', { hasText: 'Коробка' }) });
  await boxRow.waitFor();
  assert.equal(await boxRow.locator('.trash-path').textContent(), 'Все вещи › КладовкаВ корзине › ПолкаВ корзине');
  assert.equal(await boxRow.locator('.trash-path .trash-mark').count(), 2);

  // Alone, without its ancestors: it stays under the trashed shelf, and the page says so.
  await boxRow.getByRole('button', { name: 'Восстановить' }).click();
  await page.locator('#confirmChoice').waitFor();
  assert.equal(await page.locator('#confirmChoiceBox').isChecked(), true, 'the ancestors come along unless the user says no');
  await page.locator('#confirmChoiceBox').uncheck();
  await s.confirm();
  await s.expectToast('Объект восстановлен, но лежит внутри объекта из корзины');
  assert.equal((await s.detail(shelf.id)).deleted, true);
  await page.locator('#closeActionButton').click();
  await search(s, 'коробка');
  await s.card('Коробка').locator('.trash-mark', { hasText: 'Внутри объекта в корзине' }).waitFor();
  await s.openDetail('Коробка');
  assert.equal(await page.locator('#detailPanel .location-line').textContent(), 'ПолкаВ корзине ↓ КладовкаВ корзине');
  await page.locator('#detailPanel .trash-note').waitFor();
  // Browsing into the trashed shelf from there: the breadcrumbs mark both trashed levels.
  await page.locator('#detailPanel .location-row', { hasText: 'Полка' }).getByRole('button', { name: 'Открыть содержимое' }).click();
  await page.locator('#breadcrumbs button', { hasText: 'Полка' }).locator('.trash-mark').waitFor();
  assert.deepEqual(await page.locator('#breadcrumbs button').allTextContents(), ['Все вещи', 'КладовкаВ корзине', 'ПолкаВ корзине']);
  await s.column(2).locator('.card-name', { hasText: 'Коробка' }).waitFor();

  // Deleted again and restored with its ancestors: the room and the shelf come back, not the lamp.
  await s.api('DELETE', `/api/items/${box.id}`);
  await openMenuRow(s, 'trashButton');
  await boxRow.getByRole('button', { name: 'Восстановить' }).click();
  await page.locator('#confirmChoice').waitFor();
  assert.equal(await page.locator('#confirmChoiceBox').isChecked(), true);
  await s.confirm();
  await boxRow.waitFor({ state: 'detached' });
  assert.deepEqual((await s.items(shelf.id)).map((item) => item.name), ['Коробка']);
  assert.deepEqual((await s.items(room.id)).map((item) => item.name), ['Полка']);
  await dialog(s).locator('.trash-row strong', { hasText: 'Лампа' }).waitFor();
  assert.equal(await dialog(s).locator('.trash-row').count(), 1);
});

pageTest('a reminder is set, changed and removed from the detail panel; the list shows how it repeats', async (s) => {
  const { page } = s;
  const lamp = await s.seedItem('Лампа');
  await s.open();
  await s.openDetail('Лампа');
  await page.locator('#detailPanel .quick-action', { hasText: 'Напомнить' }).click();
  await page.locator('#actionTitle', { hasText: 'Новое напоминание' }).waitFor();
  assert.equal(await page.locator('#reminderText').inputValue(), 'Лампа', 'the item name is the first guess');
  await page.locator('#reminderWhen').fill('');
  await dialog(s).getByRole('button', { name: 'Сохранить' }).click();
  await s.expectToast('Укажите дату и время напоминания', { error: true });
  assert.equal(await page.locator('#reminderWhen').getAttribute('aria-invalid'), 'true');

  await page.locator('#reminderWhen').fill('2031-05-01T09:30');
  await page.locator('#reminderText').fill('Поменять лампочку');
  await page.locator('#reminderRepeat').selectOption('WEEKLY');
  await dialog(s).getByRole('button', { name: 'Сохранить' }).click();
  await s.expectToast('Напоминание сохранено');
  const saved = (await s.api('GET', '/api/reminders')).items.map((entry) => entry.reminder);
  assert.equal(saved.length, 1);
  assert.equal(saved[0].itemId, lamp.id);
  assert.equal(saved[0].text, 'Поменять лампочку');
  assert.equal(saved[0].repeatMode, 'WEEKLY');
  assert.equal(saved[0].triggerAtMillis, await page.evaluate(() => new Date(2031, 4, 1, 9, 30).getTime()));
  await page.locator('#detailPanel .quick-action.active', { hasText: 'Напоминание' }).waitFor();

  await openMenuRow(s, 'notificationsMenuButton');
  const row = dialog(s).locator('.reminder-row', { hasText: 'Поменять лампочку' });
  assert.equal(await row.locator('.reminder-repeat').textContent(), 'Каждую неделю');
  await page.locator('#closeActionButton').click();

  // The editor shows it too and opens the same dialog, filled in.
  await page.locator('#detailPanel .detail-title .round-button').click();
  await page.locator('#editorReminderText', { hasText: 'Каждую неделю' }).waitFor();
  await page.locator('#editorReminderButton').click();
  await page.locator('#actionTitle', { hasText: 'Изменить напоминание' }).waitFor();
  assert.equal(await page.locator('#reminderWhen').inputValue(), '2031-05-01T09:30');
  assert.equal(await page.locator('#reminderRepeat').inputValue(), 'WEEKLY');
  await page.locator('#reminderRepeat').selectOption('MONTHLY');
  await dialog(s).getByRole('button', { name: 'Сохранить' }).click();
  await page.locator('#editorReminderText', { hasText: 'Каждый месяц' }).waitFor();
  await page.locator('#editorReminderButton').click();
  await dialog(s).getByRole('button', { name: 'Удалить' }).click();
  await s.confirm();
  await s.expectToast('Напоминание удалено');
  await page.locator('#editorReminderText', { hasText: 'Не задано' }).waitFor();
  assert.deepEqual((await s.api('GET', '/api/reminders')).items, []);
});

pageTest('a typed or scanned label opens its item; other text stays a search', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Кладовка');
  const box = await s.seedItem('Коробка с проводами', room.id);
  await s.open();
  const code = `TF · ${box.id.slice(0, 12).toUpperCase()}`;
  const back = async () => {
    await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#levelTrack .level').length === 1 && document.querySelector('#detailPanel').hidden);
  };
  const typings = [`trovefold://item/${box.id}`, box.id, code, code.toLowerCase().replace(' · ', ' ')];
  for (const [index, typed] of typings.entries()) {
    if (index > 0) await back();
    await search(s, typed);
    await page.locator('#detailPanel h2', { hasText: 'Коробка с проводами' }).waitFor();
    assert.equal(await page.locator('#searchInput').inputValue(), '', `${typed}: the box is cleared for the next scan`);
    assert.deepEqual(await page.locator('#breadcrumbs button').allTextContents(), ['Все вещи', 'Кладовка'], typed);
  }
  // A code that names no item searches as typed: nothing is found.
  await back();
  await search(s, 'TF · FFFFFFFF-FFF');
  await s.column(0).getByText('Ничего не найдено').waitFor();
  await s.column(0).getByText('Попробуйте другое слово из названия или заметки.').waitFor();
  assert.equal(await s.column(0).getByRole('button', { name: 'Добавить объект' }).count(), 1, 'only the column head adds');
  assert.equal(await page.locator('#detailPanel').isHidden(), true);
});

pageTest('in English: money with two decimals and words, the price field, the first workspace, cancelling a move', async (s) => {
  const { page } = s;
  await s.api('POST', '/api/preferences', { language: 'en' });
  await s.seedItem('Box of cables', null, { quantity: 3, purchasePriceMinor: '1250' });
  await s.seedItem('Lamp', null, { purchasePriceMinor: '8990' });
  await s.open();
  assert.equal(await page.locator('#syncWorkspace').textContent(), 'Workspace: Main');
  assert.equal(await page.locator('#workspaceMenuTitle').textContent(), 'Workspace: Main');
  await s.openDetail('Box of cables');
  assert.equal(await page.locator('#detailPanel .detail-cost').textContent(), 'Price: 12.50 each · 37.50 in all · Quantity: 3');
  await s.openDetail('Lamp');
  assert.equal(await page.locator('#detailPanel .detail-cost').textContent(), 'Price: 89.90');
  await page.locator('#detailPanel .detail-title .round-button').click();
  assert.equal(await page.locator('label.field:has(#editorPrice) > span').textContent(), 'Price');
  await page.locator('#editorCancelButton').click();
  await openMenuRow(s, 'workspaceMenuButton');
  assert.equal(await page.locator('#actionBody .workspace-row strong').first().textContent(), 'Main');
  await page.locator('#closeActionButton').click();

  await page.locator('#detailPanel .quick-action', { hasText: 'Pick up' }).click();
  await s.confirm();
  assert.equal(await page.locator('#cancelMoveButton').textContent(), 'Cancel move');
  await page.locator('#cancelMoveButton').click();
  await page.locator('#moveTray').waitFor({ state: 'hidden' });
  assert.equal((await s.items(null)).length, 2, 'cancelling moved nothing');
  // The stored name is still the system's own.
  assert.equal((await (await fetch(`${s.server.base}/api/workspaces`)).json()).items[0].name, 'Основное');
});

pageTest('small faults: the compact tooltip, the viewer’s dark bands, 40 emoji, dark tag colours, the interface menu row', async (s) => {
  const { page } = s;
  const house = await s.seedItem('Дом');
  await s.seedItem('Без заметки внутри', null);
  const room = await s.seedItem('Комната', house.id);
  await s.seedItem('Полка', room.id);
  await s.seedItem('Фото', null, { photos: 1 });
  const tag = await s.api('POST', '/api/tags', { name: 'Тёмный', colorArgb: 0xff1a237e });
  await s.api('PUT', `/api/items/${room.id}/tags`, { tagIds: [tag.id] });
  await s.open();

  // Three filled levels make the first one compact; its tooltip shows an item without a note by name only.
  await s.openLevels('Дом', 'Комната');
  assert.match(await s.column(0).getAttribute('class'), /\bcompact\b/);
  await s.column(0).locator('.card', { hasText: 'Без заметки внутри' }).locator('.avatar').hover();
  const tooltip = page.locator('.compact-tooltip');
  await tooltip.waitFor();
  assert.equal(await tooltip.textContent(), 'Без заметки внутри');

  // A dark tag colour gets white text.
  await s.openDetail('Комната');
  const chip = page.locator('#detailPanel .tag-chip', { hasText: 'Тёмный' });
  assert.equal(await chip.evaluate((element) => getComputedStyle(element).color), 'rgb(255, 255, 255)');

  // A click on the dark band beside the photo closes the viewer; one on the photo does not.
  await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
  await s.openDetail('Фото');
  await page.locator('#detailPanel .hero-photo').click();
  const image = page.locator('#photoViewerImage');
  await page.locator('#photoViewerBackdrop').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.querySelector('#photoViewerImage').naturalWidth > 0);
  const box = await image.boundingBox();
  await image.click({ position: { x: box.width / 2, y: box.height / 2 } });
  assert.equal(await page.locator('#photoViewerBackdrop').isVisible(), true, 'a click on the photo keeps it open');
  await image.click({ position: { x: 4, y: box.height / 2 } });
  await page.locator('#photoViewerBackdrop').waitFor({ state: 'hidden' });

  // The workspace name field takes 40 emoji and its counter agrees.
  await openMenuRow(s, 'workspaceMenuButton');
  const field = page.locator('#actionBody .workspace-new input');
  await field.fill('🏠'.repeat(41));
  assert.equal([...(await field.inputValue())].length, 40);
  assert.equal(await page.locator('#actionBody .workspace-new .counter').textContent(), '40 / 40');
  await page.locator('#closeActionButton').click();

  // The interface row says what its dialog holds: the theme.
  await page.locator('#menuButton').click();
  assert.equal(await page.locator('#interfaceMenuButton small').textContent(), 'Светлая или тёмная тема');
  await page.locator('#interfaceMenuButton').click();
  await page.locator('#darkThemeSwitch').waitFor();
  assert.doesNotMatch(await dialog(s).textContent(), /размер|фотограф/i);
});
