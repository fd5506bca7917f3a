import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, FullStorage } from '../support/fake-storage.mjs';
import { freshBrowserStorage, captureConsole, FIXED_NOW, FIXED_TODAY, FIXED_TOMORROW } from './helpers.mjs';
import {
  CHINA_OFFSET_MS, DAY_MS, today, addDays, dayKey, daysBetween, isSameDay, toDateOrNull, setClock,
  normalizeWordRecord, cloneWordRecord, BankStorage, DEFAULT_SETTINGS, loadSettings, saveSettings,
  normalizeReminderTimes, loadStats, saveStats, loadDictCache, saveDictCache, loadUser, loadMig, saveMig,
  loadServerSession, isSignedInSession, saveServerSession, clearServerSession, loadLdk, saveLdk,
  getOrCreateLocalDataKey, writeBackup,
} from '../../src/data/records.js';
import { setUserNamespace } from '../../src/data/storage.js';

const iso = (d) => (d === null ? null : d.toISOString());

describe('day helpers', () => {
  afterEach(() => setClock(null));

  test('constants', () => {
    assert.equal(CHINA_OFFSET_MS, 28_800_000);
    assert.equal(DAY_MS, 86_400_000);
  });

  const cases = [
    ['2026-03-01T15:59:59.999Z', '2026-03-01T00:00:00.000Z'],
    ['2026-03-01T16:00:00.000Z', '2026-03-02T00:00:00.000Z'],
    ['2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z'],
    ['2026-02-28T16:00:00.000Z', '2026-03-01T00:00:00.000Z'],
    ['2025-12-31T16:00:00.000Z', '2026-01-01T00:00:00.000Z'],
    ['2024-02-28T16:30:00.000Z', '2024-02-29T00:00:00.000Z'],
  ];
  for (const [now, day] of cases) {
    test(`today at ${now} is ${day}`, () => {
      assert.equal(today(Date.parse(now)).toISOString(), day);
      setClock(() => Date.parse(now));
      assert.equal(today().toISOString(), day, 'through the injected clock');
    });
  }

  test('addDays, dayKey, daysBetween, isSameDay', () => {
    const d = new Date('2026-03-02T00:00:00.000Z');
    assert.equal(dayKey(d), '2026-03-02');
    assert.equal(dayKey(new Date('2026-11-09T00:00:00.000Z')), '2026-11-09');
    assert.equal(addDays(d, -1).toISOString(), '2026-03-01T00:00:00.000Z');
    assert.equal(addDays(d, 30).toISOString(), '2026-04-01T00:00:00.000Z');
    assert.equal(daysBetween(d, addDays(d, 7)), 7);
    assert.equal(daysBetween(addDays(d, 3), d), -3);
    assert.ok(isSameDay(d, new Date(d.getTime())));
    assert.ok(!isSameDay(d, addDays(d, 1)));
    assert.ok(!isSameDay(new Date(NaN), new Date(NaN)));
  });

  test('toDateOrNull', () => {
    const valid = new Date('2026-03-01T00:00:00.000Z');
    assert.equal(toDateOrNull(valid), valid, 'a valid date stays the same object');
    const table = [
      ['2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z'],
      [Date.parse('2026-03-01T00:00:00.000Z'), '2026-03-01T00:00:00.000Z'],
      [0, '1970-01-01T00:00:00.000Z'],
      ['not a date', null],
      ['', null],
      [NaN, null],
      [new Date(NaN), null],
      [null, null],
      [undefined, null],
      [true, null],
      [{}, null],
      [[2026], null],
    ];
    for (const [input, want] of table) assert.equal(iso(toDateOrNull(input)), want, `input ${String(input)}`);
  });
});

describe('normalizeWordRecord', () => {
  beforeEach(() => setClock(() => FIXED_NOW));
  afterEach(() => setClock(null));

  test('null and undefined come back unchanged', () => {
    assert.equal(normalizeWordRecord(null), null);
    assert.equal(normalizeWordRecord(undefined), undefined);
  });

  const cases = [
    { name: 'introduced without nextReview is due tomorrow', in: { introduced: true }, nextReview: FIXED_TOMORROW },
    { name: 'not introduced without nextReview stays null', in: { introduced: false }, nextReview: null },
    { name: 'unparsable nextReview of an introduced word is tomorrow', in: { introduced: true, nextReview: 'x' }, nextReview: FIXED_TOMORROW },
    { name: 'ISO nextReview revives', in: { nextReview: '2026-03-05T00:00:00.000Z' }, nextReview: '2026-03-05T00:00:00.000Z' },
    { name: 'missing addedAt is today', in: {}, addedAt: FIXED_TODAY },
    { name: 'unparsable addedAt is today', in: { addedAt: 'garbage' }, addedAt: FIXED_TODAY },
    { name: 'stored addedAt revives', in: { addedAt: '2025-01-02T00:00:00.000Z' }, addedAt: '2025-01-02T00:00:00.000Z' },
    { name: 'lastReview revives or is null', in: { lastReview: 'bad' }, lastReview: null },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const r = normalizeWordRecord({ ...c.in });
      for (const field of ['nextReview', 'addedAt', 'lastReview']) {
        if (field in c) assert.equal(iso(r[field]), c[field], field);
      }
    });
  }

  test('history keeps only [date-like, x] pairs, second item as text', () => {
    const r = normalizeWordRecord({
      history: [['2026-03-01T00:00:00.000Z', 'recall'], ['nope', 'recall'], 'bare text', [5], ['2026-03-02T00:00:00.000Z', 7]],
    });
    assert.deepEqual(r.history.map(([d, t]) => [d.toISOString(), t]), [
      ['2026-03-01T00:00:00.000Z', 'recall'],
      ['2026-03-02T00:00:00.000Z', '7'],
    ]);
    assert.deepEqual(normalizeWordRecord({ history: 'x' }).history, []);
    assert.deepEqual(normalizeWordRecord({}).history, []);
  });

  test('other fields are untouched; the same object is returned', () => {
    const rec = { word: 'apple', familiarity: 3, tier: ['cet4'], forms: { plural: 'apples' } };
    const out = normalizeWordRecord(rec);
    assert.equal(out, rec);
    assert.equal(out.word, 'apple');
    assert.deepEqual(out.tier, ['cet4']);
  });

  test('cloneWordRecord is deep and keeps days as dates', () => {
    const rec = normalizeWordRecord({ word: 'a', nextReview: FIXED_TODAY, history: [[FIXED_TODAY, 'recall']], forms: { past: 'x' } });
    const copy = cloneWordRecord(rec);
    assert.notEqual(copy, rec);
    assert.ok(copy.nextReview instanceof Date);
    assert.ok(copy.history[0][0] instanceof Date);
    copy.forms.past = 'changed';
    assert.equal(rec.forms.past, 'x');
  });

  test('cloneWordRecord without structuredClone goes through JSON and revives', () => {
    const saved = globalThis.structuredClone;
    globalThis.structuredClone = undefined;
    try {
      const rec = normalizeWordRecord({ word: 'a', nextReview: FIXED_TODAY, history: [[FIXED_TODAY, 'recall']] });
      const copy = cloneWordRecord(rec);
      assert.ok(copy.nextReview instanceof Date);
      assert.equal(copy.nextReview.toISOString(), FIXED_TODAY);
      assert.ok(copy.history[0][0] instanceof Date);
    } finally {
      globalThis.structuredClone = saved;
    }
  });
});

describe('BankStorage', () => {
  let env;
  afterEach(() => { env.restore(); setClock(null); });

  test('reserved keys and non-object entries are dropped; real words like constructor stay', async () => {
    const stored = '{"__proto__":{"word":"__proto__"},"constructor":{"word":"constructor"},"prototype":{"word":"prototype"},'
      + '"__meta":{"v":1},"apple":{"word":"apple"},"nul":null,"num":3,"arr":[1],"txt":"x"}';
    env = await freshBrowserStorage(new MemoryStorage({ lmrl_u_local_bank_v1: stored }));
    const bank = new BankStorage().load();
    assert.deepEqual(Object.keys(bank), ['constructor', 'prototype', 'apple']);
    assert.equal(Object.getPrototypeOf(bank), null);
    assert.equal(bank.constructor.word, 'constructor');
    assert.equal(bank.apple.word, 'apple');
    assert.equal(Object.hasOwn(bank, 'toString'), false);
  });

  test('a record keeps its own word; records are revived copies', async () => {
    env = await freshBrowserStorage(new MemoryStorage({
      lmrl_u_local_bank_v1: JSON.stringify({ apple: { word: 'Apple', introduced: true, nextReview: '2026-03-04T00:00:00.000Z' } }),
    }));
    const bank = new BankStorage().load();
    assert.equal(bank.apple.word, 'Apple');
    assert.ok(bank.apple.nextReview instanceof Date);
    assert.equal(bank.apple.addedAt.toISOString(), FIXED_TODAY);
  });

  // Loading revives the parsed records where they lie; what they hold afterwards must
  // be exactly what normalizeWordRecord makes of the same stored records.
  test('loaded records are exactly the normalized stored records, field order and all', async () => {
    const day = (n) => new Date(Date.UTC(2026, 0, 1) + n * DAY_MS).toISOString();
    const odd = {
      canonical: { word: 'canonical', addedAt: day(1), nextReview: day(9), lastReview: day(5), introduced: true, history: [[day(1), 'recall'], [day(5), 'hesitant']] },
      oddInTheMiddle: { word: 'oddInTheMiddle', history: [[day(1), 'recall'], [day(2), 'recall', 'extra'], ['nope', 'recall'], [Date.UTC(2026, 1, 1), 7], [day(3)], 'x', [day(4), 'forgotten']] },
      oddAtTheEnd: { word: 'oddAtTheEnd', history: [[day(1), 'recall'], [day(2), null]] },
      aThirdItem: { word: 'aThirdItem', history: [[day(1), 'recall'], [day(2), 'hesitant', 'extra']] },
      aNumberAnswer: { word: 'aNumberAnswer', history: [[day(1), 7]] },
      noDays: { word: 'noDays', introduced: true },
      notIntroduced: { word: 'notIntroduced', introduced: false, nextReview: null },
      numbers: { word: 'numbers', addedAt: Date.UTC(2026, 2, 1), nextReview: 0, lastReview: -1 },
      blankTexts: { word: 'blankTexts', addedAt: '  ', nextReview: '', lastReview: 'soon', history: [['', 'recall'], [' ', 'x']] },
      otherForms: { word: 'otherForms', addedAt: '2026-03-01', nextReview: '2026-03-01T08:00:00+08:00', history: [['2026-03-01', 'recall']] },
      historyNotAList: { history: { 0: [day(1), 'recall'] } },
      emptyHistory: { word: 'emptyHistory', history: [], extra: { at: day(1) } },
    };
    // Many records sharing the same few day texts, as a real bank does.
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    for (let i = 0; i < 200; i++) {
      const history = [];
      for (let k = Math.floor(rand() * 6); k > 0; k--) history.push([day(Math.floor(rand() * 20)), ['recall', 'hesitant', 'forgotten'][k % 3]]);
      odd[`w${i}`] = { word: `w${i}`, addedAt: day(Math.floor(rand() * 20)), introduced: rand() < 0.8, nextReview: rand() < 0.9 ? day(Math.floor(rand() * 30)) : null, history, familiarity: i % 6 };
    }
    const text = JSON.stringify(odd);
    env = await freshBrowserStorage(new MemoryStorage({ lmrl_u_local_bank_v1: text }));
    const bank = new BankStorage().load();
    const expected = JSON.parse(text);
    assert.deepEqual(Object.keys(bank), Object.keys(expected));
    for (const key of Object.keys(expected)) {
      const want = normalizeWordRecord({ ...expected[key] });
      assert.deepStrictEqual(bank[key], want, key);
      assert.deepEqual(Object.keys(bank[key]), Object.keys(want), `${key}: field order`);
      for (const [d] of bank[key].history) assert.ok(d instanceof Date, `${key}: history days are dates`);
    }
    // Equal day texts of different records, entries and fields are revived once, into
    // one shared date, not one date for every history entry of the bank.
    const a = bank.canonical.history[0][0];
    const b = bank.oddInTheMiddle.history[0][0];
    assert.equal(a.getTime(), b.getTime());
    assert.equal(a, b);
    assert.equal(bank.canonical.addedAt, a, 'a field of the same day text');
    const distinct = new Set();
    let entries = 0;
    for (let i = 0; i < 200; i++) for (const [d] of bank[`w${i}`].history) { distinct.add(d); entries++; }
    assert.ok(entries > 100 && distinct.size <= 20, `one date per distinct day text, not per entry: ${distinct.size}`);
  });

  for (const [label, text] of [['unparsable', '{nope'], ['a list', '[1,2]'], ['a number', '5'], ['null', 'null']]) {
    test(`a bank stored as ${label} loads empty`, async () => {
      env = await freshBrowserStorage(new MemoryStorage({ lmrl_u_local_bank_v1: text }));
      assert.deepEqual(Object.keys(new BankStorage().load()), []);
    });
  }

  test('save round-trips days as ISO texts and reports failure', async () => {
    env = await freshBrowserStorage();
    const bs = new BankStorage();
    const bank = bs.load();
    bank.apple = normalizeWordRecord({ word: 'apple', nextReview: FIXED_TOMORROW, history: [[FIXED_TODAY, 'recall']] });
    assert.equal(bs.save(bank), true);
    const raw = JSON.parse(env.storage.getItem('lmrl_u_local_bank_v1'));
    assert.equal(raw.apple.nextReview, FIXED_TOMORROW);
    assert.deepEqual(raw.apple.history, [[FIXED_TODAY, 'recall']]);
    assert.equal(bs.reset(), true);
    assert.equal(env.storage.getItem('lmrl_u_local_bank_v1'), null);
  });

  test('save into a full storage gives false and keeps the stored bank', async () => {
    env = await freshBrowserStorage(new FullStorage({ lmrl_u_local_bank_v1: '{"old":{"word":"old"}}' }));
    const lines = await captureConsole(() => {
      assert.equal(new BankStorage().save({ apple: { word: 'apple' } }), false);
    });
    assert.ok(lines.some((l) => l.startsWith('[LocalStorageBackend] setItem 失败')));
    assert.deepEqual(Object.keys(new BankStorage().load()), ['old']);
  });
});

describe('settings', () => {
  let env;
  afterEach(() => env.restore());

  const cases = [
    { name: 'absent gives defaults', stored: undefined, want: { ...DEFAULT_SETTINGS } },
    { name: 'unparsable gives defaults', stored: '{x', want: { ...DEFAULT_SETTINGS } },
    { name: 'a list gives defaults', stored: '[]', want: { ...DEFAULT_SETTINGS } },
    {
      name: 'reminder times cleaned, padded, deduplicated and sorted',
      stored: { daily: 10, reminderTimes: ['9:5', '21:00', '7:05', '21:00', '24:00', '12:60', 7, ' 8:00', '08:00'] },
      want: { ...DEFAULT_SETTINGS, daily: 10, reminderTimes: ['07:05', '08:00', '21:00'] },
    },
    {
      name: 'empty list falls back to the single reminderTime',
      stored: { reminderTimes: [], reminderTime: '8:30' },
      want: { ...DEFAULT_SETTINGS, reminderTime: '8:30', reminderTimes: ['08:30'] },
    },
    {
      name: 'absent list falls back to the single reminderTime',
      stored: { reminderTimes: null, reminderTime: '06:00' },
      want: { ...DEFAULT_SETTINGS, reminderTime: '06:00', reminderTimes: ['06:00'] },
    },
    { name: 'a number as list gives defaults', stored: { daily: 5, reminderTimes: 7 }, want: { ...DEFAULT_SETTINGS } },
    { name: 'a boolean as list gives defaults', stored: { daily: 5, reminderTimes: true }, want: { ...DEFAULT_SETTINGS } },
    { name: 'an object as list gives defaults', stored: { daily: 5, reminderTimes: { a: 1 } }, want: { ...DEFAULT_SETTINGS } },
    { name: 'a text as list yields no times', stored: { reminderTimes: '21:00' }, want: { ...DEFAULT_SETTINGS, reminderTimes: [] } },
    {
      name: 'unknown fields are kept',
      stored: { daily: 0, extra: 'kept' },
      want: { ...DEFAULT_SETTINGS, daily: 0, extra: 'kept', reminderTimes: ['21:00'] },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const entries = c.stored === undefined ? {} : { lmrl_u_local_mine_v1: typeof c.stored === 'string' ? c.stored : JSON.stringify(c.stored) };
      env = await freshBrowserStorage(new MemoryStorage(entries));
      const s = loadSettings();
      assert.deepEqual({ ...s, reminderTimes: [...s.reminderTimes] }, { ...c.want, reminderTimes: [...c.want.reminderTimes] });
    });
  }

  test('the defaults cannot be changed through a loaded copy', async () => {
    env = await freshBrowserStorage();
    const s = loadSettings();
    s.reminderTimes.push('10:00');
    s.daily = 99;
    assert.deepEqual(loadSettings().reminderTimes, ['21:00']);
    assert.equal(DEFAULT_SETTINGS.daily, 20);
    assert.ok(Object.isFrozen(DEFAULT_SETTINGS));
  });

  test('normalizeReminderTimes gives a new list and reads a text as characters', () => {
    const list = ['21:00'];
    assert.notEqual(normalizeReminderTimes(list), list);
    assert.deepEqual(normalizeReminderTimes('21:00'), []);
    assert.deepEqual(normalizeReminderTimes(undefined), []);
  });

  test('saveSettings writes the whole record and reports failure', async () => {
    env = await freshBrowserStorage();
    assert.equal(saveSettings({ ...DEFAULT_SETTINGS, daily: 0 }), true);
    assert.equal(JSON.parse(env.storage.getItem('lmrl_u_local_mine_v1')).daily, 0);
    env.restore();
    env = await freshBrowserStorage(new FullStorage());
    await captureConsole(() => assert.equal(saveSettings(DEFAULT_SETTINGS), false));
  });
});

describe('stats, caches, user, migration flags', () => {
  let env;
  afterEach(() => env.restore());

  const statsCases = [
    [undefined, { streak: 0, lastActiveDate: '' }],
    ['{bad', { streak: 0, lastActiveDate: '' }],
    ['"text"', { streak: 0, lastActiveDate: '' }],
    ['{"streak":"3"}', { streak: 3, lastActiveDate: '' }],
    ['{"streak":"x"}', { streak: 0, lastActiveDate: '' }],
    ['{"streak":5,"lastActiveDate":"2026-03-01"}', { streak: 5, lastActiveDate: '2026-03-01' }],
    ['{"streak":null,"lastActiveDate":""}', { streak: 0, lastActiveDate: '' }],
  ];
  for (const [stored, want] of statsCases) {
    test(`loadStats of ${stored}`, async () => {
      env = await freshBrowserStorage(new MemoryStorage(stored === undefined ? {} : { lmrl_u_local_stats_v1: stored }));
      assert.deepEqual(loadStats(), want);
    });
  }

  test('object records: wrong kinds give empty objects; the cache keeps real words only', async () => {
    env = await freshBrowserStorage(new MemoryStorage({
      lmrl_u_local_dictcache_v1: '{"constructor":{"syn":["builder"]},"__proto__":{"x":1},"__k":1}',
      lmrl_u_local_user_v1: '[1]',
      lmrl_mig_v1: '{"vclass":true}',
    }));
    const cache = loadDictCache();
    assert.deepEqual(Object.keys(cache), ['constructor']);
    assert.equal(Object.hasOwn(cache, 'toString'), false);
    assert.deepEqual(loadUser(), {});
    assert.deepEqual(loadMig(), { vclass: true });
    assert.equal(saveMig({ vclass: true, pos: true }), true);
    assert.deepEqual(loadMig(), { vclass: true, pos: true });
    assert.equal(saveDictCache({ apple: { syn: [] } }), true);
    assert.deepEqual(Object.keys(loadDictCache()), ['apple']);
    assert.equal(saveStats({ streak: 2, lastActiveDate: '2026-03-01' }), true);
    assert.deepEqual(loadStats(), { streak: 2, lastActiveDate: '2026-03-01' });
  });

  test('per-user records follow the namespace current at the call', async () => {
    env = await freshBrowserStorage();
    setUserNamespace('42');
    saveStats({ streak: 9, lastActiveDate: '' });
    assert.ok(env.storage.getItem('lmrl_u_42_stats_v1'));
    setUserNamespace('local');
    assert.deepEqual(loadStats(), { streak: 0, lastActiveDate: '' });
  });
});

describe('server session and local data key', () => {
  let env;
  afterEach(() => env.restore());

  const sessionCases = [
    ['absent', undefined, false, false],
    ['unparsable', '{', false, false],
    ['access token only', { accessToken: 'a', userId: '1' }, false, false],
    ['refresh token not a text', { accessToken: 'a', refreshToken: 5, userId: '1' }, false, false],
    ['empty tokens', { accessToken: '', refreshToken: '', userId: '1' }, true, false],
    ['no user id', { accessToken: 'a', refreshToken: 'r' }, true, false],
    ['blank user id', { accessToken: 'a', refreshToken: 'r', userId: '  ' }, true, false],
    ['full session', { accessToken: 'a', refreshToken: 'r', userId: '42' }, true, true],
    ['numeric user id', { accessToken: 'a', refreshToken: 'r', userId: 42 }, true, true],
  ];
  for (const [name, stored, valid, signedIn] of sessionCases) {
    test(`session: ${name}`, async () => {
      const text = stored === undefined ? undefined : typeof stored === 'string' ? stored : JSON.stringify(stored);
      env = await freshBrowserStorage(new MemoryStorage(text === undefined ? {} : { lmrl_srv_v1: text }));
      const s = loadServerSession();
      assert.equal(s !== null, valid);
      assert.equal(isSignedInSession(s), signedIn);
    });
  }

  test('save and clear the session', async () => {
    env = await freshBrowserStorage();
    assert.equal(saveServerSession({ accessToken: 'a', refreshToken: 'r', userId: '7' }), true);
    assert.equal(loadServerSession().userId, '7');
    assert.equal(clearServerSession(), true);
    assert.equal(loadServerSession(), null);
  });

  test('local data key: made once, 44 Base64 characters of 32 bytes, stored bare', async () => {
    env = await freshBrowserStorage();
    assert.equal(loadLdk(), null);
    const k1 = getOrCreateLocalDataKey();
    const k2 = getOrCreateLocalDataKey();
    assert.equal(k1, k2);
    assert.equal(k1.length, 44);
    assert.equal(Buffer.from(k1, 'base64').length, 32);
    assert.equal(env.storage.getItem('lmrl_ldk_v1'), k1);
    assert.equal(saveLdk('abc'), true);
    assert.equal(getOrCreateLocalDataKey(), 'abc');
  });

  test('local data key in a full storage is still given, and the failure is logged', async () => {
    env = await freshBrowserStorage(new FullStorage());
    let key;
    const lines = await captureConsole(() => { key = getOrCreateLocalDataKey(); });
    assert.equal(key.length, 44);
    assert.ok(lines.some((l) => l.startsWith('[LocalStorageBackend] setItem 失败')));
  });
});

describe('writeBackup', () => {
  let env;
  afterEach(() => env.restore());

  const bundle = {
    version: 1,
    bank: { apple: { word: 'apple', nextReview: '2026-03-01T00:00:00.000Z' } },
    settings: { daily: 5 },
    stats: { streak: 4, lastActiveDate: '2026-02-28' },
    dictCache: { apple: { syn: ['fruit'] } },
    user: { avatar: 'data:image/png;base64,AAAA' },
  };

  test('writes four records and no user record', async () => {
    env = await freshBrowserStorage();
    assert.equal(writeBackup(bundle), true);
    assert.deepEqual(Object.keys(env.storage.toObject()).sort(), [
      'lmrl_u_local_bank_v1', 'lmrl_u_local_dictcache_v1', 'lmrl_u_local_mine_v1', 'lmrl_u_local_stats_v1',
    ]);
    assert.deepEqual(JSON.parse(env.storage.getItem('lmrl_u_local_bank_v1')), bundle.bank);
  });

  test('a throwing back end logs each part and reports false', async () => {
    env = await freshBrowserStorage();
    const { getBackend } = await import('../../src/data/storage.js');
    const backend = getBackend();
    const saved = backend.setItem;
    backend.setItem = () => { throw new Error('disk gone'); };
    try {
      let ok;
      const lines = await captureConsole(() => { ok = writeBackup(bundle); });
      assert.equal(ok, false);
      assert.deepEqual(lines, [
        '[storage] writeBackup: bank 失败',
        '[storage] writeBackup: settings 失败',
        '[storage] writeBackup: stats 失败',
        '[storage] writeBackup: dictCache 失败',
      ]);
    } finally {
      backend.setItem = saved;
    }
  });
});
