// errors.test.mjs: errors a person can act on, in Chromium against the real server: a refused WebDAV
// account in English and German (the message translated, at its field), a stopped and a restarted
// server under an open page, a refused editor field whose toast leaves the buttons free, and a file
// that is no photo.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { freePort } from '../support/server.mjs';
import { pageTest, photoFile } from '../support/session.mjs';
import { davTest, startApache } from '../support/webdav.mjs';

async function openWebDAVForm(s) {
  await s.page.locator('#menuButton').click();
  await s.page.locator('#settingsButton').click();
  await s.page.locator('#settingsBackdrop').waitFor({ state: 'visible' });
  await s.page.locator('[data-provider="webdav"]').click();
  return s.page.locator('form[data-form="webdav"]');
}

const fieldError = (input) => input.locator('xpath=ancestor::label[contains(@class, "field")]').locator('.field-error');

for (const [language, wrongPassword, general, notConnected] of [
  ['en', 'Wrong WebDAV login or password', 'The operation could not be completed', /^Could not connect to WebDAV: /],
  ['de', 'Falscher WebDAV-Benutzername oder falsches Passwort', 'Der Vorgang konnte nicht ausgeführt werden', /^Keine Verbindung zu WebDAV möglich: /],
]) {
  davTest(`a wrong WebDAV password and a mistyped address read in ${language}, at their fields`, async (s) => {
    const dav = await startApache();
    try {
      s.allowProblems(/status of (400|502)/);
      await s.api('POST', '/api/preferences', { language });
      await s.open();
      const form = await openWebDAVForm(s);
      const address = form.locator('input[type="url"]');
      const password = form.locator('input[type="password"]');
      await address.fill(dav.url);
      await form.locator('input[type="text"]').fill(dav.user);
      await password.fill('not-the-password');
      await form.locator('button.primary').click();
      await s.expectToast(wrongPassword, { error: true });
      assert.equal(await password.getAttribute('aria-invalid'), 'true');
      assert.equal(await fieldError(password).textContent(), wrongPassword);
      assert.equal(await address.getAttribute('aria-invalid'), null);
      assert.ok(!(await s.errorToasts()).includes(general), 'never the general failure');

      // A server that is not there: the connection failure names the service, at the address field;
      // typing in the field takes the mark away.
      await address.fill(`http://127.0.0.1:${await freePort()}/dav/`);
      await password.fill(dav.password);
      await form.locator('button.primary').click();
      // Its own toast, by its text: the first one may have gone by then.
      await s.expectToast(notConnected, { error: true });
      assert.equal(await address.getAttribute('aria-invalid'), 'true');
      const refused = await fieldError(address).textContent();
      assert.match(refused, notConnected);
      assert.doesNotMatch(refused, /[А-яЁё]/);
      assert.equal(await password.getAttribute('aria-invalid'), null, 'the earlier mark went with the new attempt');
      await address.fill(dav.url);
      assert.equal(await address.getAttribute('aria-invalid'), null);
    } finally {
      await dav.stop();
    }
  });
}

pageTest('a stopped server is named as such; after a restart the page takes the new token and goes on', async (s) => {
  const { page } = s;
  s.allowProblems(/ERR_CONNECTION_REFUSED|Failed to load resource|status of 403/);
  await s.seedItem('Коробка');
  await s.open();
  const before = await (await fetch(`${s.server.base}/api/bootstrap`)).json();

  await s.server.halt();
  await page.locator('#menuButton').click();
  await page.locator('#trashButton').click();
  await s.expectToast('Сервер Trovefold не запущен — запустите его из меню в трее и перезагрузите страницу', { error: true });
  assert.ok(!(await s.errorToasts()).some((text) => /Failed to fetch/.test(text)));

  await s.server.resume();
  const after = await (await fetch(`${s.server.base}/api/bootstrap`)).json();
  assert.notEqual(after.token, before.token, 'a restarted server has a new token');
  const firstRequest = s.apiRequests.length;
  await page.locator('#levelTrack .level-add').first().click();
  await page.locator('#editorName').fill('Лампа');
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Изменения сохранены');
  assert.deepEqual((await s.items(null)).map((item) => item.name).sort(), ['Коробка', 'Лампа']);
  const requests = s.apiRequests.slice(firstRequest).map((request) => `${request.method} ${request.url.pathname}`);
  const created = requests.filter((request) => request === 'POST /api/items');
  assert.equal(created.length, 2, 'the refused change is sent once more');
  assert.ok(requests.indexOf('GET /api/bootstrap') > requests.indexOf('POST /api/items'), 'with the token fetched in between');
  assert.equal((await s.items(null)).filter((item) => item.name === 'Лампа').length, 1, 'and done once');
});

pageTest('a refused editor field is marked with its message, and the toast leaves Save and Cancel free', async (s) => {
  const { page } = s;
  await s.open();
  await page.locator('#levelTrack .level-add').first().click();
  await s.editorFocused();
  await page.locator('#editorName').fill('  ');
  await page.locator('#editorPrice').fill('12,345,6');
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Введите название объекта', { error: true });
  assert.equal(await page.locator('#editorName').getAttribute('aria-invalid'), 'true');
  assert.equal(await fieldError(page.locator('#editorName')).textContent(), 'Введите название объекта');
  const toast = await page.locator('#toastRegion .toast').first().boundingBox();
  for (const id of ['editorSaveButton', 'editorCancelButton']) {
    assert.ok(apart(toast, await page.locator(`#${id}`).boundingBox()), `the toast covers ${id}`);
  }
  await page.locator('#editorName').fill('Коробка');
  assert.equal(await page.locator('#editorName').getAttribute('aria-invalid'), null, 'typing takes the mark away');
  await page.locator('#editorSaveButton').click();
  await s.expectToast('Введите корректную стоимость', { error: true });
  assert.equal(await fieldError(page.locator('#editorPrice')).textContent(), 'Введите корректную стоимость');
  assert.equal(await page.locator('label.field.invalid').count(), 1);
  // The editor's price field says what it holds.
  assert.equal(await page.locator('label.field:has(#editorPrice) > span').textContent(), 'Цена');
});

// Whether two boxes of boundingBox() share no point.
const apart = (a, b) => a.y + a.height <= b.y || b.y + b.height <= a.y || a.x + a.width <= b.x || b.x + b.width <= a.x;

pageTest('a toast leaves the detail panel’s buttons free, in a wide and in a narrow window', async (s) => {
  const { page } = s;
  await s.seedItem('Коробка', null, { note: 'Провода' });
  for (const viewport of [{ width: 1600, height: 900 }, { width: 900, height: 700 }, { width: 560, height: 800 }]) {
    await page.setViewportSize(viewport);
    await s.open();
    // Three long messages at once, as the page's own toast function shows them, the moment the panel is drawn:
    // before the levels scroll to it (in the page's next animation frame), so the toasts have to follow it. The
    // look is taken in that same frame, right after the scroll and before anything is painted: a button covered
    // there would show covered on the screen.
    await page.evaluate(async () => {
      const { toast } = await import('/ui/toast.js');
      const panel = document.getElementById('detailPanel');
      const scroller = document.getElementById('hierarchyScroll');
      const visible = (element) => element.getBoundingClientRect().height > 0;
      const apartBoxes = (a, b) => a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left;
      const observer = new MutationObserver(() => {
        if (!panel.querySelector('h2')) return;
        observer.disconnect();
        for (let count = 0; count < 3; count += 1) toast('Не удалось подключиться к серверу WebDAV: время ожидания ответа истекло', true);
        // Asked for after the page's own scroll, so it runs right after it in the same frame.
        requestAnimationFrame(() => {
          const toasts = [...document.querySelectorAll('#toastRegion .toast')].filter(visible).map((element) => element.getBoundingClientRect());
          const hit = [...panel.querySelectorAll('button')].filter(visible)
            .find((button) => toasts.some((box) => !apartBoxes(box, button.getBoundingClientRect())));
          window.toastLook = {
            scrolled: Math.abs(scroller.scrollLeft - (scroller.scrollWidth - scroller.clientWidth)) <= 1,
            shown: toasts.length,
            covered: hit ? hit.textContent || hit.getAttribute('aria-label') : null,
          };
        });
      });
      observer.observe(panel, { childList: true });
    });
    await s.openDetail('Коробка');
    const look = await (await page.waitForFunction(() => window.toastLook)).jsonValue();
    assert.ok(look.scrolled, `${viewport.width}px: the levels had scrolled to the panel`);
    assert.ok(look.shown > 0, `${viewport.width}px: the toasts show`);
    assert.equal(look.covered, null, `${viewport.width}px: a toast covers «${look.covered}»`);
    await page.reload();
  }
});

pageTest('a file that is no photo is refused before upload; a HEIC photo is taken for what it is', async (s) => {
  const { page } = s;
  const folder = mkdtempSync(path.join(tmpdir(), 'trovefold-not-photo-'));
  try {
    const fake = path.join(folder, 'note.jpg');
    writeFileSync(fake, 'Это просто текст, а не фотография.\n');
    const heic = path.join(folder, 'shelf.heic');
    execFileSync('heif-enc', ['-q', '60', '-o', heic, photoFile('shelf.png')], { stdio: 'ignore' });
    await s.open();
    await page.locator('#levelTrack .level-add').first().click();
    await page.locator('#editorPhotoInput').setInputFiles([fake]);
    await s.expectToast('Файл «note.jpg» не является фотографией: подходят JPEG, PNG, GIF, WebP, HEIC, AVIF, TIFF и BMP', { error: true });
    assert.equal(await page.locator('#editorPhotos .editor-photo').count(), 0);
    await page.locator('#editorPhotoInput').setInputFiles([heic, photoFile('box.png')]);
    await page.locator('#editorPhotos .editor-photo').nth(1).waitFor();
    // The browser cannot draw HEIC: its tile names the format until the server has turned it into JPEG.
    assert.equal(await page.locator('#editorPhotos .editor-photo .photo-format').textContent(), 'HEIC');
    assert.equal(await page.locator('#editorPhotos .editor-photo img').count(), 1);
    // Saved, the server has turned it into a photo every browser shows.
    await page.locator('#editorName').fill('Полка с фото');
    await page.locator('#editorSaveButton').click();
    await s.expectToast('Изменения сохранены');
    await s.openDetail('Полка с фото');
    const detail = await s.detail((await s.items(null)).find((item) => item.name === 'Полка с фото').id);
    assert.equal(detail.photos.length, 2);
    await page.waitForFunction(() => document.querySelector('#detailPanel .detail-hero img')?.naturalWidth > 0);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
