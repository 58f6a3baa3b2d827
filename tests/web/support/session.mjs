// session.mjs: one browser test = one fresh TrovefoldServer (its own data folder) and one fresh browser
// context, so a failing test leaves nothing behind for the next. Chromium itself is started once per
// test file. A failing test leaves a screenshot in the artefact folder.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { makePNG } from './png.mjs';
import { startServer } from './server.mjs';

// Overridable only so the skip path itself can be tried; the suite always uses Debian's chromium.
const CHROMIUM = process.env.TROVEFOLD_CHROMIUM || '/usr/bin/chromium';
const serverBinary = process.env.TROVEFOLD_SERVER;
const artefacts = process.env.TROVEFOLD_WEB_ARTIFACTS || path.join(tmpdir(), 'trovefold-web-artifacts');
const chromiumMissing = !existsSync(CHROMIUM);
if (chromiumMissing) console.log(`SKIPPED: chromium is not installed at ${CHROMIUM}`);

let browser = null;
let photoFolder = null;

async function launchBrowser() {
  if (browser) return browser;
  assert.ok(serverBinary && existsSync(serverBinary), `TROVEFOLD_SERVER must name the built server (got ${serverBinary})`);
  mkdirSync(artefacts, { recursive: true });
  const { chromium } = await import('playwright-core');
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return browser;
}

after(async () => {
  if (browser) await browser.close();
  if (photoFolder) rmSync(photoFolder, { recursive: true, force: true });
});

/// Photo files for the editor's file input: "shelf.png", "box.png", "one.png", "two.png", "three.png".
export function photoFile(name) {
  if (!photoFolder) {
    photoFolder = mkdtempSync(path.join(tmpdir(), 'trovefold-photos-'));
    const fills = {
      'shelf.png': [320, 240, (x, y) => [40 + (x % 200), 90 + (y % 150), 160]],
      'box.png': [240, 240, (x, y) => [(x * y) % 255, 120, 200 - (y % 180)]],
      'one.png': [200, 150, () => [200, 40, 40]],
      'two.png': [200, 150, () => [40, 200, 40]],
      'three.png': [200, 150, () => [40, 40, 200]],
    };
    for (const [file, [width, height, colour]] of Object.entries(fills)) {
      writeFileSync(path.join(photoFolder, file), makePNG(width, height, colour));
    }
  }
  return path.join(photoFolder, name);
}

/// A PNG as the data URL the photo route takes.
export function photoDataURL(width = 64, height = 48, colour = () => [90, 140, 200]) {
  return `data:image/png;base64,${makePNG(width, height, colour).toString('base64')}`;
}

class Session {
  constructor(server, context, page) {
    this.server = server;
    this.context = context;
    this.page = page;
    this.problems = [];
    this.apiRequests = [];
    this.allowedProblems = [];
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') this.problems.push(`${message.type()}: ${message.text()}`);
    });
    page.on('pageerror', (error) => this.problems.push(`page error: ${error.message}`));
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith('/api/')) {
        this.apiRequests.push({ method: request.method(), url, headers: request.headers(), body: request.postData() });
      }
    });
  }

  /// Calls the server directly (not through the page) with the token; fails on an error answer.
  async api(method, route, body) {
    const bootstrap = await (await fetch(`${this.server.base}/api/bootstrap`)).json();
    const response = await fetch(`${this.server.base}${route}`, {
      method,
      headers: { 'X-Trovefold-Token': bootstrap.token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(response.ok, `${method} ${route} answered ${response.status}: ${await response.clone().text()}`);
    return response.json();
  }

  /// Creates an item through the API; `photos` is a number of generated photos to attach.
  async seedItem(name, parentId = null, { photos = 0, ...fields } = {}) {
    const item = await this.api('POST', '/api/items', { name, parentId, ...fields });
    if (photos > 0) {
      const shades = [[200, 40, 40], [40, 200, 40], [40, 40, 200], [200, 200, 40]];
      const list = Array.from({ length: photos }, (_, index) => photoDataURL(64, 48, () => shades[index % shades.length]));
      await this.api('POST', `/api/items/${encodeURIComponent(item.id)}/photos`, { photos: list });
    }
    return item;
  }

  async items(parentId) {
    const query = parentId ? `?parentId=${encodeURIComponent(parentId)}` : '';
    return (await (await fetch(`${this.server.base}/api/items${query}`)).json()).items;
  }

  async detail(id) {
    return (await fetch(`${this.server.base}/api/items/${encodeURIComponent(id)}`)).json();
  }

  /// Loads the page and waits until start-up has finished.
  async open() {
    await this.page.goto(`${this.server.base}/`);
    await this.page.waitForSelector('html[data-ready="true"]', { timeout: 15000 });
  }

  /// Where a test leaves a file of its own beside the screenshots (a rendered PDF page, say).
  artefactPath(name) {
    return path.join(artefacts, name);
  }

  async shoot(name) {
    await this.page.waitForTimeout(150);
    await this.page.screenshot({ path: path.join(artefacts, `${name}.png`) });
  }

  async expectToast(text, { error } = {}) {
    const selector = error === undefined ? '#toastRegion .toast' : error ? '#toastRegion .toast.error' : '#toastRegion .toast:not(.error)';
    await this.page.locator(selector, { hasText: text }).first().waitFor({ timeout: 10000 });
  }

  async errorToasts() {
    return this.page.locator('#toastRegion .toast.error').allTextContents();
  }

  async confirm() {
    await this.page.locator('#confirmOk').click();
  }

  column(index) {
    return this.page.locator(`#levelTrack .level[data-level="${index}"]`);
  }

  card(name) {
    return this.page.locator('#levelTrack .card', { has: this.page.locator('.card-name', { hasText: name }) });
  }

  /// Opens the contents of the cards named in `names`, one level after another.
  async openLevels(...names) {
    for (const name of names) await this.card(name).locator('.card-open').click();
    await this.column(names.length).waitFor();
  }

  /// Waits until the new-item editor is open and has put the caret in its name field, which it does a moment
  /// after opening: a field filled before then can lose its text to that focus.
  async editorFocused() {
    await this.page.locator('#editorBackdrop').waitFor({ state: 'visible' });
    await this.page.waitForFunction(() => document.activeElement?.id === 'editorName');
  }

  /// Clicks a card and waits for its detail panel.
  async openDetail(name) {
    await this.card(name).locator('.card-main').click();
    await this.page.locator('#detailPanel h2', { hasText: name }).waitFor();
  }

  async widthOf(locator) {
    return locator.evaluate((element) => Math.round(element.getBoundingClientRect().width));
  }

  /// Console messages the test provokes on purpose (a refused request logs a failed resource load).
  allowProblems(pattern) {
    this.allowedProblems.push(pattern);
  }

  unexpectedProblems() {
    return this.problems.filter((problem) => !this.allowedProblems.some((pattern) => pattern.test(problem)));
  }

  async close() {
    await this.context.close().catch(() => {});
    await this.server.stop();
  }
}

/// A browser test: `body(session)` runs against a fresh server and page; afterwards the page must
/// have logged no console errors or policy violations beyond those the test allowed.
export function pageTest(name, body) {
  test(name, { skip: chromiumMissing && 'chromium is not installed' }, async () => {
    const server = await startServer(serverBinary);
    let session = null;
    try {
      // The suites read the Russian source texts; without a stored choice the page follows the browser.
      const context = await (await launchBrowser()).newContext({ viewport: { width: 1600, height: 900 }, acceptDownloads: true, locale: 'ru-RU' });
      session = new Session(server, context, await context.newPage());
      await body(session);
      assert.deepEqual(session.unexpectedProblems(), []);
    } catch (error) {
      if (session) {
        const file = `failure-${name.replace(/[^\p{L}\p{N}]+/gu, '-').slice(0, 60)}.png`;
        await session.page.screenshot({ path: path.join(artefacts, file) }).catch(() => {});
      }
      throw error;
    } finally {
      if (session) await session.close();
      else await server.stop();
    }
  });
}
