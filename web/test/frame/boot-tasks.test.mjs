import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  nextStats, todayLabel, formatStoreSize, storeBarWidth, loadDataFiles, measureStorage,
  recordsUsageBytes, installBootTasks, APP_VERSION, APP_VERSION_LABEL, DEFAULT_QUOTA_BYTES,
} from '../../src/frame/boot-tasks.js';
import { today, setClock, loadStats } from '../../src/data/records.js';
import { configureFileBackend, resetBackend, initStorage, setUserNamespace } from '../../src/data/storage.js';
import { cipherFromKeyBytes } from '../../src/data/cipher.js';
import { corruptStoreMessage, CORRUPT_REASONS } from '../../src/data/store-format.js';
import * as store from '../../src/data/store.js';
import { freshBrowserStorage, captureConsole } from '../data/helpers.mjs';
import { MemoryFileIo } from '../support/memory-file-io.mjs';

test('the version and its label', () => {
  assert.equal(APP_VERSION, '0.3.4');
  assert.equal(APP_VERSION_LABEL, 'v0.3.4');
});

describe('day streak around midnight in UTC+8', () => {
  // 2026-03-01 ends at 16:00 UTC.
  const LAST_MINUTE = Date.parse('2026-03-01T15:59:59.999Z');
  const MIDNIGHT = Date.parse('2026-03-01T16:00:00.000Z');
  const cases = [
    ['first start ever', { streak: 0, lastActiveDate: '' }, MIDNIGHT, 1, '2026-03-02'],
    ['again on the same day, just before midnight', { streak: 4, lastActiveDate: '2026-03-01' }, LAST_MINUTE, 4, '2026-03-01'],
    ['the next day from its first instant', { streak: 4, lastActiveDate: '2026-03-01' }, MIDNIGHT, 5, '2026-03-02'],
    ['07:00 the next day is still 2026-03-01 in UTC', { streak: 4, lastActiveDate: '2026-03-01' }, Date.parse('2026-03-01T23:00:00Z'), 5, '2026-03-02'],
    ['after a gap of a day', { streak: 9, lastActiveDate: '2026-02-28' }, MIDNIGHT, 1, '2026-03-02'],
    ['a date in the future restarts the count', { streak: 3, lastActiveDate: '2026-03-05' }, MIDNIGHT, 1, '2026-03-02'],
    ['a damaged streak grows from 0', { streak: -7, lastActiveDate: '2026-03-01' }, MIDNIGHT, 1, '2026-03-02'],
  ];
  for (const [name, stats, now, streak, key] of cases) {
    test(name, () => {
      assert.deepEqual(nextStats(stats, today(now)), { streak, lastActiveDate: key });
    });
  }
});

describe('todayLabel', () => {
  const cases = [
    ['2026-09-20T00:00:00Z', '9 月 20 日 · 周日'],
    ['2026-03-01T00:00:00Z', '3 月 1 日 · 周日'],
    ['2026-12-31T00:00:00Z', '12 月 31 日 · 周四'],
  ];
  for (const [iso, text] of cases) test(text, () => assert.equal(todayLabel(new Date(iso)), text));
  test('uses the UTC+8 day: 16:30 UTC on 1 March is already 2 March', () => {
    assert.equal(todayLabel(today(Date.parse('2026-03-01T16:30:00Z'))), '3 月 2 日 · 周一');
  });
});

describe('storage meter texts', () => {
  const sizes = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048575, '1024.0 KB'], [1048576, '1.00 MB'], [5 * 1048576 + 52429, '5.05 MB'],
  ];
  for (const [bytes, text] of sizes) test(`${bytes} bytes -> ${text}`, () => assert.equal(formatStoreSize(bytes), text));

  const widths = [
    [0, 100, '0.0%'], [1, 3, '33.3%'], [50, 100, '50.0%'], [300, 100, '100.0%'], [5, 0, '0.0%'], [5, -1, '0.0%'],
  ];
  for (const [used, quota, width] of widths) test(`${used} of ${quota} -> ${width}`, () => assert.equal(storeBarWidth(used, quota), width));
});

/** A fetch answering from a table of URL -> { status, body } or an Error. */
function fakeFetch(table) {
  return async (url) => {
    const entry = table[url];
    if (entry instanceof Error) throw entry;
    if (!entry) return { ok: false, status: 404, text: async () => 'Not found' };
    return { ok: entry.status === 200, status: entry.status, text: async () => entry.body };
  };
}
const GRADE = '/lumorel_grade_merged.json';
const DICT = '/lumorel_ecdict_subset.json';
const gradeBody = JSON.stringify({ apple: { g: '小学' }, constructor: { g: '高中' }, __x: {} });
const dictBody = JSON.stringify([{ w: 'apple' }, { w: 'pear' }]);

describe('loadDataFiles', () => {
  const quiet = (fn) => captureConsole(fn);

  test('both files load', async () => {
    const { overlay, ecdict } = await loadDataFiles(fakeFetch({ [GRADE]: { status: 200, body: gradeBody }, [DICT]: { status: 200, body: dictBody } }));
    assert.deepEqual(Object.keys(overlay).sort(), ['apple', 'constructor']);
    assert.equal(Object.getPrototypeOf(overlay), null);
    assert.equal(ecdict.length, 2);
  });

  const cases = [
    ['a grade list answered with a non-OK status', { [GRADE]: { status: 500, body: 'oops' }, [DICT]: { status: 200, body: dictBody } }, 0, 2],
    ['a dictionary that is not valid JSON keeps the grade list', { [GRADE]: { status: 200, body: gradeBody }, [DICT]: { status: 200, body: '[{"w":' } }, 2, 0],
    ['a grade list whose request fails keeps the dictionary', { [GRADE]: new TypeError('Failed to fetch'), [DICT]: { status: 200, body: dictBody } }, 0, 2],
    ['bodies of the wrong shape count as empty', { [GRADE]: { status: 200, body: '[1,2]' }, [DICT]: { status: 200, body: '{"w":1}' } }, 0, 0],
    ['both missing', {}, 0, 0],
  ];
  for (const [name, table, gradeCount, dictCount] of cases) {
    test(name, async () => {
      let result;
      await quiet(async () => { result = await loadDataFiles(fakeFetch(table)); });
      assert.equal(Object.keys(result.overlay).length, gradeCount);
      assert.equal(result.ecdict.length, dictCount);
    });
  }
});

describe('with browser storage', () => {
  let env;
  beforeEach(async () => {
    env = await freshBrowserStorage();
    store.reloadAll();
  });
  afterEach(() => {
    env.restore();
    setClock(null);
    mock.restoreAll();
  });

  test('measureStorage uses the estimate, falling back to the default quota', async () => {
    assert.deepEqual(await measureStorage({ estimate: async () => ({ usage: 2048, quota: 0 }) }), { used: 2048, quota: DEFAULT_QUOTA_BYTES });
    assert.deepEqual(await measureStorage({ estimate: async () => { throw new Error('no'); } }), { used: 0, quota: DEFAULT_QUOTA_BYTES });
  });

  test('without an estimate the used size is two bytes per character of the records', async () => {
    store.upsertWord('apple', { word: 'apple' });
    const { used, quota } = await measureStorage(null);
    assert.equal(used, recordsUsageBytes());
    const chars = JSON.stringify(store.bank).length + JSON.stringify(store.settings).length
      + JSON.stringify(loadStats()).length + 2 + 2;
    assert.equal(used, chars * 2);
    assert.equal(quota, DEFAULT_QUOTA_BYTES);
  });

  test('the used size counts the stored bank by its stored text, without serialising the bank again', async () => {
    store.upsertWord('apple', { word: 'apple', tr: '苹果' });
    const stored = JSON.stringify(store.bank);
    let serialised = 0;
    Object.defineProperty(store.bank.apple, 'toJSON', { value: () => { serialised++; return {}; } });
    const { used } = await measureStorage(null);
    assert.equal(serialised, 0);
    const others = JSON.stringify(store.settings).length + JSON.stringify(loadStats()).length + 2 + 2;
    assert.equal(used, (stored.length + others) * 2);
  });

  function fakeCtx() {
    const toasts = [];
    const elements = new Map();
    return {
      toasts,
      elements,
      $: (sel) => elements.get(sel) ?? null,
      fns: Object.create(null),
      toast: (text, opts) => toasts.push([text, opts]),
      BOOT_OVERLAY: Object.create(null),
      BOOT_ECDICT: [],
      APP_STREAK: 0,
      bootReady: Promise.resolve(),
    };
  }

  test('installBootTasks counts the streak, writes the date line and runs the repairs after the data files', async () => {
    localStorage.setItem('lmrl_u_local_stats_v1', JSON.stringify({ streak: 2, lastActiveDate: '2026-02-28' }));
    mock.method(globalThis, 'fetch', fakeFetch({ [GRADE]: { status: 200, body: gradeBody }, [DICT]: { status: 200, body: dictBody } }));
    const ctx = fakeCtx();
    const dateLine = { textContent: '' };
    ctx.elements.set('#todayDate', dateLine);
    const order = [];
    let seenDict = null;
    installBootTasks(ctx, {
      registerUnloadFlush: () => order.push('unload'),
      startProbes: () => order.push('probes'),
      hydrateBank: async (c) => { seenDict = c.BOOT_ECDICT.length; order.push('hydrate'); },
    });
    assert.equal(ctx.APP_STREAK, 3);
    assert.deepEqual(loadStats(), { streak: 3, lastActiveDate: '2026-03-01' });
    assert.equal(dateLine.textContent, '3 月 1 日 · 周日');
    assert.equal(typeof ctx.fns.refreshStoreInfo, 'function');
    assert.equal(typeof ctx.fns.hydrateBank, 'function');
    assert.deepEqual(order, ['unload', 'probes']);
    await ctx.bootReady;
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(order, ['unload', 'probes', 'hydrate']);
    assert.equal(seenDict, 2);
    assert.ok(Object.hasOwn(ctx.BOOT_OVERLAY, 'constructor'));
    assert.deepEqual(ctx.toasts, []);
  });

  test('a second start on the same day writes no stats, so the store file is not rewritten for them', async () => {
    const key = 'lmrl_u_local_stats_v1';
    localStorage.setItem(key, JSON.stringify({ streak: 3, lastActiveDate: '2026-03-01' }));
    mock.method(globalThis, 'fetch', fakeFetch({}));
    const writes = mock.method(localStorage, 'setItem');
    const ctx = fakeCtx();
    installBootTasks(ctx);
    await ctx.bootReady;
    assert.equal(ctx.APP_STREAK, 3);
    assert.deepEqual(writes.mock.calls.map((c) => c.arguments[0]).filter((k) => k === key), []);
  });

  test('without the later steps nothing is registered for them and the data files still load', async () => {
    mock.method(globalThis, 'fetch', fakeFetch({ [DICT]: { status: 200, body: dictBody } }));
    const ctx = fakeCtx();
    installBootTasks(ctx);
    assert.equal(ctx.fns.hydrateBank, undefined);
    await ctx.bootReady;
    assert.equal(ctx.BOOT_ECDICT.length, 2);
    assert.equal(ctx.APP_STREAK, 1);
  });

  test('a failing repair run ends quietly', async () => {
    mock.method(globalThis, 'fetch', fakeFetch({}));
    const ctx = fakeCtx();
    const lines = await captureConsole(async () => {
      installBootTasks(ctx, { hydrateBank: async () => { throw new Error('broken record'); } });
      await ctx.bootReady;
      await new Promise((r) => setImmediate(r));
    });
    assert.deepEqual(lines, []);
  });

  test('refreshStoreInfo writes the meter text and width', async () => {
    mock.method(globalThis, 'fetch', fakeFetch({}));
    const ctx = fakeCtx();
    const info = { textContent: '' };
    const bar = { style: { width: '' } };
    ctx.elements.set('#storeInfo', info);
    ctx.elements.set('#storeBar', bar);
    installBootTasks(ctx);
    const had = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
    Object.defineProperty(globalThis, 'navigator', {
      value: { storage: { estimate: async () => ({ usage: 1048576, quota: 4194304 }) } },
      configurable: true,
    });
    try {
      await ctx.fns.refreshStoreInfo();
    } finally {
      if (had) Object.defineProperty(globalThis, 'navigator', had);
      else delete globalThis.navigator;
    }
    assert.equal(info.textContent, 'Lumorel · 占用 1.00 MB');
    assert.equal(bar.style.width, '25.0%');
  });
});

test('a store that could not be loaded gives a warning toast that stays', async () => {
  const io = new MemoryFileIo();
  io.put('lumorel/store.json', 'hello');
  const cipher = await cipherFromKeyBytes(new Uint8Array(32).fill(7));
  configureFileBackend(io, cipher, 'lumorel/store.json');
  resetBackend();
  setUserNamespace(null);
  const toasts = [];
  const saved = globalThis.fetch;
  globalThis.fetch = async () => ({ ok: false, status: 404, text: async () => '' });
  try {
    await captureConsole(async () => {
      await initStorage();
      installBootTasks({
        $: () => null,
        fns: Object.create(null),
        toast: (text, opts) => toasts.push([text, opts]),
        bootReady: Promise.resolve(),
      });
    });
  } finally {
    globalThis.fetch = saved;
    configureFileBackend(null);
    resetBackend();
  }
  assert.deepEqual(toasts, [[`⚠ ${corruptStoreMessage(CORRUPT_REASONS.json)}`, { kind: 'warn' }]]);
});
