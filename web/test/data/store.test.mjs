import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, FullStorage } from '../support/fake-storage.mjs';
import { freshBrowserStorage, captureConsole, FIXED_TODAY } from './helpers.mjs';
import * as store from '../../src/data/store.js';
import { DEFAULT_SETTINGS, setClock, saveServerSession } from '../../src/data/records.js';
import { getCurrentUserId, setUserNamespace, flushBackend } from '../../src/data/storage.js';

const SESSION = { accessToken: 'a', refreshToken: 'r', userId: '42' };
const stored = (storage, key = 'lmrl_u_local_bank_v1') => JSON.parse(storage.getItem(key));

// A fresh page: storage with the given entries, then initStore.
async function boot(entries = {}, Storage = MemoryStorage) {
  const env = await freshBrowserStorage(new Storage(entries), { init: false });
  await store.initStore();
  return env;
}

let env;
let remoteDeletes;
beforeEach(() => {
  remoteDeletes = [];
  store.setRemoteWordDeleter(async (w) => { remoteDeletes.push(w); });
});
afterEach(() => { env?.restore(); store.setRemoteWordDeleter(null); setClock(null); });

describe('initStore and reloadAll', () => {
  test('loads the namespace, the revived bank and the settings', async () => {
    env = await boot({
      lmrl_u_local_bank_v1: JSON.stringify({ apple: { word: 'apple', introduced: false } }),
      lmrl_u_local_mine_v1: '{"daily":3}',
    });
    assert.equal(getCurrentUserId(), 'local');
    assert.deepEqual(Object.keys(store.bank), ['apple']);
    assert.equal(store.bank.apple.addedAt.toISOString(), FIXED_TODAY);
    assert.equal(store.settings.daily, 3);
  });

  test('reloadAll after a namespace switch brings in the other user and replaces the objects', async () => {
    env = await boot({
      lmrl_u_local_bank_v1: '{"mine":{"word":"mine"}}',
      lmrl_u_42_bank_v1: '{"theirs":{"word":"theirs"}}',
      lmrl_u_42_mine_v1: '{"dueCap":5}',
    });
    const before = store.bank;
    setUserNamespace('42');
    store.reloadAll();
    assert.notEqual(store.bank, before);
    assert.deepEqual(Object.keys(store.bank), ['theirs']);
    assert.equal(store.settings.dueCap, 5);
    assert.ok(env.storage.getItem('lmrl_u_local_bank_v1'), 'the previous user stays stored');
  });
});

describe('word operations', () => {
  test('upsertWord adds, then replaces by the given object, and stores the whole bank', async () => {
    env = await boot();
    const first = { word: 'apple', familiarity: 0 };
    assert.equal(store.upsertWord('apple', first), true);
    assert.equal(store.bank.apple, first);
    const second = { word: 'apple', familiarity: 2 };
    store.upsertWord('apple', second);
    assert.equal(store.bank.apple, second);
    assert.equal(stored(env.storage).apple.familiarity, 2);
  });

  test('real words such as constructor are kept; reserved keys are refused', async () => {
    env = await boot();
    assert.equal(store.upsertWord('constructor', { word: 'constructor' }), true);
    assert.equal(store.upsertWord('__proto__', { word: 'x' }), false);
    assert.equal(store.upsertWord('__meta', { word: 'x' }), false);
    assert.deepEqual(Object.keys(stored(env.storage)), ['constructor']);
    store.reloadAll();
    assert.equal(store.bank.constructor.word, 'constructor');
    assert.equal(store.deleteWord('toString'), false, 'no inherited entries');
  });

  test('upsertWord into a full storage reports false and keeps the word in memory', async () => {
    env = await boot({}, FullStorage);
    let ok;
    await captureConsole(() => { ok = store.upsertWord('apple', { word: 'apple' }); });
    assert.equal(ok, false);
    assert.ok(store.bank.apple);
    assert.equal(await flushBackend(), false);
  });

  const deleteCases = [
    { name: 'signed out: removed and stored, no request', session: null, word: 'apple', removed: true, requests: [] },
    { name: 'signed in: removed, stored, server copy removed', session: SESSION, word: 'apple', removed: true, requests: ['apple'] },
    { name: 'signed in with an empty refresh token: no request', session: { ...SESSION, refreshToken: '' }, word: 'apple', removed: true, requests: [] },
    { name: 'a word not in the bank: nothing', session: SESSION, word: 'pear', removed: false, requests: [] },
  ];
  for (const c of deleteCases) {
    test(`deleteWord — ${c.name}`, async () => {
      env = await boot({ lmrl_u_local_bank_v1: '{"apple":{"word":"apple"},"kiwi":{"word":"kiwi"}}' });
      if (c.session) saveServerSession(c.session);
      const writes = [];
      const realSet = env.storage.setItem.bind(env.storage);
      env.storage.setItem = (k, v) => { writes.push(k); realSet(k, v); };
      assert.equal(store.deleteWord(c.word), c.removed);
      await new Promise((r) => setImmediate(r));
      assert.deepEqual(remoteDeletes, c.requests);
      assert.deepEqual(writes, c.removed ? ['lmrl_u_local_bank_v1'] : []);
      assert.deepEqual(Object.keys(stored(env.storage)), c.removed ? ['kiwi'] : ['apple', 'kiwi']);
    });
  }

  test('a failing remote delete is ignored; the word stays deleted', async () => {
    env = await boot({ lmrl_u_local_bank_v1: '{"apple":{"word":"apple"}}' });
    saveServerSession(SESSION);
    store.setRemoteWordDeleter(async () => { throw new Error('offline'); });
    assert.equal(store.deleteWord('apple'), true);
    store.setRemoteWordDeleter(() => { throw new Error('sync throws at once'); });
    store.upsertWord('kiwi', { word: 'kiwi' });
    assert.equal(store.deleteWord('kiwi'), true);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(Object.keys(store.bank), []);
  });
});

describe('settings', () => {
  test('patchSettings keeps the other fields, puts a new object in place and stores the whole record', async () => {
    env = await boot({ lmrl_u_local_mine_v1: '{"dueCap":12,"extra":1}' });
    const before = store.settings;
    assert.equal(store.patchSettings({ daily: 0 }), true);
    assert.notEqual(store.settings, before);
    assert.equal(before.daily, 20, 'the old object is unchanged');
    assert.deepEqual(stored(env.storage, 'lmrl_u_local_mine_v1'), { ...DEFAULT_SETTINGS, dueCap: 12, extra: 1, daily: 0 });
  });
});

describe('resetAll', () => {
  test('clears every record, keeps the bank object empty, restores defaults, signs out', async () => {
    env = await boot({
      lmrl_u_local_bank_v1: '{"apple":{"word":"apple"}}',
      lmrl_u_local_mine_v1: '{"daily":3}',
      lmrl_u_9_bank_v1: '{}',
      lmrl_srv_v1: JSON.stringify(SESSION),
      unrelated: 'x',
    });
    const bankObject = store.bank;
    assert.equal(store.resetAll(), true);
    assert.equal(store.bank, bankObject);
    assert.deepEqual(Object.keys(store.bank), []);
    assert.deepEqual(store.settings, { ...DEFAULT_SETTINGS, reminderTimes: ['21:00'] });
    assert.deepEqual(env.storage.toObject(), { unrelated: 'x' });
  });
});

describe('imports', () => {
  const bundle = {
    version: 1,
    bank: {
      a: { word: 'a', userOrder: 0, tr: 'from bundle' },
      c: { word: 'c', nextReview: '2026-03-05T00:00:00.000Z', history: [['2026-03-01T00:00:00.000Z', 'recall']] },
      d: { word: 'd' },
    },
    settings: { daily: 9 },
    stats: { streak: 1, lastActiveDate: '' },
    dictCache: {},
    user: {},
  };

  test('append: only missing words, ordered after the highest userOrder, stored once', async () => {
    env = await boot({ lmrl_u_local_bank_v1: JSON.stringify({ a: { word: 'a', userOrder: 3, tr: 'mine' }, b: { word: 'b', userOrder: 7 } }) });
    let writes = 0;
    const realSet = env.storage.setItem.bind(env.storage);
    env.storage.setItem = (k, v) => { writes++; realSet(k, v); };
    assert.equal(store.appendImportedBundle(bundle), 2);
    assert.equal(writes, 1);
    assert.equal(store.bank.a.tr, 'mine');
    assert.equal(store.bank.c.userOrder, 8);
    assert.equal(store.bank.d.userOrder, 9);
    assert.ok(store.bank.c.nextReview instanceof Date);
    assert.ok(store.bank.c.history[0][0] instanceof Date);
    assert.notEqual(store.bank.c, bundle.bank.c, 'a deep copy');
    assert.equal(bundle.bank.c.userOrder, undefined, 'the bundle is untouched');
    assert.equal(store.settings.daily, 20, 'settings not taken');
  });

  test('append into a bank without numeric orders starts at 0; reserved and non-object entries are skipped', async () => {
    env = await boot({ lmrl_u_local_bank_v1: '{"x":{"word":"x","userOrder":"5"}}' });
    const n = store.appendImportedBundle({
      bank: JSON.parse('{"p":{"word":"p"},"__proto__":{"word":"z"},"__x":{"word":"x"},"q":{"word":"q"},"r":null,"s":"text"}'),
    });
    assert.equal(n, 2);
    assert.equal(store.bank.p.userOrder, 0);
    assert.equal(store.bank.q.userOrder, 1);
    assert.deepEqual(Object.keys(store.bank), ['x', 'p', 'q']);
  });

  test('overwrite: writes the bundle, reloads the bank in place and the settings', async () => {
    env = await boot({ lmrl_u_local_bank_v1: '{"old":{"word":"old"}}' });
    const bankObject = store.bank;
    assert.equal(store.applyImportedBundle(bundle), true);
    assert.equal(store.bank, bankObject);
    assert.deepEqual(Object.keys(store.bank), ['a', 'c', 'd']);
    assert.ok(store.bank.c.nextReview instanceof Date);
    assert.equal(store.settings.daily, 9);
    assert.equal(env.storage.getItem('lmrl_u_local_user_v1'), null);
  });

  test('overwrite into a full storage reports false and memory shows what is stored', async () => {
    env = await boot({ lmrl_u_local_bank_v1: '{"old":{"word":"old"}}' }, FullStorage);
    let ok;
    await captureConsole(() => { ok = store.applyImportedBundle(bundle); });
    assert.equal(ok, false);
    assert.deepEqual(Object.keys(store.bank), ['old']);
  });
});

describe('changeCount and keyChangeCount', () => {
  test('every change of the bank or the settings moves the count, one that may add or remove words the key count; a refused one neither', async () => {
    env = await boot({ lmrl_u_local_bank_v1: JSON.stringify({ apple: { word: 'apple' }, pear: { word: 'pear' } }) });
    const changes = [
      ['upsertWord of a new word', () => store.upsertWord('kiwi', { word: 'kiwi' }), true],
      ['upsertWord of a held word', () => store.upsertWord('kiwi', { word: 'kiwi', introduced: true }), false],
      ['deleteWord', () => store.deleteWord('pear'), true],
      ['saveWords after a change in place', () => { store.bank.apple.familiarity = 3; store.saveWords(['apple']); }, true],
      ['saveState', () => store.saveState(), true],
      ['patchSettings', () => store.patchSettings({ daily: 5 }), false],
      ['appendImportedBundle', () => store.appendImportedBundle({ bank: { plum: { word: 'plum' } } }), true],
      ['applyImportedBundle', () => store.applyImportedBundle({ bank: { fig: { word: 'fig' } } }), true],
      ['reloadAll', () => store.reloadAll(), true],
      ['resetAll', () => store.resetAll(), true],
    ];
    for (const [name, change, keys] of changes) {
      const before = [store.changeCount(), store.keyChangeCount()];
      change();
      assert.ok(store.changeCount() > before[0], name);
      assert.equal(store.keyChangeCount() > before[1], keys, name);
    }
    const before = [store.changeCount(), store.keyChangeCount()];
    assert.equal(store.upsertWord('__proto__', { word: 'x' }), false);
    assert.equal(store.deleteWord('absent'), false);
    assert.deepEqual([store.changeCount(), store.keyChangeCount()], before);
  });
});

describe('new-word counts', () => {
  const records = (pending, introduced) => [
    ...Array.from({ length: pending }, () => ({ introduced: false })),
    ...Array.from({ length: introduced }, () => ({ introduced: true })),
  ];
  const cases = [
    [20, records(20, 3), true],
    [20, records(19, 3), false],
    [0, records(50, 0), false],
    [1, records(1, 0), true],
  ];
  for (const [cap, list, want] of cases) {
    test(`cap ${cap} with ${list.filter((r) => !r.introduced).length} pending: ${want}`, () => {
      assert.equal(store.isDailyNewCapReached(cap, list), want);
    });
  }

  test('pendingNewWordCount counts the bank without a list; anything but true counts', async () => {
    env = await boot({ lmrl_u_local_bank_v1: '{"a":{"introduced":true},"b":{},"c":{"introduced":"yes"}}' });
    assert.equal(store.pendingNewWordCount(), 2);
    assert.equal(store.pendingNewWordCount([]), 0);
  });

  test('add origin', () => {
    assert.equal(store.getAddOrigin(), 'library');
    store.setAddOrigin('today');
    assert.equal(store.getAddOrigin(), 'today');
    store.setAddOrigin('library');
  });
});
