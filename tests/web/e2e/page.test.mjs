// page.test.mjs: the page in real headless Chromium against the real TrovefoldServer.
// One user session walks through the main screens; screenshots of each go to the artefact folder.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makePNG } from '../support/png.mjs';
import { startServer } from '../support/server.mjs';

// Overridable only so the skip path itself can be tried; the suite always uses Debian's chromium.
const CHROMIUM = process.env.TROVEFOLD_CHROMIUM || '/usr/bin/chromium';
const serverBinary = process.env.TROVEFOLD_SERVER;
const artefacts = process.env.TROVEFOLD_WEB_ARTIFACTS || path.join(tmpdir(), 'trovefold-web-artifacts');
const chromiumMissing = !existsSync(CHROMIUM);
if (chromiumMissing) console.log(`SKIPPED: chromium is not installed at ${CHROMIUM}`);

let server;
let context;
let page;
let profile;
let photoFolder;
const problems = [];
const apiRequests = [];

async function api(method, route, body) {
  const bootstrap = await (await fetch(`${server.base}/api/bootstrap`)).json();
  const response = await fetch(`${server.base}${route}`, {
    method,
    headers: { 'X-Trovefold-Token': bootstrap.token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `${method} ${route} answered ${response.status}`);
  return response.json();
}

async function topItems(parentId) {
  const query = parentId ? `?parentId=${encodeURIComponent(parentId)}` : '';
  return (await (await fetch(`${server.base}/api/items${query}`)).json()).items;
}

async function shoot(name) {
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(artefacts, `${name}.png`) });
}

async function expectToast(text) {
  await page.locator('#toastRegion .toast', { hasText: text }).first().waitFor({ timeout: 10000 });
}

async function confirm() {
  await page.locator('#confirmOk').click();
}

function column(index) {
  return page.locator(`#levelTrack .level[data-level="${index}"]`);
}

function card(name) {
  return page.locator('#levelTrack .card', { has: page.locator('.card-name', { hasText: name }) });
}

async function createItem(levelIndex, fields) {
  await column(levelIndex).locator('.level-add').click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  // The editor moves the focus to the name shortly after opening; typing elsewhere waits for it.
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'editorName');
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
  await expectToast('Изменения сохранены');
  await page.locator('#editorBackdrop').waitFor({ state: 'hidden' });
  await card(fields.name).first().waitFor();
}

async function widthOf(locator) {
  return locator.evaluate((element) => Math.round(element.getBoundingClientRect().width));
}

before(async () => {
  if (chromiumMissing) return;
  assert.ok(serverBinary && existsSync(serverBinary), `TROVEFOLD_SERVER must name the built server (got ${serverBinary})`);
  mkdirSync(artefacts, { recursive: true });
  server = await startServer(serverBinary);
  const { chromium } = await import('playwright-core');
  profile = mkdtempSync(path.join(tmpdir(), 'trovefold-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1600, height: 900 },
    // The walk reads the Russian source texts; without a stored choice the page follows the browser.
    locale: 'ru-RU',
    acceptDownloads: true,
  });
  page = context.pages()[0] || (await context.newPage());
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/')) apiRequests.push({ method: request.method(), url, headers: request.headers() });
  });
  photoFolder = mkdtempSync(path.join(tmpdir(), 'trovefold-photos-'));
  writeFileSync(path.join(photoFolder, 'shelf.png'), makePNG(320, 240, (x, y) => [40 + (x % 200), 90 + (y % 150), 160]));
  writeFileSync(path.join(photoFolder, 'box.png'), makePNG(240, 240, (x, y) => [(x * y) % 255, 120, 200 - (y % 180)]));
});

after(async () => {
  if (context) await context.close();
  if (server) await server.stop();
  if (profile) rmSync(profile, { recursive: true, force: true });
  if (photoFolder) rmSync(photoFolder, { recursive: true, force: true });
});

/// A step of the session; a failing step leaves a screenshot of the page as it was.
function step(t, name, body) {
  return t.test(name, async () => {
    try {
      await body();
    } catch (error) {
      const file = `failure-${name.replace(/[^\p{L}\p{N}]+/gu, '-').slice(0, 60)}.png`;
      await page.screenshot({ path: path.join(artefacts, file) }).catch(() => {});
      throw error;
    }
  });
}

test('the page in Chromium against the real server', { skip: chromiumMissing && 'chromium is not installed' }, async (t) => {
  await step(t, 'starts without console errors and shows the empty top level', async () => {
    await page.goto(`${server.base}/`);
    await page.waitForSelector('html[data-ready="true"]', { timeout: 15000 });
    assert.equal(await page.title(), 'Trovefold Desktop');
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'light');
    const status = await (await fetch(`${server.base}/api/status`)).json();
    const workspaceName = status.workspace?.active?.name;
    const workspaceText = workspaceName ? `Пространство: ${workspaceName}` : 'Пространство: локальная база';
    assert.equal(await page.locator('#syncWorkspace').textContent(), workspaceText);
    assert.equal(await page.locator('#syncProvider').textContent(), 'Провайдер: не выбран');
    assert.equal(await page.locator('#syncSummary').textContent(), 'Локальная база');
    await column(0).locator('text=Здесь пока ничего нет').waitFor();
    assert.equal(await widthOf(column(0)), 390, 'an empty level is wide');
    assert.equal(await page.locator('#topbar').evaluate((e) => e.getBoundingClientRect().height), 74);
    assert.equal(await page.locator('.toolsbar').evaluate((e) => e.getBoundingClientRect().height), 54);
    await page.locator('#menuButton').click();
    assert.equal(await widthOf(page.locator('#mainMenu')), 445);
    const menu = await page.locator('#mainMenu').evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
    assert.ok(menu.scroll <= menu.client, `every menu row fits on a 900 px screen (${menu.scroll} > ${menu.client})`);
    assert.equal(await page.locator('#workspaceMenuTitle').textContent(), workspaceText);
    await shoot('light-menu');
    await page.mouse.click(800, 600);
    assert.equal(await page.locator('#mainMenu').isHidden(), true, 'a click outside closes the menu');
    assert.deepEqual(problems, []);
  });

  await step(t, 'creates a room, a shelf with a photo and a box with photo, price, quantity and a new tag', async () => {
    await createItem(0, { name: 'Гостиная', note: 'Комната у входа' });
    await card('Гостиная').locator('.card-open').click();
    await column(1).waitFor();
    await shoot('light-editor-empty-level');
    await createItem(1, { name: 'Полка', photo: path.join(photoFolder, 'shelf.png') });
    await card('Полка').locator('.card-open').click();
    await column(2).waitFor();
    await createItem(2, { name: 'Лампа' });
    await createItem(2, {
      name: 'Коробка с ёлочными игрушками',
      note: 'Стеклянные шары',
      quantity: 3,
      price: '12,5',
      photo: path.join(photoFolder, 'box.png'),
      beforeSave: async () => {
        const typed = await page.locator('#editorName').inputValue();
        assert.equal(await page.locator('#editorNameCounter').textContent(), `Символов: ${typed.length} / 100`, typed);
        assert.equal(typed.length, 28);
        assert.equal(await widthOf(page.locator('#editorBackdrop .drawer')), 570);
        await page.locator('#editorTagsButton').click();
        await page.locator('#actionTitle', { hasText: 'Теги объекта' }).waitFor();
        await page.locator('#actionBody input[type="text"]').fill('Зима');
        await page.locator('#actionBody button', { hasText: 'Создать и добавить' }).click();
        await page.locator('#actionBody .tag-row input[type="checkbox"]:checked').waitFor();
        await shoot('light-tag-picker');
        await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
        await page.locator('#editorTags .tag-chip', { hasText: 'Зима' }).waitFor();
        await shoot('light-editor');
      },
    });
    const shelf = (await topItems((await topItems(null))[0].id))[0];
    const box = (await topItems(shelf.id)).find((item) => item.name.startsWith('Коробка'));
    assert.equal(String(box.purchasePriceMinor), '1250');
    assert.equal(Number(box.quantity), 3);
    assert.equal(box.photoCount, 1);
    assert.deepEqual(box.tags.map((tag) => tag.name), ['Зима']);
  });

  await step(t, 'three filled levels: the first compact, the last two wide', async () => {
    assert.equal(await widthOf(column(0)), 176);
    assert.equal(await widthOf(column(1)), 390);
    assert.equal(await widthOf(column(2)), 390);
    const breadcrumbs = await page.locator('#breadcrumbs button').allTextContents();
    assert.deepEqual(breadcrumbs, ['Все вещи', 'Гостиная', 'Полка']);
    await shoot('light-levels');
  });

  await step(t, 'detail panel shows cost, tags and toggles the favourite', async () => {
    await card('Коробка').locator('.card-main').click();
    const panel = page.locator('#detailPanel');
    await panel.locator('h2', { hasText: 'Коробка' }).waitFor();
    assert.equal(await widthOf(panel), 585);
    const cost = await panel.locator('.detail-cost').textContent();
    assert.match(cost, /^Стоимость: 12,5 \/ 37,5 · Количество: 3$/);
    await panel.locator('.tag-chip', { hasText: 'Зима' }).waitFor();
    assert.equal(await panel.locator('.location-line').textContent(), 'Полка ↓ Гостиная');
    await panel.locator('.quick-action', { hasText: 'В избранное' }).click();
    await panel.locator('.quick-action.active', { hasText: 'В избранном' }).waitFor();
    await card('Коробка').locator('.heart').waitFor();
    await shoot('light-detail');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      panel.locator('.quick-action', { hasText: 'QR' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'Trovefold-QR-Коробка-с-ёлочными-игрушками.pdf');
    const pdf = await download.path();
    const { readFileSync } = await import('node:fs');
    assert.equal(readFileSync(pdf).subarray(0, 5).toString('latin1'), '%PDF-');
    await expectToast('PDF с QR-кодами готов');
  });

  await step(t, 'marks the position on the parent photo', async () => {
    const panel = page.locator('#detailPanel');
    await panel.locator('.quick-action', { hasText: 'Указать место' }).click();
    await page.locator('#actionTitle', { hasText: 'Место объекта' }).waitFor();
    const image = page.locator('.position-stage img');
    await image.evaluate((img) => img.decode());
    const box = await image.boundingBox();
    await image.click({ position: { x: box.width * 0.25, y: box.height * 0.75 } });
    await shoot('light-position');
    await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
    await expectToast('Положение сохранено');
    await panel.locator('.quick-action.active', { hasText: 'Показать место' }).waitFor();
    const id = await panel.getAttribute('data-id');
    const detail = await (await fetch(`${server.base}/api/items/${id}`)).json();
    assert.ok(Math.abs(detail.positionX - 0.25) < 0.02, `positionX ${detail.positionX}`);
    assert.ok(Math.abs(detail.positionY - 0.75) < 0.02, `positionY ${detail.positionY}`);
  });

  await step(t, 'opens the photo viewer over one photo without arrows', async () => {
    await page.locator('#detailPanel .hero-photo').click();
    await page.locator('#photoViewerBackdrop').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#photoViewerPrev').isHidden(), true);
    assert.equal(await page.locator('#photoViewerCounter').isHidden(), true);
    await page.locator('#photoViewerImage').evaluate((img) => img.decode());
    await shoot('light-viewer');
    await page.keyboard.press('Escape');
    await page.locator('#photoViewerBackdrop').waitFor({ state: 'hidden' });
  });

  await step(t, 'searches after typing and returns to the levels', async () => {
    const before = apiRequests.length;
    await page.locator('#searchInput').pressSequentially('ЁЛОЧ', { delay: 30 });
    await page.locator('#levelTrack .level-heading strong', { hasText: 'Результаты поиска' }).waitFor();
    await card('Коробка').waitFor();
    assert.equal(await page.locator('#levelTrack .level').count(), 1);
    await page.waitForTimeout(400);
    const searches = apiRequests.slice(before).filter((request) => request.url.searchParams.has('q'));
    assert.equal(searches.length, 1, 'typing quickly sends one search, after the last key');
    assert.equal(searches[0].url.searchParams.get('q'), 'ЁЛОЧ');
    await shoot('light-search');
    await page.locator('#searchInput').fill('');
    await card('Гостиная').waitFor();
    assert.equal(await page.locator('#levelTrack .level-heading strong').allTextContents().then((t) => t.join()), 'Результаты поиска',
      'an emptied search refreshes the results level in place with the top-level entries');
    await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
    await page.locator('#levelTrack .level-heading strong', { hasText: 'Все вещи' }).waitFor();
    await card('Гостиная').waitFor();
    assert.equal(await page.locator('#searchInput').inputValue(), '');
  });

  await step(t, 'moves two items with the tray into the room', async () => {
    await card('Гостиная').locator('.card-open').click();
    await card('Полка').locator('.card-open').click();
    for (const name of ['Лампа', 'Коробка']) {
      await card(name).locator('.card-main').click();
      await page.locator('#detailPanel h2', { hasText: name }).waitFor();
      await page.locator('#detailPanel .quick-action', { hasText: 'Взять в руки' }).click();
      await confirm();
      await page.locator('#detailPanel .quick-action.active', { hasText: 'В руках' }).waitFor();
    }
    assert.equal(await page.locator('#moveTrayText').textContent(), 'В руках · Выбрано: 2');
    await page.locator('#moveTrayToggle').click();
    assert.equal(await page.locator('#moveTrayContents .move-tray-entry').count(), 2);
    await shoot('light-move-tray');
    await page.locator('#breadcrumbs button', { hasText: 'Гостиная' }).click();
    await page.locator('#placeHereButton').click();
    await expectToast('Перемещено объектов: 2');
    await page.locator('#moveTray').waitFor({ state: 'hidden' });
    const room = (await topItems(null))[0];
    const names = (await topItems(room.id)).map((item) => item.name).sort();
    assert.deepEqual(names, ['Коробка с ёлочными игрушками', 'Лампа', 'Полка']);
  });

  await step(t, 'the tag manager lists the tag with its items', async () => {
    await page.locator('#menuButton').click();
    await page.locator('#tagsMenuButton').click();
    await page.locator('#actionTitle', { hasText: 'Теги' }).waitFor();
    await page.locator('#actionBody .tag-open', { hasText: 'Объектов: 1' }).waitFor();
    await shoot('light-tag-manager');
    await page.locator('#actionBody .tag-open', { hasText: 'Зима' }).click();
    await page.locator('#actionBody .item-open', { hasText: 'Все вещи › Гостиная' }).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
  });

  await step(t, 'sends an item to the trash from the detail panel', async () => {
    await card('Гостиная').locator('.card-open').click();
    await card('Лампа').locator('.card-main').click();
    await page.locator('#detailPanel button.danger', { hasText: 'Удалить' }).click();
    assert.match(await page.locator('#confirmText').textContent(), /Объект «Лампа» будет перемещён в корзину/);
    assert.equal(await widthOf(page.locator('.confirm-box')), 430);
    await shoot('light-confirm');
    await confirm();
    await expectToast('Объект перемещён в корзину');
    await page.locator('#detailPanel').waitFor({ state: 'hidden' });
    const trash = (await (await fetch(`${server.base}/api/items?deleted=1`)).json()).items;
    assert.deepEqual(trash.map((item) => item.name), ['Лампа']);
    assert.equal(await card('Лампа').count(), 0);
  });

  await step(t, 'excluding a room from the cloud; its contents explain instead of asking', async () => {
    await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).click();
    await card('Гостиная').locator('.card-main').click();
    await page.locator('#detailPanel h2', { hasText: 'Гостиная' }).waitFor();
    await page.locator('#detailLocalOnly').click();
    assert.equal(await page.locator('#confirmTitle').textContent(), 'Хранить только на этом компьютере');
    await confirm();
    await expectToast('Раздел будет храниться только на этом компьютере');
    assert.equal(await page.locator('#detailLocalOnly').isChecked(), true);
    await card('Гостиная').locator('.cloud-sign.local').waitFor();
    await card('Гостиная').locator('.card-open').click();
    await card('Полка').locator('.card-main').click();
    await page.locator('#detailPanel h2', { hasText: 'Полка' }).waitFor();
    assert.equal(await page.locator('#detailLocalOnly').isChecked(), true, 'an inherited exclusion shows as on');
    await page.locator('#detailLocalOnly').click();
    await page.locator('#actionTitle', { hasText: 'Синхронизация отключена выше' }).waitFor();
    assert.equal(await page.locator('#confirmBackdrop').isHidden(), true, 'no confirmation for an inherited exclusion');
    await shoot('light-exclusion-above');
    const buttons = await page.locator('#actionFooter button').allTextContents();
    assert.deepEqual(buttons, ['Гостиная', 'Понятно']);
    await page.locator('#actionFooter button', { hasText: 'Понятно' }).click();
    await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
  });

  await step(t, 'a 31st tag is refused in the picker', async () => {
    for (let i = 1; i <= 31; i += 1) await api('POST', '/api/tags', { name: `Тег ${String(i).padStart(2, '0')}` });
    await card('Гостиная').locator('.card-main').click();
    await page.locator('#detailPanel h2', { hasText: 'Гостиная' }).waitFor();
    await page.locator('#detailPanel .tag-bar .icon-button').click();
    await page.locator('#actionTitle', { hasText: 'Теги объекта' }).waitFor();
    const boxes = page.locator('#actionBody .tag-row input[type="checkbox"]');
    assert.equal(await boxes.count(), 32);
    for (let i = 0; i < 31; i += 1) await boxes.nth(i).click();
    await expectToast('Нельзя назначить больше 30 тегов');
    assert.equal(await page.locator('#actionBody .tag-row input[type="checkbox"]:checked').count(), 30);
    await page.locator('#actionFooter button', { hasText: 'Сохранить' }).click();
    await expectToast('Изменения сохранены');
    await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#detailPanel .tag-bar .tag-chip').count(), 30);
  });

  await step(t, 'reads never carry the token, changes always do', async () => {
    const gets = apiRequests.filter((request) => request.method === 'GET');
    const changes = apiRequests.filter((request) => request.method !== 'GET');
    assert.ok(gets.length > 0 && changes.length > 0);
    for (const request of gets) assert.equal(request.headers['x-trovefold-token'], undefined);
    for (const request of changes) assert.ok(request.headers['x-trovefold-token'], `${request.method} without token`);
  });

  await step(t, 'dark theme screens', async () => {
    await api('POST', '/api/preferences', { theme: 'dark' });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, 'rgb(16, 23, 25)');
    await card('Гостиная').locator('.card-open').click();
    await card('Полка').locator('.card-main').click();
    await page.locator('#detailPanel h2', { hasText: 'Полка' }).waitFor();
    await shoot('dark-levels-detail');
    await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
    await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
    await page.locator('#editorPhotos img').first().evaluate((img) => img.decode());
    await shoot('dark-editor');
    await page.locator('#editorCancelButton').click();
    await card('Коробка').locator('.card-main').click();
    await page.locator('#detailPanel h2', { hasText: 'Коробка' }).waitFor();
    await shoot('dark-detail');
    await page.locator('#detailPanel .hero-photo').click();
    await page.locator('#photoViewerImage').evaluate((img) => img.decode());
    await shoot('dark-viewer');
    await page.keyboard.press('Escape');
    await page.locator('#menuButton').click();
    await shoot('dark-menu');
    await page.locator('#tagsMenuButton').click();
    await page.locator('#actionBody .tag-open').first().waitFor();
    await shoot('dark-tag-manager');
    await page.locator('#actionBody .icon-button').first().click();
    await page.locator('#actionTitle', { hasText: 'Изменить тег' }).waitFor();
    await shoot('dark-tag-editor');
    await page.keyboard.press('Escape');
    await page.locator('#searchInput').fill('короб');
    await page.locator('#levelTrack .level-heading strong', { hasText: 'Результаты поиска' }).waitFor();
    await shoot('dark-search');
  });

  await step(t, 'no console errors or policy violations during the session', async () => {
    assert.deepEqual(problems, []);
  });
});
