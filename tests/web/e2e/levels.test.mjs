// levels.test.mjs: long levels and search answers are drawn a screenful at a time, and a render draws
// anew only the columns whose level changed (opening a card or the next level leaves the others as
// they were, scroll position included).
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

const CARDS = 150;

// Tags every drawn column element so a later check can tell a kept column from a redrawn one.
const tagColumns = (page) => page.evaluate(() => {
  document.querySelectorAll('#levelTrack .level').forEach((column, index) => { column.dataset.drawnAs = `kept-${index}`; });
});
const keptColumns = (page) => page.evaluate(() => [...document.querySelectorAll('#levelTrack .level')].map((column) => column.dataset.drawnAs || 'new'));

pageTest('a long level draws its cards as it scrolls; opening a card or a level keeps the other columns', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Склад');
  const names = Array.from({ length: CARDS }, (_, index) => `Ящик ${String(index + 1).padStart(3, '0')}`);
  const boxes = [];
  for (const name of names) boxes.push(await s.seedItem(name, room.id));
  await s.seedItem('Отвёртка', boxes[0].id);
  await s.open();
  await s.openLevels('Склад');
  // The answers are taken in by the page's worker, beside the main thread.
  assert.ok(page.workers().some((worker) => worker.url().endsWith('/api_worker.js')), 'the read worker runs');
  assert.equal(await page.evaluate(() => performance.getEntriesByType('resource').some((entry) => entry.name.includes('/api/items'))), false,
    'no level was fetched on the main thread');
  const column = s.column(1);
  assert.equal(await column.locator('.level-heading small').textContent(), `Объектов: ${CARDS}`);
  const drawn = await column.locator('.card').count();
  assert.ok(drawn > 0 && drawn < CARDS, `a first screenful, not all ${CARDS} cards (${drawn})`);

  // Scrolling to the end draws the rest, in order.
  await page.waitForFunction((count) => {
    const body = document.querySelector('#levelTrack .level[data-level="1"] .level-body');
    body.scrollTop = body.scrollHeight;
    return body.querySelectorAll('.card').length === count;
  }, CARDS, { polling: 100, timeout: 10000 });
  assert.deepEqual(await column.locator('.card-name').allTextContents(), names);

  // A card opens its detail without drawing any column again; the scroll position stays.
  const scrolled = await column.locator('.level-body').evaluate((body) => body.scrollTop);
  assert.ok(scrolled > 0);
  await tagColumns(page);
  await s.openDetail('Ящик 150');
  assert.deepEqual(await keptColumns(page), ['kept-0', 'kept-1']);
  assert.equal(await column.locator('.level-body').evaluate((body) => body.scrollTop), scrolled);
  assert.deepEqual(await column.locator('.card.selected .card-name').allTextContents(), ['Ящик 150']);
  await s.openDetail('Ящик 149');
  assert.deepEqual(await column.locator('.card.selected .card-name').allTextContents(), ['Ящик 149'], 'the selection moved');

  // The next level is drawn as a new column; the ones before stay.
  await s.card('Ящик 001').locator('.card-open').click();
  await s.column(2).locator('.card-name', { hasText: 'Отвёртка' }).waitFor();
  assert.deepEqual(await keptColumns(page), ['kept-0', 'kept-1', 'new']);
  assert.deepEqual(await column.locator('.card.selected .card-name').allTextContents(), ['Ящик 001']);

  // The tray's mark appears and goes on the drawn card without drawing a column again.
  await tagColumns(page);
  await s.openDetail('Отвёртка');
  await page.locator('#detailPanel .quick-action', { hasText: 'Взять в руки' }).click();
  await s.confirm();
  await s.card('Отвёртка').and(page.locator('.moving')).waitFor();
  await page.locator('#cancelMoveButton').click();
  await page.waitForFunction(() => !document.querySelector('#levelTrack .card.moving'));
  assert.deepEqual(await keptColumns(page), ['kept-0', 'kept-1', 'kept-2']);

  // A refresh of every level (applying the sort order as it is) finds nothing changed and keeps
  // every column; after an item is added to the store, its level and the top level (whose count
  // changed) are drawn anew, the third is kept.
  await page.locator('#menuButton').click();
  await page.locator('#sortMenuButton').click();
  await page.locator('#actionFooter button', { hasText: 'Применить' }).click();
  await s.expectToast('Сортировка применена');
  assert.deepEqual(await keptColumns(page), ['kept-0', 'kept-1', 'kept-2']);
  await s.api('POST', '/api/items', { name: 'Ящик 000', parentId: room.id });
  await page.locator('#menuButton').click();
  await page.locator('#sortMenuButton').click();
  await page.locator('#actionFooter button', { hasText: 'Применить' }).click();
  await s.card('Ящик 000').waitFor();
  assert.deepEqual(await keptColumns(page), ['new', 'new', 'kept-2']);
});

pageTest('a big search answer is drawn a screenful at a time and a result opens without redrawing it', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Архив');
  for (let index = 1; index <= CARDS; index += 1) await s.seedItem(`Папка ${String(index).padStart(3, '0')}`, room.id);
  await s.open();
  await page.locator('#searchInput').fill('папка');
  await page.locator('#levelTrack .level-heading small', { hasText: `Объектов: ${CARDS}` }).waitFor();
  const drawn = await s.column(0).locator('.card').count();
  assert.ok(drawn > 0 && drawn < CARDS, `a first screenful of the results (${drawn})`);
  await tagColumns(page);
  await s.openDetail('Папка 003');
  assert.deepEqual(await keptColumns(page), ['kept-0']);
  assert.equal(await page.locator('#searchInput').inputValue(), 'папка', 'the search stays');
});
