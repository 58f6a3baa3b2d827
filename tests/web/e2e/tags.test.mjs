// tags.test.mjs: the tag screens in Chromium against the real server.
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

async function openDetailTagPicker(s) {
  await s.page.locator('#detailPanel .tag-bar .icon-button').click();
  await s.page.locator('#actionTitle', { hasText: 'Теги объекта' }).waitFor();
}

function tagRow(s, name) {
  return s.page.locator('#actionBody .tag-row', { has: s.page.locator('.tag-chip', { hasText: name }) });
}

pageTest('the tag manager lists a tag with its items and their paths', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная');
  const box = await s.seedItem('Коробка', room.id);
  const tag = await s.api('POST', '/api/tags', { name: 'Зима' });
  await s.api('POST', '/api/tags', { name: 'Лето' });
  await s.api('PUT', `/api/items/${box.id}/tags`, { tagIds: [tag.id] });
  await s.open();
  await page.locator('#menuButton').click();
  await page.locator('#tagsMenuButton').click();
  await page.locator('#actionTitle', { hasText: 'Теги' }).waitFor();
  await page.locator('#actionBody .tag-open', { hasText: 'Объектов: 1' }).waitFor();
  await s.shoot('light-tag-manager');
  await page.locator('#actionBody input[type="search"]').fill('ЗИМ');
  assert.deepEqual(await page.locator('#actionBody .tag-open strong').allTextContents(), ['Зима']);
  await page.locator('#actionBody .tag-open', { hasText: 'Зима' }).click();
  await page.locator('#actionBody .item-open', { hasText: 'Все вещи › Гостиная' }).click();
  await page.locator('#detailPanel h2', { hasText: 'Коробка' }).waitFor();
  assert.equal(await page.locator('#actionBackdrop').isHidden(), true);
});

pageTest('a 31st tag is refused in the picker', async (s) => {
  const { page } = s;
  for (let i = 1; i <= 31; i += 1) await s.api('POST', '/api/tags', { name: `Тег ${String(i).padStart(2, '0')}` });
  await s.seedItem('Гостиная');
  await s.open();
  await s.openDetail('Гостиная');
  await openDetailTagPicker(s);
  const boxes = page.locator('#actionBody .tag-row input[type="checkbox"]');
  assert.equal(await boxes.count(), 31);
  for (let i = 0; i < 31; i += 1) await boxes.nth(i).click();
  await s.expectToast('Нельзя назначить больше 30 тегов', { error: true });
  assert.equal(await page.locator('#actionBody .tag-row input[type="checkbox"]:checked').count(), 30);
  await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
  await s.expectToast('Изменения сохранены');
  await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#detailPanel .tag-bar .tag-chip').count(), 30);
});

pageTest('a tag deleted from inside the picker leaves no hidden tick behind', async (s) => {
  const { page } = s;
  const kept = await s.api('POST', '/api/tags', { name: 'Зима' });
  await s.api('POST', '/api/tags', { name: 'Хлам' });
  const item = await s.seedItem('Коробка');
  await s.open();

  // The detail picker: tick both, delete one through its editor, save.
  await s.openDetail('Коробка');
  await openDetailTagPicker(s);
  await tagRow(s, 'Зима').locator('input').check();
  await tagRow(s, 'Хлам').locator('input').check();
  await tagRow(s, 'Хлам').locator('.icon-button').click();
  await page.locator('#actionFooter button', { hasText: 'Удалить тег' }).click();
  await s.confirm();
  await page.locator('#actionTitle', { hasText: 'Теги объекта' }).waitFor();
  assert.equal(await tagRow(s, 'Хлам').count(), 0);
  assert.equal(await tagRow(s, 'Зима').locator('input').isChecked(), true, 'the other tick is kept');
  await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
  await s.expectToast('Изменения сохранены');
  assert.deepEqual((await s.detail(item.id)).tags.map((tag) => tag.id), [kept.id]);

  // The editor picker: a tag ticked, then deleted from the picker, must not reach the save.
  await s.api('POST', '/api/tags', { name: 'Весна' });
  await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.locator('#editorTagsButton').click();
  await tagRow(s, 'Весна').locator('input').check();
  await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
  await page.locator('#editorTagsButton').click();
  await tagRow(s, 'Весна').locator('.icon-button').click();
  await page.locator('#actionFooter button', { hasText: 'Удалить тег' }).click();
  await s.confirm();
  await page.locator('#actionTitle', { hasText: 'Теги объекта' }).waitFor();
  await page.locator('#actionFooter button', { hasText: 'Отмена' }).click();
  assert.deepEqual(await page.locator('#editorTags .tag-chip').allTextContents(), ['Зима']);
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Изменения сохранены');
  assert.deepEqual(await s.errorToasts(), []);
  assert.deepEqual((await s.detail(item.id)).tags.map((tag) => tag.id), [kept.id]);
});

pageTest('names are shown as typed, never looked up as texts of the interface', async (s) => {
  const { page } = s;
  // Names that happen to equal texts of the interface.
  const tag = await s.api('POST', '/api/tags', { name: 'Назад' });
  const parent = await s.seedItem('Понятно');
  const child = await s.seedItem('Полка', parent.id);
  await s.api('PUT', `/api/items/${parent.id}`, { localOnly: true });
  await s.api('PUT', `/api/items/${child.id}/tags`, { tagIds: [tag.id] });
  await s.open();
  // A translation table that would turn those texts into other words.
  await page.evaluate(async () => {
    const i18n = await import('/i18n.js');
    Object.assign(i18n.TRANSLATIONS.en, { 'Назад': 'Back', 'Понятно': 'Got it', 'Теги': 'Tags', 'Изменить': 'Edit' });
    i18n.setCurrentLanguage('en');
  });
  await page.locator('#menuButton').click();
  await page.locator('#tagsMenuButton').click();
  await page.locator('#actionTitle', { hasText: 'Tags' }).waitFor();
  await page.locator('#actionBody .tag-open', { hasText: 'Назад' }).click();
  await page.locator('#actionBody .item-open').waitFor();
  assert.equal(await page.locator('#actionTitle').textContent(), 'Назад', 'a tag name as the dialog title');
  assert.deepEqual(await page.locator('#actionFooter button').allTextContents(), ['Back', 'Edit']);
  await page.keyboard.press('Escape');
  await s.openLevels('Понятно');
  await s.openDetail('Полка');
  await page.locator('#detailLocalOnly').click();
  await page.locator('#actionBody p').waitFor();
  assert.deepEqual(await page.locator('#actionFooter button').allTextContents(), ['Понятно', 'Got it'],
    'the blocking ancestor is named as typed beside the translated button');
});
