// The merge of the signed-out ("pocket") bank into the account signed in.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServerForPage, freshPage, wordRecord, RefusingStorage, EMAIL, PASSWORD } from './helpers.mjs';
import { captureConsole } from '../data/helpers.mjs';
import * as client from '../../src/account/client.js';
import * as sync from '../../src/account/sync.js';
import * as merge from '../../src/account/merge.js';
import * as store from '../../src/data/store.js';
import { loadSettings, setClock } from '../../src/data/records.js';

let srv;
let env;
before(async () => { srv = await startServerForPage(); });
after(() => srv.close());
afterEach(() => { env?.restore(); setClock(null); });

const POCKET = 'lmrl_u_local_bank_v1';
const pocketJson = (bank) => JSON.stringify(bank);

/** A page whose signed-out bank holds `pocket`, signed in to an account whose bank holds `account`. */
async function page({ pocket = {}, account = {}, storage } = {}) {
  srv.reset();
  const user = await srv.createUser({ email: EMAIL, password: PASSWORD });
  const entries = { [POCKET]: pocketJson(pocket), [`lmrl_u_${user.id}_bank_v1`]: JSON.stringify(account) };
  env = await freshPage(entries, storage ?? undefined);
  if (storage) for (const [k, v] of Object.entries(entries)) storage.setItem(k, v);
  await client.login(EMAIL, PASSWORD);
  store.reloadAll();
  const calls = [];
  const ctx = {
    toast: (text, opts) => calls.push(['toast', text, opts]),
    fns: Object.assign(Object.create(null), {
      renderMine: () => calls.push(['renderMine']),
      syncNow: (el) => calls.push(['syncNow', el]),
    }),
    state: { accountView: 'main' },
  };
  return { ctx, calls, user };
}

describe('mergePocketRecords', () => {
  test('absent words are added, newer pocket copies win, equal or missing stamps keep the account\'s', async () => {
    await page({
      pocket: {
        fresh: wordRecord('fresh', { updatedAt: 10 }),
        newer: wordRecord('newer', { updatedAt: 2000, tr: 'pocket' }),
        tie: wordRecord('tie', { updatedAt: 1000, tr: 'pocket' }),
        nostamp: { ...wordRecord('nostamp', { tr: 'pocket' }), updatedAt: undefined },
        __meta: wordRecord('__meta'),
        constructor: wordRecord('constructor', { updatedAt: 5 }),
        junk: 'not a record',
      },
      account: {
        newer: wordRecord('newer', { updatedAt: 1000, tr: 'account' }),
        tie: wordRecord('tie', { updatedAt: 1000, tr: 'account' }),
        nostamp: wordRecord('nostamp', { updatedAt: 1, tr: 'account' }),
      },
    });
    const n = merge.mergePocketRecords(store.bank);
    assert.equal(n, 3);
    const tr = Object.fromEntries(Object.entries(store.bank).map(([w, r]) => [w, r.tr]));
    assert.deepEqual(tr, {
      newer: 'pocket', tie: 'account', nostamp: 'account', fresh: 'fresh 的释义', constructor: 'constructor 的释义',
    });
    assert.ok(store.bank.fresh.addedAt instanceof Date, 'pocket records are revived');
  });

  test('an unreadable pocket bank reads as empty', async () => {
    for (const text of ['not json', '42', 'null']) {
      env?.restore();
      await page();
      env.storage.setItem(POCKET, text);
      assert.deepEqual(Object.keys(merge.readPocketBank()), []);
      assert.equal(merge.mergePocketRecords(store.bank), 0);
    }
  });
});

describe('pocketWordCount', () => {
  test('counts the usable words and follows every change of the stored bank', async () => {
    await page({ pocket: { a: wordRecord('a'), b: wordRecord('b'), __meta: wordRecord('__meta'), junk: 'x' } });
    assert.equal(merge.pocketWordCount(), 2);
    assert.equal(merge.pocketWordCount(), 2);
    env.storage.setItem(POCKET, pocketJson({ a: wordRecord('a') }));
    assert.equal(merge.pocketWordCount(), 1);
    env.storage.setItem(POCKET, 'not json');
    assert.equal(merge.pocketWordCount(), 0);
    merge.clearPocketBank();
    assert.equal(merge.pocketWordCount(), 0);
  });
});

describe('mergePocketIntoAccount', () => {
  test('merges, stores, removes the pocket bank, logs, asks for a full run, tells the user and starts it', async () => {
    const { ctx, calls, user } = await page({
      pocket: { a: wordRecord('a', { updatedAt: 5 }), b: wordRecord('b', { updatedAt: 5 }), same: wordRecord('same', { updatedAt: 7 }) },
      account: { same: wordRecord('same', { updatedAt: 7 }) },
    });
    store.patchSettings({ lastSyncAt: 123456 });
    const before = Date.now();
    await merge.mergePocketIntoAccount(ctx);
    assert.equal(env.storage.getItem(POCKET), null);
    assert.deepEqual(Object.keys(JSON.parse(env.storage.getItem(`lmrl_u_${user.id}_bank_v1`))).sort(), ['a', 'b', 'same']);
    const log = JSON.parse(env.storage.getItem(merge.MERGE_LOG_KEY));
    assert.equal(log.length, 1);
    assert.deepEqual(Object.keys(log[0]), ['batchId', 'to', 'count', 'choice', 'from', 'at']);
    assert.match(log[0].batchId, /^m_\d+_[0-9a-z]{6}$/);
    assert.deepEqual({ ...log[0], batchId: 0, at: 0 }, { batchId: 0, to: user.id, count: 2, choice: 'merge', from: 'device', at: 0 });
    assert.ok(log[0].at >= before);
    assert.equal(store.settings.lastSyncAt, 0);
    assert.equal(loadSettings().lastSyncAt, 0);
    assert.deepEqual(calls, [['toast', '已并入 2 条本机记录，开始同步…', undefined], ['renderMine'], ['syncNow', undefined]]);
  });

  test('the full run after it sends the whole account bank, older merged stamps included, and pulls everything', async () => {
    const { ctx } = await page({
      pocket: { old: wordRecord('old', { updatedAt: 5 }) },
      account: { mine: wordRecord('mine', { updatedAt: Date.now() }) },
    });
    store.patchSettings({ lastSyncAt: Date.now() });
    sync.installSync(ctx);
    let run;
    ctx.fns.syncNow = () => { run = sync.syncNow(); };
    await merge.mergePocketIntoAccount(ctx);
    await run;
    const push = srv.requests.find((r) => r.method === 'POST' && r.path === '/api/v1/sync');
    assert.deepEqual(push.body.words.map((w) => w.word).sort(), ['mine', 'old']);
    assert.equal(srv.requests.find((r) => r.method === 'GET' && r.path === '/api/v1/sync').query, 'since=0');
    assert.ok(store.settings.lastSyncAt > 0);
  });

  test('registered operations are optional', async () => {
    const { ctx } = await page({ pocket: { a: wordRecord('a') } });
    ctx.fns = Object.create(null);
    await merge.mergePocketIntoAccount(ctx);
    assert.equal(env.storage.getItem(POCKET), null);
  });

  test('a merged bank that cannot be stored keeps the pocket bank and says so', async () => {
    const storage = new RefusingStorage();
    const { ctx, calls } = await page({ pocket: { a: wordRecord('a') }, storage });
    storage.refuse = (key) => key.endsWith('_bank_v1');
    await captureConsole(() => merge.mergePocketIntoAccount(ctx));
    assert.ok(JSON.parse(storage.getItem(POCKET)).a, 'the words are still in the pocket bank');
    const [kind, text, opts] = calls[0];
    assert.equal(kind, 'toast');
    assert.match(text, /^已并入 1 条本机记录，但未能写入本机存储/);
    assert.equal(opts.kind, 'warn');
    // Merging again later changes nothing that is already there and removes the pocket bank.
    storage.refuse = () => false;
    await merge.mergePocketIntoAccount(ctx);
    assert.equal(storage.getItem(POCKET), null);
    assert.deepEqual(merge.readMergeLog().map((e) => e.count), [1, 0]);
  });

  test('signed out it does nothing: the pocket bank is the live bank', async () => {
    const { ctx, calls } = await page({ pocket: { a: wordRecord('a') } });
    await client.logout();
    store.reloadAll();
    await merge.mergePocketIntoAccount(ctx);
    assert.ok(JSON.parse(env.storage.getItem(POCKET)).a);
    assert.deepEqual(calls, []);
    assert.equal(env.storage.getItem(merge.MERGE_LOG_KEY), null);
  });

  test('a pocket bank that cannot be removed is logged and offered again', async () => {
    const { ctx } = await page({ pocket: { a: wordRecord('a') } });
    const backendRemove = env.storage.removeItem.bind(env.storage);
    env.storage.removeItem = (key) => {
      if (key === POCKET) throw new Error('locked');
      backendRemove(key);
    };
    const lines = await captureConsole(() => merge.mergePocketIntoAccount(ctx));
    assert.ok(lines.some((l) => l.startsWith('[LocalStorageBackend] removeItem 失败') || l.startsWith('[merge] clearPocketBank 失败')));
    assert.equal(Object.keys(merge.readPocketBank()).length, 1);
  });
});

describe('merge log and keep choice', () => {
  test('keep logs a "k_" entry with count 0 after what is there', async () => {
    const { user } = await page();
    env.storage.setItem(merge.MERGE_LOG_KEY, JSON.stringify([{ batchId: 'm_1_aaaaaa' }]));
    merge.recordKeepChoice();
    const log = merge.readMergeLog();
    assert.equal(log.length, 2);
    assert.match(log[1].batchId, /^k_\d+_[0-9a-z]{6}$/);
    assert.equal(log[1].to, user.id);
    assert.equal(log[1].count, 0);
    assert.equal(log[1].choice, 'keep');
  });

  test('a log that is not a list starts again; "to" is "unknown" without a session', async () => {
    await page();
    await client.logout();
    env.storage.setItem(merge.MERGE_LOG_KEY, '{"a":1}');
    merge.recordKeepChoice();
    const log = merge.readMergeLog();
    assert.equal(log.length, 1);
    assert.equal(log[0].to, 'unknown');
  });

  test('a failed log write goes to the console', async () => {
    const storage = new RefusingStorage();
    await page({ storage });
    storage.refuse = (key) => key === merge.MERGE_LOG_KEY;
    const lines = await captureConsole(() => { merge.recordKeepChoice(); });
    assert.ok(lines.includes('[merge] write 失败：'));
  });
});
