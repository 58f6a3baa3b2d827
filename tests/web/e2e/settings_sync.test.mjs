// settings_sync.test.mjs: the sync settings and the sync button in Chromium against the real server and
// a real WebDAV server (Apache with mod_dav): connecting an account through the form, a manual sync
// with its progress, stopping a slow one (behind a delaying proxy), and the watch that follows an
// automatic sync until the levels show what it brought.
import assert from 'node:assert/strict';

import { startServer } from '../support/server.mjs';
import { davTest, startApache, startFaultProxy } from '../support/webdav.mjs';

async function withApache(body) {
  const dav = await startApache();
  try {
    await body(dav);
  } finally {
    await dav.stop();
  }
}

async function status(s) {
  return (await fetch(`${s.server.base}/api/status`)).json();
}

async function openSyncSettings(s) {
  await s.page.locator('#menuButton').click();
  await s.page.locator('#settingsButton').click();
  await s.page.locator('#settingsBackdrop').waitFor({ state: 'visible' });
}

/// Waits until `check(status)` holds for the server's status.
async function statusUntil(s, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const current = await status(s);
    if (check(current)) return current;
    if (Date.now() > deadline) throw new Error(`status never matched: ${JSON.stringify(current.syncStatus)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

davTest('a WebDAV account is connected through the form; a wrong password saves nothing', async (s) => withApache(async (dav) => {
  const { page } = s;
  // The refused test answers 502, which the browser logs as a failed resource.
  s.allowProblems(/status of 502/);
  await s.open();
  await openSyncSettings(s);
  assert.equal(await page.locator('#settingsActiveProvider').textContent(), 'Активно: Не использовать синхронизацию');
  assert.equal(await page.locator('#autoSyncSwitch').isDisabled(), true);
  await page.locator('[data-provider="webdav"]').click();
  const form = page.locator('form[data-form="webdav"]');
  await form.locator('input[type="url"]').fill(dav.url);
  await form.locator('input[type="text"]').fill(dav.user);
  await form.locator('input[type="password"]').fill('not-the-password');
  await form.locator('button.primary').click();
  await s.expectToast('Неверный логин или пароль WebDAV', { error: true });
  assert.equal(await form.locator('button.primary').isEnabled(), true, 'the busy button is usable again');
  const refused = await status(s);
  assert.equal(refused.cloud.webDavSaved, false);
  assert.equal(refused.cloud.provider, 'none');

  await form.locator('input[type="password"]').fill(dav.password);
  await form.locator('button.primary').click();
  await s.expectToast('WebDAV подключён');
  const saved = await statusUntil(s, (current) => current.cloud.webDavSaved);
  assert.equal(saved.cloud.provider, 'webdav');
  assert.equal(await form.locator('input[type="password"]').inputValue(), '', 'the password is not kept in the page');
  await page.locator('#settingsActiveProvider', { hasText: 'Активно: WebDAV' }).waitFor();
  assert.equal(await page.locator('[data-provider="webdav"] small').textContent(), saved.cloud.webDavUrl);
  assert.equal(await form.locator('input[type="url"]').inputValue(), saved.cloud.webDavUrl);
  assert.equal(await page.locator('#syncProvider').textContent(), 'Провайдер: WebDAV · alice');
  assert.equal(await form.locator('.security-note').textContent(),
    `Пароль хранится локально. Защита: ${saved.cloud.protection}. Сервер доступен только на 127.0.0.1.`);
  assert.equal(await page.locator('#autoSyncSwitch').isEnabled(), true);
  await s.shoot('settings-webdav-light');

  // Testing the unchanged saved account tests it as it is; a changed user name saves (and tests) instead.
  const before = s.apiRequests.length;
  await form.locator('button', { hasText: 'Проверить' }).first().click();
  await s.expectToast('Соединение установлено');
  assert.deepEqual(s.apiRequests.slice(before).filter((request) => request.method === 'POST').map((request) => request.url.pathname), ['/api/webdav/test']);
  await form.locator('input[type="text"]').fill('bob');
  const beforeChanged = s.apiRequests.length;
  await form.locator('button', { hasText: 'Проверить' }).first().click();
  // The server refuses a user name without a password before it tries the cloud.
  s.allowProblems(/status of 400/);
  await s.expectToast('Укажите и логин, и пароль WebDAV либо оставьте оба поля пустыми', { error: true });
  const sent = s.apiRequests.slice(beforeChanged).filter((request) => request.method === 'POST');
  assert.deepEqual(sent.map((request) => request.url.pathname), ['/api/webdav/settings']);
  assert.equal(JSON.parse(sent[0].body).username, 'bob');
  assert.equal((await status(s)).cloud.webDavUsername, 'alice', 'a failed test keeps the saved account');

  // Switching automatic sync off is saved and described.
  await page.locator('#autoSyncSwitch').click();
  await s.expectToast('Автоматическая синхронизация выключена');
  assert.equal((await status(s)).preferences.autoSyncEnabled, false);

  await page.evaluate(() => { document.documentElement.dataset.theme = 'dark'; });
  await s.shoot('settings-webdav-dark');
  // "None" switches the provider off but keeps the account.
  await page.locator('[data-provider="none"]').click();
  await s.expectToast('Синхронизация отключена');
  const off = await status(s);
  assert.equal(off.cloud.provider, 'none');
  assert.equal(off.cloud.webDavSaved, true);
}));

/// Saves a WebDAV account through the API (the form has its own test) with automatic sync off.
async function connect(s, url, dav) {
  await s.api('POST', '/api/preferences', { autoSyncEnabled: false });
  await s.api('POST', '/api/webdav/settings', { serverUrl: url, username: dav.user, password: dav.password });
}

davTest('the sync button runs a sync with its progress bar and reports the counts', async (s) => withApache(async (dav) => {
  const { page } = s;
  for (const name of ['Кухня', 'Гараж', 'Балкон']) await s.seedItem(name);
  await connect(s, dav.url, dav);
  await s.open();
  // The bar appears at once, before the server has reported anything: read in the same task as the click.
  assert.equal(await page.locator('#syncButton').evaluate((button) => {
    button.click();
    return document.getElementById('syncProgress').hidden;
  }), false);
  await s.expectToast('Синхронизация завершена: 3 объектов, загружено фото: 0');
  assert.match(await page.locator('#syncProgressLabel').textContent(), /Синхронизация завершена|Синхронизация/);
  await page.locator('#syncProgress').waitFor({ state: 'hidden' });
  await page.locator('#syncSummary', { hasText: 'Последняя синхронизация:' }).waitFor();
  assert.equal(await page.locator('#syncButton').getAttribute('title'), 'Синхронизировать');
  const done = await status(s);
  assert.equal(done.syncStatus.lastSuccess.activeObjectCount, 3);
  assert.deepEqual(await s.errorToasts(), []);
}));

/// Proxy rules that keep a synchronisation running until the test stops it: every request but the clean-up's
/// DELETE waits 20 s (under the client's 30 s stall limit, so nothing fails on its own), and a stop aborts the
/// one in flight. Short delays let a run end by itself before a loaded machine got to the stop.
const HOLD_SYNC = ['PROPFIND', 'MKCOL', 'PUT', 'GET', 'HEAD', 'MOVE', 'COPY']
  .map((method) => ({ method, action: 'delay', delay: 20, times: 1000 }));

davTest('a slow sync is stopped from the sync button', async (s) => withApache(async (dav) => {
  const { page } = s;
  const proxy = await startFaultProxy(dav);
  try {
    await s.seedItem('Кладовка', null, { photos: 2 });
    await connect(s, proxy.url, dav);
    proxy.setRules(HOLD_SYNC);
    // The stopped sync answers 409, which the browser logs as a failed resource.
    s.allowProblems(/status of 409/);
    await s.open();
    await page.locator('#syncButton').click();
    await statusUntil(s, (current) => current.syncStatus.running);
    assert.equal(await page.locator('#syncButton').getAttribute('aria-label'), 'Остановить синхронизацию');
    await page.locator('#syncProgress').waitFor({ state: 'visible' });
    await s.shoot('sync-running-light');
    // The progress polls apply the saved theme on every render: the dark one is saved, not set.
    await s.api('POST', '/api/preferences', { theme: 'dark' });
    await page.locator('html[data-theme="dark"]').waitFor();
    await s.shoot('sync-running-dark');
    // The button and the summary say so at once, before the server has answered (read in the same
    // task as the click: the stop itself may take effect a moment later).
    const atClick = await page.locator('#syncButton').evaluate((button) => {
      button.click();
      return { summary: document.getElementById('syncSummary').textContent, disabled: button.disabled, label: button.getAttribute('aria-label') };
    });
    assert.deepEqual(atClick, { summary: 'Останавливаем синхронизацию…', disabled: true, label: 'Останавливаем синхронизацию…' });
    await s.expectToast('Запрошена безопасная остановка синхронизации');
    await s.expectToast('Синхронизация остановлена', { error: false });
    await page.locator('#syncButton[title="Синхронизировать"]').waitFor();
    assert.equal(await page.locator('#syncButton').isEnabled(), true);
    assert.deepEqual(await s.errorToasts(), []);
    const stopped = await status(s);
    assert.equal(stopped.syncStatus.running, false);
    assert.equal(stopped.syncStatus.cancelled, true);
  } finally {
    await proxy.stop();
  }
}));

davTest('an edit starts the auto-sync watch, and the levels show what the sync brought once it ends', async (s) => withApache(async (dav) => {
  const { page } = s;
  // Another computer has put an item into the shared folder.
  const other = await startServer(process.env.TROVEFOLD_SERVER);
  try {
    const otherToken = (await (await fetch(`${other.base}/api/bootstrap`)).json()).token;
    const call = async (method, route, body) => {
      const response = await fetch(`${other.base}${route}`, {
        method, headers: { 'X-Trovefold-Token': otherToken, 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}),
      });
      assert.ok(response.ok, `${route} answered ${response.status}`);
    };
    await call('POST', '/api/preferences', { autoSyncEnabled: false });
    await call('POST', '/api/webdav/settings', { serverUrl: dav.url, username: dav.user, password: dav.password });
    await call('POST', '/api/items', { name: 'Ваза с другого компьютера', parentId: null });
    await call('POST', '/api/sync');
  } finally {
    await other.stop();
  }
  await s.api('POST', '/api/webdav/settings', { serverUrl: dav.url, username: dav.user, password: dav.password });
  await s.open();
  assert.equal(await s.card('Ваза с другого компьютера').count(), 0);
  await s.column(0).locator('.level-add').first().click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.locator('#editorName').fill('Чайник');
  const polls = () => s.apiRequests.filter((request) => request.method === 'GET' && request.url.pathname === '/api/status').length;
  const pollsBefore = polls();
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Изменения сохранены');
  // The watch polls the status until the automatic sync has run, then reloads the levels.
  await s.card('Ваза с другого компьютера').waitFor({ timeout: 30000 });
  assert.ok(polls() > pollsBefore, 'the watch polled the status');
  await page.locator('#syncSummary', { hasText: 'Последняя синхронизация:' }).waitFor();
  const synced = await status(s);
  assert.equal(synced.syncStatus.lastSuccess.activeObjectCount, 2);
}));

davTest('the sync button stops a sync that runs without this page instead of starting another', async (s) => withApache(async (dav) => {
  const { page } = s;
  const proxy = await startFaultProxy(dav);
  try {
    await s.seedItem('Антресоль', null, { photos: 1 });
    await connect(s, proxy.url, dav);
    proxy.setRules(HOLD_SYNC);
    // A synchronisation the page did not start, as an automatic one would be.
    const token = (await (await fetch(`${s.server.base}/api/bootstrap`)).json()).token;
    const elsewhere = fetch(`${s.server.base}/api/sync`, { method: 'POST', headers: { 'X-Trovefold-Token': token }, body: '{}' });
    await statusUntil(s, (current) => current.syncStatus.running);
    await s.open();
    await page.locator('#syncButton.spinning').waitFor();
    const from = s.apiRequests.length;
    await page.locator('#syncButton').click();
    await s.expectToast('Запрошена безопасная остановка синхронизации');
    const answer = await elsewhere;
    assert.equal(answer.status, 409);
    assert.equal((await answer.json()).cancelled, true);
    await page.locator('#syncButton[title="Синхронизировать"]').waitFor();
    const posts = s.apiRequests.slice(from).filter((request) => request.method === 'POST').map((request) => request.url.pathname);
    assert.ok(posts.includes('/api/sync/cancel'));
    assert.ok(!posts.includes('/api/sync'), `the page sent ${posts.join(', ')}`);
  } finally {
    await proxy.stop();
  }
}));
