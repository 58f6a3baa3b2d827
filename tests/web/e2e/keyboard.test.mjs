// keyboard.test.mjs: the focus rules. A modal layer keeps Tab and Shift+Tab inside while it is open
// and gives the focus back to the control that opened it; opening a card puts the focus on its detail,
// saving on the saved item's card; Escape closes every dialog that has a close button.
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

// Whether the focused element lies inside `selector`, and what it is (for the failure message).
const focusIn = (page, selector) => page.evaluate((wanted) => {
  const active = document.activeElement;
  return { inside: Boolean(active?.closest(wanted)), what: active ? `${active.tagName}#${active.id}.${active.className} "${active.textContent.trim().slice(0, 30)}"` : 'nothing' };
}, selector);

// Waits briefly for the focus to reach `locator`: it moves when the closing layer's change is seen.
async function expectFocus(locator, message) {
  const reached = await locator.evaluate((element) => new Promise((resolve) => {
    const began = performance.now();
    const check = () => (element === document.activeElement ? resolve(true) : performance.now() - began > 2000 ? resolve(false) : requestAnimationFrame(check));
    check();
  }));
  const focused = await locator.page().evaluate(() => document.activeElement?.outerHTML.slice(0, 100));
  assert.equal(reached, true, `${message} (the focus is on ${focused})`);
}

const controlCount = (page, selector) => page.evaluate((wanted) => [...document.querySelector(wanted).querySelectorAll('button, input, textarea, select, [href]')]
  .filter((element) => !element.disabled && element.getClientRects().length > 0).length, selector);

pageTest('Tab and Shift+Tab cycle inside every modal layer', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Гостиная', null, { photos: 2 });
  await s.seedItem('Полка', room.id);
  await s.api('POST', '/api/tags', { name: 'Зима' });
  await s.open();
  await s.openDetail('Гостиная');
  const layers = [
    ['editor', '#editorBackdrop', () => page.locator('#detailPanel .round-button', { hasText: '✎' }).click(), () => page.locator('#editorCancelButton').click()],
    ['confirmation', '#confirmBackdrop', async () => {
      await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
      await page.locator('#editorDeleteButton').click();
    }, async () => {
      await page.locator('#confirmCancel').click();
      await page.locator('#editorCancelButton').click();
    }],
    ['action dialog', '#actionBackdrop', () => page.evaluate(() => document.getElementById('tagsMenuButton').click()), () => page.locator('#closeActionButton').click()],
    ['settings', '#settingsBackdrop', () => page.evaluate(() => document.getElementById('settingsButton').click()), () => page.locator('#closeSettingsButton').click()],
    ['language', '#languageBackdrop', () => page.evaluate(() => document.getElementById('languageButton').click()), () => page.locator('#closeLanguageButton').click()],
    ['photo viewer', '#photoViewerBackdrop', () => page.locator('#detailPanel .hero-photo').click(), () => page.locator('#photoViewerClose').click()],
  ];
  for (const [name, selector, open, close] of layers) {
    await open();
    await page.locator(selector).waitFor({ state: 'visible' });
    await page.waitForLoadState('networkidle');
    // Two rounds through every control, forwards and then backwards.
    const rounds = 2 * (await controlCount(page, selector)) + 1;
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let press = 0; press < rounds; press += 1) {
        await page.keyboard.press(key);
        const focus = await focusIn(page, selector);
        assert.ok(focus.inside, `${name}: ${key} #${press + 1} left the layer for ${focus.what}`);
      }
    }
    await close();
    await page.locator(selector).waitFor({ state: 'hidden' });
  }
});

pageTest('closing a layer gives the focus back to its opener; a menu screen gives it to the menu button', async (s) => {
  const { page } = s;
  await s.seedItem('Гостиная');
  await s.api('POST', '/api/tags', { name: 'Зима' });
  await s.open();
  await s.openDetail('Гостиная');
  const edit = page.locator('#detailPanel .round-button', { hasText: '✎' });
  await edit.focus();
  await page.keyboard.press('Enter');
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.locator('#editorCancelButton').click();
  await page.locator('#editorBackdrop').waitFor({ state: 'hidden' });
  await expectFocus(edit, 'back on the ✎ button');

  // A menu row is hidden with its menu, so the focus goes to the menu button.
  await page.locator('#menuButton').click();
  await page.locator('#tagsMenuButton').click();
  await page.locator('#actionBody .tag-open').waitFor();
  // A confirmation over the dialog gives the focus back to the button that asked.
  await page.locator('#actionBody .tag-manager-row .icon-button').first().click();
  // The tag editor puts the focus on its name field a moment after it opens.
  await expectFocus(page.locator('#actionBody input[type="text"]').first(), 'the tag editor focuses its name');
  const remove = page.locator('#actionFooter button', { hasText: 'Удалить тег' });
  await remove.click();
  await page.locator('#confirmBackdrop').waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');
  await page.locator('#confirmBackdrop').waitFor({ state: 'hidden' });
  await expectFocus(remove, 'back on "Удалить тег"');
  await page.keyboard.press('Escape');
  await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'menuButton');
});

pageTest('Enter on a card focuses its detail; after saving the focus is on the saved card, far down a long level too', async (s) => {
  const { page } = s;
  const room = await s.seedItem('Кладовая');
  for (let index = 1; index <= 90; index += 1) await s.seedItem(`Банка ${String(index).padStart(2, '0')}`, room.id);
  await s.open();
  await s.openLevels('Кладовая');
  const first = s.card('Банка 01').locator('.card-main');
  await first.focus();
  await page.keyboard.press('Enter');
  await page.locator('#detailPanel h2', { hasText: 'Банка 01' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.matches('#detailPanel h2')), true);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('#detailPanel') !== null), true, 'Tab goes on inside the detail');

  // "Банка 90" lies past the first screenful of cards. Opened from the reminders its level is drawn
  // afresh without it; after renaming it in the editor and saving, its card is drawn and focused.
  const far = (await s.items(room.id)).find((item) => item.name === 'Банка 90');
  await s.api('PUT', `/api/items/${far.id}/reminder`, { text: 'Проверить крышку', triggerAtMillis: Date.now() + 86400000 });
  await page.locator('#menuButton').click();
  await page.locator('#notificationsMenuButton').click();
  await page.locator('#actionBody .reminder-row').getByRole('button', { name: 'Открыть объект' }).click();
  await page.locator('#detailPanel h2', { hasText: 'Банка 90' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.matches('#detailPanel h2')), true, 'an item opened from a list focuses its detail');
  assert.equal(await s.card('Банка 90').count(), 0, 'the card is not drawn yet');
  await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await page.locator('#editorName').fill('Банка 99');
  await page.locator('#editorSaveButton').click();
  await page.locator('#editorBackdrop').waitFor({ state: 'hidden' });
  await s.card('Банка 99').waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('.card')?.querySelector('.card-name')?.textContent === 'Банка 99');
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('card-main')), true);
});

pageTest('Escape closes every dialog that has a close button', async (s) => {
  const { page } = s;
  await s.seedItem('Гостиная');
  await s.open();
  const screens = ['advancedSearchMenuButton', 'notificationsMenuButton', 'favoritesMenuButton', 'tagsMenuButton', 'sortMenuButton',
    'qrLabelsMenuButton', 'trashButton', 'costMenuButton', 'workspaceMenuButton', 'memoryDataMenuButton', 'interfaceMenuButton', 'aboutMenuButton'];
  const cases = [...screens.map((row) => [row, 'actionBackdrop']), ['settingsButton', 'settingsBackdrop'], ['languageButton', 'languageBackdrop']];
  for (const [row, backdrop] of cases) {
    await page.locator('#menuButton').click();
    await page.locator(`#${row}`).click();
    await page.locator(`#${backdrop}`).waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await page.locator(`#${backdrop}`).waitFor({ state: 'hidden', timeout: 3000 });
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'menuButton', `${row}: the focus is back on the menu button`);
  }
});
