// lists.test.mjs: the item list dialogs (reminders, favourites, trash, QR labels, advanced search,
// sort order, cost summary) in headless Chromium against the real server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { pageTest } from '../support/session.mjs';

async function openMenuRow(session, id) {
  await session.page.locator('#menuButton').click();
  await session.page.locator(`#${id}`).click();
}

const dialog = (session) => session.page.locator('#actionDialog');

async function dialogClosed(session) {
  await session.page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
}

/// Screenshots of the open dialog in the light and the dark theme.
async function shootBothThemes(session, name) {
  for (const theme of ['light', 'dark']) {
    await session.page.evaluate((value) => { document.documentElement.dataset.theme = value; }, theme);
    await session.shoot(`lists-${name}-${theme}`);
  }
  await session.page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
}

/// Answers `route` with a server error once, as a failing server would.
async function failOnce(session, route, message) {
  session.allowProblems(/status of 500/);
  await session.page.route(route, (request) => request.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: message }) }), { times: 1 });
}

/// Creates top-level items by name, a few requests at a time with one token (hundreds of them).
async function seedMany(session, names) {
  const { token } = await (await fetch(`${session.server.base}/api/bootstrap`)).json();
  const create = async (name) => {
    const response = await fetch(`${session.server.base}/api/items`, {
      method: 'POST', headers: { 'X-Trovefold-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify({ name }),
    });
    assert.equal(response.status, 201, await response.text());
  };
  for (let start = 0; start < names.length; start += 8) await Promise.all(names.slice(start, start + 8).map(create));
}

pageTest('reminders: overdue badge, complete, snooze, reactivate, delete and open the item', async (session) => {
  const { page } = session;
  await session.open();
  await openMenuRow(session, 'notificationsMenuButton');
  await dialog(session).getByText('Уведомлений пока нет').waitFor();
  await dialog(session).getByText('Откройте карточку объекта и нажмите «Напомнить»').waitFor();
  assert.equal(await dialog(session).locator('.list-summary strong').textContent(), 'Активных напоминаний: 0');
  await page.locator('#closeActionButton').click();

  const now = Date.now();
  const lamp = await session.seedItem('Лампа');
  const boots = await session.seedItem('Сапоги');
  const filter = await session.seedItem('Фильтр');
  await session.api('PUT', `/api/items/${lamp.id}/reminder`, { text: 'Поменять лампочку', triggerAtMillis: now - 60000 });
  await session.api('PUT', `/api/items/${boots.id}/reminder`, { text: 'Почистить сапоги', triggerAtMillis: now + 86400000, repeatMode: 'WEEKLY' });
  const done = await session.api('PUT', `/api/items/${filter.id}/reminder`, { text: 'Сменить фильтр', triggerAtMillis: now - 3600000 });
  await session.api('POST', `/api/reminders/${done.id}/complete`, {});
  const reminders = async () => new Map((await (await fetch(`${session.server.base}/api/reminders`)).json()).items.map((entry) => [entry.reminder.text, entry.reminder]));
  const row = (text) => dialog(session).locator('.reminder-row', { hasText: text });

  await openMenuRow(session, 'notificationsMenuButton');
  await row('Поменять лампочку').waitFor();
  assert.equal(await dialog(session).locator('.list-summary strong').textContent(), 'Активных напоминаний: 2');
  assert.deepEqual(await dialog(session).locator('.reminder-text strong').allTextContents(), ['Поменять лампочку', 'Почистить сапоги', 'Сменить фильтр']);
  const signs = await dialog(session).locator('.reminder-sign').allTextContents();
  assert.deepEqual(signs, ['◷', '◷', '✓']);
  assert.deepEqual(await dialog(session).locator('.overdue-badge').allTextContents(), ['Просрочено'], 'the completed one is overdue by time but shows no badge');
  assert.equal(await row('Поменять лампочку').locator('.overdue-badge').count(), 1);
  assert.match(await row('Поменять лампочку').getAttribute('class'), /\boverdue\b/);
  assert.match(await row('Сменить фильтр').getAttribute('class'), /\bcompleted\b/);
  assert.equal(await row('Поменять лампочку').locator('.reminder-text small').textContent(), 'Лампа');
  assert.deepEqual(await dialog(session).locator('.reminder-repeat').allTextContents(), ['Не повторять', 'Каждую неделю', 'Не повторять']);
  const lampTrigger = new Date((await reminders()).get('Поменять лампочку').triggerAtMillis);
  assert.equal(await row('Поменять лампочку').locator('time').textContent(), lampTrigger.toLocaleString('ru-RU', { dateStyle: 'short', timeStyle: 'short' }));
  assert.deepEqual(await row('Сменить фильтр').locator('button').allTextContents(), ['Открыть объект', 'Вернуть в активные', 'Удалить']);
  assert.deepEqual(await row('Почистить сапоги').locator('button').allTextContents(), ['Открыть объект', 'Выполнено', 'Отложить на час', 'Удалить']);
  await shootBothThemes(session, 'reminders');

  const snoozedAt = Date.now();
  await row('Поменять лампочку').getByRole('button', { name: 'Отложить на час' }).click();
  await page.waitForFunction(() => !document.querySelector('#actionBody .overdue-badge'));
  const snoozed = (await reminders()).get('Поменять лампочку');
  assert.ok(snoozed.triggerAtMillis >= snoozedAt + 3600000 - 1000 && snoozed.triggerAtMillis <= Date.now() + 3600000, 'snoozed by one hour');

  await row('Почистить сапоги').getByRole('button', { name: 'Выполнено' }).click();
  await row('Почистить сапоги').locator('.reminder-sign', { hasText: '✓' }).waitFor();
  assert.equal((await reminders()).get('Почистить сапоги').status, 'COMPLETED');
  assert.equal(await dialog(session).locator('.list-summary strong').textContent(), 'Активных напоминаний: 1');

  await row('Сменить фильтр').getByRole('button', { name: 'Вернуть в активные' }).click();
  await row('Сменить фильтр').getByRole('button', { name: 'Выполнено' }).waitFor();
  assert.equal((await reminders()).get('Сменить фильтр').status, 'ACTIVE');

  await row('Сменить фильтр').getByRole('button', { name: 'Удалить' }).click();
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Удалить напоминание?');
  assert.equal(await page.locator('#confirmText').textContent(), 'Напоминание «Сменить фильтр» будет удалено.');
  await page.locator('#confirmCancel').click();
  assert.ok((await reminders()).has('Сменить фильтр'), 'cancel keeps the reminder');
  await row('Сменить фильтр').getByRole('button', { name: 'Удалить' }).click();
  await session.confirm();
  await row('Сменить фильтр').waitFor({ state: 'detached' });
  assert.equal((await reminders()).has('Сменить фильтр'), false);

  await row('Почистить сапоги').getByRole('button', { name: 'Открыть объект' }).click();
  await dialogClosed(session);
  await page.locator('#detailPanel h2', { hasText: 'Сапоги' }).waitFor();

  await failOnce(session, '**/api/reminders', 'Сбой чтения напоминаний');
  await openMenuRow(session, 'notificationsMenuButton');
  await session.expectToast('Сбой чтения напоминаний', { error: true });
  await dialogClosed(session);
});

pageTest('favourites and search results: path, note, trash badge, opening and restoring', async (session) => {
  const { page } = session;
  await session.open();
  await openMenuRow(session, 'favoritesMenuButton');
  await dialog(session).getByText('В избранном пока ничего нет').waitFor();
  await dialog(session).getByText('Отметьте нужные объекты сердечком').waitFor();
  await page.locator('#closeActionButton').click();

  const house = await session.seedItem('Дом');
  const pantry = await session.seedItem('Кладовая', house.id);
  await session.seedItem('Фонарик', pantry.id, { favorite: true, note: 'Батарейки AA' });
  await session.seedItem('Зонт', house.id, { favorite: true, photos: 1 });
  await openMenuRow(session, 'favoritesMenuButton');
  await dialog(session).locator('.list-heading', { hasText: 'Объектов: 2' }).waitFor();
  const flashlight = dialog(session).locator('.result-row', { hasText: 'Фонарик' });
  assert.equal(await flashlight.locator('.result-note').textContent(), 'Батарейки AA');
  assert.equal(await flashlight.locator('.result-path').textContent(), 'Все вещи › Дом › Кладовая');
  const umbrella = dialog(session).locator('.result-row', { hasText: 'Зонт' });
  assert.equal(await umbrella.locator('.result-note').textContent(), 'Без заметки');
  await umbrella.locator('.avatar img').waitFor();
  await shootBothThemes(session, 'favourites');
  await flashlight.locator('.result-open').click();
  await dialogClosed(session);
  await page.locator('#detailPanel h2', { hasText: 'Фонарик' }).waitFor();

  await openMenuRow(session, 'favoritesMenuButton');
  await dialog(session).locator('.result-row', { hasText: 'Зонт' }).getByRole('button', { name: 'Открыть содержимое' }).click();
  await dialogClosed(session);
  await session.page.locator('#breadcrumbs button', { hasText: 'Зонт' }).waitFor();

  // A deleted hit of the search offers restoring instead of opening.
  await session.api('DELETE', `/api/items/${pantry.id}`);
  await openMenuRow(session, 'advancedSearchMenuButton');
  await page.getByRole('button', { name: 'Искать в корзине' }).click();
  await page.getByLabel('Текст для поиска').fill('фонарик');
  await page.getByRole('button', { name: 'Найти' }).click();
  const hit = dialog(session).locator('.result-row', { hasText: 'Фонарик' });
  await hit.locator('.trash-badge', { hasText: 'В корзине' }).waitFor();
  assert.equal(await hit.getByRole('button', { name: 'Открыть содержимое' }).count(), 0, 'a deleted hit has no browse button');
  await hit.locator('.result-open').click();
  await page.locator('#confirmBackdrop').waitFor();
  assert.equal(await page.locator('#confirmTitle').textContent(), 'Восстановить объект?');
  // Its parent is in the Trash too: restoring offers (ticked) to bring the parent back as well.
  assert.equal(await page.locator('#confirmText').textContent(), 'Объект «Фонарик» и его удалённое содержимое будут восстановлены.\n\n'
    + 'Он лежит внутри объектов, которые тоже в корзине: «Кладовая». Без них он не будет виден ни на одном уровне.');
  assert.equal(await page.locator('#confirmChoiceBox').isChecked(), true);
  await session.confirm();
  await session.expectToast('Объект восстановлен');
  await hit.locator('.trash-badge').waitFor({ state: 'detached' });
  assert.equal((await session.detail((await session.items(pantry.id))[0].id)).deleted, false);
  assert.equal((await session.detail(pantry.id)).deleted, false);
  assert.equal(await page.locator('#actionBackdrop').isVisible(), true, 'the search stays open with its refreshed results');
});

pageTest('trash: headings, filter, restore and the empty states', async (session) => {
  const { page } = session;
  await session.open();
  await openMenuRow(session, 'trashButton');
  await dialog(session).getByText('Корзина пуста').waitFor();
  await dialog(session).getByText('Удалённые объекты будут отображаться здесь.').waitFor();
  await page.locator('#closeActionButton').click();

  const shelf = await session.seedItem('Полка', null, { note: 'Старые журналы' });
  await session.seedItem('Журнал', shelf.id);
  const lamp = await session.seedItem('Красная лампа', null, { photos: 1 });
  await session.seedItem('Стол');
  await session.api('DELETE', `/api/items/${lamp.id}`);
  await session.api('DELETE', `/api/items/${shelf.id}`);
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await openMenuRow(session, 'trashButton');
  const heading = dialog(session).locator('.list-heading');
  await heading.filter({ hasText: 'Удалено: 3' }).waitFor();
  const names = await dialog(session).locator('.trash-row strong').allTextContents();
  assert.deepEqual([...names].sort(), ['Журнал', 'Красная лампа', 'Полка']);
  const deletedAt = (await session.api('GET', '/api/items?deleted=1')).items.find((item) => item.name === 'Полка').deletedAtMillis;
  // The journal's row names the shelf in its path: the shelf's row is the one that the shelf heads.
  const shelfRow = dialog(session).locator('.trash-row', { has: page.locator('strong', { hasText: 'Полка' }) });
  assert.equal(await shelfRow.locator('.trash-time').textContent(),
    `Удалено: ${new Date(deletedAt).toLocaleString('ru-RU', { dateStyle: 'short', timeStyle: 'short' })}`);
  assert.equal(await shelfRow.locator('.result-note').textContent(), 'Старые журналы');
  await shootBothThemes(session, 'trash');

  const search = page.getByLabel('Поиск объектов');
  await search.fill('ЖУРНАЛ');
  await heading.filter({ hasText: 'Найдено: 2' }).waitFor();
  await search.fill('лампа красная');
  await heading.filter({ hasText: 'Найдено: 0' }).waitFor();
  await dialog(session).getByText('Ничего не найдено').waitFor();
  await search.fill('');
  await heading.filter({ hasText: 'Удалено: 3' }).waitFor();

  await shelfRow.getByRole('button', { name: 'Восстановить' }).click();
  await session.confirm();
  await session.expectToast('Объект восстановлен');
  await heading.filter({ hasText: 'Удалено: 1' }).waitFor();
  await session.card('Полка').waitFor();
  assert.deepEqual((await session.items(shelf.id)).map((item) => item.name), ['Журнал'], 'restoring brings back the deleted contents');
  await dialog(session).locator('.trash-row', { hasText: 'Красная лампа' }).getByRole('button', { name: 'Восстановить' }).click();
  await session.confirm();
  await dialog(session).getByText('Корзина пуста').waitFor();

  await failOnce(session, '**/api/items?deleted=1', 'Корзина недоступна');
  await page.locator('#closeActionButton').click();
  await openMenuRow(session, 'trashButton');
  await session.expectToast('Корзина недоступна', { error: true });
  await dialogClosed(session);
});

pageTest('QR labels: word filter, selecting the found items, paging and a two-label PDF', async (session) => {
  const { page } = session;
  await session.open();
  await openMenuRow(session, 'qrLabelsMenuButton');
  await dialog(session).getByText('Нет объектов для печати').waitFor();
  const exportButton = page.locator('#actionFooter button.primary');
  assert.equal(await exportButton.textContent(), 'Экспортировать PDF · 0');
  assert.equal(await exportButton.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Выбрать найденные' }).isDisabled(), true);
  await page.locator('#closeActionButton').click();

  const first = await session.seedItem('Коробка зимняя', null, { note: 'Шарфы' });
  const second = await session.seedItem('Зимняя куртка');
  await session.seedItem('Лето');
  await seedMany(session, Array.from({ length: 447 }, (_, index) => `Банка ${String(index).padStart(3, '0')}`));
  await openMenuRow(session, 'qrLabelsMenuButton');
  const rows = dialog(session).locator('.qr-row');
  await rows.first().waitFor();
  const more = page.locator('.qr-more');
  assert.equal(await rows.count(), 200);
  assert.equal(await more.textContent(), 'Показать ещё · осталось 250');
  await more.click();
  assert.equal(await rows.count(), 400);
  await more.click();
  assert.equal(await rows.count(), 450);
  assert.equal(await more.isHidden(), true);

  const search = page.getByLabel('Поиск объектов');
  // The filter runs once per frame; the frame after the typing has drawn its result.
  const filterTo = async (text) => {
    await search.fill(text);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  };
  await filterTo('зимн КОР');
  assert.deepEqual(await rows.locator('strong').allTextContents(), ['Коробка зимняя']);
  await filterTo('зимн');
  assert.equal(await rows.count(), 2);
  await page.getByRole('button', { name: 'Выбрать найденные' }).click();
  assert.equal(await dialog(session).locator('.qr-count').textContent(), 'Выбрано: 2');
  assert.equal(await exportButton.textContent(), 'Экспортировать PDF · 2');
  await filterTo('');
  assert.equal(await rows.count(), 200, 'typing goes back to the first 200');
  const toggle = page.getByRole('button', { name: 'Выбрать найденные' });
  await page.getByRole('button', { name: 'Выбрать найденные' }).click();
  assert.equal(await dialog(session).locator('.qr-count').textContent(), 'Выбрано: 450');
  await page.getByRole('button', { name: 'Снять выбор с найденных' }).click();
  assert.equal(await dialog(session).locator('.qr-count').textContent(), 'Выбрано: 0');
  await filterTo('куртка');
  await toggle.click();
  await filterTo('коробка');
  await rows.locator('input').first().check();
  await page.getByRole('button', { name: 'Снять выбор с найденных' }).waitFor();
  await dialog(session).locator('.qr-layout', { hasText: 'Крупные' }).click();
  assert.equal(await dialog(session).locator('.qr-layout.selected strong').textContent(), '4');
  await shootBothThemes(session, 'qr-labels');

  const pdfRequest = page.waitForRequest('**/api/qr-labels/pdf');
  const download = page.waitForEvent('download');
  await exportButton.click();
  assert.deepEqual(JSON.parse((await pdfRequest).postData()), { ids: [second.id, first.id], layout: 'large', paper: 'a4', skip: 0 }, 'the selection in the order chosen');
  const file = await download;
  assert.equal(file.suggestedFilename(), `Trovefold-QR-${new Date().toISOString().slice(0, 10)}.pdf`);
  await session.expectToast('PDF с QR-кодами готов');
  await dialogClosed(session);

  const folder = mkdtempSync(path.join(tmpdir(), 'trovefold-qr-'));
  try {
    const pdf = path.join(folder, 'labels.pdf');
    await file.saveAs(pdf);
    assert.match(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }), /^Pages:\s+1$/m);
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    assert.ok(text.includes('Коробка зимняя') && text.includes('Зимняя куртка'), text);
    assert.ok(!text.includes('Лето'));
    execFileSync('pdftoppm', ['-r', '150', '-png', pdf, path.join(folder, 'page')]);
    const image = readdirSync(folder).find((name) => name.endsWith('.png'));
    let codes = '';
    try {
      codes = execFileSync('zbarimg', ['--quiet', '--raw', path.join(folder, image)], { encoding: 'utf8' });
    } catch (error) {
      codes = String(error.stdout || '');
    }
    assert.deepEqual(codes.trim().split('\n').sort(), [`trovefold://item/${first.id}`, `trovefold://item/${second.id}`].sort());
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }

  await failOnce(session, '**/api/qr-labels/items', 'Список недоступен');
  await openMenuRow(session, 'qrLabelsMenuButton');
  await session.expectToast('Список недоступен', { error: true });
  assert.equal(await page.locator('#actionBackdrop').isHidden(), true);
});

pageTest('QR labels on US Letter from the fifth label: counts, the page picture, the PDF and the remembered paper', async (session) => {
  const { page } = session;
  const names = ['Ящик 1', 'Ящик 2', 'Ящик 3'];
  for (const name of names) await session.seedItem(name);
  await session.open();
  await openMenuRow(session, 'qrLabelsMenuButton');
  const counts = () => dialog(session).locator('.qr-layout strong').allTextContents();
  const pressed = (selector) => dialog(session).locator(`${selector}[aria-pressed="true"]`);
  const cells = dialog(session).locator('.qr-cell');
  await dialog(session).getByText('Размер этикеток', { exact: true }).waitFor();
  assert.deepEqual(await counts(), ['4', '8', '12']);
  assert.equal(await pressed('.qr-paper').getAttribute('data-paper'), 'a4');
  assert.equal(await cells.count(), 8);

  // The keyboard alone: Space on the paper, then on the fifth cell; the focus stays where it was. The dialog
  // focuses its search box just after it opens, so that comes first.
  await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'search');
  const saved = page.waitForResponse((response) => response.url().endsWith('/api/preferences') && response.request().method() === 'POST');
  await dialog(session).locator('.qr-paper[data-paper="letter"]').focus();
  await page.keyboard.press('Space');
  assert.deepEqual(JSON.parse((await saved).request().postData()), { labelPaper: 'letter' });
  assert.deepEqual(await counts(), ['2', '6', '9']);
  assert.equal(await cells.count(), 6);
  const fifth = dialog(session).getByRole('button', { name: 'Этикетка 5', exact: true });
  await fifth.focus();
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Этикетка 5');
  assert.equal(await pressed('.qr-cell').textContent(), '5');
  assert.equal(await dialog(session).locator('.qr-cell.used').count(), 4);
  assert.equal(await dialog(session).locator('.qr-start-note').textContent(), 'Пропущено этикеток: 4');
  await shootBothThemes(session, 'qr-letter-fifth');

  // Another size or paper starts again at the first cell.
  for (const [selector, cellCount] of [['.qr-layout[data-layout="compact"]', 9], ['.qr-paper[data-paper="a4"]', 12], ['.qr-paper[data-paper="letter"]', 9], ['.qr-layout[data-layout="standard"]', 6]]) {
    await cells.nth(4).click();
    assert.equal(await pressed('.qr-cell').textContent(), '5');
    await dialog(session).locator(selector).click();
    assert.equal(await cells.count(), cellCount, selector);
    assert.equal(await pressed('.qr-cell').textContent(), '1', selector);
    assert.equal(await dialog(session).locator('.qr-start-note').textContent(), 'Лист начнётся с первой этикетки');
  }
  await fifth.click();
  await page.getByRole('button', { name: 'Выбрать найденные' }).click();

  const pdfRequest = page.waitForRequest('**/api/qr-labels/pdf');
  const download = page.waitForEvent('download');
  await page.locator('#actionFooter button.primary').click();
  const body = JSON.parse((await pdfRequest).postData());
  assert.deepEqual({ ...body, ids: body.ids.length }, { ids: 3, layout: 'standard', paper: 'letter', skip: 4 });
  const file = await download;
  await dialogClosed(session);
  const folder = mkdtempSync(path.join(tmpdir(), 'trovefold-qr-letter-'));
  try {
    const pdf = path.join(folder, 'labels.pdf');
    await file.saveAs(pdf);
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    assert.match(info, /^Page size:\s+612 x 792 pts \(letter\)$/m);
    // Cells 5 and 6 of the first page take two labels; the third opens the second page.
    assert.match(info, /^Pages:\s+2$/m);
    execFileSync('pdftoppm', ['-r', '150', '-png', pdf, path.join(folder, 'page')]);
    const images = readdirSync(folder).filter((name) => name.endsWith('.png')).sort();
    const scanned = images.map((image) => {
      try {
        return execFileSync('zbarimg', ['--quiet', '--raw', path.join(folder, image)], { encoding: 'utf8' }).trim().split('\n').length;
      } catch (error) {
        return String(error.stdout || '').trim().split('\n').filter(Boolean).length;
      }
    });
    assert.deepEqual(scanned, [2, 1]);
    // The first page as it prints, beside the screenshots.
    execFileSync('pdftoppm', ['-r', '60', '-f', '1', '-l', '1', '-singlefile', '-png', pdf, session.artefactPath('lists-qr-letter-fifth-sheet')]);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }

  // Remembered: on reopening, and after a reload, where the page learns it from the server.
  for (const reload of [false, true]) {
    if (reload) await session.open();
    await openMenuRow(session, 'qrLabelsMenuButton');
    await dialog(session).locator('.qr-paper').first().waitFor();
    assert.equal(await pressed('.qr-paper').getAttribute('data-paper'), 'letter', reload ? 'after a reload' : 'on reopening');
    assert.deepEqual(await counts(), ['2', '6', '9']);
    assert.equal(await pressed('.qr-cell').textContent(), '1', 'a new sheet starts at its first label');
    await page.locator('#closeActionButton').click();
    await dialogClosed(session);
  }

  // A paper that could not be saved says so; this sheet is still made on it, the next one starts as saved.
  await openMenuRow(session, 'qrLabelsMenuButton');
  await failOnce(session, '**/api/preferences', 'Настройки не сохранены');
  await dialog(session).locator('.qr-paper[data-paper="a4"]').click();
  await session.expectToast('Настройки не сохранены', { error: true });
  assert.equal(await pressed('.qr-paper').getAttribute('data-paper'), 'a4');
  assert.deepEqual(await counts(), ['4', '8', '12']);
  await page.locator('#closeActionButton').click();
  await openMenuRow(session, 'qrLabelsMenuButton');
  await dialog(session).locator('.qr-paper').first().waitFor();
  assert.equal(await pressed('.qr-paper').getAttribute('data-paper'), 'letter');
});

pageTest('advanced search: tags, dates and place give the API\'s own answer; the form stays between openings', async (session) => {
  const { page } = session;
  const red = await session.api('POST', '/api/tags', { name: 'Красный', colorArgb: 0xfff06f98 });
  const tool = await session.api('POST', '/api/tags', { name: 'Инструмент', colorArgb: 0xff56b8e6 });
  const garage = await session.seedItem('Гараж');
  const hammer = await session.seedItem('Молоток', garage.id, { note: 'Тяжёлый' });
  const saw = await session.seedItem('Пила', garage.id);
  const bucket = await session.seedItem('Ведро');
  await session.api('PUT', `/api/items/${hammer.id}/tags`, { tagIds: [red.id, tool.id] });
  await session.api('PUT', `/api/items/${saw.id}/tags`, { tagIds: [tool.id] });
  await session.api('PUT', `/api/items/${bucket.id}/tags`, { tagIds: [red.id] });
  await session.open();
  await session.openLevels('Гараж');

  const bodies = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/search/advanced') bodies.push(JSON.parse(request.postData()));
  });
  const search = async () => {
    const answered = page.waitForResponse('**/api/search/advanced');
    await page.getByRole('button', { name: 'Найти' }).click();
    await answered;
    await dialog(session).locator('.search-results .list-heading').waitFor();
    const shown = await dialog(session).locator('.result-row strong').allTextContents();
    const own = await session.api('POST', '/api/search/advanced', bodies.at(-1));
    assert.deepEqual(shown, own.items.map((item) => item.name), 'the page shows the API\'s answer in its order');
    assert.equal(await dialog(session).locator('.search-results .list-heading').textContent(), `Найдено: ${own.items.length}`);
    return shown;
  };

  await openMenuRow(session, 'advancedSearchMenuButton');
  const included = dialog(session).locator('.search-section', { hasText: 'Объект должен иметь теги' });
  const excluded = dialog(session).locator('.search-section', { hasText: 'Исключить теги' });
  await included.getByRole('button', { name: 'Инструмент' }).click();
  await included.getByRole('button', { name: 'Красный' }).click();
  assert.deepEqual([...await search()].sort(), ['Ведро', 'Молоток', 'Пила']);
  assert.deepEqual(Object.keys(bodies.at(-1)).sort(), ['contents', 'createdFrom', 'createdTo', 'currentParentId', 'excludedTagIds', 'favoriteOnly',
    'inName', 'inNote', 'inPath', 'inTags', 'includeTrash', 'includedTagIds', 'modifiedFrom', 'modifiedTo', 'photos', 'query', 'remindersOnly',
    'sync', 'tagMode', 'withinCurrentLocation']);
  await included.getByRole('radio', { name: 'Все выбранные' }).click();
  assert.deepEqual(await search(), ['Молоток']);
  await included.getByRole('radio', { name: 'Хотя бы один' }).click();
  await excluded.getByRole('button', { name: 'Красный' }).click();
  assert.deepEqual(await search(), ['Пила']);
  await excluded.getByRole('button', { name: 'Красный' }).click();

  await page.getByRole('button', { name: 'В текущем месте' }).click();
  assert.deepEqual([...await search()].sort(), ['Молоток', 'Пила']);
  assert.equal(bodies.at(-1).currentParentId, garage.id);

  const created = dialog(session).locator('.search-section', { hasText: 'Дата создания' });
  await created.getByRole('button', { name: '7 дней' }).click();
  const today = new Date();
  const day = (date) => `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
  const weekAgo = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 6);
  assert.equal(await created.locator('input[data-key="createdFrom"]').inputValue(), day(weekAgo));
  assert.equal(await created.locator('input[data-key="createdTo"]').inputValue(), day(today));
  assert.equal((await search()).length, 2);
  assert.equal(bodies.at(-1).createdFrom, new Date(weekAgo.getFullYear(), weekAgo.getMonth(), weekAgo.getDate()).getTime());
  assert.equal(bodies.at(-1).createdTo, new Date(today.getFullYear(), today.getMonth(), today.getDate(), 23, 59, 59, 999).getTime());
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  await created.locator('input[data-key="createdTo"]').fill(day(yesterday));
  assert.deepEqual(await search(), []);
  await dialog(session).getByText('Ничего не найдено').waitFor();
  await page.getByLabel('Текст для поиска').fill('молоток');
  await shootBothThemes(session, 'advanced-search');

  // Closed and opened again, the form keeps what was chosen.
  await page.locator('#closeActionButton').click();
  await openMenuRow(session, 'advancedSearchMenuButton');
  assert.equal(await page.getByLabel('Текст для поиска').inputValue(), 'молоток');
  assert.equal(await created.locator('input[data-key="createdTo"]').inputValue(), day(yesterday));
  assert.equal(await page.getByRole('button', { name: 'В текущем месте' }).getAttribute('aria-pressed'), 'true');
  await created.locator('input[data-key="createdTo"]').fill('');
  assert.deepEqual(await search(), ['Молоток']);
  await dialog(session).locator('.result-row', { hasText: 'Молоток' }).locator('.result-open').click();
  await dialogClosed(session);
  await page.locator('#detailPanel h2', { hasText: 'Молоток' }).waitFor();

  await openMenuRow(session, 'advancedSearchMenuButton');
  await page.getByRole('button', { name: 'Сбросить фильтры' }).click();
  assert.equal(await page.getByLabel('Текст для поиска').inputValue(), '');
  assert.equal(await dialog(session).locator('.search-results').isHidden(), true);
  assert.equal(await page.getByRole('button', { name: 'Название' }).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByRole('button', { name: 'Теги', exact: true }).getAttribute('aria-pressed'), 'false');
});

pageTest('sort order: the modes change the level order and are saved as preferences', async (session) => {
  const { page } = session;
  for (const name of ['Бумага', 'альбом', 'Ваза']) await session.seedItem(name);
  await session.open();
  const names = () => session.column(0).locator('.card-name').allTextContents();
  assert.deepEqual(await names(), ['альбом', 'Бумага', 'Ваза']);

  await openMenuRow(session, 'sortMenuButton');
  await dialog(session).getByText('Настройте отображение объектов').waitFor();
  assert.equal(await dialog(session).locator('.sort-option.selected strong').textContent(), 'По названию');
  assert.deepEqual(await dialog(session).locator('.sort-switch span').allTextContents(), ['От А до Я', 'Избранные вверху']);
  await dialog(session).locator('.sort-switch', { hasText: 'От А до Я' }).locator('input').click();
  assert.deepEqual(await dialog(session).locator('.sort-switch span').allTextContents(), ['От Я до А', 'Избранные вверху']);
  await page.getByRole('radio', { name: /По дате добавления/ }).click();
  assert.deepEqual(await dialog(session).locator('.sort-switch span').allTextContents(), ['Сначала новые', 'Избранные вверху']);
  await shootBothThemes(session, 'sort');
  await page.getByRole('button', { name: 'Применить' }).click();
  await session.expectToast('Сортировка применена');
  await dialogClosed(session);
  await page.waitForFunction(() => document.querySelector('#levelTrack .card-name')?.textContent === 'Ваза');
  assert.deepEqual(await names(), ['Ваза', 'альбом', 'Бумага']);
  let preferences = (await (await fetch(`${session.server.base}/api/status`)).json()).preferences;
  assert.deepEqual([preferences.sortMode, preferences.sortAscending, preferences.favoritesFirst], ['created', false, true]);

  await openMenuRow(session, 'sortMenuButton');
  assert.equal(await dialog(session).locator('.sort-option.selected strong').textContent(), 'По дате добавления', 'the dialog starts from the saved choice');
  await page.getByRole('radio', { name: /По дате изменения/ }).click();
  assert.deepEqual(await dialog(session).locator('.sort-switch span').allTextContents(), ['Избранные вверху']);
  await page.getByRole('button', { name: 'Применить' }).click();
  await session.expectToast('Сортировка применена');
  // The first toast may still be showing; the dialog closes only once the choice is saved.
  await dialogClosed(session);
  preferences = (await (await fetch(`${session.server.base}/api/status`)).json()).preferences;
  assert.deepEqual([preferences.sortMode, preferences.sortAscending], ['updated', false]);

  await openMenuRow(session, 'sortMenuButton');
  await page.getByRole('radio', { name: /По названию/ }).click();
  assert.deepEqual(await dialog(session).locator('.sort-switch span').allTextContents(), ['От А до Я', 'Избранные вверху']);
  await page.getByRole('button', { name: 'Отмена' }).click();
  preferences = (await (await fetch(`${session.server.base}/api/status`)).json()).preferences;
  assert.equal(preferences.sortMode, 'updated', 'cancel saves nothing');
});

pageTest('cost summary: the figures of the API, exact to the last digit, and sections opening their roots', async (session) => {
  const { page } = session;
  await session.open();
  await openMenuRow(session, 'costMenuButton');
  await dialog(session).getByText('Добавьте стоимость хотя бы одной вещи — здесь появится разбивка.').waitFor();
  await page.locator('#closeActionButton').click();

  const flat = await session.seedItem('Квартира');
  const box = await session.seedItem('Коробка', flat.id);
  await session.seedItem('Чашки', box.id, { purchasePriceMinor: 1050, quantity: 3 });
  await session.seedItem('Картина', null, { purchasePriceMinor: '4611686018427387904' });
  await session.seedItem('Скульптура', null, { purchasePriceMinor: '4611686018427387904' });
  const gallery = await session.seedItem('Галерея');
  await session.seedItem('Гравюра', gallery.id, { purchasePriceMinor: '4611686018427387903' });
  await session.seedItem('Ваза', gallery.id, { purchasePriceMinor: 5 });
  await session.seedItem('Коврик');
  const summaryText = await (await fetch(`${session.server.base}/api/cost-summary`)).text();
  // The API's own figures, read without rounding, as the page must show them.
  const exact = (key) => [...summaryText.matchAll(new RegExp(`"${key}":(\\d+)`, 'g'))].map((match) => BigInt(match[1]));
  const summary = JSON.parse(summaryText);
  const money = (minor) => {
    const whole = new Intl.NumberFormat('ru-RU').format(minor / 100n);
    return `${whole},${(minor % 100n).toString().padStart(2, '0')}`;
  };
  const totals = exact('totalMinor');
  await openMenuRow(session, 'costMenuButton');
  const cards = dialog(session).locator('.cost-card');
  assert.equal(await cards.nth(0).locator('strong').textContent(), money(totals.at(-1)));
  assert.equal(totals.at(-1), 9223372036854775807n, 'the total saturates');
  assert.equal(await cards.nth(0).locator('span').textContent(), `Указана у ${summary.pricedItemCount} из ${summary.totalItemCount} вещей`);
  assert.equal(await cards.nth(1).locator('strong').textContent(), String(summary.unpricedItemCount));
  const rows = dialog(session).locator('.cost-section');
  assert.deepEqual(await rows.locator('.result-text strong').allTextContents(), summary.sections.map((section) => section.name));
  assert.deepEqual(await rows.locator('.cost-amount').allTextContents(), totals.slice(0, -1).map(money));
  assert.deepEqual(await rows.locator('small').allTextContents(), summary.sections.map((section) => `Вещей со стоимостью: ${section.pricedCount}`));
  assert.ok((await rows.locator('.cost-amount').allTextContents()).includes(money(4611686018427387908n)), 'two exact amounts added without rounding');
  await shootBothThemes(session, 'cost');
  await rows.filter({ hasText: 'Квартира' }).click();
  await dialogClosed(session);
  await page.locator('#detailPanel h2', { hasText: 'Квартира' }).waitFor();
});
