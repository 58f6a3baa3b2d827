// axe.test.mjs: axe-core over the main screens and every dialog, in the light and the dark theme. A
// serious or critical finding (contrast, a control without a name, ...) fails the test.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

import { pageTest } from '../support/session.mjs';

const require = createRequire(import.meta.url);
let axeSource = null;
try {
  const file = require.resolve('axe-core/axe.min.js');
  if (existsSync(file)) axeSource = readFileSync(file, 'utf8');
} catch {
  // Reported below.
}
if (!axeSource) console.log('SKIPPED: axe-core is not installed (run npm ci --prefix tests/web)');

// The menu rows whose screens open in the shared action dialog, and the two dialogs of their own.
const ACTION_SCREENS = ['advancedSearchMenuButton', 'notificationsMenuButton', 'favoritesMenuButton', 'tagsMenuButton', 'sortMenuButton',
  'qrLabelsMenuButton', 'trashButton', 'costMenuButton', 'workspaceMenuButton', 'memoryDataMenuButton', 'interfaceMenuButton', 'aboutMenuButton'];
const OWN_DIALOGS = [['settingsButton', 'settingsBackdrop'], ['languageButton', 'languageBackdrop']];

// The serious and critical findings on the page as it is now, one line each.
async function findings(page) {
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return result.violations.filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
      .flatMap((violation) => violation.nodes.map((node) => `${violation.id}: ${node.target.join(' ')}: ${node.failureSummary.split('\n')[1]?.trim()}`));
  });
}

for (const theme of ['light', 'dark']) {
  pageTest(`axe finds nothing serious on the screens and dialogs (${theme} theme)`, async (s) => {
    if (!axeSource) return;
    const { page } = s;
    const room = await s.seedItem('Гостиная', null, { note: 'Комната у окна' });
    const shelf = await s.seedItem('Полка', room.id, { photos: 1 });
    const box = await s.seedItem('Коробка', shelf.id, { favorite: true, purchasePriceMinor: '1250' });
    await s.seedItem('Лампа', shelf.id);
    // A dark and a light tag colour: the chip text must read on both.
    const dark = await s.api('POST', '/api/tags', { name: 'Зима', colorArgb: 0xff1e3a8a });
    const light = await s.api('POST', '/api/tags', { name: 'Лето', colorArgb: 0xffffd166 });
    await s.api('PUT', `/api/items/${box.id}/tags`, { tagIds: [dark.id, light.id] });
    // An overdue reminder shows the red badge.
    await s.api('PUT', `/api/items/${box.id}/reminder`, { text: 'Проверить батарейки', triggerAtMillis: Date.now() - 3600000 });
    await s.api('POST', '/api/preferences', { theme });
    await s.open();
    await page.evaluate(axeSource);
    const problems = [];
    const check = async (screen) => {
      for (const finding of await findings(page)) problems.push(`${screen}: ${finding}`);
    };

    await s.openLevels('Гостиная', 'Полка');
    await s.openDetail('Коробка');
    await check('levels and detail');
    await page.locator('#menuButton').click();
    await check('menu');
    await page.keyboard.press('Escape');
    await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
    await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
    await check('editor');
    await page.locator('#editorDeleteButton').click();
    await page.locator('#confirmBackdrop').waitFor({ state: 'visible' });
    await check('confirmation');
    await page.keyboard.press('Escape');
    await page.locator('#editorCancelButton').click();
    for (const id of ACTION_SCREENS) {
      await page.evaluate((button) => document.getElementById(button).click(), id);
      await page.locator('#actionBackdrop').waitFor({ state: 'visible' });
      await page.waitForLoadState('networkidle');
      await check(id);
      await page.keyboard.press('Escape');
      await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
    }
    for (const [id, backdrop] of OWN_DIALOGS) {
      await page.evaluate((button) => document.getElementById(button).click(), id);
      await page.locator(`#${backdrop}`).waitFor({ state: 'visible' });
      await page.waitForLoadState('networkidle');
      await check(id);
      await page.keyboard.press('Escape');
    }
    await s.openDetail('Полка');
    await page.locator('#detailPanel .hero-photo').click();
    await page.locator('#photoViewerBackdrop').waitFor({ state: 'visible' });
    await check('photo viewer');
    await page.keyboard.press('Escape');
    await page.locator('#searchInput').fill('о');
    await page.locator('#levelTrack .level-heading strong', { hasText: 'Результаты поиска' }).waitFor();
    await check('search results');
    assert.deepEqual(problems, []);
  });
}
