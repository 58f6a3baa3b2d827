// rules.test.mjs: the move tray, the automatic-sync watch, tag selections, providers and verbatim names.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { setCurrentLanguage, shownText, SUPPORTED_LANGUAGES, TRANSLATIONS, verbatim } from '../../../web/i18n.js';
import { hostName, providerById, syncProviders } from '../../../web/lib/providers.js';
import { extendWatch, pollOutcome, watchExpired, WATCH_LENGTH_MS } from '../../../web/lib/sync_watch.js';
import { liveTagIds } from '../../../web/lib/tags.js';
import { placeRequest, takeOutcome, trayWithout, trayWithTaken } from '../../../web/lib/tray.js';

describe('move tray', () => {
  const box = { id: 'box', name: 'Коробка', ancestry: [{ id: 'room' }] };
  const ball = { id: 'ball', name: 'Шар', ancestry: [{ id: 'room' }, { id: 'box' }] };
  const lamp = { id: 'lamp', name: 'Лампа', ancestry: [] };

  test('take, drop and refuse', () => {
    const cases = [
      // [tray holds, item taken, outcome]
      [[], box, 'take'],
      [[box], box, 'drop'],
      [[box], ball, 'refuse'],
      [[ball], box, 'take'],
      [[lamp], ball, 'take'],
    ];
    for (const [held, item, outcome] of cases) {
      const entries = held.reduce(trayWithTaken, []);
      assert.equal(takeOutcome(entries, item), outcome, `${held.map((entry) => entry.name)} + ${item.name}`);
    }
  });

  test('taking a box carries what lies inside it; the order taken is kept', () => {
    const entries = trayWithTaken(trayWithTaken(trayWithTaken([], ball), lamp), box);
    assert.deepEqual(entries, [
      { id: 'lamp', name: 'Лампа', ancestryIds: [] },
      { id: 'box', name: 'Коробка', ancestryIds: ['room'] },
    ]);
    const held = [ball, lamp].reduce(trayWithTaken, []);
    assert.deepEqual(trayWithout(held, 'room').map((entry) => entry.id), ['lamp'], 'deleting the room drops everything inside it');
    assert.deepEqual(trayWithout(held, 'ball').map((entry) => entry.id), ['lamp'], 'dropping one entry keeps the others');
  });

  test('placing sends the ids in order and no parent at the top level', () => {
    const entries = [lamp, box].reduce(trayWithTaken, []);
    assert.deepEqual(placeRequest(entries, 'room'), { ids: ['lamp', 'box'], parentId: 'room' });
    assert.deepEqual(placeRequest(entries, null), { ids: ['lamp', 'box'], parentId: null });
    assert.deepEqual(placeRequest(entries, ''), { ids: ['lamp', 'box'], parentId: null });
  });
});

describe('automatic-sync watch', () => {
  const status = (sync, configured = true) => ({ cloud: { configured }, syncStatus: sync });

  test('a watch starts slightly before the change and is extended, not restarted', () => {
    const first = extendWatch(null, 10_000);
    assert.deepEqual(first, { startedAt: 9_750, until: 10_000 + WATCH_LENGTH_MS, observedRunning: false });
    const again = extendWatch({ ...first, observedRunning: true }, 70_000);
    assert.deepEqual(again, { startedAt: 9_750, until: 70_000 + WATCH_LENGTH_MS, observedRunning: true });
    assert.equal(watchExpired(again, 70_000 + WATCH_LENGTH_MS), false);
    assert.equal(watchExpired(again, 70_001 + WATCH_LENGTH_MS), true);
  });

  test('when a poll ends the watch', () => {
    const watch = extendWatch(null, 10_000);
    const cases = [
      // [status, outcome]
      [status({ running: true }), 'continue'],
      [status({ running: false }), 'continue'],
      [status({ running: false, lastSuccess: { finishedAtMillis: 9_000 } }), 'continue'],
      [status({ running: false, lastSuccess: { finishedAtMillis: 9_800 } }), 'finished'],
      [status({ running: false, lastFailureAtMillis: 12_000 }), 'finished'],
      [status({ running: true, lastSuccess: { finishedAtMillis: 12_000 } }), 'continue'],
      [status({ running: true }, false), 'stop'],
      [{ syncStatus: {} }, 'stop'],
    ];
    for (const [polled, outcome] of cases) assert.equal(pollOutcome(watch, polled).outcome, outcome, JSON.stringify(polled));
  });

  test('a sync seen running ends the watch once it stops, whatever its times say', () => {
    let watch = extendWatch(null, 10_000);
    ({ watch } = pollOutcome(watch, status({ running: true })));
    assert.equal(watch.observedRunning, true);
    assert.equal(pollOutcome(watch, status({ running: false })).outcome, 'finished');
  });
});

test('tag selections keep only live tags, in their order', () => {
  const tags = [{ id: 'a' }, { id: 'c' }];
  assert.deepEqual(liveTagIds(new Set(['c', 'b', 'a']), tags), ['c', 'a']);
  assert.deepEqual(liveTagIds([], tags), []);
  assert.deepEqual(liveTagIds(['a'], []), []);
});

test('providers: Mail.ru shows the host of the build setting, as typed', () => {
  assert.equal(hostName('https://webdav.cloud.mail.ru/'), 'webdav.cloud.mail.ru');
  assert.equal(hostName('https://dav.example.test:8443/root/'), 'dav.example.test');
  assert.equal(hostName('not an address'), '');
  const mailru = syncProviders({ mailRuWebDavUrl: 'https://dav.example.test/' }).find((provider) => provider.id === 'mailru');
  assert.equal(shownText(mailru.subtitle), 'dav.example.test');
  assert.deepEqual(syncProviders(null).map((provider) => provider.id), ['none', 'webdav', 'google', 'koofr', 'infinicloud', 'jianguoyun', 'mailru']);
  assert.equal(providerById('mailru').title, 'Облако Mail.ru');
  assert.equal(providerById('unknown').id, 'none');
});

test('a verbatim name is shown as typed where source texts are translated', (t) => {
  const addedLanguage = !SUPPORTED_LANGUAGES.some((language) => language.code === 'en');
  if (addedLanguage) SUPPORTED_LANGUAGES.push({ code: 'en', name: 'English' });
  const savedTable = TRANSLATIONS.en;
  TRANSLATIONS.en = { 'Назад': 'Back' };
  t.after(() => {
    if (addedLanguage) SUPPORTED_LANGUAGES.pop();
    if (savedTable) TRANSLATIONS.en = savedTable;
    else delete TRANSLATIONS.en;
    setCurrentLanguage('ru');
  });
  setCurrentLanguage('en');
  assert.equal(shownText('Назад'), 'Back');
  assert.equal(shownText(verbatim('Назад')), 'Назад');
  assert.equal(shownText(verbatim(undefined)), '');
});
