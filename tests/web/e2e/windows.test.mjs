// windows.test.mjs: small windows. At 360 px wide and at the size a 1366×850 window has at 200 % zoom
// (683×425 CSS pixels) the header's controls stay reachable, the menu opens inside the window, the
// columns and the detail scroll sideways as one strip, and the dialogs and the editor fit.
import assert from 'node:assert/strict';

import { pageTest } from '../support/session.mjs';

const WINDOWS = [
  ['360 px wide', { width: 360, height: 740 }],
  ['200 % zoom', { width: 683, height: 425 }],
];

// The elements of `selectors` that are shown but reach outside the window (by more than a pixel of
// rounding), each with its box; `sidewaysOnly` ignores the height (for content that scrolls down).
const outside = (page, selectors, sidewaysOnly = false) => page.evaluate(({ wanted, sideways }) => wanted.flatMap((selector) => [...document.querySelectorAll(selector)]
  .filter((element) => element.getClientRects().length > 0)
  .map((element) => [selector, element.getBoundingClientRect()])
  .filter(([, box]) => box.left < -1 || box.right > innerWidth + 1 || (!sideways && (box.top < -1 || box.bottom > innerHeight + 1)))
  .map(([selector, box]) => `${selector} at ${Math.round(box.left)},${Math.round(box.top)}–${Math.round(box.right)},${Math.round(box.bottom)}`)),
{ wanted: selectors, sideways: sidewaysOnly });

for (const [label, size] of WINDOWS) {
  pageTest(`a small window (${label}): header, menu, levels, detail, dialogs and editor stay within reach`, async (s) => {
    const { page } = s;
    const room = await s.seedItem('Гостиная с длинным названием для узкого окна');
    const shelf = await s.seedItem('Полка', room.id);
    await s.seedItem('Коробка', shelf.id, { photos: 1, note: 'Зимние вещи и гирлянды' });
    await page.setViewportSize(size);
    await s.open();
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'the page itself does not scroll sideways');
    assert.deepEqual(await outside(page, ['#menuButton', '#syncButton', '#searchInput', '.brand-icon', '#syncSummary']), []);

    // The menu opened from the keyboard lies inside the window, and its last row can be reached.
    await page.locator('#menuButton').focus();
    await page.keyboard.press('Enter');
    await page.locator('#mainMenu').waitFor({ state: 'visible' });
    assert.deepEqual(await outside(page, ['#mainMenu']), []);
    await page.locator('#exitAppButton').scrollIntoViewIfNeeded();
    assert.deepEqual(await outside(page, ['#exitAppButton']), []);
    await page.keyboard.press('Escape');

    // Three columns and the detail: a strip that scrolls sideways, no column wider than the window.
    await s.openLevels('Гостиная с длинным названием для узкого окна', 'Полка');
    await s.openDetail('Коробка');
    const strip = await page.locator('#hierarchyScroll').evaluate((element) => ({ scroll: element.scrollWidth, client: element.clientWidth }));
    assert.ok(strip.scroll > strip.client, `the strip scrolls (${strip.scroll} > ${strip.client})`);
    await page.waitForFunction(() => {
      const scroller = document.getElementById('hierarchyScroll');
      return scroller.scrollLeft + scroller.clientWidth >= scroller.scrollWidth - 1;
    });
    // The panel scrolls down on its own; across, everything in it fits.
    assert.deepEqual(await outside(page, ['#detailPanel .detail-title', '#detailPanel .quick-actions', '#detailPanel .detail-hero', '#detailPanel .management-row'], true), []);
    const widest = await page.evaluate(() => Math.max(...[...document.querySelectorAll('#levelTrack .level, #detailPanel')].map((element) => element.getBoundingClientRect().width)));
    assert.ok(widest <= size.width, `no column is wider than the window (${widest} > ${size.width})`);

    // A list dialog and the editor fit, their buttons included.
    await page.locator('#menuButton').click();
    await page.locator('#trashButton').click();
    await page.locator('#actionBackdrop').waitFor({ state: 'visible' });
    assert.deepEqual(await outside(page, ['#actionDialog', '#closeActionButton', '#actionFooter button']), []);
    await page.keyboard.press('Escape');
    await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
    await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
    assert.deepEqual(await outside(page, ['#editorBackdrop .drawer', '#closeEditorButton', '#editorSaveButton', '#editorCancelButton', '#editorName']), []);
    await s.shoot(`small-window-${size.width}-editor`);
  });
}
