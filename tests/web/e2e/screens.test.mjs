// screens.test.mjs: screenshots of the main screens in the dark theme, for review (artefact folder).
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

pageTest('dark theme screens', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная');
  const shelf = await s.seedItem('Полка', room.id, { photos: 1 });
  const box = await s.seedItem('Коробка', shelf.id, { photos: 2, quantity: 2, purchasePriceMinor: '990' });
  const tag = await s.api('POST', '/api/tags', { name: 'Зима' });
  await s.api('PUT', `/api/items/${box.id}/tags`, { tagIds: [tag.id] });
  await s.api('POST', '/api/preferences', { theme: 'dark' });
  await s.open();
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(16, 23, 25)');
  await s.openLevels('Гостиная');
  await s.openDetail('Полка');
  await s.shoot('dark-levels-detail');
  await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.locator('#editorPhotos img').first().evaluate((img) => img.decode());
  await s.shoot('dark-editor');
  await page.locator('#editorCancelButton').click();
  await s.openLevels('Полка');
  await s.openDetail('Коробка');
  await s.shoot('dark-detail');
  await page.locator('#detailPanel .hero-photo').click();
  await page.locator('#photoViewerImage').evaluate((img) => img.decode());
  await s.shoot('dark-viewer');
  await page.keyboard.press('Escape');
  await page.locator('#menuButton').click();
  await s.shoot('dark-menu');
  await page.locator('#tagsMenuButton').click();
  await page.locator('#actionBody .tag-open').first().waitFor();
  await s.shoot('dark-tag-manager');
  await page.locator('#actionBody .icon-button').first().click();
  await page.locator('#actionTitle', { hasText: 'Изменить тег' }).waitFor();
  await s.shoot('dark-tag-editor');
  await page.keyboard.press('Escape');
  await page.locator('#searchInput').fill('короб');
  await page.locator('#levelTrack .level-heading strong', { hasText: 'Результаты поиска' }).waitFor();
  await s.shoot('dark-search');
});
