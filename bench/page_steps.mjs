// page_steps.mjs: how long the page's main thread is blocked by the everyday steps at a generated
// inventory, measured in headless Chromium at 1366×850 against the real server. For each step: the
// time from the click or the last keystroke to the first frame after the result is in the document,
// and the longest main-thread task of the step (a long-task observer sees every task of 50 ms or
// more). Prints figures; asserts nothing.
//
//   build/bench/bench/write_inventory /tmp/inventory-100k 100000
//   node bench/page_steps.mjs build/bench/server/TrovefoldServer /tmp/inventory-100k/state.json
//
// Needs `npm ci --prefix tests/web` (playwright-core) and Debian's chromium.
import { copyFileSync, mkdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startServer } from '../tests/web/support/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, '../tests/web/node_modules/playwright-core/index.mjs'));
const [binary, stateFile] = process.argv.slice(2);
if (!binary || !stateFile) {
  console.error('usage: node bench/page_steps.mjs <TrovefoldServer> <state.json>');
  process.exit(2);
}

// Installed before the page's own scripts, so the tasks of start-up are seen too.
function observeLongTasks() {
  window.longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
}

// How long after a step's result is painted its trailing tasks (chunks, observers) are still counted.
const SETTLE_MS = 400;

/// Runs `startCode` in the page, waits until `doneCode` (an expression) is true and one frame has
/// passed, then SETTLE_MS more; answers {paint, longest, count} for the tasks that began meanwhile.
async function step(page, startCode, doneCode) {
  return page.evaluate(async ({ startCode: start, doneCode: done, settle }) => {
    const began = performance.now();
    // eslint-disable-next-line no-new-func
    await new Function(`return (async () => { ${start} })()`)();
    // eslint-disable-next-line no-new-func
    const finished = new Function(`return Boolean(${done});`);
    await new Promise((resolve, reject) => {
      const check = () => {
        if (finished()) resolve();
        else if (performance.now() - began > 60000) reject(new Error(`step did not finish: ${done}`));
        else setTimeout(check, 2);
      };
      check();
    });
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const paint = performance.now() - began;
    await new Promise((resolve) => setTimeout(resolve, settle));
    const tasks = window.longTasks.filter((task) => task.start >= began);
    return { paint, longest: Math.max(0, ...tasks.map((task) => task.duration)), count: tasks.length };
  }, { startCode, doneCode, settle: SETTLE_MS });
}

const ms = (value) => `${value.toFixed(0)} ms`;
const report = (label, result) => console.log(`${label}: ${ms(result.paint)} to paint; longest task ${ms(result.longest)} (${result.count} long tasks)`);

// Makes the card of `id` in column `level` drawn (a long column draws more cards as it scrolls).
async function revealCard(page, level, id) {
  await page.evaluate(async ({ level: index, id: wanted }) => {
    const body = document.querySelector(`#levelTrack .level[data-level="${index}"] .level-body`);
    for (let round = 0; round < 2000 && !body.querySelector(`.card[data-id="${wanted}"]`); round += 1) {
      body.scrollTop = body.scrollHeight;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    }
    body.querySelector(`.card[data-id="${wanted}"]`).scrollIntoView({ block: 'center' });
  }, { level, id });
}

const server = await startServer(binary, { beforeStart: async (dataDir) => {
  mkdirSync(dataDir, { recursive: true });
  copyFileSync(stateFile, path.join(dataDir, 'state.json'));
}, startTimeoutMs: 180000 });
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const { token } = await (await fetch(`${server.base}/api/bootstrap`)).json();
  const call = async (method, route, body) => (await fetch(`${server.base}${route}`, {
    method, headers: { 'X-Trovefold-Token': token, 'Content-Type': 'application/json' }, body: body && JSON.stringify(body),
  })).json();
  const page = await browser.newPage({ viewport: { width: 1366, height: 850 }, locale: 'ru-RU' });
  await page.addInitScript(observeLongTasks);
  await page.goto(`${server.base}/`);
  await page.waitForSelector('html[data-ready="true"]', { timeout: 120000 });
  const everything = (await call('POST', '/api/search/advanced', { query: '', inName: true, inNote: true })).items;
  console.log(`inventory: ${everything.length} live items; machine load average ${loadavg()[0].toFixed(1)}`);

  // The level with the most children, reached by opening its ancestors one after another.
  const biggest = everything.reduce((best, item) => ((item.directChildCount || 0) > (best.directChildCount || 0) ? item : best));
  const chain = [...((await call('GET', `/api/items/${encodeURIComponent(biggest.id)}`)).ancestry || []), biggest];
  for (let index = 0; index < chain.length - 1; index += 1) {
    await revealCard(page, index, chain[index].id);
    await page.locator(`#levelTrack .level[data-level="${index}"] .card[data-id="${chain[index].id}"] .card-open`).click();
    await page.waitForSelector(`#levelTrack .level[data-level="${index + 1}"]`);
  }
  const depth = chain.length - 1;
  await revealCard(page, depth, biggest.id);
  report(`open the level with the most children (${biggest.directChildCount} cards)`, await step(page,
    `document.querySelector('#levelTrack .level[data-level="${depth}"] .card[data-id="${biggest.id}"] .card-open').click();`,
    `document.querySelector('#levelTrack .level[data-level="${depth + 1}"] .card')`));
  const children = (await call('GET', `/api/items?parentId=${encodeURIComponent(biggest.id)}`)).items;
  const child = children[Math.min(9, children.length - 1)];
  report('click a card in that level → detail', await step(page,
    `document.querySelector('#levelTrack .level[data-level="${depth + 1}"] .card[data-id="${child.id}"] .card-main').click();`,
    `document.querySelector('#detailPanel:not([hidden])')?.dataset.id === '${child.id}'`));

  // Saving that item from the editor refreshes every open level and ends with the focus on its card.
  await page.locator('#detailPanel .round-button', { hasText: '✎' }).click();
  await page.waitForSelector('#editorBackdrop:not([hidden])');
  await page.locator('#editorNote').fill('Проверено при замере');
  report('save that item in the editor → its card focused', await step(page,
    "document.getElementById('editorSaveButton').click();",
    `document.getElementById('editorBackdrop').hidden && document.activeElement?.closest('.card')?.dataset.id === '${child.id}'`));

  // The quick-search word whose hit count is nearest to a tenth of the inventory, typed key by key.
  const candidates = ['коробка', 'ящик', 'книга', 'кабель', 'гарантия', 'зарядка', 'инструкция', 'хрупкое', 'сверху', 'детали'];
  let word = null;
  for (const query of candidates) {
    const hits = (await call('GET', `/api/items?q=${encodeURIComponent(query)}`)).items.filter((item) => !item.deleted).length;
    if (!word || Math.abs(hits - everything.length / 10) < Math.abs(word.hits - everything.length / 10)) word = { query, hits };
  }
  await page.locator('#searchInput').focus();
  const typingBegan = await page.evaluate(() => performance.now());
  await page.keyboard.type(word.query.slice(0, -1), { delay: 80 });
  const search = await step(page,
    `const input = document.getElementById('searchInput'); input.value = ${JSON.stringify(word.query)}; input.dispatchEvent(new Event('input', { bubbles: true }));`,
    `document.querySelector('#levelTrack .level[data-level="0"] .level-heading small')?.textContent.includes('${word.hits}')
      && document.querySelectorAll('#levelTrack .level').length === 1 && document.querySelector('#levelTrack .card')`);
  const typingLongest = await page.evaluate((from) => Math.max(0, ...window.longTasks.filter((task) => task.start >= from).map((task) => task.duration)), typingBegan);
  console.log(`quick search "${word.query}" typed key by key (${word.hits} results): ${ms(search.paint)} from the last key to paint`
    + ` (250 ms of it the page's typing pause); longest task while typing and drawing ${ms(typingLongest)}`);
  const results = (await call('GET', `/api/items?q=${encodeURIComponent(word.query)}`)).items.filter((item) => !item.deleted);
  const hit = results[Math.min(4, results.length - 1)];
  report('click a card in that search result → detail', await step(page,
    `document.querySelector('#levelTrack .level[data-level="0"] .card[data-id="${hit.id}"] .card-main').click();`,
    `document.querySelector('#detailPanel:not([hidden])')?.dataset.id === '${hit.id}'`));
  await page.evaluate(() => {
    const input = document.getElementById('searchInput');
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForTimeout(800);

  const dialogs = [
    ['reminders', 'notificationsMenuButton', '#actionBody .reminder-row, #actionBody .list-empty'],
    ['trash', 'trashButton', '#actionBody .trash-row, #actionBody .list-empty'],
    ['favourites', 'favoritesMenuButton', '#actionBody .result-row, #actionBody .list-empty'],
    ['advanced search', 'advancedSearchMenuButton', '#actionBody .search-form'],
    ['QR labels', 'qrLabelsMenuButton', '#actionBody .qr-row'],
    ['cost', 'costMenuButton', '#actionBody .cost-card'],
    ['sort order', 'sortMenuButton', '#actionBody .sort-option'],
    ['tags', 'tagsMenuButton', '#actionBody .tag-manager-row, #actionBody .empty-note'],
  ];
  for (const [label, button, selector] of dialogs) {
    const result = await step(page, `document.getElementById('${button}').click();`, `document.querySelector('${selector}')`);
    const nodes = await page.evaluate(() => document.getElementById('actionBody').querySelectorAll('*').length);
    report(`open the ${label} dialog (${nodes} nodes in its body)`, result);
    await page.evaluate(() => document.getElementById('closeActionButton').click());
    await page.waitForTimeout(200);
  }
} finally {
  await browser.close();
  await server.stop();
}
