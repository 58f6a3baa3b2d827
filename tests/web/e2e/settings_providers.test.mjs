// settings_providers.test.mjs: the preset, Mail.ru and Google forms of the sync settings in Chromium
// against the real server. The Koofr endpoint of the server is pointed at a local Apache (the server
// reads its preset endpoints from the environment for tests), so the preset form runs for real.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';

import { pageTest } from '../support/session.mjs';
import { apacheAvailable, davTest, startApache } from '../support/webdav.mjs';

let dav = null;

before(async () => {
  if (!apacheAvailable) return;
  dav = await startApache({ user: 'anna@koofr.test' });
  // Every server the tests of this file start inherits it.
  process.env.TROVEFOLD_KOOFR_WEBDAV_URL = dav.url;
});

after(async () => {
  if (dav) await dav.stop();
});

async function status(s) {
  return (await fetch(`${s.server.base}/api/status`)).json();
}

async function openProviderForm(s, id) {
  if (await s.page.locator('#settingsBackdrop').isHidden()) {
    await s.page.locator('#menuButton').click();
    await s.page.locator('#settingsButton').click();
  }
  await s.page.locator(`[data-provider="${id}"]`).click();
  return s.page.locator(`form[data-form="${id}"]`);
}

/// Photographs the page in both themes, leaving the light one.
async function shootBoth(s, name) {
  for (const theme of ['light', 'dark']) {
    await s.page.evaluate((value) => { document.documentElement.dataset.theme = value; }, theme);
    await s.shoot(`${name}-${theme}`);
  }
  await s.page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
}

const posted = (s, from) => s.apiRequests.slice(from).filter((request) => request.method !== 'GET')
  .map((request) => ({ route: request.url.pathname, body: request.body ? JSON.parse(request.body) : null }));

davTest('a Koofr account is saved, tested, activated again and forgotten through the preset form', async (s) => {
  const { page } = s;
  s.allowProblems(/status of (400|502)/);
  await s.open();
  const form = await openProviderForm(s, 'koofr');
  assert.equal(await form.locator('h3').textContent(), 'KOOFR');
  assert.equal(await form.locator('input[type="url"]').count(), 0, 'Koofr has a fixed address');
  const links = await form.locator('.provider-links a').evaluateAll((anchors) => anchors.map((a) => [a.textContent, a.target, a.href.startsWith('https://')]));
  assert.deepEqual(links, [['Регистрация Koofr', '_blank', true], ['Инструкция Koofr', '_blank', true]]);
  assert.equal(await form.locator('.hint').last().textContent(), 'Используйте отдельный пароль приложения, а не основной пароль аккаунта.');
  assert.deepEqual(await form.locator('.form-buttons button:visible').allTextContents(), ['Проверить и сохранить']);

  const username = form.locator('input[type="email"]');
  const password = form.locator('input[type="password"]');
  await username.fill('anna');
  await password.fill(dav.password);
  await form.locator('button.primary').click();
  await s.expectToast('Укажите email аккаунта Koofr', { error: true });
  await username.fill(dav.user);
  await password.fill('wrong-password');
  await form.locator('button.primary').click();
  await s.expectToast('Koofr отклонил email или пароль приложения', { error: true });
  assert.equal((await status(s)).cloud.koofrSaved, false);

  let from = s.apiRequests.length;
  await password.fill(dav.password);
  await form.locator('button.primary').click();
  await s.expectToast('KOOFR подключён');
  const sent = posted(s, from).find((request) => request.route === '/api/provider-webdav/settings');
  assert.equal(sent.body.provider, 'koofr');
  assert.equal(sent.body.username, dav.user);
  assert.match(sent.body.serverUrl, /^https:\/\/.+\/dav\/Koofr\/$/, 'the build\'s fixed address is sent');
  const saved = await status(s);
  assert.deepEqual([saved.cloud.provider, saved.cloud.koofrSaved, saved.cloud.koofrUsername], ['koofr', true, dav.user]);
  await form.locator('button.primary', { hasText: 'Активировать' }).waitFor();
  assert.equal(await page.locator('[data-provider="koofr"] small').textContent(), dav.user);
  assert.equal(await password.inputValue(), '');
  assert.equal(await form.locator('.hint').last().textContent(), 'Оставьте пустым, чтобы сохранить прежний пароль приложения.');
  await shootBoth(s, 'settings-koofr');

  from = s.apiRequests.length;
  await form.locator('button', { hasText: 'Проверить' }).first().click();
  await s.expectToast('Соединение установлено');
  assert.deepEqual(posted(s, from), [{ route: '/api/provider-webdav/test', body: { provider: 'koofr' } }]);

  // Switched off and on again without typing the password: the server reuses the saved one.
  await page.locator('[data-provider="none"]').click();
  await s.expectToast('Синхронизация отключена');
  await page.locator('[data-provider="koofr"]').click();
  // The toast of the first connection may still be showing: wait for this activation's own answer.
  const activated = page.waitForResponse((response) => response.request().method() === 'POST' && response.url().includes('/api/provider-webdav'));
  await form.locator('button.primary', { hasText: 'Активировать' }).click();
  await activated;
  await s.expectToast('KOOFR подключён');
  assert.equal((await status(s)).cloud.provider, 'koofr');

  await form.locator('button.danger').click();
  assert.equal(await page.locator('#confirmText').textContent(), 'Локальная база останется на компьютере. Пароль подключения будет удалён.');
  await s.confirm();
  await s.expectToast('Аккаунт удалён');
  assert.equal((await status(s)).cloud.koofrSaved, false);
  await form.locator('button.primary', { hasText: 'Проверить и сохранить' }).waitFor();
});

pageTest('the InfiniCLOUD, Mail.ru and Google forms refuse what they cannot use and recover', async (s) => {
  const { page } = s;
  s.allowProblems(/status of (400|404|409|5\d\d)/);
  await s.open();
  // Without a cloud the sync button leads to the settings.
  await page.locator('#syncButton').click();
  await s.expectToast('Сначала подключите облачный сервис');
  await page.locator('#settingsBackdrop').waitFor({ state: 'visible' });
  const infini = await openProviderForm(s, 'infinicloud');
  assert.equal(await infini.locator('.field > span').first().textContent(), 'WebDAV Connection URL');
  await infini.locator('input[type="url"]').fill('http://example.invalid/dav/');
  await infini.locator('input[type="text"]').fill('anna-id');
  await infini.locator('input[type="password"]').fill('apps-password');
  await infini.locator('button.primary').click();
  await s.expectToast('InfiniCLOUD поддерживает только защищённое HTTPS-подключение', { error: true });
  await shootBoth(s, 'settings-infinicloud');

  const mail = await openProviderForm(s, 'mailru');
  assert.equal(await page.locator('[data-provider="mailru"] small').textContent(), 'webdav.cloud.mail.ru');
  await mail.locator('input[type="email"]').fill('anna');
  await mail.locator('input[type="password"]').fill('x');
  await mail.locator('button.primary').click();
  await s.expectToast('Введите полный адрес Mail.ru и пароль внешнего приложения', { error: true });
  assert.equal(await mail.locator('button.danger').isVisible(), false, 'nothing to forget');
  await shootBoth(s, 'settings-mailru');

  // This build has no Google sign-in it can complete here: the server's error is shown and the
  // button is usable again.
  const google = await openProviderForm(s, 'google');
  assert.equal(await google.locator('.google-account').textContent(), 'Аккаунт Google ещё не подключён.');
  await shootBoth(s, 'settings-google');
  // The earlier messages go first, so the error below is the sign-in's own.
  await page.waitForFunction(() => !document.querySelector('#toastRegion .toast'), null, { timeout: 10000 });
  const from = s.apiRequests.length;
  await google.locator('button.primary').click();
  await page.locator('#toastRegion .toast.error').first().waitFor({ timeout: 30000 });
  assert.deepEqual(posted(s, from), [{ route: '/api/google/connect', body: { language: 'ru' } }]);
  await google.locator('button.primary:enabled', { hasText: 'Войти через Google' }).waitFor();
  const cloud = (await status(s)).cloud;
  assert.deepEqual([cloud.provider, cloud.googleSaved], ['none', false]);
});
