// Word sync: the records that go up, the merge of what comes down, and whole runs
// against the local account server over real HTTP.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServerForPage, freshPage, wordRecord, RefusingStorage, until, EMAIL, PASSWORD,
} from './helpers.mjs';
import { captureConsole } from '../data/helpers.mjs';
import * as client from '../../src/account/client.js';
import * as sync from '../../src/account/sync.js';
import * as store from '../../src/data/store.js';
import { setClock, loadSettings } from '../../src/data/records.js';
import { getCurrentUserId } from '../../src/data/storage.js';

const NOW = Date.parse('2026-03-01T08:00:00.000Z');

describe('buildSyncRecords', () => {
  afterEach(() => setClock(null));

  test('since and stamps decide which words go and with what stamp', () => {
    setClock(() => NOW);
    const bank = Object.assign(Object.create(null), {
      at: { word: 'at', updatedAt: 1000 },
      after: { word: 'after', updatedAt: 1001 },
      none: { word: 'none' },
      text: { word: 'text', updatedAt: '5000' },
      negative: { word: 'negative', updatedAt: -4 },
      ahead: { word: 'ahead', updatedAt: NOW + 3600_000 },
      edge: { word: 'edge', updatedAt: NOW + 300_000 },
    });
    const out = sync.buildSyncRecords(bank, 1000);
    assert.deepEqual(out.map((r) => [r.word, r.updatedAt]), [
      ['after', 1001],
      ['none', NOW],
      ['text', NOW],
      ['negative', NOW],
      ['ahead', NOW + 300_000],
      ['edge', NOW + 300_000],
    ]);
    // The record travels unchanged, also when its stamp was capped.
    assert.equal(out.find((r) => r.word === 'ahead').record, bank.ahead);
    assert.equal(bank.ahead.updatedAt, NOW + 3600_000);
  });

  test('since 0 (or absent) sends the whole bank', () => {
    setClock(() => NOW);
    const bank = { a: { updatedAt: 1 }, b: { updatedAt: 2 } };
    assert.deepEqual(sync.buildSyncRecords(bank).map((r) => r.word), ['a', 'b']);
    assert.deepEqual(sync.buildSyncRecords(bank, 0).map((r) => r.word), ['a', 'b']);
    assert.deepEqual(sync.buildSyncRecords({}, 0), []);
  });
});

describe('mergeSyncRecords', () => {
  beforeEach(() => setClock(() => NOW));
  afterEach(() => setClock(null));

  const rec = (word, fields = {}) => ({ word, familiarity: 1, wordLevel: 3, ...fields });
  const bankOf = (entries) => Object.assign(Object.create(null), entries);

  test('by last writer: ties and newer incoming win, older incoming loses', () => {
    const bank = bankOf({
      tie: rec('tie', { updatedAt: 5000, tr: 'local' }),
      newer: rec('newer', { updatedAt: 6000, tr: 'local' }),
      older: rec('older', { updatedAt: 4000, tr: 'local' }),
    });
    const n = sync.mergeSyncRecords(bank, [
      { word: 'tie', record: rec('tie', { tr: 'in' }), updatedAt: 5000 },
      { word: 'newer', record: rec('newer', { tr: 'in' }), updatedAt: 5000 },
      { word: 'older', record: rec('older', { tr: 'in' }), updatedAt: 4001 },
      { word: 'fresh', record: rec('fresh', { tr: 'in' }), updatedAt: 10 },
    ]);
    assert.equal(n, 3);
    assert.deepEqual(Object.keys(bank).map((w) => [w, bank[w].tr, bank[w].updatedAt]), [
      ['tie', 'in', 5000],
      ['newer', 'local', 6000],
      ['older', 'in', 4001],
      ['fresh', 'in', 10],
    ]);
  });

  test('the device\'s own copy sent back changes nothing and is not counted; another copy at the same stamp is taken', () => {
    const held = rec('own', { updatedAt: 5000, tr: 'mine', addedAt: new Date('2026-02-01T00:00:00.000Z'), history: [] });
    const bank = bankOf({ own: held, other: rec('other', { updatedAt: 5000, tr: 'mine' }) });
    const echo = JSON.parse(JSON.stringify(held));
    const n = sync.mergeSyncRecords(bank, [
      { word: 'own', record: echo, updatedAt: 5000 },
      { word: 'other', record: rec('other', { updatedAt: 5000, tr: 'theirs' }), updatedAt: 5000 },
    ]);
    assert.equal(n, 1);
    assert.equal(bank.own, held, 'the held record stays');
    assert.equal(bank.other.tr, 'theirs');
  });

  test('a local stamp beyond the 5-minute allowance loses even to a stamp of 1', () => {
    const bank = bankOf({
      skewed: rec('skewed', { updatedAt: NOW + 600_000, tr: 'local' }),
      allowed: rec('allowed', { updatedAt: NOW + 300_000, tr: 'local' }),
    });
    const n = sync.mergeSyncRecords(bank, [
      { word: 'skewed', record: rec('skewed', { tr: 'in' }), updatedAt: 1 },
      { word: 'allowed', record: rec('allowed', { tr: 'in' }), updatedAt: 1 },
    ]);
    assert.equal(n, 1);
    assert.equal(bank.skewed.tr, 'in');
    assert.equal(bank.skewed.updatedAt, 1);
    assert.equal(bank.allowed.tr, 'local');
  });

  test('an incoming item without a stamp wins only over no record, no stamp or a skewed stamp', () => {
    const bank = bankOf({
      stamped: rec('stamped', { updatedAt: 3, tr: 'local' }),
      unstamped: rec('unstamped', { tr: 'local' }),
      skewed: rec('skewed', { updatedAt: NOW + 3600_000, tr: 'local' }),
    });
    const n = sync.mergeSyncRecords(bank, [
      { word: 'stamped', record: rec('stamped', { tr: 'in' }) },
      { word: 'unstamped', record: rec('unstamped', { tr: 'in', updatedAt: 77 }) },
      { word: 'skewed', record: rec('skewed', { tr: 'in' }) },
      { word: 'absent', record: rec('absent', { tr: 'in' }) },
    ]);
    assert.equal(n, 3);
    assert.equal(bank.stamped.tr, 'local');
    assert.equal(bank.unstamped.updatedAt, 77, 'the record\'s own stamp is kept');
    assert.equal(bank.skewed.updatedAt, NOW, 'no stamp anywhere: the current time');
    assert.equal(bank.absent.updatedAt, NOW);
  });

  test('a taken record is a revived copy that replaces the local one whole', () => {
    const local = rec('apple', { updatedAt: 1, note: 'local only' });
    const bank = bankOf({ apple: local });
    const incoming = rec('apple', {
      nextReview: '2026-03-04T00:00:00.000Z',
      addedAt: '2026-02-01T00:00:00.000Z',
      history: [['2026-03-01T00:00:00.000Z', 'recall'], ['bad', 'x']],
    });
    sync.mergeSyncRecords(bank, [{ word: '  apple  ', record: incoming, updatedAt: 2 }]);
    assert.notEqual(bank.apple, incoming);
    assert.ok(!Object.hasOwn(bank.apple, 'note'));
    assert.ok(bank.apple.nextReview instanceof Date);
    assert.equal(bank.apple.addedAt.toISOString(), '2026-02-01T00:00:00.000Z');
    assert.equal(bank.apple.history.length, 1);
    assert.equal(typeof incoming.nextReview, 'string', 'the incoming item is not changed');
    assert.deepEqual(Object.keys(bank), ['apple'], 'stored under the trimmed word');
  });

  test('unusable items are dropped and counted; real words such as constructor are kept', () => {
    const bank = bankOf({});
    const good = (word) => rec(word);
    const items = [
      null,
      'apple',
      { word: 42, record: good('x'), updatedAt: 1 },
      { word: '   ', record: good('x'), updatedAt: 1 },
      { word: '__proto__', record: good('x'), updatedAt: 1 },
      { word: '__meta', record: good('x'), updatedAt: 1 },
      { word: 'own-proto', record: JSON.parse('{"word":"own-proto","familiarity":1,"wordLevel":1,"__proto__":{"polluted":true}}'), updatedAt: 1 },
      { word: 'own-constructor', record: { ...good('own-constructor'), constructor: 1 }, updatedAt: 1 },
      { word: 'nothing', record: null, updatedAt: 1 },
      { word: 'text', record: 'a record', updatedAt: 1 },
      { word: 'list', record: [1, 2], updatedAt: 1 },
      { word: 'other', record: rec('another'), updatedAt: 1 },
      { word: 'fam', record: rec('fam', { familiarity: 6 }), updatedAt: 1 },
      { word: 'level', record: rec('level', { wordLevel: 0 }), updatedAt: 1 },
      { word: 'ctrl', record: rec('ctrl', { tr: 'a\u0007b' }), updatedAt: 1 },
      { word: 'markup<b>', record: rec('markup<b>'), updatedAt: 1 },
      { word: 'r&d', record: rec('r&d'), updatedAt: 1 },
      // Look-alikes of real words: zero-width space, bidi mark, soft hyphen, line separator.
      ...['ap\u200bple', '\u202eapple', 'ap\u00adple', 'app\u2028le'].map((w) => ({ word: w, record: rec(w), updatedAt: 1 })),
      { word: 'huge', record: rec('huge', { tr: 'x'.repeat(6_000_000) }), updatedAt: 1 },
      { word: 'notes', record: rec('notes', { ex: Array(200).fill('y'.repeat(19_000)) }), updatedAt: 1 },
      { word: 'deep', record: rec('deep', { extra: JSON.parse('['.repeat(100_000) + ']'.repeat(100_000)) }), updatedAt: 1 },
      { word: 'constructor', record: good('constructor'), updatedAt: 1 },
      { word: 'prototype', record: good('prototype'), updatedAt: 1 },
      { word: 'toString', record: good('toString'), updatedAt: 1 },
    ];
    assert.deepEqual(sync.mergeSyncRecordsCounted(bank, items), { merged: 3, dropped: items.length - 3 });
    assert.deepEqual(Object.keys(bank), ['constructor', 'prototype', 'toString']);
    assert.equal({}.polluted, undefined);
    assert.equal(Object.getPrototypeOf(bank), null);
    // Server text stays text: a translation with markup is kept as the characters it is.
    const withMarkup = bankOf({});
    sync.mergeSyncRecords(withMarkup, [{ word: 'tag', record: rec('tag', { tr: '<img src=x onerror=alert(1)>' }), updatedAt: 1 }]);
    assert.equal(withMarkup.tag.tr, '<img src=x onerror=alert(1)>');
  });

  test('a record the bank would hold is revived with the bank loader\'s defaults, not dropped', () => {
    const bank = bankOf({});
    const items = [
      // A device that never set a level or a familiarity; the level follows the grade.
      { word: 'bare', record: { word: 'bare', grade: '初中', tr: '赤裸的' }, updatedAt: 1 },
      { word: 'noword', record: { familiarity: 2, wordLevel: 4 }, updatedAt: 1 },
      { word: 'due', record: rec('due', { nextReview: 'someday', addedAt: 'never' }), updatedAt: 1 },
      { word: 'long', record: rec('long', { en: 'z'.repeat(3000) }), updatedAt: 1 },
    ];
    assert.deepEqual(sync.mergeSyncRecordsCounted(bank, items), { merged: 4, dropped: 0 });
    assert.deepEqual([bank.bare.word, bank.bare.familiarity, bank.bare.wordLevel], ['bare', 0, 2]);
    assert.deepEqual([bank.noword.word, bank.noword.familiarity, bank.noword.wordLevel], ['noword', 2, 4]);
    assert.equal(bank.due.nextReview, null);
    assert.ok(bank.due.addedAt instanceof Date);
    assert.deepEqual(bank.bare.history, []);
    assert.equal(bank.long.en.length, 3000);
  });

  test('definitions with line breaks and tabs are kept; levels between whole numbers are dropped', () => {
    const bank = bankOf({});
    const items = [
      { word: 'apple', record: rec('apple', { en: 'n. fruit with red skin\nn. the tree\tbearing it\r\n' }), updatedAt: 1 },
      { word: 'half', record: rec('half', { familiarity: 2.5 }), updatedAt: 1 },
      { word: 'between', record: rec('between', { wordLevel: 3.5 }), updatedAt: 1 },
    ];
    assert.deepEqual(sync.mergeSyncRecordsCounted(bank, items), { merged: 1, dropped: 2 });
    assert.equal(bank.apple.en, 'n. fruit with red skin\nn. the tree\tbearing it\r\n');
  });
});

// ---- runs against the server --------------------------------------------------------

let srv;
let env;
let toasts;
let redraws;
let ctx;

before(async () => { srv = await startServerForPage(); });
after(() => srv.close());

async function signedInPage(storage) {
  srv.reset();
  env = await freshPage({}, storage);
  await srv.createUser({ email: EMAIL, password: PASSWORD });
  await client.login(EMAIL, PASSWORD);
  store.reloadAll();
  toasts = [];
  redraws = 0;
  ctx = {
    toast: (text, opts) => toasts.push(opts ? [text, opts] : text),
    fns: Object.assign(Object.create(null), { renderAccount: () => { redraws++; } }),
    state: { accountView: 'main' },
  };
  sync.installSync(ctx);
}

function addWords(...words) {
  for (const w of words) store.upsertWord(w, wordRecord(w));
}

const storedSettings = () => loadSettings();
const serverWords = () => [...srv.syncStore(EMAIL).keys()].sort();
const pulls = () => srv.requests.filter((r) => r.method === 'GET' && r.path === '/api/v1/sync');
const pushes = () => srv.requests.filter((r) => r.method === 'POST' && r.path === '/api/v1/sync');

describe('runSync', () => {
  afterEach(() => { env?.restore(); setClock(null); });

  test('signed out it sends nothing and draws nothing', async () => {
    srv.reset();
    env = await freshPage();
    toasts = [];
    sync.installSync({ toast: (t) => toasts.push(t), fns: Object.create(null), state: {} });
    const status = { textContent: '' };
    await sync.runSync({ statusEl: status });
    assert.equal(srv.requests.length, 0);
    assert.equal(status.textContent, '');
    assert.deepEqual(toasts, []);
  });

  test('a first run pushes the whole bank, pulls everything, merges, stores and notes when its push started', async () => {
    await signedInPage();
    addWords('apple', 'banana');
    srv.putSyncRecord(EMAIL, { word: 'cherry', record: wordRecord('cherry', { updatedAt: 5 }), updatedAt: 5 });
    const status = { textContent: '' };
    const started = Date.now();
    const run = sync.runSync({ statusEl: status });
    assert.equal(status.textContent, '同步中…');
    await run;
    assert.deepEqual(pushes()[0].body.words.map((w) => w.word), ['apple', 'banana']);
    assert.equal(pulls()[0].query, 'since=0');
    assert.deepEqual(Object.keys(store.bank).sort(), ['apple', 'banana', 'cherry']);
    assert.deepEqual(serverWords(), ['apple', 'banana', 'cherry']);
    const at = store.settings.lastSyncAt;
    assert.ok(at >= started && at <= pushes()[0].at, 'the time the push started');
    assert.equal(storedSettings().lastSyncAt, at);
    assert.ok(JSON.parse(env.storage.getItem(`lmrl_u_${client.getUserId()}_bank_v1`)).cherry, 'the merged bank is stored');
    assert.deepEqual(toasts, ['同步完成：上传 2 条（冲突 0，异常 0），合并 1 条']);
    assert.equal(redraws, 1);
    // The pushed records are the bank's JSON form.
    assert.equal(typeof pushes()[0].body.words[0].record.addedAt, 'string');
  });

  test('a stored sync time of another shape asks for whole milliseconds the server takes', async () => {
    for (const [stored, query] of [[1772000000000.7, 'since=1772000000000'], [-5, 'since=0'], [Infinity, 'since=0']]) {
      await signedInPage();
      store.patchSettings({ lastSyncAt: stored });
      await sync.runSync();
      assert.equal(pulls()[0].query, query, String(stored));
      assert.match(toasts[0], /^同步完成/, String(stored));
    }
  });

  test('a later run sends only the words changed since and asks for changes since then', async () => {
    await signedInPage();
    addWords('apple', 'banana');
    await sync.runSync();
    const since = store.settings.lastSyncAt;
    await new Promise((r) => setTimeout(r, 5));
    store.upsertWord('banana', { ...store.bank.banana, familiarity: 2, updatedAt: Date.now() });
    await sync.runSync();
    assert.deepEqual(pushes()[1].body.words.map((w) => w.word), ['banana']);
    assert.equal(pulls()[1].query, `since=${since}`);
    assert.equal(toasts[1], '同步完成：上传 1 条（冲突 0，异常 0），合并 0 条');
  });

  test('a word changed while the run waits on the network goes up with the next run', async () => {
    await signedInPage();
    addWords('apple');
    srv.fail('GET /api/v1/sync', { kind: 'slow', ms: 300 }, { times: 1 });
    const run = sync.runSync();
    await until(() => pushes().length === 1);
    store.upsertWord('apple', { ...store.bank.apple, familiarity: 3, updatedAt: Date.now() });
    await run;
    await sync.runSync();
    assert.deepEqual(pushes()[1].body.words.map((w) => [w.word, w.record.familiarity]), [['apple', 3]]);
    assert.equal(srv.syncStore(EMAIL).get('apple').record.familiarity, 3);
  });

  test('the toast names rejected records; missing counts show 0', async () => {
    await signedInPage();
    addWords('apple');
    srv.fail('POST /api/v1/sync', { kind: 'error', status: 200, body: { accepted: 3, conflicts: 1, rejected: 2 } }, { times: 1 });
    srv.fail('POST /api/v1/sync', { kind: 'error', status: 200, body: { accepted: 1, conflicts: 0 } }, { times: 1 });
    await sync.runSync();
    await sync.runSync();
    assert.deepEqual(toasts, [
      '同步完成：上传 3 条（冲突 1，异常 2），合并 0 条——有记录格式异常未上传',
      '同步完成：上传 1 条（冲突 0，异常 0），合并 0 条',
    ]);
  });

  test('dropped downloads are counted in the toast and the console, and nothing of them is stored', async () => {
    await signedInPage();
    srv.putSyncRecord(EMAIL, { word: 'good', record: wordRecord('good', { updatedAt: 1 }), updatedAt: 1 });
    srv.putSyncRecord(EMAIL, { word: 'bad', record: { word: 'bad', familiarity: 'lots' }, updatedAt: 1 });
    const lines = await captureConsole(() => sync.runSync());
    assert.deepEqual(Object.keys(store.bank), ['good']);
    assert.deepEqual(toasts, ['同步完成：上传 0 条（冲突 0，异常 0），合并 1 条——已跳过 1 条格式异常的下载记录']);
    assert.deepEqual(lines, ['[sync] 已跳过 1 条格式异常的下载记录']);
  });

  test('a failed push ends the run: nothing pulled, the time unchanged, the user told', async () => {
    await signedInPage();
    addWords('apple');
    store.patchSettings({ lastSyncAt: 1234 });
    srv.fail('POST /api/v1/sync', { kind: 'code', code: 'SESSION_EXPIRED', status: 401 });
    const status = { textContent: '' };
    await sync.runSync({ statusEl: status });
    assert.equal(pulls().length, 0);
    assert.equal(status.textContent, '同步失败');
    assert.deepEqual(toasts, ['同步失败：会话已过期，请重新登录']);
    assert.equal(store.settings.lastSyncAt, 1234);
    assert.equal(redraws, 1);
  });

  test('a failed pull leaves the pushed words on the server and the time unchanged; the next run repeats them', async () => {
    await signedInPage();
    addWords('apple');
    srv.fail('GET /api/v1/sync', { kind: 'drop' }, { times: 1 });
    await sync.runSync();
    assert.deepEqual(serverWords(), ['apple']);
    assert.equal(store.settings.lastSyncAt, null);
    assert.deepEqual(toasts, ['同步失败：网络异常，服务端不可达，请检查网络后重试']);
    await sync.runSync();
    assert.deepEqual(pushes()[1].body.words.map((w) => w.word), ['apple']);
    assert.ok(store.settings.lastSyncAt > 0);
  });

  test('a pull answer without a word list fails the run', async () => {
    await signedInPage();
    srv.fail('GET /api/v1/sync', { kind: 'html' });
    await sync.runSync();
    assert.deepEqual(toasts, ['同步失败：服务端返回的同步数据格式异常']);
    assert.equal(store.settings.lastSyncAt, null);
  });

  test('a bank that cannot be stored leaves the time where it was and says so', async () => {
    const storage = new RefusingStorage();
    await signedInPage(storage);
    addWords('apple');
    store.patchSettings({ lastSyncAt: 1234 });
    srv.putSyncRecord(EMAIL, { word: 'pear', record: wordRecord('pear', { updatedAt: 1 }), updatedAt: 1 });
    storage.refuse = (key) => key.endsWith('_bank_v1');
    const status = { textContent: '' };
    await captureConsole(() => sync.runSync({ statusEl: status }));
    assert.equal(store.settings.lastSyncAt, 1234);
    assert.equal(storedSettings().lastSyncAt, 1234);
    assert.equal(status.textContent, '同步失败');
    assert.deepEqual(toasts, ['同步失败：同步的数据未能写入本机存储，同步时间未更新，下次同步将重试']);
    // Once storage works again the next run, from the same time, stores everything.
    storage.refuse = () => false;
    await sync.runSync();
    assert.equal(pulls()[1].query, 'since=1234');
    assert.ok(JSON.parse(storage.getItem(`lmrl_u_${client.getUserId()}_bank_v1`)).pear);
    assert.ok(storedSettings().lastSyncAt > 1234);
  });

  test('settings that cannot be stored leave the time unchanged in memory too', async () => {
    const storage = new RefusingStorage();
    await signedInPage(storage);
    storage.refuse = (key) => key.endsWith('_mine_v1');
    await captureConsole(() => sync.runSync());
    assert.equal(store.settings.lastSyncAt, null);
    assert.match(toasts[0], /^同步失败：同步的数据未能写入本机存储/);
  });

  test('a silent run that fails tells only the console and keeps the time', async () => {
    await signedInPage();
    store.patchSettings({ lastSyncAt: 99 });
    srv.fail('POST /api/v1/sync', { kind: 'drop' });
    const lines = await captureConsole(() => sync.runSync({ silent: true }));
    assert.deepEqual(toasts, []);
    assert.deepEqual(lines, ['[sync] 自动同步失败（已静默）：']);
    assert.equal(store.settings.lastSyncAt, 99);
    assert.equal(redraws, 1);
  });

  test('a silent run that succeeds shows no toast', async () => {
    await signedInPage();
    addWords('apple');
    await sync.runSync({ silent: true });
    assert.deepEqual(toasts, []);
    assert.ok(store.settings.lastSyncAt > 0);
  });

  test('a sign-out while the run waits keeps the account\'s words out of the signed-out bank', async () => {
    await signedInPage();
    srv.putSyncRecord(EMAIL, { word: 'secret', record: wordRecord('secret', { updatedAt: 1 }), updatedAt: 1 });
    srv.fail('GET /api/v1/sync', { kind: 'slow', ms: 300 }, { times: 1 });
    const run = sync.runSync();
    await until(() => pulls().length === 1);
    await client.logout();
    store.reloadAll();
    await captureConsole(() => run);
    assert.equal(getCurrentUserId(), 'local');
    assert.deepEqual(Object.keys(store.bank), []);
    assert.equal(env.storage.getItem('lmrl_u_local_bank_v1'), null);
    assert.equal(store.settings.lastSyncAt, null);
  });

  test('runs asked for together go one after the other', async () => {
    await signedInPage();
    addWords('apple');
    await Promise.all([sync.runSync({ silent: true }), sync.runSync({ silent: true })]);
    const order = srv.requests.filter((r) => r.path === '/api/v1/sync').map((r) => r.method);
    assert.deepEqual(order, ['POST', 'GET', 'POST', 'GET']);
    assert.deepEqual(serverWords(), ['apple']);
  });

  test('syncNow is registered and runs visibly with the given status element', async () => {
    await signedInPage();
    const status = { textContent: '' };
    await ctx.fns.syncNow(status);
    assert.equal(toasts.length, 1);
    assert.equal(status.textContent, '同步中…');
  });
});

describe('push on unload and remote deletion', () => {
  afterEach(() => { env?.restore(); setClock(null); });

  test('pushSync passes the keep-alive flag and sends the words as they are', async () => {
    await signedInPage();
    const seen = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (url, init) => { seen.push(init.keepalive); return realFetch(url, init); };
    try {
      const records = [{ word: 'apple', record: wordRecord('apple', { updatedAt: 3 }), updatedAt: 3 }];
      assert.deepEqual(await sync.pushSync(records, true), { accepted: 1, conflicts: 0, rejected: 0 });
      await sync.pushSync([]);
    } finally {
      globalThis.fetch = realFetch;
    }
    assert.deepEqual(seen, [true, false]);
    assert.deepEqual(pushes()[1].body, { words: [] });
  });

  test('deleting a word while signed in removes the server\'s copy; signed out nothing is sent', async () => {
    await signedInPage();
    addWords('ice cream', 'pear');
    await sync.runSync();
    store.deleteWord('ice cream');
    await until(() => srv.count('DELETE', '/api/v1/dict') === 1);
    await until(() => !srv.syncStore(EMAIL).has('ice cream'));
    assert.equal(srv.requests.at(-1).query, 'word=ice+cream');
    assert.deepEqual(serverWords(), ['pear']);

    await client.logout();
    store.reloadAll();
    store.upsertWord('pear', wordRecord('pear'));
    store.deleteWord('pear');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(srv.count('DELETE', '/api/v1/dict'), 1);
  });

  test('pull, push and delete without a usable token fail before anything is sent', async () => {
    srv.reset();
    env = await freshPage();
    for (const call of [() => sync.pullSync(0), () => sync.pushSync([]), () => sync.deleteRemoteWord('x')]) {
      await assert.rejects(call(), { message: '未登录或令牌已失效，请重新登录' });
    }
    assert.equal(srv.requests.length, 0);
  });
});
