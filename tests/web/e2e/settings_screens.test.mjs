// settings_screens.test.mjs: the storage screen, the interface settings and about box, the workspace
// manager, the ZIP backup, the reset of local data and the exit, in Chromium against the real server.
// Each screen is photographed in the light and the dark theme.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { formatBytes } from '../../../web/lib/format.js';
import { pageTest, photoDataURL } from '../support/session.mjs';

async function get(s, route) {
  return (await fetch(`${s.server.base}${route}`)).json();
}

async function openMenuRow(s, id) {
  await s.page.locator('#menuButton').click();
  await s.page.locator(`#${id}`).click();
}

/// Photographs the page in both themes, leaving the theme as it was.
async function shootBoth(s, name) {
  const theme = await s.page.evaluate(() => document.documentElement.dataset.theme);
  for (const shown of ['light', 'dark']) {
    await s.page.evaluate((value) => { document.documentElement.dataset.theme = value; }, shown);
    await s.shoot(`${name}-${shown}`);
  }
  await s.page.evaluate((value) => { document.documentElement.dataset.theme = value; }, theme);
}

pageTest('the storage screen shows the figures of /api/storage and clears temporary files', async (s) => {
  const { page } = s;
  await s.seedItem('Шкаф', null, { photos: 2 });
  await s.seedItem('Стол', null, { photos: 1 });
  const old = await s.seedItem('Старый стул', null, { photos: 1 });
  await s.api('DELETE', `/api/items/${old.id}`);
  const root = (await get(s, '/api/status')).dataDirectory;
  mkdirSync(path.join(root, 'cache', 'thumbs'), { recursive: true });
  writeFileSync(path.join(root, 'cache', 'thumbs', 'a.tmp'), Buffer.alloc(3000, 1));
  const storage = await get(s, '/api/storage');
  assert.equal(storage.cacheBytes, 3000);

  await s.open();
  await openMenuRow(s, 'memoryDataMenuButton');
  const body = page.locator('#actionBody .storage-screen');
  await body.waitFor();
  assert.equal(await page.locator('#actionTitle').textContent(), 'Память и данные');
  assert.equal(await body.locator('.usage-total').textContent(), formatBytes(storage.totalBytes));
  const legend = Object.fromEntries(await body.locator('.legend-row').evaluateAll((rows) => rows.map((row) => [row.dataset.part, row.querySelector('strong').textContent])));
  assert.deepEqual(legend, { photos: formatBytes(storage.photosBytes), database: formatBytes(storage.databaseBytes), cache: formatBytes(storage.cacheBytes) });
  const widths = await body.locator('.usage-segment').evaluateAll((parts) => parts.map((part) => part.getBoundingClientRect().width));
  const barWidth = await body.locator('.usage-bar').evaluate((bar) => bar.getBoundingClientRect().width);
  const expected = [storage.photosBytes, storage.databaseBytes, storage.cacheBytes].map((bytes) => (bytes / storage.totalBytes) * barWidth);
  widths.forEach((width, index) => assert.ok(Math.abs(width - expected[index]) < 1.5, `segment ${index}: ${width} vs ${expected[index]}`));
  const facts = await body.locator('.fact-row small').allTextContents();
  assert.deepEqual(facts, [
    `Всего: ${storage.objectCount}`,
    `Всего: ${storage.photoCount} · ${formatBytes(storage.photosBytes)}`,
    `Объектов: ${storage.trashCount} · фотографий: ${formatBytes(storage.trashPhotoBytes)}`,
  ]);
  assert.deepEqual([storage.objectCount, storage.photoCount, storage.trashCount], [2, 3, 1]);
  await shootBoth(s, 'storage');

  // The marked quality sends nothing; another one is saved and marked.
  const posts = () => s.apiRequests.filter((request) => request.url.pathname === '/api/preferences').length;
  const before = posts();
  await body.locator('[data-quality="standard"]').click();
  await body.locator('[data-quality="high"]').click();
  await s.expectToast('Качество новых фотографий сохранено');
  assert.equal(posts(), before + 1);
  assert.equal((await get(s, '/api/status')).preferences.photoQuality, 'high');
  assert.equal(await body.locator('[data-quality="high"]').getAttribute('aria-checked'), 'true');

  const clear = page.locator('#clearCacheButton');
  assert.equal(await clear.textContent(), `Очистить временные файлы · ${formatBytes(3000)}`);
  await clear.click();
  await s.expectToast('Временные файлы удалены');
  await page.locator('#clearCacheButton:disabled').waitFor();
  assert.equal(await page.locator('#clearCacheButton').textContent(), `Очистить временные файлы · ${formatBytes(0)}`);
  assert.equal((await get(s, '/api/storage')).cacheBytes, 0);
  assert.ok(statSync(path.join(root, 'cache')).isDirectory());

  // The trash row opens the trash.
  await page.locator('#actionBody .fact-row .chevron').click();
  await page.locator('#actionTitle', { hasText: 'Корзина' }).waitFor();
});

pageTest('the theme switch, and the about box with the version and the site', async (s) => {
  const { page } = s;
  await s.open();
  await openMenuRow(s, 'interfaceMenuButton');
  await page.locator('#darkThemeSwitch').waitFor();
  await shootBoth(s, 'interface');
  await page.locator('#darkThemeSwitch').click();
  await s.expectToast('Тёмная тема включена');
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
  assert.equal((await get(s, '/api/status')).preferences.theme, 'dark');
  assert.equal(await page.locator('#actionBody .switch-row small').textContent(), 'Тёмная тема включена');
  await page.locator('#darkThemeSwitch').click();
  await s.expectToast('Светлая тема включена');
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'light');

  await page.locator('#closeActionButton').click();
  await openMenuRow(s, 'aboutMenuButton');
  const facts = await page.locator('#actionBody .facts dd').allTextContents();
  const status = await get(s, '/api/status');
  assert.equal(facts[0], status.version);
  const site = page.locator('#actionBody .facts a');
  assert.match(await site.getAttribute('href'), /^https:\/\//);
  assert.equal(await site.getAttribute('target'), '_blank');
  assert.equal(await site.getAttribute('href'), await page.locator('#brandLink').getAttribute('href'));
  await shootBoth(s, 'about');
});

pageTest('workspaces are created, renamed, switched and deleted', async (s) => {
  const { page } = s;
  await s.seedItem('Вещь в основном');
  await s.open();
  const first = (await get(s, '/api/workspaces')).active;
  await openMenuRow(s, 'workspaceMenuButton');
  await page.locator('#actionBody .workspace-row').first().waitFor();
  assert.equal(await page.locator('.workspace-open.active').isDisabled(), true);
  await shootBoth(s, 'workspaces');

  // An empty name only focuses the field; Enter creates and opens.
  const field = page.locator('#actionBody .workspace-new input');
  await page.locator('#actionBody .workspace-new button').click();
  assert.equal(await field.evaluate((input) => document.activeElement === input), true);
  await field.fill('Дача 🏡');
  assert.equal(await page.locator('#actionBody .workspace-new .counter').textContent(), '6 / 40');
  await Promise.all([page.waitForEvent('load'), field.press('Enter')]);
  await page.waitForSelector('html[data-ready="true"]');
  await page.locator('#syncWorkspace', { hasText: 'Пространство: Дача 🏡' }).waitFor();
  assert.equal(await s.card('Вещь в основном').count(), 0, 'the new workspace starts empty');

  await openMenuRow(s, 'workspaceMenuButton');
  const dacha = page.locator('#actionBody .workspace-row', { hasText: 'Дача' });
  await dacha.locator('.icon-button', { hasText: '✎' }).click();
  await page.locator('#actionTitle', { hasText: 'Переименовать пространство' }).waitFor();
  await shootBoth(s, 'workspace-rename');
  await page.locator('#actionBody input').fill('Дача у озера');
  await page.locator('#actionBody input').press('Enter');
  await page.locator('#actionBody .workspace-row', { hasText: 'Дача у озера' }).waitFor();
  await page.locator('#syncWorkspace', { hasText: 'Пространство: Дача у озера' }).waitFor();

  await page.locator('#actionBody .workspace-row', { hasText: first.name }).locator('.workspace-open').click();
  assert.match(await page.locator('#confirmText').textContent(), new RegExp(`«${first.name}»`));
  await Promise.all([page.waitForEvent('load'), s.confirm()]);
  await page.waitForSelector('html[data-ready="true"]');
  await s.card('Вещь в основном').waitFor();

  await openMenuRow(s, 'workspaceMenuButton');
  await page.locator('#actionBody .workspace-row', { hasText: 'Дача у озера' }).locator('.icon-button', { hasText: '×' }).click();
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Удалить пространство?');
  await s.confirm();
  await page.locator('#actionBody .workspace-row', { hasText: 'Дача у озера' }).waitFor({ state: 'detached' });
  const left = await get(s, '/api/workspaces');
  assert.deepEqual(left.items.map((workspace) => workspace.name), [first.name]);
});

pageTest('a ZIP backup is exported and imported into a fresh workspace', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Прихожая', null, { photos: 1 });
  await s.seedItem('Зонт', room.id);
  const tag = await s.api('POST', '/api/tags', { name: 'Лето' });
  await s.api('PUT', `/api/items/${room.id}/tags`, { tagIds: [tag.id] });
  await s.open();
  const [download] = await Promise.all([page.waitForEvent('download'), openMenuRow(s, 'exportButton')]);
  await s.expectToast('Полная ZIP-копия создана');
  const answer = await fetch(`${s.server.base}/api/backup/export`);
  const serverName = /filename="([^"]+)"/.exec(answer.headers.get('Content-Disposition'))[1];
  assert.equal(download.suggestedFilename(), serverName);
  const archive = path.join(s.server.root, 'export.zip');
  await download.saveAs(archive);
  assert.equal(readFileSync(archive).subarray(0, 2).toString(), 'PK');
  assert.equal(await page.locator('#transferPanel').isHidden(), true);

  await s.api('POST', '/api/workspaces', { name: 'Восстановление', activate: true });
  await s.open();
  assert.equal(await s.card('Прихожая').count(), 0);
  await openMenuRow(s, 'importButton');
  await page.locator('#importInput').setInputFiles(archive);
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Восстановить данные из ZIP?');
  await shootBoth(s, 'import-confirm');
  await s.confirm();
  await s.expectToast('Восстановлено: 2 объектов, 1 фото и 1 тегов');
  await s.card('Прихожая').waitFor();
  assert.equal(await page.locator('#importInput').inputValue(), '', 'the chooser is emptied for the next choice');
  const restored = await s.items();
  assert.deepEqual(restored.map((item) => item.name), ['Прихожая']);
});

pageTest('an export can be cancelled while it downloads, and no file is saved', async (s) => {
  const { page } = s;
  // Noisy photos keep their size through the server's JPEG encoding: a backup of some hundred KB.
  const noise = (x, y) => [(x * 7919 + y * 104729) % 251, (x * y * 31) % 241, (x * 13 + y * 17) % 239];
  for (const name of ['Картина', 'Ковёр', 'Ваза']) {
    const item = await s.seedItem(name);
    await s.api('POST', `/api/items/${item.id}/photos`, { photos: [photoDataURL(640, 480, noise), photoDataURL(480, 640, noise)] });
  }
  const size = Number((await fetch(`${s.server.base}/api/backup/export`)).headers.get('Content-Length'));
  assert.ok(size > 200 * 1024, `the backup has ${size} bytes`);
  await s.open();
  const cdp = await s.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: 40 * 1024, uploadThroughput: -1 });
  s.allowProblems(/ERR_ABORTED|net::/);
  let downloads = 0;
  page.on('download', () => { downloads += 1; });
  await openMenuRow(s, 'exportButton');
  await page.waitForFunction(() => {
    const value = Number(document.getElementById('transferBar').getAttribute('aria-valuenow'));
    return value >= 1 && value < 80;
  });
  assert.equal(await page.locator('#transferLabel').textContent(), 'Скачиваем ZIP-копию…');
  await page.locator('#transferCancel').click();
  await s.expectToast('Экспорт ZIP отменён', { error: false });
  await page.locator('#transferPanel').waitFor({ state: 'hidden' });
  await page.waitForTimeout(500);
  assert.equal(downloads, 0);
  assert.deepEqual(await s.errorToasts(), []);
});

pageTest('an import can be cancelled while it uploads, and nothing is imported', async (s) => {
  const { page } = s;
  await s.open();
  // 24 MB sent at 4 MB/s: long enough to watch the progress and cancel.
  const archive = path.join(s.server.root, 'big.zip');
  writeFileSync(archive, Buffer.alloc(24 * 1024 * 1024, 7));
  const cdp = await s.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 4 * 1024 * 1024 });
  s.allowProblems(/ERR_ABORTED|net::/);
  await openMenuRow(s, 'importButton');
  await page.locator('#importInput').setInputFiles(archive);
  await s.confirm();
  await page.locator('#transferPanel').waitFor({ state: 'visible' });
  await page.waitForFunction(() => {
    const value = Number(document.getElementById('transferBar').getAttribute('aria-valuenow'));
    return value >= 5 && value < 90;
  });
  assert.equal(await page.locator('#transferLabel').textContent(), 'Отправляем ZIP-копию…');
  await shootBoth(s, 'import-progress');
  await page.locator('#transferCancel').click();
  await s.expectToast('Импорт ZIP отменён', { error: false });
  await page.locator('#transferPanel').waitFor({ state: 'hidden' });
  assert.deepEqual(await s.errorToasts(), []);
  assert.deepEqual(await s.items(), []);
});

pageTest('the local data of the workspace is reset from the sync settings', async (s) => {
  const { page } = s;
  await s.seedItem('Комод', null, { photos: 1 });
  await s.open();
  const name = (await get(s, '/api/status')).workspace.active.name;
  await page.locator('#searchInput').fill('Ком');
  await page.locator('#levelTrack .level-heading strong', { hasText: 'Результаты поиска' }).waitFor();
  await openMenuRow(s, 'settingsButton');
  await shootBoth(s, 'settings-none');
  await page.locator('#settingsBody .danger-link').click();
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Удаление локальных данных текущего пространства');
  assert.match(await page.locator('#confirmText').textContent(), new RegExp(`«${name}»`));
  await shootBoth(s, 'reset-confirm');
  await s.confirm();
  await s.expectToast(`Локальные данные пространства «${name}» перемещены в Корзину. Синхронизация отключена.`);
  assert.equal(await page.locator('#searchInput').inputValue(), '');
  await page.locator('#levelTrack .level-empty').waitFor();
  assert.deepEqual(await s.items(), []);
});

pageTest('exit stops the server and leaves a notice in place of the page', async (s) => {
  const { page } = s;
  await s.open();
  await openMenuRow(s, 'exitAppButton');
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Завершить программу?');
  await shootBoth(s, 'exit-confirm');
  await s.confirm();
  await page.locator('.stopped-notice h1', { hasText: 'Trovefold Desktop завершён' }).waitFor();
  await shootBoth(s, 'exit-notice');
  const deadline = Date.now() + 8000;
  let stopped = false;
  while (!stopped && Date.now() < deadline) {
    stopped = await fetch(`${s.server.base}/api/bootstrap`).then(() => false, () => true);
    if (!stopped) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(stopped, 'the server no longer answers');
});
