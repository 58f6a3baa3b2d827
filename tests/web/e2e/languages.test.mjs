// languages.test.mjs: the page in each of its seven languages, chosen through the language dialog.
// Every main screen is opened in every language and read as a user would see it (visible text,
// tooltips, placeholders, accessible names): apart from the user's own data, no Cyrillic may remain,
// and no button may be too narrow for its longer French or German label. Screenshots of a few screens
// per language land in <artefacts>/languages/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { pageTest } from '../support/session.mjs';

const artefacts = path.join(process.env.TROVEFOLD_WEB_ARTIFACTS || path.join(tmpdir(), 'trovefold-web-artifacts'), 'languages');
const LANGUAGES = ['en', 'fr', 'de', 'it', 'es', 'pt-BR'];
const CYRILLIC = /[А-яЁё]/;

// Menu rows that open a screen of their own; import and exit are walked separately (a file
// chooser, a confirmation), the language row is how each language is chosen.
const MENU_SCREENS = [
  'workspaceMenuButton', 'advancedSearchMenuButton', 'notificationsMenuButton', 'favoritesMenuButton',
  'tagsMenuButton', 'sortMenuButton', 'qrLabelsMenuButton', 'trashButton', 'memoryDataMenuButton',
  'settingsButton', 'costMenuButton', 'interfaceMenuButton', 'aboutMenuButton',
];
const SHOT_SCREENS = new Set(['menu', 'detail', 'editor', 'settingsButton', 'memoryDataMenuButton', 'advancedSearchMenuButton', 'trashButton']);

/// Seeds a small inventory in Russian, as its user would type it; returns the user data texts.
async function seedRussianInventory(s) {
  const pantry = await s.seedItem('Кладовка', null, { note: 'Полки у окна', photos: 1 });
  const box = await s.seedItem('Коробка с проводами', pantry.id, { note: 'Зарядки и удлинители', quantity: 2, purchasePriceMinor: '1250', favorite: true });
  await s.seedItem('Старый чайник', pantry.id);
  const kettle = (await s.items(pantry.id)).find((item) => item.name === 'Старый чайник');
  await s.api('DELETE', `/api/items/${kettle.id}`);
  const tag = await s.api('POST', '/api/tags', { name: 'Инструменты', colorArgb: 0xFFA7E68E });
  await s.api('PUT', `/api/items/${box.id}/tags`, { tagIds: [tag.id] });
  const workspaces = await (await fetch(`${s.server.base}/api/workspaces`)).json();
  return ['Кладовка', 'Полки у окна', 'Коробка с проводами', 'Зарядки и удлинители', 'Старый чайник', 'Инструменты',
    ...workspaces.items.map((workspace) => workspace.name)];
}

/// What the user sees: the visible text of the page and the tooltips, placeholders, accessible
/// names and image descriptions of visible elements.
async function visibleTexts(page) {
  return page.evaluate(() => {
    const shown = (element) => {
      const box = element.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== 'hidden';
    };
    const texts = document.body.innerText.split('\n');
    for (const element of document.querySelectorAll('[title], [placeholder], [aria-label], img[alt]')) {
      if (!shown(element)) continue;
      for (const name of ['title', 'placeholder', 'aria-label', 'alt']) {
        if (element.hasAttribute(name)) texts.push(element.getAttribute(name));
      }
    }
    return texts;
  });
}

/// Visible buttons and menu rows whose label does not fit their box.
async function clippedLabels(page) {
  return page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll('button, .menu-row strong, .menu-row small, label, h2, h3')) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1) {
        found.push(`${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}: ${element.textContent.trim().slice(0, 60)}`);
      }
    }
    return found;
  });
}

/// Fails with every visible text that still holds Cyrillic once the user data is taken out, and
/// with every clipped label. Screens redraw after their requests answer (a language change returns to
/// the top level, then refreshes the header), so the screen is read again until it settles.
async function expectTranslated(page, userData, where) {
  // An avatar without a photo shows the first letter of the name.
  const letters = new Set(userData.map((data) => data[0].toUpperCase()));
  const read = async () => {
    const leftovers = [];
    for (const text of await visibleTexts(page)) {
      if (letters.has(text.trim())) continue;
      let rest = text;
      for (const data of userData) rest = rest.split(data).join('');
      if (CYRILLIC.test(rest)) leftovers.push(text);
    }
    return { leftovers: [...new Set(leftovers)], clipped: await clippedLabels(page) };
  };
  let seen = await read();
  for (let tries = 0; tries < 20 && (seen.leftovers.length > 0 || seen.clipped.length > 0); tries += 1) {
    await page.waitForTimeout(250);
    seen = await read();
  }
  assert.deepEqual(seen.leftovers, [], `Russian text left on ${where}`);
  assert.deepEqual(seen.clipped, [], `labels clipped on ${where}`);
}

async function shoot(page, code, screen) {
  if (!SHOT_SCREENS.has(screen)) return;
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(artefacts, `${code}-${screen}.png`) });
}

async function chooseLanguage(s, code) {
  const { page } = s;
  await page.locator('#menuButton').click();
  await page.locator('#languageButton').click();
  await page.locator('#languageBackdrop').waitFor({ state: 'visible' });
  await page.locator(`#languageList button[lang="${code}"]`).click();
  await page.locator('#languageBackdrop').waitFor({ state: 'hidden' });
  await page.waitForFunction((expected) => document.documentElement.lang === expected, code);
}

/// Every fixed text of the markup shows the current language's translation of its source.
async function expectMarkupIn(page) {
  const wrong = await page.evaluate(async () => {
    const { t } = await import('/i18n.js');
    const faults = [];
    const targets = [['data-i18n', null], ['data-i18n-title', 'title'], ['data-i18n-placeholder', 'placeholder'], ['data-i18n-aria', 'aria-label']];
    for (const [attribute, target] of targets) {
      for (const element of document.querySelectorAll(`[${attribute}]`)) {
        const shown = target ? element.getAttribute(target) : element.textContent;
        if (shown !== t(element.getAttribute(attribute))) faults.push(`${element.getAttribute(attribute)} → ${shown}`);
      }
    }
    return faults;
  });
  assert.deepEqual(wrong, []);
}

/// Escape closes the topmost open layer; each press waits for that layer to go before the next, so a second
/// Escape never reaches what lies beneath a layer that is still closing.
async function closeDialogs(page) {
  const openLayers = (ids) => ids.filter((id) => !document.getElementById(id).hidden).length;
  const layers = ['actionBackdrop', 'settingsBackdrop', 'confirmBackdrop'];
  for (let open = await page.evaluate(openLayers, layers); open > 0; open = await page.evaluate(openLayers, layers)) {
    await page.keyboard.press('Escape');
    await page.waitForFunction(([ids, before]) => ids.filter((id) => !document.getElementById(id).hidden).length < before, [layers, open]);
  }
}

async function walkScreens(s, code, userData) {
  const { page } = s;
  const check = async (screen) => {
    await expectTranslated(page, userData, `${code} ${screen}`);
    await shoot(page, code, screen);
  };
  await check('levels');
  await expectMarkupIn(page);

  await s.openLevels('Кладовка');
  await s.openDetail('Коробка с проводами');
  await check('detail');
  await page.locator('#detailPanel .round-button').first().click();
  await page.locator('#editorBackdrop').waitFor({ state: 'visible' });
  await check('editor');
  await page.locator('#editorCancelButton').click();
  await page.locator('#editorBackdrop').waitFor({ state: 'hidden' });

  await page.locator('#searchInput').fill('Коробка');
  await s.card('Коробка с проводами').first().waitFor();
  await check('search');
  await page.locator('#searchInput').fill('');

  await page.locator('#menuButton').click();
  await page.locator('#mainMenu').waitFor({ state: 'visible' });
  await check('menu');
  await page.keyboard.press('Escape');

  for (const row of MENU_SCREENS) {
    await page.locator('#menuButton').click();
    await page.locator(`#${row}`).click();
    await page.waitForFunction(() => ['actionBackdrop', 'settingsBackdrop'].some((id) => !document.getElementById(id).hidden));
    if (row === 'advancedSearchMenuButton') {
      await page.locator('#actionBody .advanced-search button.primary, #actionBody button.primary').first().click();
      await page.waitForTimeout(300);
    }
    await page.waitForTimeout(150);
    await check(row);
    if (row === 'settingsButton') {
      for (const provider of ['webdav', 'google', 'koofr', 'infinicloud', 'jianguoyun', 'mailru']) {
        await page.locator(`#settingsBody [data-provider="${provider}"]`).click();
        await check(`settings-${provider}`);
      }
    }
    await closeDialogs(page);
  }

  await page.locator('#menuButton').click();
  await page.locator('#exitAppButton').click();
  await page.locator('#confirmBackdrop').waitFor({ state: 'visible' });
  await check('exit');
  await page.locator('#confirmCancel').click();
}

pageTest('each language chosen in the dialog shows every main screen without Russian, and Russian comes back', async (s) => {
  const { page } = s;
  mkdirSync(artefacts, { recursive: true });
  const userData = await seedRussianInventory(s);
  await s.open();
  for (const code of LANGUAGES) {
    await chooseLanguage(s, code);
    const saved = s.apiRequests.filter((request) => request.method === 'POST' && request.url.pathname === '/api/preferences').at(-1);
    assert.deepEqual(JSON.parse(saved.body), { language: code });
    await walkScreens(s, code, userData);
  }

  await chooseLanguage(s, 'ru');
  await expectMarkupIn(page);
  assert.equal(await page.locator('#advancedSearchMenuButton strong').textContent(), 'Расширенный поиск');
  // The levels are drawn again once the top level has been fetched.
  await page.locator('#breadcrumbs button', { hasText: 'Все вещи' }).first().waitFor();
  assert.equal(await page.locator('#currentLanguageLabel').textContent(), 'Русский');
  await page.locator('#menuButton').click();
  await page.locator('#languageButton').click();
  assert.deepEqual(await page.locator('#languageList button').allTextContents(),
    ['Русский', 'English', 'Français', 'Deutsch', 'Italiano', 'Español', 'Português (Brasil)']);
  assert.deepEqual(await page.locator('#languageList button[aria-pressed="true"]').allTextContents(), ['Русский']);
});

pageTest('the server keeps the choice: a reload stays in German, server errors read in German', async (s) => {
  const { page } = s;
  await s.open();
  await chooseLanguage(s, 'de');
  await page.evaluate(() => localStorage.setItem('trovefold.language', 'it'));
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de', 'the server preference wins over storage');
  assert.equal(await page.evaluate(() => localStorage.getItem('trovefold.language')), 'de');
  assert.equal(await page.locator('#currentLanguageLabel').textContent(), 'Deutsch');

  // A tag name with "|" is refused by the server in Russian and shown in German.
  s.allowProblems(/status of 400/);
  await page.locator('#menuButton').click();
  await page.locator('#tagsMenuButton').click();
  await page.locator('#actionFooter button', { hasText: 'Tag erstellen' }).click();
  await page.locator('#actionBody .tag-editor input').first().fill('Полка|верх');
  await page.locator('#actionFooter button', { hasText: 'Speichern' }).click();
  await s.expectToast('Der Tag-Name darf das Zeichen | nicht enthalten', { error: true });
});

pageTest('a refused language change keeps the old language', async (s) => {
  const { page } = s;
  await s.open();
  await chooseLanguage(s, 'fr');
  s.allowProblems(/status of 500/);
  await page.route('**/api/preferences', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Не удалось сохранить настройки"}' }));
  await page.locator('#menuButton').click();
  await page.locator('#languageButton').click();
  await page.locator('#languageList button[lang="de"]').click();
  await s.expectToast('Impossible d’effectuer l’opération', { error: true });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
  assert.equal(await page.evaluate(() => localStorage.getItem('trovefold.language')), 'fr');
  assert.deepEqual(await page.locator('#languageList button[aria-pressed="true"]').allTextContents(), ['Français']);
});

pageTest('the Google sign-in request carries the interface language', async (s) => {
  const { page } = s;
  await s.open();
  await chooseLanguage(s, 'pt-BR');
  // Google cannot be reached here: the sign-in route answers as after a finished sign-in.
  let sent = null;
  await page.route('**/api/google/connect', (route) => {
    sent = JSON.parse(route.request().postData());
    return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
  });
  await page.locator('#menuButton').click();
  await page.locator('#settingsButton').click();
  await page.locator('#settingsBody [data-provider="google"]').click();
  await page.locator('#settingsBody button.primary', { hasText: 'Google' }).click();
  await s.expectToast('Google Drive');
  assert.deepEqual(sent, { language: 'pt-BR' });
});
