// page_lists.mjs: how quickly the page's list dialogs answer at a generated inventory (100,000 items by
// default), measured in headless Chromium against the real server. Prints figures; asserts nothing.
//
//   build/bench/bench/write_inventory /tmp/inventory-100k 100000
//   node bench/page_lists.mjs build/bench/server/TrovefoldServer /tmp/inventory-100k/state.json
//
// Needs `npm ci --prefix tests/web` (playwright-core) and Debian's chromium. Times are taken inside the
// page: from the click or keystroke to the first animation frame after the rows are in the document,
// which is when the browser paints them.
import { copyFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startServer } from '../tests/web/support/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, '../tests/web/node_modules/playwright-core/index.mjs'));
const [binary, stateFile] = process.argv.slice(2);
if (!binary || !stateFile) {
  console.error('usage: node bench/page_lists.mjs <TrovefoldServer> <state.json>');
  process.exit(2);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;

// In the page: runs `start` (a click or a keystroke), waits until `selector` matches, then until the
// frame after it, and answers the time taken.
async function timeToPaint(page, start, selector) {
  return page.evaluate(async ({ start: startCode, selector: wanted }) => {
    const began = performance.now();
    // eslint-disable-next-line no-new-func
    new Function(startCode)();
    await new Promise((resolve) => {
      const check = () => (document.querySelector(wanted) ? resolve() : setTimeout(check, 2));
      check();
    });
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - began;
  }, { start, selector });
}

// Types `word` into the dialog's filter one key at a time; answers each key's time to the next paint.
async function typeTimes(page, word) {
  const times = [];
  for (let length = 1; length <= word.length; length += 1) {
    times.push(await page.evaluate(async (text) => {
      const input = document.querySelector('#actionBody input[type="search"]');
      const began = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - began;
    }, word.slice(0, length)));
  }
  return times;
}

// The duration of the page's last request whose address contains `part` (sending to last byte). Reads
// are sent by the page's worker, so its timeline is looked at as well as the page's.
async function requestTime(page, part) {
  const last = (wanted) => {
    const entries = performance.getEntriesByType('resource').filter((entry) => entry.name.includes(wanted));
    const entry = entries[entries.length - 1];
    return entry ? entry.responseEnd - entry.startTime : NaN;
  };
  for (const timeline of [page, ...page.workers()]) {
    const time = await timeline.evaluate(last, part);
    if (!Number.isNaN(time)) return time;
  }
  return NaN;
}

async function closeDialog(page) {
  await page.evaluate(() => document.getElementById('closeActionButton').click());
}

const rowCount = (page, selector) => page.evaluate((wanted) => document.querySelectorAll(wanted).length, selector);

const server = await startServer(binary, { beforeStart: async (dataDir) => {
  const { mkdirSync } = await import('node:fs');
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
  // The page speaks Russian here, as the buttons it clicks are found by their Russian texts.
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 }, locale: 'ru-RU' });
  await page.goto(`${server.base}/`);
  await page.waitForSelector('html[data-ready="true"]', { timeout: 120000 });
  const live = (await call('GET', '/api/cost-summary')).totalItemCount;
  const { loadavg } = await import('node:os');
  console.log(`inventory: ${live} live items; machine load average ${loadavg()[0].toFixed(1)}`);

  const measureTrash = async (label) => {
    const open = await timeToPaint(page, "document.getElementById('trashButton').click()", '#actionBody .trash-row');
    const request = await requestTime(page, '/api/items?deleted=1');
    const deleted = await page.evaluate(() => document.querySelector('#actionBody .list-heading').textContent);
    const keys = await typeTimes(page, 'коробка');
    const found = await page.evaluate(() => document.querySelector('#actionBody .list-heading').textContent);
    const rows = await rowCount(page, '#actionBody .trash-row');
    console.log(`trash (${label}): ${deleted}; open to first paint ${ms(open)} (of which the request ${ms(request)}); filter keystroke to paint:`
      + ` median ${ms(median(keys))}, max ${ms(Math.max(...keys))} over ${keys.length} keys ("коробка": ${found}); rows in the document: ${rows}`);
    await closeDialog(page);
  };
  await measureTrash('as generated');

  const open = await timeToPaint(page, "document.getElementById('qrLabelsMenuButton').click()", '#actionBody .qr-row');
  const qrRequest = await requestTime(page, '/api/qr-labels/items');
  const keys = await typeTimes(page, 'коробка ящ');
  const shown = await rowCount(page, '#actionBody .qr-row');
  const selectAll = await page.evaluate(async () => {
    const input = document.querySelector('#actionBody input[type="search"]');
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    // The filter runs in the next frame; the button then acts on every item.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const button = [...document.querySelectorAll('#actionBody button')].find((element) => element.textContent === 'Выбрать найденные');
    const began = performance.now();
    button.click();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return { time: performance.now() - began, count: document.querySelector('#actionBody .qr-count').textContent };
  });
  console.log(`QR labels: open to first paint ${ms(open)} (of which the request ${ms(qrRequest)}); filter keystroke to paint: median ${ms(median(keys))}, max ${ms(Math.max(...keys))}`
    + ` over ${keys.length} keys; rows in the document: ${shown}; "Выбрать найденные" over everything ${ms(selectAll.time)} (${selectAll.count})`);
  await closeDialog(page);

  // The query word whose hit count is nearest to 4,000.
  const candidates = ['дрель', 'книга', 'фен', 'плед', 'термос', 'утюг', 'коробка', 'ящик', 'гарантия', 'распродаже'];
  let best = null;
  for (const query of candidates) {
    const hits = (await call('POST', '/api/search/advanced', { query, inName: true, inNote: true })).items.length;
    if (!best || Math.abs(hits - 4000) < Math.abs(best.hits - 4000)) best = { query, hits };
  }
  await page.evaluate(() => document.getElementById('advancedSearchMenuButton').click());
  await page.locator('#actionBody input[type="search"]').fill(best.query);
  const search = await timeToPaint(page, "[...document.querySelectorAll('#actionBody button')].find((b) => b.textContent === 'Найти').click()",
    '#actionBody .result-row');
  const searchRequest = await requestTime(page, '/api/search/advanced');
  const heading = await page.evaluate(() => document.querySelector('#actionBody .search-results .list-heading').textContent);
  const resultRows = await rowCount(page, '#actionBody .result-row');
  const began = Date.now();
  await call('POST', '/api/search/advanced', { query: best.query, inName: true, inNote: true });
  console.log(`advanced search "${best.query}": ${heading}; click to first painted row ${ms(search)} (of which the request`
    + ` ${ms(searchRequest)}; the same request from node ${ms(Date.now() - began)}); rows in the document: ${resultRows}`);
  await closeDialog(page);

  // A big trash: the largest top-level branches go to the trash until it holds half the inventory.
  const top = (await call('GET', '/api/items')).items.sort((a, b) => b.descendantCount - a.descendantCount);
  let moved = 0;
  for (const room of top) {
    if (moved >= live / 2) break;
    moved += (await call('DELETE', `/api/items/${encodeURIComponent(room.id)}`)).deleted;
  }
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]', { timeout: 120000 });
  await measureTrash('after deleting the largest rooms');
} finally {
  await browser.close();
  await server.stop();
}
