// api.test.mjs: the request function against a real HTTP server on 127.0.0.1.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';

import { ApiError, createApi, RELOAD_MESSAGE, SERVER_DOWN_MESSAGE } from '../../../web/lib/api.js';

let server;
let base;
const seen = [];

before(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      seen.push({ method: request.method, url: request.url, headers: request.headers, body });
      if (request.url === '/plain-500') {
        response.writeHead(500, { 'Content-Type': 'text/plain' });
        response.end('{"error":"not read: the answer is not JSON"}');
      } else if (request.url === '/json-400') {
        response.writeHead(400, { 'Content-Type': 'application/json; charset=utf-8' });
        response.end(JSON.stringify({ error: 'Введите название объекта' }));
      } else if (request.url === '/cancelled') {
        response.writeHead(409, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ error: 'Синхронизация остановлена', cancelled: true }));
      } else if (request.url === '/scheduled') {
        response.writeHead(200, { 'Content-Type': 'application/json', 'X-Trovefold-Auto-Sync': 'scheduled' });
        response.end('{"ok":true}');
      } else if (request.url === '/guarded') {
        // As the gate of a restarted server: only its new token passes.
        const passes = request.headers['x-trovefold-token'] === 'new';
        response.writeHead(passes ? 200 : 403, { 'Content-Type': 'application/json' });
        response.end(passes ? '{"ok":true}' : JSON.stringify({ error: 'Неверный локальный защитный токен' }));
      } else if (request.url === '/text') {
        response.writeHead(200, { 'Content-Type': 'text/plain' });
        response.end('hello');
      } else {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end('{"ok":true}');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(() => new Promise((resolve) => server.close(resolve)));

function makeApi(token, onAutoSync = () => {}) {
  return createApi({ fetch: (path, init) => fetch(base + path, init), token: () => token, onAutoSync });
}

test('reads never carry the token; every other method does, even an empty one', async () => {
  seen.length = 0;
  const api = makeApi('');
  await api('/ok');
  await api('/ok', { method: 'POST', body: { a: 1 } });
  await api('/ok', { method: 'PUT', body: {} });
  await api('/ok', { method: 'DELETE' });
  assert.equal(seen[0].headers['x-trovefold-token'], undefined);
  for (const request of seen.slice(1)) {
    assert.equal(request.headers['x-trovefold-token'], '', `${request.method} carries the (empty) token`);
  }
  assert.equal(seen[1].headers['content-type'], 'application/json');
  assert.equal(seen[1].body, '{"a":1}');
  assert.equal(seen[3].headers['content-type'], undefined, 'no body, no content type');
});

test('a given content type is kept and the body is sent as is', async () => {
  seen.length = 0;
  await makeApi('tok')('/ok', { method: 'POST', body: 'raw-zip-bytes', headers: { 'content-type': 'application/zip' } });
  assert.equal(seen[0].headers['content-type'], 'application/zip');
  assert.equal(seen[0].headers['x-trovefold-token'], 'tok');
  assert.equal(seen[0].body, 'raw-zip-bytes');
});

test('failures carry the server message, or HTTP and the status when the answer is not JSON', async () => {
  const api = makeApi('tok');
  await assert.rejects(api('/plain-500'), (error) => error instanceof ApiError && error.message === 'HTTP 500' && !error.cancelled && error.status === 500);
  await assert.rejects(api('/json-400', { method: 'POST', body: {} }), { message: 'Введите название объекта', cancelled: false, status: 400 });
  await assert.rejects(api('/cancelled', { method: 'POST' }), { message: 'Синхронизация остановлена', cancelled: true, status: 409 });
});

test('the auto-sync header starts the watch; answers are parsed by content type', async () => {
  let watched = 0;
  const api = makeApi('tok', () => { watched += 1; });
  assert.deepEqual(await api('/ok', { method: 'POST', body: {} }), { ok: true });
  assert.equal(watched, 0);
  await api('/scheduled', { method: 'POST', body: {} });
  assert.equal(watched, 1);
  assert.equal(await api('/text'), 'hello');
  const raw = await api('/text', { raw: true });
  assert.equal(await raw.text(), 'hello');
});

test('a change refused for its token fetches a new one once and is sent again; a second refusal asks for a reload', async () => {
  let token = 'old';
  let renewals = 0;
  const renewing = (next) => createApi({
    fetch: (path, init) => fetch(base + path, init),
    token: () => token,
    renewToken: async () => {
      renewals += 1;
      if (next === null) throw new Error('server gone');
      token = next;
    },
  });
  seen.length = 0;
  assert.deepEqual(await renewing('new')('/guarded', { method: 'POST', body: { name: 'Коробка' } }), { ok: true });
  assert.equal(renewals, 1);
  assert.deepEqual(seen.map((request) => [request.headers['x-trovefold-token'], request.body]), [
    ['old', '{"name":"Коробка"}'],
    ['new', '{"name":"Коробка"}'],
  ]);

  for (const next of ['still-wrong', null]) {
    token = 'old';
    renewals = 0;
    seen.length = 0;
    await assert.rejects(renewing(next)('/guarded', { method: 'DELETE' }), (error) => error instanceof ApiError && error.message === RELOAD_MESSAGE && error.status === 403);
    assert.equal(renewals, 1);
    assert.equal(seen.length, next === null ? 1 : 2, 'sent again only with a new token');
  }
  // A read is never refused for its token, and a 403 on it is not retried.
  renewals = 0;
  await assert.rejects(renewing('new')('/guarded'), (error) => error.status === 403 && error.message === 'Неверный локальный защитный токен');
  assert.equal(renewals, 0);
});

test('a request that gets no answer says the server is not running; a cancelled one stays cancelled', async () => {
  const closed = createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const address = `http://127.0.0.1:${closed.address().port}`;
  await new Promise((resolve) => closed.close(resolve));
  const api = createApi({ fetch: (path, init) => fetch(address + path, init), token: () => 't' });
  for (const method of ['GET', 'POST']) {
    await assert.rejects(api('/api/status', { method }), (error) => error instanceof ApiError && error.message === SERVER_DOWN_MESSAGE && error.status === 0);
  }
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(makeApi('t')('/ok', { signal: controller.signal }), (error) => error.name === 'AbortError');
});
