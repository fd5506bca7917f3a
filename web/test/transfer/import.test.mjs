import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { gzipSync } from 'node:zlib';
import { MemoryStorage } from '../support/fake-storage.mjs';
import * as store from '../../src/data/store.js';
import { setClock } from '../../src/data/records.js';
import { encryptBundleText, buildExportJson, gzipIfAvailable } from '../../src/transfer/export.js';
import {
  MAX_IMPORT_BYTES,
  MAX_INFLATE_BYTES,
  RELOAD_DELAY_MS,
  isGzip,
  gunzipText,
  decodeImportText,
  validateBank,
  parseBundle,
  importFile,
  MSG_BAD_GZIP,
} from '../../src/transfer/import.js';
import { captureConsole } from '../data/helpers.mjs';
import {
  bootStore, bundleOf, bankOf, storedRecord, sleep,
  BANK_KEY, SETTINGS_KEY, STATS_KEY, DICT_KEY, USER_KEY,
} from './helpers.mjs';

let env;
afterEach(() => { env?.restore(); env = null; setClock(null); });

const MIB = 1024 * 1024;
const PASSWORD = 'Passw0rd!';
const json = (v) => JSON.stringify(v, null, 2);

describe('gzip', () => {
  test('isGzip looks at the first two bytes only', () => {
    assert.equal(isGzip(new Uint8Array([0x1f, 0x8b])), true);
    assert.equal(isGzip(new Uint8Array([0x1f, 0x8b, 0, 0])), true);
    assert.equal(isGzip(new Uint8Array([0x1f])), false);
    assert.equal(isGzip(new Uint8Array([0x8b, 0x1f])), false);
    assert.equal(isGzip(new Uint8Array([])), false);
  });

  test('gunzipText inflates and decodes UTF-8; the cap passes at equality and stops one byte over', async () => {
    const text = '词'.repeat(1000) + 'x';
    const size = Buffer.byteLength(text);
    const z = gzipSync(text);
    assert.equal(await gunzipText(z), text);
    assert.equal(await gunzipText(z, size), text);
    await assert.rejects(gunzipText(z, size - 1), { message: `解压超出上限（${Math.floor((size - 1) / MIB)}MB），已中止` });
  });

  // The 64 MiB cap itself is shown by the hostile corpus below.
  test('a damaged or cut stream fails', async () => {
    const good = gzipSync(Buffer.from('{"a":1}'.repeat(5000)));
    const damaged = Buffer.from(good);
    for (let i = 20; i < 60; i++) damaged[i] ^= 0xff;
    // Said in the page's words, not the engine's.
    const said = { message: MSG_BAD_GZIP };
    await captureConsole(async () => {
      await assert.rejects(gunzipText(damaged), said);
      await assert.rejects(gunzipText(good.subarray(0, good.length - 10)), said, 'cut before its end');
      await assert.rejects(gunzipText(Buffer.concat([good, Buffer.from('junk')])), said, 'junk after its end');
    });
  });

  test('decodeImportText: gzip inflated, else UTF-8 with the byte-order mark dropped and bad bytes replaced', async () => {
    assert.equal(await decodeImportText(gzipSync('{"词":1}')), '{"词":1}');
    assert.equal(await decodeImportText(Buffer.from('\ufeff{"a":1}', 'utf8')), '{"a":1}');
    assert.equal(await decodeImportText(new Uint8Array([0x61, 0xff, 0x62])), 'a\ufffdb');
  });
});

describe('validateBank', () => {
  const ok = (fields) => storedRecord('w', fields);
  const cases = [
    ['a key "__proto__"', JSON.parse('{"__proto__": {"word": "__proto__", "familiarity": 0, "wordLevel": 1}}'),
      'bank 键「__proto__」为保留键，拒绝导入'],
    ['a key with "<"', { 'a<b': ok() }, 'bank 键「a<b」含非法字符'],
    ['a key with a control character', { 'a\u0001': ok() }, 'bank 键「a\u0001」含非法字符'],
    ['a null record', { w: null }, 'bank 键「w」不是对象'],
    ['a text record', { w: 'apple' }, 'bank 键「w」不是对象'],
    ['a number record', { w: 3 }, 'bank 键「w」不是对象'],
    ['no word', { w: { familiarity: 0, wordLevel: 1 } }, 'bank 记录「w」缺少非空 word'],
    ['an empty word', { w: ok({ word: '' }) }, 'bank 记录「w」缺少非空 word'],
    ['a word that is a number', { w: ok({ word: 7 }) }, 'bank 记录「w」缺少非空 word'],
    ['a word with "&"', { w: ok({ word: 'a&b' }) }, 'bank 记录「w」word 含非法字符'],
    ['a word other than its key', { w: ok({ word: 'v' }) }, 'bank 记录「w」word 与键不一致'],
    ['grade with a quote', { w: ok({ grade: '初"中' }) }, 'bank 记录「w」字段 grade 非法（须为不含特殊字符的字符串）'],
    ['exam as a list', { w: ok({ exam: ['gk'] }) }, 'bank 记录「w」字段 exam 非法（须为不含特殊字符的字符串）'],
    ['tr as a number', { w: ok({ tr: 5 }) }, 'bank 记录「w」字段 tr 类型非法或含控制字符'],
    ['en with NUL', { w: ok({ en: 'a\u0000b' }) }, 'bank 记录「w」字段 en 类型非法或含控制字符'],
    ['pos with DEL', { w: ok({ pos: 'n\u007f' }) }, 'bank 记录「w」字段 pos 类型非法或含控制字符'],
    ['familiarity 6', { w: ok({ familiarity: 6 }) }, 'bank 记录「w」familiarity 越界（须 ∈ [0,5]）'],
    ['familiarity as text', { w: ok({ familiarity: '3' }) }, 'bank 记录「w」familiarity 越界（须 ∈ [0,5]）'],
    ['familiarity missing', { w: ok({ familiarity: undefined }) }, 'bank 记录「w」familiarity 越界（须 ∈ [0,5]）'],
    ['familiarity 2.5', { w: ok({ familiarity: 2.5 }) }, 'bank 记录「w」familiarity 须为整数'],
    ['wordLevel 0', { w: ok({ wordLevel: 0 }) }, 'bank 记录「w」wordLevel 越界（须 ∈ [1,6]）'],
    ['wordLevel 1.5', { w: ok({ wordLevel: 1.5 }) }, 'bank 记录「w」wordLevel 须为整数'],
    ['nextReview unparsable', { w: ok({ nextReview: 'soon' }) }, 'bank 记录「w」nextReview 非法'],
    ['nextReview a number', { w: ok({ nextReview: 1700000000000 }) }, 'bank 记录「w」nextReview 非法'],
    // Look-alikes of a word that no typing produces.
    ['a key with a zero-width space', { 'ap\u200bple': storedRecord('ap\u200bple') }, 'bank 键「ap\u200bple」含不可见的控制或格式字符'],
    ['a key with a bidi override', { '\u202eelppa': storedRecord('\u202eelppa') }, 'bank 键「\u202eelppa」含不可见的控制或格式字符'],
    ['a key with a soft hyphen', { 'ap\u00adple': storedRecord('ap\u00adple') }, 'bank 键「ap\u00adple」含不可见的控制或格式字符'],
    ['a key with a line separator', { 'ap\u2028ple': storedRecord('ap\u2028ple') }, 'bank 键「ap\u2028ple」含不可见的控制或格式字符'],
    ['a key of 257 characters', { ['k'.repeat(257)]: storedRecord('k'.repeat(257)) }, `bank 键「${'k'.repeat(40)}…」过长（超过 256 个字符）`],
    ['a tr of 6 million characters', { w: ok({ tr: '义'.repeat(6_000_000) }) }, 'bank 记录「w」字段 tr 过长（超过 20000 个字符）'],
    ['an exam code of 20,001 characters', { w: ok({ exam: 'g'.repeat(20_001) }) }, 'bank 记录「w」字段 exam 过长（超过 20000 个字符）'],
    ['a long text elsewhere in the record', { w: ok({ ex: ['e'.repeat(20_001)] }) }, 'bank 记录「w」内容过长（单段文字超过 20000 个字符或总量过大）'],
    ['a record nested 100,000 deep', { w: ok({ deep: JSON.parse('['.repeat(100_000) + ']'.repeat(100_000)) }) },
      'bank 记录「w」嵌套过深（超过 32 层）'],
  ];
  for (const [name, bank, message] of cases) {
    test(`refuses ${name}`, () => assert.equal(validateBank(bank), message));
  }

  test('passes real words such as "constructor", markup and line breaks in text fields, null fields', () => {
    const bank = bankOf([
      storedRecord('constructor'),
      storedRecord('prototype'),
      storedRecord('hasOwnProperty'),
      storedRecord('look for', { tr: '<img src=x onerror=alert(1)>', en: 'v. to seek\nv. to search', ph: "/'lʊk/", pos: 'v' }),
      storedRecord('café', { grade: null, exam: null, tr: null, nextReview: null }),
    ]);
    assert.equal(validateBank(bank), null);
  });

  test('a message repeats at most 40 characters of a key, cut with "…"', () => {
    const huge = '<'.repeat(50) + 'x'.repeat(5_000_000);
    assert.equal(validateBank({ [huge]: ok() }), `bank 键「${'<'.repeat(40)}…」含非法字符`);
    const long = 'a'.repeat(39) + '\u{1F600}' + 'b'.repeat(100);
    // A character outside the basic plane at the cut is left out whole.
    assert.equal(validateBank({ [long]: storedRecord(long, { familiarity: 9 }) }), `bank 记录「${'a'.repeat(39)}…」familiarity 越界（须 ∈ [0,5]）`);
    const fits = 'k'.repeat(40);
    assert.equal(validateBank({ [fits]: storedRecord(fits, { familiarity: 9 }) }), `bank 记录「${fits}」familiarity 越界（须 ∈ [0,5]）`);
  });

  test('the first failing record decides; keys beginning "__" other than "__proto__" are dropped unchecked', () => {
    const bank = { a: storedRecord('a'), b: storedRecord('b', { familiarity: 9 }), c: storedRecord('c', { wordLevel: 9 }) };
    assert.equal(validateBank(bank), 'bank 记录「b」familiarity 越界（须 ∈ [0,5]）');
    assert.equal(validateBank({ __meta: 'anything', a: storedRecord('a') }), null);
  });
});

describe('parseBundle', () => {
  const good = bundleOf([storedRecord('apple')]);
  const cases = [
    ['text that is not JSON', '{"version": 1,', 'JSON 解析失败'],
    ['white space before "LMEX1:"', ' LMEX1:abc.def', 'JSON 解析失败'],
    ['an array', '[1, 2]', '根节点不是对象'],
    ['null', 'null', '根节点不是对象'],
    ['a version that is text', json({ ...good, version: '1' }), '缺少 version 字段'],
    ['no bank', json({ ...good, bank: undefined }), '缺少 bank 字段'],
    ['a bank that is text', json({ ...good, bank: 'x' }), '缺少 bank 字段'],
    ['settings null', json({ ...good, settings: null }), '缺少 settings 字段'],
    ['no stats', json({ ...good, stats: undefined }), '缺少 stats 字段'],
    ['no dictCache', json({ ...good, dictCache: undefined }), '缺少 dictCache 字段'],
    ['a failing record', json({ ...good, bank: { apple: storedRecord('apple', { familiarity: -1 }) } }),
      'bank 校验失败：bank 记录「apple」familiarity 越界（须 ∈ [0,5]）'],
    ['a bank of non-object entries', json({ ...good, bank: { apple: 1, pear: [] } }), 'bank 校验失败：bank 键「apple」不是对象'],
  ];
  for (const [name, text, message] of cases) {
    test(`refuses ${name}`, () => assert.deepEqual(parseBundle(text), { ok: false, message }));
  }

  test('an export passes; "__" keys leave the bank and the cache; arrays count as objects; version and user unchecked', () => {
    const result = parseBundle(json({
      ...good,
      version: 99,
      user: 'anything',
      bank: { ...good.bank, __meta: { x: 1 } },
      dictCache: { apple: { syn: [] }, __cache: {} },
      stats: [],
    }));
    assert.equal(result.ok, true);
    assert.deepEqual(Object.keys(result.bundle.bank), ['apple']);
    assert.deepEqual(Object.keys(result.bundle.dictCache), ['apple']);
    assert.equal(result.bundle.version, 99);
  });
});

// --- the whole import, from a chosen file ---------------------------------------------

const LIVE = [
  storedRecord('apple', { userOrder: 3, familiarity: 4, tr: '苹果' }),
  storedRecord('pear', { userOrder: 7, familiarity: 1, tr: '梨' }),
];
const LIVE_ENTRIES = {
  [BANK_KEY]: JSON.stringify(bankOf(LIVE)),
  [SETTINGS_KEY]: JSON.stringify({ daily: 30, dueCap: 20, lastSyncAt: 1771000000000 }),
  [STATS_KEY]: JSON.stringify({ streak: 3, lastActiveDate: '2026-03-01' }),
  [DICT_KEY]: JSON.stringify({ apple: { examples: ['an apple a day'], syn: [] } }),
};

const fileOf = (content, name = 'backup.json') => new File([content], name);

/** Runs importFile with answering pop-ups; gives what it asked and whether it reloaded. */
async function runImport(file, { password = PASSWORD, mode = 'overwrite' } = {}) {
  const asked = [];
  let reloaded = false;
  await importFile(env.ctx, file, {
    askPassword: async (title, hint) => { asked.push(['password', title, hint]); return password; },
    askMode: async (current, incoming) => { asked.push(['mode', current, incoming]); return mode; },
    reload: () => { reloaded = true; },
  });
  await sleep(RELOAD_DELAY_MS + 60);
  return { asked, reloaded };
}

/** A bundle's text whose bank record "kiwi" or whose settings hold a list nested 100,000 deep. */
function deepBundleText(where) {
  const deep = '['.repeat(100_000) + ']'.repeat(100_000);
  const kiwi = storedRecord('kiwi', where === 'bank' ? { deep: 'DEEP' } : {});
  const text = json(bundleOf([kiwi], { settings: where === 'settings' ? { deep: 'DEEP' } : {} }));
  return text.replace('"DEEP"', deep);
}

describe('importing a file', () => {
  test('the hostile corpus: each refused with its one toast, storage and memory unchanged', async () => {
    const cipherText = await encryptBundleText(json(bundleOf([storedRecord('kiwi')])), PASSWORD);
    const corpus = [
      // Refused by its size alone: it is never read.
      ['a file over the size cap', () => ({ size: MAX_IMPORT_BYTES + 1, arrayBuffer: () => assert.fail('read') }),
        `文件过大（超过 ${MAX_IMPORT_BYTES / MIB}MB），已拒绝导入`],
      ['gzip inflating past its cap', () => {
        const bomb = gzipSync(Buffer.alloc(MAX_INFLATE_BYTES + 1, 0x20));
        assert.ok(bomb.length < MAX_INFLATE_BYTES / 500, 'a small file');
        return fileOf(bomb);
      }, `导入失败：解压超出上限（${MAX_INFLATE_BYTES / MIB}MB），已中止`],
      ['a damaged gzip stream', () => {
        const z = gzipSync(json(bundleOf([storedRecord('kiwi')])));
        for (let i = 12; i < z.length - 8; i += 3) z[i] ^= 0x5a;
        return fileOf(z);
      }, `导入失败：${MSG_BAD_GZIP}`],
      ['"LMEX1:" with a wrong password', () => fileOf(cipherText), '密码错误或文件损坏，导入失败', { password: 'wrong-password' }],
      ['a cut cipher text', () => fileOf(cipherText.slice(0, -30)), '密码错误或文件损坏，导入失败'],
      ['JSON that is not a bundle', () => fileOf('{"hello": "world"}'), '导入失败：缺少 version 字段'],
      ['a bank holding non-object entries', () => fileOf(json(bundleOf([], { bank: { kiwi: 'kiwi', fig: null } }))),
        '导入失败：bank 校验失败：bank 键「kiwi」不是对象'],
      ['a bank keyed "__proto__"', () => fileOf('{"version":1,"bank":{"__proto__":{"word":"__proto__","familiarity":0,"wordLevel":1}},"settings":{},"stats":{},"dictCache":{}}'),
        '导入失败：bank 校验失败：bank 键「__proto__」为保留键，拒绝导入'],
      ['a small gzip file with a 50 MB key', () => fileOf(gzipSync(json(bundleOf([], { bank: { ['k'.repeat(50_000_000)]: storedRecord('k') } })))),
        `导入失败：bank 校验失败：bank 键「${'k'.repeat(40)}…」过长（超过 256 个字符）`],
      ...['overwrite', 'append'].map((mode) => [`a record nested 100,000 deep (${mode})`,
        () => fileOf(deepBundleText('bank')), '导入失败：bank 校验失败：bank 记录「kiwi」嵌套过深（超过 32 层）', { mode }]),
      ['settings nested 100,000 deep', () => fileOf(deepBundleText('settings')), '导入失败：settings 嵌套过深（超过 64 层）'],
      ['a cancelled password prompt', () => fileOf(cipherText), '未输入密码，导入已取消', { password: null }],
      ['a cancelled mode choice', () => fileOf(json(bundleOf([storedRecord('kiwi')]))), '已取消导入', { mode: null }],
    ];
    for (const [name, makeFile, toast, opts] of corpus) {
      env?.restore();
      env = await bootStore(LIVE_ENTRIES);
      const before = env.storage.toObject();
      const liveBefore = JSON.stringify({ bank: store.bank, settings: store.settings, dict: env.ctx.dictApi });
      let outcome;
      await captureConsole(async () => { outcome = await runImport(makeFile(), opts); });
      assert.equal(env.toasts.length, 1, `${name}: one toast (${env.toasts})`);
      if (toast instanceof RegExp) assert.match(env.toasts[0], toast, name);
      else assert.equal(env.toasts[0], toast, name);
      assert.equal(outcome.reloaded, false, `${name}: no reload`);
      assert.deepEqual(env.storage.toObject(), before, `${name}: storage unchanged`);
      assert.equal(JSON.stringify({ bank: store.bank, settings: store.settings, dict: env.ctx.dictApi }), liveBefore, `${name}: memory unchanged`);
    }
  });

  test('a file of exactly the size cap is read', async () => {
    env = await bootStore(LIVE_ENTRIES);
    const text = json(bundleOf([storedRecord('kiwi')]));
    const padded = Buffer.alloc(MAX_IMPORT_BYTES, 0x20);
    padded.write(text, 0, 'utf8');
    const { asked } = await runImport(fileOf(padded), { mode: null });
    assert.deepEqual(asked, [['mode', 2, 1]]);
    assert.deepEqual(env.toasts, ['已取消导入']);
  });

  test('overwrite replaces bank, settings, stats and the cache, resets lastSyncAt, keeps the user record out, reloads', async () => {
    env = await bootStore({ ...LIVE_ENTRIES, [USER_KEY]: '{"name":"local"}' });
    const incoming = bundleOf(
      [storedRecord('kiwi', { userOrder: 0, familiarity: 5 }), storedRecord('constructor', { userOrder: 1 }),
        storedRecord('markup', { userOrder: 2, tr: '<b>bold</b> & <script>x()</script>' })],
      { dictCache: { kiwi: { examples: ['kiwi!'], syn: [] } }, user: { name: 'exporter', avatar: 'data:x' } },
    );
    const dictApi = env.ctx.dictApi;
    const { asked, reloaded } = await runImport(fileOf(json(incoming)));
    assert.deepEqual(asked, [['mode', 2, 3]]);
    assert.deepEqual(env.toasts, ['已导入 3 词，刷新中…']);
    assert.equal(reloaded, true);

    const stored = (key) => JSON.parse(env.storage.getItem(key));
    assert.deepEqual(Object.keys(stored(BANK_KEY)), ['kiwi', 'constructor', 'markup']);
    assert.equal(stored(BANK_KEY).markup.tr, '<b>bold</b> & <script>x()</script>');
    assert.deepEqual(stored(SETTINGS_KEY), { daily: 10, dueCap: 25, lastSyncAt: null });
    assert.deepEqual(stored(STATS_KEY), { streak: 7, lastActiveDate: '2026-02-28' });
    assert.deepEqual(stored(DICT_KEY), { kiwi: { examples: ['kiwi!'], syn: [] } });
    assert.deepEqual(stored(USER_KEY), { name: 'local' });

    assert.deepEqual(Object.keys(store.bank), ['kiwi', 'constructor', 'markup']);
    assert.ok(store.bank.kiwi.addedAt instanceof Date, 'the live bank is revived');
    assert.equal(store.settings.lastSyncAt, null);
    assert.equal(env.ctx.dictApi, dictApi, 'the live cache is the same object');
    assert.deepEqual(Object.keys(dictApi), ['kiwi']);
  });

  test('append adds the missing words after the highest order, keeps progress and settings, merges the cache', async () => {
    env = await bootStore(LIVE_ENTRIES);
    const words = ['apple', 'pear', 'a1', 'a2', 'a3', 'a4', 'a5', 'a6'];
    const incoming = bundleOf(words.map((w) => storedRecord(w, { familiarity: 0, tr: `file ${w}` })), {
      dictCache: { apple: { examples: ['from the file'], syn: [] }, a1: { examples: [], syn: ['x'] } },
    });
    const { reloaded } = await runImport(fileOf(json(incoming)), { mode: 'append' });
    assert.deepEqual(env.toasts, ['已追加 6 词，刷新中…']);
    assert.equal(reloaded, true);
    const bank = JSON.parse(env.storage.getItem(BANK_KEY));
    assert.deepEqual(Object.keys(bank), words);
    assert.deepEqual(words.slice(2).map((w) => bank[w].userOrder), [8, 9, 10, 11, 12, 13]);
    assert.equal(bank.apple.familiarity, 4);
    assert.equal(bank.apple.tr, '苹果');
    assert.equal(env.storage.getItem(SETTINGS_KEY), LIVE_ENTRIES[SETTINGS_KEY]);
    assert.equal(env.storage.getItem(STATS_KEY), LIVE_ENTRIES[STATS_KEY]);
    assert.deepEqual(JSON.parse(env.storage.getItem(DICT_KEY)), {
      apple: { examples: ['from the file'], syn: [] },
      a1: { examples: [], syn: ['x'] },
    });
  });

  test('encrypted and compressed exports import the same as the plain JSON', async () => {
    env = await bootStore({
      [BANK_KEY]: JSON.stringify(bankOf([storedRecord('kiwi', { en: 'n. a fruit\nn. a bird' }), storedRecord('fig')])),
      [SETTINGS_KEY]: '{"daily":5}',
      [DICT_KEY]: '{"kiwi":{"examples":[],"syn":["fruit"]}}',
    });
    const text = buildExportJson();
    const files = {
      plain: fileOf(text),
      compressed: fileOf((await gzipIfAvailable(text)).bytes, 'x.json.gz'),
      encrypted: fileOf(await encryptBundleText(text, PASSWORD), 'x.lmx'),
    };
    const results = {};
    for (const [form, file] of Object.entries(files)) {
      env.restore();
      env = await bootStore(LIVE_ENTRIES);
      const { asked } = await runImport(file);
      assert.deepEqual(env.toasts, ['已导入 2 词，刷新中…'], form);
      assert.equal(asked[0][0], form === 'encrypted' ? 'password' : 'mode', form);
      results[form] = [BANK_KEY, SETTINGS_KEY, STATS_KEY, DICT_KEY].map((k) => env.storage.getItem(k));
    }
    assert.deepEqual(results.compressed, results.plain);
    assert.deepEqual(results.encrypted, results.plain);
    assert.equal(JSON.parse(results.plain[0]).kiwi.en, 'n. a fruit\nn. a bird');
  });

  test('the password prompt\'s texts', async () => {
    env = await bootStore();
    const { asked } = await runImport(fileOf(await encryptBundleText(json(bundleOf([])), PASSWORD)), { mode: null });
    assert.deepEqual(asked[0], ['password', '该备份已加密', '导出时设置的密码（区分大小写，输错只提示不泄露）']);
    assert.deepEqual(asked[1], ['mode', 0, 0]);
  });
});

// A storage that starts refusing writes of the named records once `refuse` is set.
class RefusingStorage extends MemoryStorage {
  constructor(entries, names) {
    super(entries);
    this.names = names;
    this.refuse = false;
  }

  setItem(key, value) {
    if (this.refuse && this.names.some((n) => String(key).endsWith(n))) {
      const err = new Error('quota');
      err.name = 'QuotaExceededError';
      throw err;
    }
    super.setItem(key, value);
  }
}

describe('a store that cannot be written', () => {
  for (const [mode, names] of [['overwrite', ['stats_v1']], ['overwrite', ['bank_v1']], ['append', ['bank_v1']], ['append', ['dictcache_v1']]]) {
    test(`${mode} refused on ${names}: undone, said so, never "已导入", no reload`, async () => {
      const storage = new RefusingStorage(LIVE_ENTRIES, names);
      env = await bootStore({}, storage);
      const before = storage.toObject();
      storage.refuse = true;
      const incoming = bundleOf([storedRecord('kiwi'), storedRecord('fig')], { dictCache: { kiwi: { syn: [] } } });
      let outcome;
      const lines = await captureConsole(async () => { outcome = await runImport(fileOf(json(incoming)), { mode }); });
      assert.deepEqual(env.toasts, ['导入失败：数据未能保存（存储已满或不可写），已恢复导入前的数据']);
      assert.equal(outcome.reloaded, false);
      assert.deepEqual(storage.toObject(), before, 'stored records as before');
      assert.deepEqual(Object.keys(store.bank), ['apple', 'pear'], 'live bank as before');
      assert.equal(store.settings.daily, 30);
      assert.deepEqual(Object.keys(env.ctx.dictApi), ['apple'], 'live cache as before');
      assert.ok(lines.some((l) => l.startsWith('[import]')), 'logged');
    });
  }
});
