// shell.test.mjs: the page's frame in Chromium against the real server: start-up, header, menu,
// level browsing and search, the keyboard layers, and how refreshes treat failures.
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

pageTest('starts without console errors and shows the empty top level', async (s) => {
  const { page } = s;
  await s.open();
  assert.equal(await page.title(), 'Trovefold Desktop');
  assert.equal(await page.locator('html').getAttribute('data-theme'), 'light');
  const status = await (await fetch(`${s.server.base}/api/status`)).json();
  const workspaceName = status.workspace?.active?.name;
  const workspaceText = workspaceName ? `Пространство: ${workspaceName}` : 'Пространство: локальная база';
  assert.equal(await page.locator('#syncWorkspace').textContent(), workspaceText);
  assert.equal(await page.locator('#syncProvider').textContent(), 'Провайдер: не выбран');
  assert.equal(await page.locator('#syncSummary').textContent(), 'Локальная база');
  await s.column(0).locator('text=Здесь пока ничего нет').waitFor();
  assert.equal(await s.widthOf(s.column(0)), 390, 'an empty level is wide');
  assert.equal(await page.locator('#topbar').evaluate((e) => e.getBoundingClientRect().height), 74);
  assert.equal(await page.locator('.toolsbar').evaluate((e) => e.getBoundingClientRect().height), 54);
  await page.locator('#menuButton').click();
  assert.equal(await s.widthOf(page.locator('#mainMenu')), 445);
  const menu = await page.locator('#mainMenu').evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
  assert.ok(menu.scroll <= menu.client, `every menu row fits on a 900 px screen (${menu.scroll} > ${menu.client})`);
  assert.equal(await page.locator('#workspaceMenuTitle').textContent(), workspaceText);
  await s.shoot('light-menu');
  await page.mouse.click(800, 600);
  assert.equal(await page.locator('#mainMenu').isHidden(), true, 'a click outside closes the menu');
  await page.locator('#menuButton').click();
  await page.locator('#sortMenuButton').click();
  assert.equal(await page.locator('#mainMenu').isHidden(), true, 'a row without a screen yet still closes the menu');
});

pageTest('the brand link and the static texts come from the build and the markup', async (s) => {
  await s.open();
  const settings = await (await fetch(`${s.server.base}/build_settings.js`)).text();
  assert.match(settings, /export const BUILD_SETTINGS/);
  const siteUrl = /siteUrl: "([^"]*)"/.exec(settings)?.[1];
  assert.ok(siteUrl && /^https?:\/\//.test(siteUrl), `site address in the build settings: ${siteUrl}`);
  assert.equal(await s.page.locator('#brandLink').getAttribute('href'), siteUrl);
  assert.equal(await s.page.locator('#searchInput').getAttribute('aria-label'), 'Поиск');
  assert.equal(await s.page.locator('#searchInput').getAttribute('placeholder'), 'Поиск по названию и заметке');
  assert.equal(await s.page.locator('html').getAttribute('lang'), 'ru');
});

pageTest('three filled levels: the first compact, the last two wide; an empty last level keeps them wide', async (s) => {
  const room = await s.seedItem('Гостиная');
  const shelf = await s.seedItem('Полка', room.id);
  await s.seedItem('Лампа', shelf.id);
  await s.seedItem('Коробка', shelf.id);
  await s.open();
  await s.openLevels('Гостиная', 'Полка');
  assert.deepEqual(await Promise.all([0, 1, 2].map((i) => s.widthOf(s.column(i)))), [176, 390, 390]);
  assert.deepEqual(await s.page.locator('#breadcrumbs button').allTextContents(), ['Все вещи', 'Гостиная', 'Полка']);
  await s.shoot('light-levels');
  await s.card('Лампа').locator('.card-open').click();
  await s.column(3).locator('text=Здесь пока ничего нет').waitFor();
  assert.deepEqual(await Promise.all([0, 1, 2, 3].map((i) => s.widthOf(s.column(i)))), [176, 390, 390, 390]);
  await s.page.locator('#breadcrumbs button', { hasText: 'Гостиная' }).click();
  assert.equal(await s.page.locator('#levelTrack .level').count(), 2, 'a breadcrumb keeps the levels up to its own');
});

pageTest('searches after typing and returns to the levels', async (s) => {
  const room = await s.seedItem('Гостиная');
  await s.seedItem('Коробка с ёлочными игрушками', room.id);
  await s.open();
  const { page } = s;
  const before = s.apiRequests.length;
  // Typed inside the page, 30 ms apart: keys sent one by one from here can reach the page further apart than the
  // search delay on a loaded machine, which a typing user's keys never do. In the page the next key's timer always
  // fires before the search timer the previous key set.
  await page.evaluate(async (text) => {
    const input = document.getElementById('searchInput');
    input.focus();
    for (const letter of text) {
      input.value += letter;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
  }, 'ЁЛОЧ');
  await page.locator('#levelTrack .level-heading strong', { hasText: 'Результаты поиска' }).waitFor();
  await s.card('Коробка').waitFor();
  assert.equal(await page.locator('#levelTrack .level').count(), 1);
  await page.waitForTimeout(400);
  const searches = s.apiRequests.slice(before).filter((request) => request.url.searchParams.has('q'));
  assert.equal(searches.length, 1, 'typing quickly sends one search, after the last key');
  assert.equal(searches[0].url.searchParams.get('q'), 'ЁЛОЧ');
  await s.shoot('light-search');
  await page.locator('#searchInput').fill('');
  await s.card('Гостиная').waitFor();
  assert.equal((await page.locator('#levelTrack .level-heading strong').allTextContents()).join(), 'Результаты поиска',
    'an emptied search refreshes the results level in place with the top-level entries');
  await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
  await page.locator('#levelTrack .level-heading strong', { hasText: 'Все вещи' }).waitFor();
  assert.equal(await page.locator('#searchInput').inputValue(), '');
});

pageTest('Escape closes the topmost layer only, and the editor only after asking about unsaved typing', async (s) => {
  const box = await s.seedItem('Коробка', null, { photos: 1 });
  await s.api('POST', '/api/tags', { name: 'Зима' });
  await s.open();
  const { page } = s;
  const hidden = async (id) => page.locator(`#${id}`).isHidden();

  // The viewer over the detail panel: Escape closes the viewer and leaves the panel.
  await s.openDetail('Коробка');
  await page.locator('#detailPanel .hero-photo').click();
  await page.locator('#photoViewerBackdrop').waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await page.locator('#photoViewerBackdrop').waitFor({ state: 'hidden' });
  assert.equal(await hidden('detailPanel'), false);

  // A confirmation over an action dialog: the first Escape answers Cancel, the second closes the dialog.
  await page.locator('#menuButton').click();
  await page.locator('#tagsMenuButton').click();
  await page.locator('#actionBody .tag-manager-row .icon-button').first().click();
  await page.locator('#actionTitle', { hasText: 'Изменить тег' }).waitFor();
  await page.locator('#actionFooter button', { hasText: 'Удалить тег' }).click();
  await page.locator('#confirmBackdrop').waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await page.locator('#confirmBackdrop').waitFor({ state: 'hidden' });
  assert.equal(await hidden('actionBackdrop'), false, 'the dialog under the confirmation stays');
  await page.keyboard.press('Escape');
  await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
  assert.equal((await s.api('GET', '/api/tags')).tags.length, 1, 'cancelling the confirmation deleted nothing');

  // The editor closes at once while it holds nothing new; with unsaved typing it asks first, and
  // Escape on that question keeps the editor and the typing.
  const edit = page.locator('#detailPanel .round-button', { hasText: '✎' });
  await edit.click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await page.locator('#editorBackdrop').waitFor({ state: 'hidden' });
  await edit.click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.locator('#editorNote').fill('набрано');
  await page.keyboard.press('Escape');
  await page.locator('#confirmTitle', { hasText: 'Закрыть без сохранения?' }).waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#confirmBackdrop').waitFor({ state: 'hidden' });
  assert.equal(await hidden('editorBackdrop'), false);
  assert.equal(await page.locator('#editorNote').inputValue(), 'набрано');
  await page.keyboard.press('Escape');
  await s.confirm();
  await page.locator('#editorBackdrop').waitFor({ state: 'hidden' });

  // The language dialog, then the menu.
  await page.locator('#menuButton').click();
  await page.locator('#languageButton').click();
  await page.locator('#languageBackdrop').waitFor({ state: 'visible' });
  assert.equal(await hidden('mainMenu'), true, 'a menu row closes the menu before its screen opens');
  await page.keyboard.press('Escape');
  await page.locator('#languageBackdrop').waitFor({ state: 'hidden' });
  await page.locator('#menuButton').click();
  await page.keyboard.press('Escape');
  assert.equal(await hidden('mainMenu'), true);
  assert.equal((await s.detail(box.id)).note, '', 'nothing was saved on the way');
});

pageTest('reads never carry the token, changes always do', async (s) => {
  await s.seedItem('Коробка');
  await s.open();
  await s.openDetail('Коробка');
  await s.page.locator('#detailPanel .quick-action', { hasText: 'В избранное' }).click();
  await s.page.locator('#detailPanel .quick-action.active', { hasText: 'В избранном' }).waitFor();
  const gets = s.apiRequests.filter((request) => request.method === 'GET');
  const changes = s.apiRequests.filter((request) => request.method !== 'GET');
  assert.ok(gets.length > 0 && changes.length > 0);
  for (const request of gets) assert.equal(request.headers['x-trovefold-token'], undefined);
  for (const request of changes) assert.ok(request.headers['x-trovefold-token'], `${request.method} without token`);
});

pageTest('a refresh that fails keeps the views as they were', async (s) => {
  const room = await s.seedItem('Гостиная');
  const shelf = await s.seedItem('Полка', room.id);
  await s.seedItem('Лампа', shelf.id);
  await s.open();
  const { page } = s;
  await s.openLevels('Гостиная', 'Полка');
  await s.openDetail('Лампа');
  // Another device renames the room; the refresh that would show it fails at the shelf's level.
  await s.api('PUT', `/api/items/${room.id}`, { name: 'Зал' });
  s.allowProblems(/Failed to load resource.*500/);
  await page.route((url) => url.pathname === '/api/items' && url.searchParams.get('parentId') === shelf.id,
    (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'down' }));
  await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.locator('#editorNote').fill('у окна');
  await page.locator('#editorSaveButton').click();
  await s.expectToast('HTTP 500', { error: true });
  await page.unroute('**/*');
  // The level that did load must not show through on the next render: the views are as before.
  await page.locator('#breadcrumbs button', { hasText: 'Полка' }).click();
  assert.deepEqual(await page.locator('#levelTrack .card-name').allTextContents(), ['Гостиная', 'Полка', 'Лампа']);
  await s.openDetail('Лампа');
});

pageTest('an open item that no longer exists closes the detail instead of breaking later refreshes', async (s) => {
  await s.seedItem('Лампа');
  await s.open();
  const { page } = s;
  await s.openDetail('Лампа');
  // Another device's changes arrive: the item is gone for good.
  await s.api('POST', '/api/local-data/reset', {});
  s.allowProblems(/status of 404/);
  await s.seedItem('Полка');
  // Saving a new item refreshes the levels; the gone item must not stop that.
  await s.column(0).locator('.level-add').click();
  await s.editorFocused();
  await page.locator('#editorName').fill('Ваза');
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Изменения сохранены');
  await page.locator('#detailPanel').waitFor({ state: 'hidden' });
  await s.card('Ваза').waitFor();
  await s.card('Полка').waitFor();
  assert.equal(await s.card('Лампа').count(), 0);
  assert.deepEqual(await s.errorToasts(), []);
});
