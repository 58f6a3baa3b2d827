// settings.test.mjs: the pure rules behind the settings, sync and workspace screens: the stop of a
// running sync, provider payloads and test choices, state texts, storage figures, backup names and
// counts, and the build settings the page is generated with.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { backupFileName, importCounts, transferPercent } from '../../../web/lib/backup.js';
import { codePointLength } from '../../../web/lib/format.js';
import {
  presetPayload, presetProviders, presetTestsSavedAccount, savedAccountText, webdavTestsSavedAccount,
} from '../../../web/lib/providers.js';
import { autoSyncView, securityNote, syncStateView } from '../../../web/lib/settings.js';
import { photoQualityChoice, storageFacts, usageSegments } from '../../../web/lib/storage.js';
import { CANCEL_ATTEMPTS, CANCEL_RETRY_MS, completionCounts, requestCancellation } from '../../../web/lib/sync.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

describe('asking a running sync to stop', () => {
  function fakeServer(answers, activeFor = Infinity) {
    const calls = { sends: 0, sleeps: [] };
    return {
      calls,
      deps: {
        send: async () => {
          calls.sends += 1;
          const answer = answers[calls.sends - 1];
          if (answer instanceof Error) throw answer;
          return answer ?? { ok: true, requested: false };
        },
        stillActive: () => calls.sends < activeFor,
        sleep: async (ms) => { calls.sleeps.push(ms); },
      },
    };
  }

  test('retries until the server says a stop was requested', async () => {
    const { calls, deps } = fakeServer([{ requested: false }, { requested: false }, { requested: true }]);
    assert.equal(await requestCancellation(deps), true);
    assert.deepEqual(calls, { sends: 3, sleeps: [CANCEL_RETRY_MS, CANCEL_RETRY_MS] });
  });

  test('gives up after ten refusals 75 ms apart', async () => {
    const { calls, deps } = fakeServer([]);
    assert.equal(await requestCancellation(deps), false);
    assert.equal(calls.sends, CANCEL_ATTEMPTS);
    assert.deepEqual(calls.sleeps, Array(CANCEL_ATTEMPTS - 1).fill(CANCEL_RETRY_MS));
  });

  test('stops retrying once no sync is active any more', async () => {
    const { calls, deps } = fakeServer([], 2);
    assert.equal(await requestCancellation(deps), false);
    assert.equal(calls.sends, 2);
  });

  test('a failing request is passed on', async () => {
    const { deps } = fakeServer([{ requested: false }, new Error('HTTP 500')]);
    await assert.rejects(requestCancellation(deps), /HTTP 500/);
  });
});

test('the completion toast counts active objects and downloaded photos', () => {
  assert.deepEqual(completionCounts({ result: { activeObjectCount: 12, downloadedImages: 3, objectCount: 40 } }), { count: 12, photos: 3 });
  assert.deepEqual(completionCounts({}), { count: 0, photos: 0 });
});

describe('providers', () => {
  const presets = presetProviders({ koofrWebDavUrl: 'https://koofr.test/dav/Koofr/', jianguoyunWebDavUrl: 'https://jgy.test/dav/' });
  const cloud = {
    mailSaved: true, mailEmail: ' me@mail.ru ',
    googleSaved: false, googleEmail: 'left@over.com',
    webDavSaved: true, webDavUrl: 'https://dav.example.com/root/', webDavUsername: 'anna',
    koofrSaved: true, koofrUsername: 'anna@koofr.net',
    infiniCloudSaved: true, infiniCloudUrl: 'https://x.teracloud.jp/dav/', infiniCloudUsername: 'anna-id',
    jianguoyunSaved: false, jianguoyunUsername: '',
  };

  test('a saved account replaces the subtitle: addresses for Mail.ru, Google and WebDAV, user names for presets', () => {
    const expected = { mailru: 'me@mail.ru', google: '', webdav: 'https://dav.example.com/root/', koofr: 'anna@koofr.net', infinicloud: 'anna-id', jianguoyun: '', none: '' };
    for (const [id, text] of Object.entries(expected)) assert.equal(savedAccountText(id, cloud), text, id);
  });

  test('a preset sends its fixed address, or the typed one trimmed, the trimmed user name and the password as typed', () => {
    const typed = { serverUrl: '  https://typed.example/dav/ ', username: ' anna@koofr.net ', password: ' secret ' };
    assert.deepEqual(presetPayload(presets.koofr, typed),
      { provider: 'koofr', serverUrl: 'https://koofr.test/dav/Koofr/', username: 'anna@koofr.net', password: ' secret ' });
    assert.deepEqual(presetPayload(presets.infinicloud, typed),
      { provider: 'infinicloud', serverUrl: 'https://typed.example/dav/', username: 'anna@koofr.net', password: ' secret ' });
  });

  const presetCases = [
    ['unchanged Koofr account', 'koofr', { username: 'anna@koofr.net', password: '' }, true],
    ['a typed password', 'koofr', { username: 'anna@koofr.net', password: 'new' }, false],
    ['another user name', 'koofr', { username: 'bob@koofr.net', password: '' }, false],
    ['no saved account', 'jianguoyun', { username: '', password: '' }, false],
    ['unchanged InfiniCLOUD address', 'infinicloud', { serverUrl: 'https://x.teracloud.jp/dav/', username: 'anna-id' }, true],
    ['another InfiniCLOUD address', 'infinicloud', { serverUrl: 'https://y.teracloud.jp/dav/', username: 'anna-id' }, false],
  ];
  for (const [name, id, fields, plain] of presetCases) {
    test(`preset test of ${name} ${plain ? 'tests the saved account' : 'saves the typed values'}`, () => {
      assert.equal(presetTestsSavedAccount(presets[id], cloud, fields), plain);
    });
  }

  const webdavCases = [
    [{ serverUrl: 'https://dav.example.com/root/', username: 'anna', password: '' }, true],
    [{ serverUrl: ' https://dav.example.com/root/ ', username: ' anna ', password: '' }, true],
    [{ serverUrl: 'https://dav.example.com/root/', username: 'anna2', password: '' }, false],
    [{ serverUrl: 'https://dav.example.com/other/', username: 'anna', password: '' }, false],
    [{ serverUrl: 'https://dav.example.com/root/', username: 'anna', password: 'x' }, false],
  ];
  for (const [fields, plain] of webdavCases) {
    test(`WebDAV test with ${JSON.stringify(fields)} ${plain ? 'tests the saved account' : 'saves first'}`, () => {
      assert.equal(webdavTestsSavedAccount(cloud, fields), plain);
      assert.equal(webdavTestsSavedAccount({ ...cloud, webDavSaved: false }, fields), false);
    });
  }
});

describe('sync settings texts', () => {
  const webdav = { provider: 'webdav', configured: true, protection: 'Secret Service + AES-256-GCM' };
  const none = { provider: 'none', configured: false };
  const cases = [
    ['running', { cloud: webdav, syncStatus: { running: true } }, 'Выполняется синхронизация…', false],
    ['after a success', { cloud: webdav, syncStatus: { lastSuccess: { finishedAtMillis: 0 } } }, 'Последняя успешная: никогда', false],
    ['after a success with warnings', { cloud: webdav, syncStatus: { lastSuccess: { finishedAtMillis: 0 }, warnings: [
      { kind: 'damagedSnapshot', device: 'desktop-b', message: 'Данные устройства desktop-b в облачной папке повреждены; они будут восстановлены, когда это устройство снова синхронизируется' },
      { kind: 'damagedPhoto', itemName: 'Box', message: 'Файл фотографии объекта «Box» в облачной папке повреждён; его загрузят снова при следующей синхронизации' }] } },
      'Последняя успешная: никогда. Данные устройства desktop-b в облачной папке повреждены; они будут восстановлены, когда это устройство снова синхронизируется. '
      + 'Файл фотографии объекта «Box» в облачной папке повреждён; его загрузят снова при следующей синхронизации', false],
    ['after a failure', { cloud: webdav, syncStatus: { lastError: 'WebDAV отклонил логин или пароль' } }, 'Ошибка: WebDAV отклонил логин или пароль', true],
    ['a failure without a provider', { cloud: none, syncStatus: { lastError: 'x' } }, 'Синхронизация отключена', false],
    ['an unknown provider counts as none', { cloud: { provider: 'dropbox', configured: true }, syncStatus: {} }, 'Синхронизация отключена', false],
    ['configured, never run', { cloud: webdav, syncStatus: {} }, 'Готово к синхронизации', false],
  ];
  for (const [name, status, text, error] of cases) {
    test(`state card ${name}`, () => assert.deepEqual(syncStateView(status), { text, error }));
  }

  test('the auto-sync switch is usable only with a provider and reads the preference', () => {
    assert.deepEqual(autoSyncView({ cloud: none, preferences: {} }),
      { checked: true, enabled: false, description: 'Сначала подключите провайдер синхронизации' });
    assert.deepEqual(autoSyncView({ cloud: webdav, preferences: { autoSyncEnabled: false } }), {
      checked: false, enabled: true, description: 'Автоматическая синхронизация выключена. Используйте кнопку «Синхронизация» вверху справа',
    });
    assert.equal(autoSyncView({ cloud: webdav }).checked, true);
  });

  test('the security note names the server\'s key store, or a dash', () => {
    assert.equal(securityNote({ cloud: webdav }), 'Пароль хранится локально. Защита: Secret Service + AES-256-GCM. Сервер доступен только на 127.0.0.1.');
    assert.match(securityNote({}), /Защита: —\./);
  });
});

describe('storage screen', () => {
  test('segments are proportional and empty ones are left out', () => {
    assert.deepEqual(usageSegments({ photosBytes: 300, databaseBytes: 100, cacheBytes: 0 }),
      [{ key: 'photos', percent: 75 }, { key: 'database', percent: 25 }]);
    assert.deepEqual(usageSegments({ photosBytes: 0, databaseBytes: 0, cacheBytes: 0 }), []);
    assert.deepEqual(usageSegments({ photosBytes: -5, databaseBytes: 'x', cacheBytes: 10 }), [{ key: 'cache', percent: 100 }]);
  });

  test('the trash line says so when the trash is empty, else counts it with its photo size', () => {
    assert.equal(storageFacts({ trashCount: 0, trashPhotoBytes: 0 }).trash, 'Удалённых объектов нет');
    assert.equal(storageFacts({ trashCount: 3, trashPhotoBytes: 2048 }).trash, 'Объектов: 3 · фотографий: 2,0 КБ');
    assert.equal(storageFacts({ photoCount: 2, photosBytes: 512 }).photos, 'Всего: 2 · 512 Б');
  });

  test('an unknown photo quality marks the standard choice', () => {
    assert.equal(photoQualityChoice('economy'), 'economy');
    assert.equal(photoQualityChoice('ultra'), 'standard');
    assert.equal(photoQualityChoice(undefined), 'standard');
  });
});

describe('backup', () => {
  const names = [
    ['attachment; filename="Trovefold_2026-12-15.zip"', 'Trovefold_2026-12-15.zip'],
    ['attachment; filename=plain.zip', 'plain.zip'],
    ['attachment; filename="../../etc/evil.zip"', 'evil.zip'],
    ['attachment; filename=""', 'Trovefold_backup.zip'],
    ['attachment', 'Trovefold_backup.zip'],
    [null, 'Trovefold_backup.zip'],
  ];
  for (const [header, name] of names) {
    test(`Content-Disposition ${JSON.stringify(header)} saves as ${name}`, () => assert.equal(backupFileName(header), name));
  }

  test('import counts read objects, images and tags, tags 0 when missing', () => {
    assert.deepEqual(importCounts({ result: { objects: 5, images: 2 } }), { count: 5, photos: 2, tags: 0 });
  });

  test('transfer percent is whole and clamped, unknown without a total', () => {
    assert.equal(transferPercent(1, 3), 33);
    assert.equal(transferPercent(10, 5), 100);
    assert.equal(transferPercent(5, 0), null);
  });
});

test('workspace name counters count characters, not UTF-16 units', () => {
  assert.equal(codePointLength('Дом 🏠'), 5);
  assert.equal(codePointLength(''), 0);
});

test('every build setting of the page is written from a CMake cache variable', () => {
  const template = readFileSync(path.join(ROOT, 'web/build_settings.js.in'), 'utf8');
  const cmake = readFileSync(path.join(ROOT, 'web/files.cmake'), 'utf8').replace(/#[^\n]*/g, '');
  // files.cmake turns each cache variable TROVEFOLD_<NAME> into the placeholder TROVEFOLD_WEB_<NAME>.
  const converted = /foreach\(name IN ITEMS ([^)]*)\)\s*trovefold_web_js_text/.exec(cmake);
  assert.ok(converted, 'files.cmake converts the cache variables in one loop');
  const names = new Set(converted[1].split(/\s+/).filter(Boolean));
  const cache = cmake + readFileSync(path.join(ROOT, 'server/cloud/CMakeLists.txt'), 'utf8');
  const placeholders = [...template.matchAll(/"@TROVEFOLD_WEB_([A-Z_]+)@"/g)].map((match) => match[1]);
  assert.ok(placeholders.length > 0, 'the template holds placeholders');
  assert.deepEqual(placeholders.filter((name) => !names.has(name)), [], 'placeholders files.cmake never fills');
  assert.deepEqual([...names].filter((name) => !new RegExp(`set\\(TROVEFOLD_${name}\\s+"[^"]*"\\s+CACHE`).test(cache)), [],
    'converted names without a cache variable');
});
