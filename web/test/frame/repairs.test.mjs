import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { hydrateBank, prefetchDict, stripBracketedParts, isFullPosName, REPAIR_NAMES, RESOLUTIONS_PER_TASK, RECORDS_PER_TASK } from '../../src/frame/repairs.js';
import * as store from '../../src/data/store.js';
import { loadMig, MIGRATION_FLAGS_KEY } from '../../src/data/records.js';
import { configureFileBackend, flushBackend, getBackend, resetBackend, setUserNamespace } from '../../src/data/storage.js';
import { FileBackend } from '../../src/data/file-backend.js';
import { cipherFromKeyBytes } from '../../src/data/cipher.js';
import { MemoryFileIo } from '../support/memory-file-io.mjs';
import { MemoryStorage, quotaExceededError } from '../support/fake-storage.mjs';
import { captureConsole, freshBrowserStorage } from '../data/helpers.mjs';
import { MAX_TEXT_CHARS } from '../../src/data/record-check.js';
import { validateBank } from '../../src/transfer/import.js';

const BANK_KEY = 'lmrl_u_local_bank_v1';

// A small built-in dictionary: the grade list and the dictionary base.
const OVERLAY = Object.assign(Object.create(null), {
  apple: { pos: 'n', tr: '苹果', grade: '小学', exam: 'zk gk' },
});
const ECDICT = [
  { sw: 'apple', pos: 'n', tr: '苹果', forms: { plural: 'apples' }, tier: ['zk', 'gk'], vclass: 'C' },
  { sw: 'run', pos: 'v', tr: '跑', forms: { past: 'ran', pastParticiple: 'run' }, tier: ['zk'], vclass: 'I' },
  { sw: 'advice', pos: 'n', tr: '建议', tier: ['gk'] },
  { sw: 'quickly', pos: 'adv', tr: '快地', tier: [] },
];

function record(word, fields = {}) {
  return {
    word,
    addedAt: '2024-05-01T00:00:00.000Z',
    updatedAt: 1714521600000,
    userOrder: 0,
    familiarity: 1,
    introduced: true,
    nextReview: '2024-05-02T00:00:00.000Z',
    history: [],
    ...fields,
  };
}

/** A context as the start-up tasks give it, with a loadDict that records its calls. */
function makeCtx({ dictApi = {}, onLoad, ecdict = ECDICT } = {}) {
  const loads = [];
  const ctx = {
    BOOT_OVERLAY: OVERLAY,
    BOOT_ECDICT: ecdict,
    dictApi: Object.assign(Object.create(null), dictApi),
    fns: Object.create(null),
  };
  ctx.fns.loadDict = async (w) => {
    loads.push(w);
    if (onLoad) await onLoad(w, ctx);
  };
  return { ctx, loads };
}

/** Storage with a stored bank (and optional migration flags); counts writes of the bank. */
async function withBank(records, { mig } = {}) {
  const entries = { [BANK_KEY]: JSON.stringify(records) };
  if (mig) entries[MIGRATION_FLAGS_KEY] = JSON.stringify(mig);
  const storage = new MemoryStorage(entries);
  let bankWrites = 0;
  const setItem = storage.setItem.bind(storage);
  storage.setItem = (k, v) => {
    if (k === BANK_KEY) bankWrites++;
    setItem(k, v);
  };
  const env = await freshBrowserStorage(storage);
  store.reloadAll();
  return { ...env, bankWrites: () => bankWrites, stored: () => JSON.parse(storage.getItem(BANK_KEY)) };
}

const ALL_DONE = { vclass: true, count: true, pos: true, tr: true, examTier: true };

describe('prefetchDict', () => {
  test('groups of five: entries already cached cost nothing, missing ones load together', async () => {
    const words = Array.from({ length: 12 }, (_, i) => `w${i}`);
    const cached = Object.fromEntries(words.slice(0, 5).map((w) => [w, { examples: [] }]));
    const inFlight = [];
    let open = 0;
    const { ctx, loads } = makeCtx({
      dictApi: cached,
      onLoad: async () => {
        open++;
        inFlight.push(open);
        await new Promise((r) => setTimeout(r, 5));
        open--;
      },
    });
    await prefetchDict(ctx, words);
    assert.deepEqual(loads, words.slice(5));
    assert.equal(Math.max(...inFlight), 5, 'the second group loads five at once');
  });

  test('stops between groups once the budget is spent', async () => {
    let t = 0;
    const { ctx, loads } = makeCtx({ onLoad: async () => { t += 600; } });
    await prefetchDict(ctx, ['a', 'b', 'c', 'd'], 2, 1000, () => t);
    assert.deepEqual(loads, ['a', 'b'], 'the group that spent the budget ends the prefetch');
  });

  test('a failing load does not end the prefetch', async () => {
    const { ctx, loads } = makeCtx({ onLoad: async (w) => { if (w === 'a') throw new Error('offline'); } });
    await prefetchDict(ctx, ['a', 'b', 'c', 'd', 'e', 'f'], 5);
    assert.deepEqual(loads, ['a', 'b', 'c', 'd', 'e', 'f']);
  });
});

describe('text repairs', () => {
  const trCases = [
    ['[计]', ''],
    ['[计] 苹果', '苹果'],
    ['苹果 [口]', '苹果'],
    ['苹果 [口] 家伙 [俚]', '苹果 家伙'],
    ['没有括号', '没有括号'],
    ['[ ] 空白也算', '空白也算'],
    ['不成对 [口', '不成对 [口'],
  ];
  for (const [input, out] of trCases) test(`tr "${input}"`, () => assert.equal(stripBracketedParts(input), out));

  const posCases = [['Noun', true], ['ADJECTIVE', true], [' verb ', true], ['n', false], ['n/v', false], ['nouns', false], [undefined, false]];
  for (const [pos, full] of posCases) test(`pos ${JSON.stringify(pos)}`, () => assert.equal(isFullPosName(pos), full));
});

describe('hydrateBank on older records', () => {
  let env;
  afterEach(() => env?.restore());

  test('vclass and count are taken from offline resolution for records lacking them', async () => {
    env = await withBank({ run: record('run', { pos: 'v', tr: '跑', forms: { past: 'ran' }, tier: ['zk'] }) }, { mig: { ...ALL_DONE, vclass: false } });
    const { ctx } = makeCtx({ dictApi: { run: {} } });
    await hydrateBank(ctx);
    assert.equal(env.stored().run.vclass, 'I');
    assert.equal(env.stored().run.updatedAt, 1714521600000, 'updatedAt is never touched');
  });

  test('count "U" for a built-in uncountable noun without count', async () => {
    env = await withBank({
      advice: record('advice', { pos: 'n', tr: '建议', tier: ['gk'], forms: { x: 'y' } }),
      apple: record('apple', { pos: 'n', tr: '苹果', tier: ['zk'], forms: { plural: 'apples' } }),
    }, { mig: { ...ALL_DONE, count: false } });
    const { ctx } = makeCtx({ dictApi: { advice: {}, apple: {} } });
    await hydrateBank(ctx);
    assert.equal(env.stored().advice.count, 'U');
    assert.equal(env.stored().apple.count, undefined);
  });

  test('a whole part-of-speech name is re-resolved; a short code is left', async () => {
    env = await withBank({
      run: record('run', { pos: 'Verb', tr: '跑', tier: ['zk'], forms: { past: 'ran' } }),
      apple: record('apple', { pos: 'n/v', tr: '苹果', tier: ['zk'], forms: { plural: 'apples' } }),
    }, { mig: { ...ALL_DONE, pos: false } });
    const { ctx } = makeCtx({ dictApi: { run: {}, apple: {} } });
    await hydrateBank(ctx);
    assert.equal(env.stored().run.pos, 'v');
    assert.equal(env.stored().apple.pos, 'n/v');
  });

  test('bracketed parts leave tr; a tr of only one bracketed part is removed (then filled in again)', async () => {
    env = await withBank({
      apple: record('apple', { pos: 'n', tr: '苹果 [口]', tier: ['zk'], forms: { plural: 'apples' } }),
      run: record('run', { pos: 'v', tr: '[体]', tier: ['zk'], forms: { past: 'ran' } }),
    }, { mig: { ...ALL_DONE, tr: false } });
    const { ctx } = makeCtx({ dictApi: { apple: {}, run: {} } });
    await hydrateBank(ctx);
    assert.equal(env.stored().apple.tr, '苹果');
    // The empty tr was deleted by the repair; the fill-in gives the built-in one.
    assert.equal(env.stored().run.tr, '跑');
  });

  test('exam, word level and book stage from the tier for records without exam', async () => {
    env = await withBank({
      run: record('run', { pos: 'v', tr: '跑', tier: ['zk', 'cet6'], forms: { past: 'ran' }, wordLevel: 6, bookStage: 6 }),
    }, { mig: { ...ALL_DONE, examTier: false } });
    const { ctx } = makeCtx({ dictApi: { run: {} } });
    await hydrateBank(ctx);
    const r = env.stored().run;
    assert.equal(r.exam, 'zk cet6');
    assert.equal(r.wordLevel, 4);
    assert.equal(r.bookStage, 4);
  });

  test('records without a word are dropped', async () => {
    env = await withBank({
      apple: record('apple', { pos: 'n', tr: '苹果', tier: ['zk'], forms: { plural: 'apples' } }),
      broken: { familiarity: 2 },
      empty: record('', {}),
    }, { mig: ALL_DONE });
    const { ctx } = makeCtx({ dictApi: { apple: {} } });
    await hydrateBank(ctx);
    assert.deepEqual(Object.keys(env.stored()), ['apple']);
  });

  test('fill-in from the enrichment cache and offline resolution', async () => {
    env = await withBank({
      apple: record('apple', { ex: [], syn: [], forms: { plural: 'f:apples' } }),
    }, { mig: ALL_DONE });
    const { ctx } = makeCtx({
      dictApi: { apple: { examples: [{ en: 'An apple.', zh: '一个苹果。' }], syn: ['pome'], ant: [], forms: {} } },
    });
    await hydrateBank(ctx);
    const r = env.stored().apple;
    assert.deepEqual(r.ex, [{ en: 'An apple.', zh: '一个苹果。' }]);
    assert.deepEqual(r.syn, ['pome']);
    assert.deepEqual(r.forms, { plural: 'apples' }, 'exchange codes are replaced by the built-in forms');
    assert.equal(r.tr, '苹果');
    assert.equal(r.pos, 'n');
    assert.equal(r.grade, '小学');
    assert.deepEqual(r.tier, ['zk', 'gk']);
    assert.equal(r.exam, 'zk gk');
  });

  test('the enrichment entry wins on each form it has', async () => {
    env = await withBank({
      run: record('run', { pos: 'v', tr: '跑', tier: ['zk'], forms: { past: 'ran', third: 'runs' } }),
    }, { mig: ALL_DONE });
    const { ctx } = makeCtx({ dictApi: { run: { forms: { past: 'ran!', ing: 'running' } } } });
    await hydrateBank(ctx);
    assert.deepEqual(env.stored().run.forms, { past: 'ran!', third: 'runs', ing: 'running' });
  });
});

describe('hydrateBank on a repaired bank', () => {
  let env;
  afterEach(() => env?.restore());

  test('a second run changes nothing and writes nothing', async () => {
    env = await withBank({
      apple: record('apple', { tr: '苹果 [口]', pos: 'Noun' }),
      run: record('run', {}),
      advice: record('advice', {}),
      quickly: record('quickly', {}),
    });
    const { ctx } = makeCtx({ dictApi: { apple: { syn: ['pome'] }, run: {}, advice: {}, quickly: {} } });
    await hydrateBank(ctx);
    const first = env.stored();
    const writes = env.bankWrites();
    assert.ok(writes > 0);

    store.reloadAll();
    const again = await hydrateBank(ctx);
    assert.equal(again.changed, false);
    assert.equal(env.bankWrites(), writes, 'no bank write on a start with nothing to repair');
    assert.deepEqual(env.stored(), first);
    assert.deepEqual(Object.keys(loadMig()).filter((k) => loadMig()[k] === true).sort(), ['count', 'examTier', 'pos', 'tr', 'vclass']);
  });

  test('a bank that cannot be stored keeps its repairs unflagged, so the next start runs them again', async () => {
    env = await withBank({ apple: record('apple', { tr: '苹果 [口]' }) });
    const setItem = env.storage.setItem;
    env.storage.setItem = (k, v) => {
      if (k === BANK_KEY) throw quotaExceededError();
      setItem(k, v);
    };
    const { ctx } = makeCtx({ dictApi: { apple: {} } });
    await captureConsole(() => hydrateBank(ctx));
    assert.equal(env.stored().apple.tr, '苹果 [口]', 'the stored bank is as it was');
    assert.deepEqual(loadMig(), {}, 'no repair is marked done');
    env.storage.setItem = setItem;
    store.reloadAll();
    await hydrateBank(ctx);
    assert.equal(env.stored().apple.tr, '苹果');
    assert.equal(loadMig().tr, true);
  });

  test("one user's repairs do not mark another user's older records as repaired", async () => {
    env = await withBank({ apple: record('apple', { tr: '苹果 [口]', pos: 'n', tier: ['zk'], forms: { plural: 'apples' } }) });
    const { ctx } = makeCtx({ dictApi: { apple: {} } });
    await hydrateBank(ctx);
    assert.equal(env.stored().apple.tr, '苹果');

    // Another account on the same storage, whose bank was never repaired.
    const otherKey = 'lmrl_u_u42_bank_v1';
    env.storage.setItem(otherKey, JSON.stringify({ run: record('run', { tr: '跑 [体]', pos: 'v', tier: ['zk'], forms: { past: 'ran' } }) }));
    setUserNamespace('u42');
    store.reloadAll();
    await hydrateBank(makeCtx({ dictApi: { run: {} } }).ctx);
    assert.equal(JSON.parse(env.storage.getItem(otherKey)).run.tr, '跑');
  });

  test('a record filled from a cached entry with over-long texts is still read back by the import', async () => {
    env = await withBank({ apple: record('apple', { pos: 'n', tr: '苹果', tier: ['zk'], exam: 'zk', wordLevel: 2, ex: [], syn: [], forms: {} }) });
    // An entry as an imported cache or a server's extra may hold it.
    const long = 'x'.repeat(MAX_TEXT_CHARS + 100);
    const { ctx } = makeCtx({ dictApi: { apple: { examples: [long], syn: Array.from({ length: 80 }, () => long), ant: [], forms: { plural: long } } } });
    await hydrateBank(ctx);
    const apple = env.stored().apple;
    assert.equal(apple.ex[0].length, MAX_TEXT_CHARS);
    assert.ok(apple.syn.length > 0);
    assert.equal(apple.forms.plural.length, MAX_TEXT_CHARS);
    assert.equal(validateBank(env.stored()), null);
  });

  test('flags stored by an older version (global only) make the repairs run once more, harmlessly', async () => {
    const repaired = record('apple', { tr: '苹果', pos: 'n', tier: ['zk', 'gk'], exam: 'zk gk', count: undefined, vclass: 'C', forms: { plural: 'apples' }, grade: '小学' });
    env = await withBank({ apple: repaired }, { mig: ALL_DONE });
    const { ctx } = makeCtx({ dictApi: { apple: {} } });
    const res = await hydrateBank(ctx);
    assert.equal(res.changed, false);
    assert.equal(env.bankWrites(), 0);
  });
});

/** A dictionary base that, like the page's compact one, parses an entry per lookup; counts them. */
function countingBase(entries) {
  const byKey = new Map(entries.map((e) => [e.sw, e]));
  const base = {
    length: entries.length,
    lookups: 0,
    entryForKey(key) {
      base.lookups++;
      return byKey.has(key) ? structuredClone(byKey.get(key)) : null;
    },
  };
  return base;
}

describe('hydrateBank on a bank filled from the current data', () => {
  let env;
  afterEach(() => env?.restore());

  // Words the data gives nothing more for, whatever number of starts: no exam tier
  // ("quickly", "moonie"), no part of speech or forms ("moonie"), no entry at all.
  const ENTRIES = [...ECDICT, { sw: 'moonie', tr: '弹珠' }];
  const settledBank = () => ({
    quickly: record('quickly', { pos: 'adv', tr: '快地', forms: {} }),
    moonie: record('moonie', { tr: '弹珠' }),
    zzyzx: record('zzyzx', { tr: '地名' }),
    apple: record('apple', { pos: 'n', tr: '苹果', tier: ['zk', 'gk'], exam: 'zk gk', forms: { plural: 'apples' } }),
  });

  test('a later start resolves nothing and writes nothing', async () => {
    env = await withBank(settledBank());
    const base = countingBase(ENTRIES);
    await hydrateBank(makeCtx({ ecdict: base }).ctx);
    assert.ok(base.lookups >= 3, 'the first start resolves the records the data gives nothing for');
    assert.deepEqual(env.stored().quickly.tier, [], 'an empty tier list says the data has no tier for the word');
    assert.deepEqual(env.stored().moonie.tier, []);
    const writes = env.bankWrites();

    for (let start = 0; start < 2; start++) {
      store.reloadAll();
      base.lookups = 0;
      const again = await hydrateBank(makeCtx({ ecdict: base }).ctx);
      assert.equal(again.changed, false);
      assert.equal(base.lookups, 0, 'no record is resolved again');
    }
    assert.equal(env.bankWrites(), writes);
  });

  // Records that came in after the bank was filled, each as one way of coming in gives them.
  const RUN_FILLED = { pos: 'v', tr: '跑', forms: { past: 'ran', pastParticiple: 'run' }, tier: ['zk'], exam: 'zk' };
  const arrivals = [
    ['added by hand, its resolution without a tier', 'advice',
      () => store.upsertWord('advice', record('advice', { tr: '建议' })), { pos: 'n', tier: ['gk'], exam: 'gk' }],
    ['pulled from the server', 'run', () => store.upsertWord('run', record('run', {})), RUN_FILLED],
    // Tiers came with it, nothing else: it was never offered the data all the same.
    ['pulled from the server with its tiers but no part of speech, translation or forms', 'run',
      () => store.upsertWord('run', record('run', { tier: ['zk'], exam: 'zk' })), RUN_FILLED],
    ['imported with its tiers only', 'run',
      () => store.appendImportedBundle({ bank: { run: record('run', { tier: ['zk'], exam: 'zk', forms: {} }) } }), RUN_FILLED],
    ['imported, with exchange codes for forms', 'run',
      () => store.appendImportedBundle({ bank: { run: record('run', { forms: { past: 'p:ran' } }) } }), RUN_FILLED],
    // A settled word the data gave no part of speech for now lacks its translation too.
    ['pulled over a settled word, lacking more than the data was asked for', 'moonie',
      () => store.upsertWord('moonie', record('moonie', { tier: [] })), { tr: '弹珠', tier: [] }],
  ];
  for (const [how, word, arrive, expected] of arrivals) {
    test(`a record ${how} is still filled, and only it is resolved`, async () => {
      env = await withBank(settledBank());
      const base = countingBase(ENTRIES);
      await hydrateBank(makeCtx({ ecdict: base }).ctx);
      store.reloadAll();
      arrive();
      base.lookups = 0;
      await hydrateBank(makeCtx({ ecdict: base }).ctx);
      assert.equal(base.lookups, 1);
      const r = env.stored()[word];
      for (const [field, value] of Object.entries(expected)) assert.deepEqual(r[field], value, field);

      store.reloadAll();
      base.lookups = 0;
      await hydrateBank(makeCtx({ ecdict: base }).ctx);
      assert.equal(base.lookups, 0, 'and the start after resolves nothing');
    });
  }

  test('a settled word that arrives again lacking no more than before is not resolved again', async () => {
    env = await withBank(settledBank());
    const base = countingBase(ENTRIES);
    await hydrateBank(makeCtx({ ecdict: base }).ctx);
    store.reloadAll();
    // The data has no part of speech, forms or tier for "moonie", whatever record holds it.
    store.upsertWord('moonie', record('moonie', { tr: '弹珠' }));
    base.lookups = 0;
    await hydrateBank(makeCtx({ ecdict: base }).ctx);
    assert.equal(base.lookups, 0);
  });

  test('a start without the data files resolves nothing and marks nothing; the next one with them fills the bank', async () => {
    env = await withBank(settledBank());
    const none = { ...makeCtx({ ecdict: [] }).ctx, BOOT_OVERLAY: Object.create(null) };
    await hydrateBank(none);
    assert.equal(env.bankWrites(), 0);
    assert.equal(loadMig().byUser.local.offered, undefined);

    store.reloadAll();
    await hydrateBank(makeCtx({ ecdict: countingBase(ENTRIES) }).ctx);
    assert.deepEqual(env.stored().quickly.tier, []);
    assert.equal(typeof loadMig().byUser.local.offered.from, 'string');
  });

  test('a later start on a large bank also gives the thread back while it looks the records over', async () => {
    const words = Array.from({ length: 2 * RECORDS_PER_TASK + 1 }, (_, i) => `w${i}`);
    env = await withBank(Object.fromEntries(words.map((w) => [w, record(w, { tr: '词', tier: [] })])));
    await hydrateBank(makeCtx().ctx);
    store.reloadAll();
    const order = [];
    setTimeout(() => order.push('timer'), 0);
    await hydrateBank(makeCtx().ctx).then(() => order.push('hydrated'));
    assert.deepEqual(order, ['timer', 'hydrated']);
  });

  test('other built-in data fills the bank once more: a word without a tier may get one', async () => {
    env = await withBank(settledBank());
    await hydrateBank(makeCtx({ ecdict: countingBase(ENTRIES) }).ctx);
    assert.deepEqual(env.stored().moonie.tier, []);

    store.reloadAll();
    const newer = countingBase([...ECDICT, { sw: 'moonie', pos: 'n', tr: '弹珠', tier: ['gre'] }, { sw: 'zzyzx', tr: '地名' }]);
    await hydrateBank(makeCtx({ ecdict: newer }).ctx);
    assert.deepEqual(env.stored().moonie.tier, ['gre']);
    assert.equal(env.stored().moonie.exam, 'gre');
    assert.equal(env.stored().moonie.pos, 'n');

    store.reloadAll();
    newer.lookups = 0;
    await hydrateBank(makeCtx({ ecdict: newer }).ctx);
    assert.equal(newer.lookups, 0, 'and then no more');
  });
});

describe('hydrateBank while the user works', () => {
  let env;
  afterEach(() => env?.restore());

  test('a word deleted during the prefetch is not brought back', async () => {
    env = await withBank({ apple: record('apple', {}), run: record('run', {}) });
    const { ctx } = makeCtx({ onLoad: async (w) => { if (w === 'apple') store.deleteWord('run'); } });
    await hydrateBank(ctx);
    assert.deepEqual(Object.keys(env.stored()), ['apple']);
  });

  test('a large fill-in gives the thread back: a timer set as it starts runs before it ends', async () => {
    const words = Array.from({ length: 3 * RESOLUTIONS_PER_TASK }, (_, i) => `word${i}`);
    env = await withBank(Object.fromEntries(words.map((w) => [w, record(w, {})])), { mig: ALL_DONE });
    const { ctx } = makeCtx();
    const order = [];
    setTimeout(() => order.push('timer'), 0);
    await hydrateBank(ctx).then(() => order.push('hydrated'));
    assert.deepEqual(order, ['timer', 'hydrated']);
  });

  test('a bank replaced meanwhile (another user signed in) is left alone', async () => {
    env = await withBank({ apple: record('apple', { tr: '苹果 [口]' }) });
    const { ctx } = makeCtx({ onLoad: async () => { setUserNamespace('u7'); store.reloadAll(); } });
    const res = await hydrateBank(ctx);
    assert.equal(res.stopped, true);
    assert.equal(env.storage.getItem('lmrl_u_u7_bank_v1'), null, 'nothing written into the new user\'s bank');
  });
});

describe('hydrateBank over the store file', () => {
  afterEach(() => {
    configureFileBackend(null);
    resetBackend();
  });

  test('a start that fills some records in stores those records, not the whole bank', async () => {
    const quiet = { log() {}, debug() {}, warn() {}, error() {} };
    const cipher = await cipherFromKeyBytes(new Uint8Array(32).fill(5));
    const io = new MemoryFileIo();
    // A bank of settled words (what the data gives is there) and two that lack it.
    const bank = {};
    for (let i = 0; i < 300; i++) bank[`settled${i}`] = record(`settled${i}`, { pos: 'n', tr: '词', tier: [], forms: {}, vclass: 'C', count: 1, exam: '' });
    bank.apple = record('apple');
    bank.run = record('run');
    const seed = new FileBackend(io, 'lumorel/store.json', cipher, { console: quiet });
    await seed.ready();
    seed.setItem(BANK_KEY, JSON.stringify(bank));
    seed.setItem(MIGRATION_FLAGS_KEY, JSON.stringify({ byUser: { local: Object.fromEntries(REPAIR_NAMES.map((n) => [n, true])) } }));
    assert.equal(await seed.flush(), true);

    const env = await freshBrowserStorage(new MemoryStorage(), { init: false });
    try {
      configureFileBackend(io, cipher, 'lumorel/store.json', { console: quiet });
      resetBackend();
      await store.initStore();
      const backend = getBackend();
      const whole = [];
      const members = [];
      const setItem = backend.setItem.bind(backend);
      const setParts = backend.setParts.bind(backend);
      backend.setItem = (key, value, pieces) => { if (key === BANK_KEY) whole.push(key); return setItem(key, value, pieces); };
      backend.setParts = (key, parts) => { if (key === BANK_KEY) members.push(...parts.map(([w]) => w)); return setParts(key, parts); };

      const result = await hydrateBank(makeCtx().ctx);
      assert.equal(result.changed, true);
      assert.deepEqual(whole, [], 'the whole bank is not written again');
      assert.deepEqual(members.sort(), ['apple', 'run']);
      assert.equal(await flushBackend(), true);
      assert.equal(store.bank.apple.tr, '苹果');

      // What the next start reads: the records filled in, every other word as it was.
      resetBackend();
      await store.initStore();
      assert.equal(Object.keys(store.bank).length, 302);
      assert.equal(store.bank.run.tr, '跑');
      assert.deepEqual(store.bank.settled7.tr, '词');
    } finally {
      env.restore();
    }
  });
});
