// The exact text a bank is stored as. Other readers (older pages, the account sync,
// exports, store files already on disk) parse this text, so its keys, field order and
// day forms must not drift: the fixture holds the text byte for byte.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { MemoryStorage } from '../support/fake-storage.mjs';
import { freshBrowserStorage, captureConsole } from './helpers.mjs';
import * as store from '../../src/data/store.js';
import { BankStorage, setClock, today, addDays } from '../../src/data/records.js';
import { configureFileBackend, flushBackend, getBackend, initStorage, resetBackend } from '../../src/data/storage.js';
import { FileBackend } from '../../src/data/file-backend.js';
import { cipherFromKeyBytes } from '../../src/data/cipher.js';
import { MemoryFileIo } from '../support/memory-file-io.mjs';

const BANK_KEY = 'lmrl_u_local_bank_v1';
const FIXED_DAY_TEXT = '2026-03-01T00:00:00.000Z';
const fixture = (name) => readFileSync(new URL(`./fixtures/bank-text/${name}`, import.meta.url), 'utf8');

let env;
afterEach(() => { env?.restore(); env = undefined; setClock(null); });

// A new word in the order the add-word screen builds it, days as day values.
function newWord(word) {
  const day = today();
  return {
    word, addedAt: day, updatedAt: 1772352000000, userOrder: 9, familiarity: 0, lastReview: null,
    nextReview: day, struggleCount: 0, consecutiveCorrect: 0, consecutiveForgotten: 0, introduced: false,
    history: [], wordLevel: 2, bookStage: 2, gap: 0, escalated: false, lastFb: null,
    ph: '/ˈwɪndoʊ/', pos: 'n', tr: 'n. 窗户；窗口', en: 'an opening in a wall', grade: '初中', exam: 'zk gk',
    tier: ['zk', 'gk'], vclass: '', count: 'C', ex: [], syn: [], ant: [], phrase: false, exchange: '',
    forms: { plural: 'windows' },
  };
}

describe('stored bank text', () => {
  test('a loaded, reviewed and extended bank is stored exactly as the fixture', async () => {
    // The stored input mixes older forms: a day as milliseconds, history entries to drop,
    // an integer-like word (which JSON objects put first), texts that need escaping.
    env = await freshBrowserStorage(new MemoryStorage({ [BANK_KEY]: fixture('input-bank.json') }), { init: false });
    await store.initStore();

    // An answer: a review copy replaces the record, its days now day values.
    const apple = { ...store.bank.apple, history: [...store.bank.apple.history] };
    apple.familiarity = 3;
    apple.lastReview = today();
    apple.nextReview = addDays(today(), 4);
    apple.history.push([today(), 'recall']);
    apple.lastFb = 'recall';
    apple.updatedAt = 1772355600000;
    assert.equal(store.upsertWord('apple', apple), true);

    // A new word, and oddities a caller may leave: an undefined field (left out), an
    // invalid day (null), an exact instant, a day in a field of its own, a history
    // entry with a third item, a session copy's __id.
    const win = newWord('window');
    win.note = undefined;
    win.lastReview = new Date(NaN);
    win.syncedAt = new Date(Date.UTC(2026, 2, 1, 7, 5, 9, 42));
    win.history = [[today(), 'placed', 2]];
    win.__id = 'window';
    assert.equal(store.upsertWord('window', win), true);

    assert.equal(env.storage.getItem(BANK_KEY), fixture('stored-bank.json'));
  });

  // Values whose JSON form is easy to get wrong by hand: the stored text equals what
  // the platform's JSON text of the same bank is.
  const DAY = Date.UTC(2026, 2, 1);
  const odd = [
    ['days far from now', { word: 'far', addedAt: new Date(Date.UTC(-1, 0, 1)), nextReview: new Date(Date.UTC(10000, 0, 1)), lastReview: new Date(0) }],
    ['days inside nested values', { word: 'nest', forms: { seen: new Date(DAY) }, ex: [new Date(DAY)], history: [new Date(DAY), [[new Date(DAY)]], null, 'x'] }],
    ['a history that is not a list', { word: 'h', history: { 0: new Date(DAY) } }],
    ['a record with its own JSON form', { word: 'own', toJSON: () => ({ word: 'own', replaced: true }) }],
    ['a record that is not an object', 7],
    ['a record that is null', null],
    ['a record that is a list', [new Date(DAY), 'x']],
    ['a record with a getter', Object.defineProperty({ word: 'g' }, 'addedAt', { get: () => new Date(DAY), enumerable: true })],
    ['integer-like field names', { 2: new Date(DAY), word: 'n', 1: 'one' }],
    ['an own __proto__ field', JSON.parse('{"word":"p","__proto__":{"x":1},"addedAt":"2026-03-01T00:00:00.000Z"}')],
  ];
  for (const [label, record] of odd) {
    test(`stored as its plain JSON text: ${label}`, async () => {
      env = await freshBrowserStorage();
      const bank = Object.create(null);
      bank.first = { word: 'first', addedAt: new Date(DAY), history: [[new Date(DAY), 'recall']] };
      bank.odd = record;
      assert.equal(new BankStorage().save(bank), true);
      assert.equal(env.storage.getItem(BANK_KEY), JSON.stringify(bank));
    });
  }

  const cyclic = { word: 'loop' };
  cyclic.self = cyclic;
  for (const [label, record] of [['a BigInt', { word: 'big', count: 10n }], ['a cycle', cyclic]]) {
    test(`a bank holding ${label} is not stored, and the failure is logged`, async () => {
      env = await freshBrowserStorage(new MemoryStorage({ [BANK_KEY]: '{"old":{"word":"old"}}' }));
      let saved;
      const lines = await captureConsole(() => { saved = new BankStorage().save({ ok: { word: 'ok', addedAt: new Date(0) }, bad: record }); });
      assert.equal(saved, false);
      assert.deepEqual(lines, ['[storage] 词库落盘失败：']);
      assert.equal(env.storage.getItem(BANK_KEY), '{"old":{"word":"old"}}');
    });
  }
});

// Between saves the text of every unchanged record is reused; what is stored must
// still be, after every kind of change, the JSON text of the whole bank.
describe('stored bank text after a run of changes', () => {
  const stored = () => env.storage.getItem(BANK_KEY);

  test('answers, new words, deletions and odd entries each leave the plain JSON text', async () => {
    env = await freshBrowserStorage(new MemoryStorage({ [BANK_KEY]: fixture('input-bank.json') }), { init: false });
    await store.initStore();
    const steps = [
      ['a review copy replaces a record', () => {
        const apple = { ...store.bank.apple, history: [...store.bank.apple.history, [today(), 'recall']], familiarity: 4 };
        return store.upsertWord('apple', apple);
      }],
      ['the same object changed in place and stored again', () => {
        const record = store.bank.apple;
        record.tr = '苹果 "红的"\n\u2028';
        record.history.push([addDays(today(), 1), 'hesitant']);
        return store.upsertWord('apple', record);
      }],
      ['a new word goes last', () => store.upsertWord('window', newWord('window'))],
      ['an integer-like word goes first', () => store.upsertWord('42', newWord('42'))],
      ['a deletion', () => store.deleteWord('window')],
      ['a word added again after its deletion', () => store.upsertWord('window', newWord('window'))],
      ['an entry JSON leaves out', () => store.upsertWord('ghost', undefined)],
      ['an entry with its own JSON form, which sees its key', () => store.upsertWord('own', { toJSON: (key) => ({ key }) })],
      ['the left-out entry replaced by a record', () => store.upsertWord('ghost', newWord('ghost'))],
    ];
    for (const [label, change] of steps) {
      assert.equal(change(), true, label);
      assert.equal(stored(), JSON.stringify(store.bank), label);
    }
    assert.ok(stored().startsWith('{"42":'), 'integer-like keys first, as JSON objects put them');
    assert.ok(stored().includes('"own":{"key":"own"}'));
  });

  test('a bank of several hundred words, changed here and there, keeps the plain JSON text', async () => {
    env = await freshBrowserStorage(new MemoryStorage(), { init: false });
    await store.initStore();
    for (let i = 0; i < 700; i++) assert.equal(store.upsertWord(`w${i}`, newWord(`w${i}`)), true);
    const answer = (word, fb) => {
      const copy = { ...store.bank[word], history: [...store.bank[word].history, [today(), fb]], lastFb: fb };
      return store.upsertWord(word, copy);
    };
    const steps = [
      () => answer('w0', 'recall'),
      () => answer('w300', 'hesitant'),
      () => answer('w699', 'forgotten') && answer('w255', 'recall') && answer('w256', 'recall'),
      () => store.upsertWord('w400', undefined),
      () => store.deleteWord('w10'),
      () => answer('w500', 'recall'),
      () => store.upsertWord('w400', newWord('w400')),
      () => { for (let i = 0; i < 700; i += 3) delete store.bank[`w${i}`]; return store.saveState(); },
      () => answer('w1', 'recall'),
    ];
    steps.forEach((change, i) => {
      assert.equal(change(), true, `step ${i}`);
      assert.equal(stored(), JSON.stringify(store.bank), `step ${i}`);
    });
  });

  test('records changed in place are all stored by saveState', async () => {
    env = await freshBrowserStorage(new MemoryStorage({ [BANK_KEY]: fixture('input-bank.json') }), { init: false });
    await store.initStore();
    assert.equal(store.upsertWord('window', newWord('window')), true);
    // A start-up repair, say, changes records where they lie and stores once.
    for (const record of Object.values(store.bank)) record.vclass = 'vt';
    assert.equal(store.saveState(), true);
    assert.equal(stored(), JSON.stringify(store.bank));
    assert.ok(!stored().includes('"vclass":""'));
  });

  test('a reload, an import and a bank object of its own start afresh', async () => {
    env = await freshBrowserStorage(new MemoryStorage({ [BANK_KEY]: fixture('input-bank.json') }), { init: false });
    await store.initStore();
    assert.equal(store.upsertWord('window', newWord('window')), true);
    const before = stored();
    store.reloadAll();
    assert.equal(store.upsertWord('door', newWord('door')), true);
    assert.equal(stored(), JSON.stringify(store.bank));
    assert.ok(stored().startsWith(before.slice(0, -1)), 'the reloaded records are stored as they were');

    // The import holds a word the bank held: an answer to it right after must store the
    // imported bank, not the one the kept texts were built from.
    store.applyImportedBundle({ bank: { pear: { word: 'pear', addedAt: FIXED_DAY_TEXT }, window: { word: 'window', addedAt: FIXED_DAY_TEXT } }, settings: {}, stats: {}, dictCache: {} });
    assert.equal(store.upsertWord('window', { ...store.bank.window, familiarity: 3 }), true);
    assert.equal(stored(), JSON.stringify(store.bank));
    assert.deepEqual(Object.keys(JSON.parse(stored())), ['pear', 'window']);
    assert.equal(store.upsertWord('plum', newWord('plum')), true);
    assert.equal(stored(), JSON.stringify(store.bank));
    assert.deepEqual(Object.keys(JSON.parse(stored())), ['pear', 'window', 'plum']);

    const storage = new BankStorage();
    const a = { x: newWord('x') };
    const b = { y: newWord('y') };
    assert.equal(storage.save(a, []), true);
    assert.equal(storage.save(b, []), true);
    assert.equal(stored(), JSON.stringify(b));
  });
});

describe('the kept chunks of the bank text', () => {
  const record = (word, i) => ({ word, familiarity: i % 6, addedAt: new Date(Date.UTC(2025, 0, 1 + (i % 300))), history: [] });
  const bankOf = (size) => {
    const bank = {};
    for (let i = 0; i < size; i++) bank[`w${i}`] = record(`w${i}`, i);
    return bank;
  };

  test('one added, deleted or changed word joins one chunk again (two where it ends a chunk); the text stays exact', async () => {
    const { BankTextCache } = await import('../../src/data/bank-text.js');
    const cases = [
      { name: 'added at the end', change: (b) => { b.zz = record('zz', 1); } },
      { name: 'added in the middle', change: (b) => { const copy = { ...b }; for (const k of Object.keys(b)) delete b[k]; let i = 0; for (const [k, v] of Object.entries(copy)) { if (i++ === 2500) b.mid = record('mid', 2); b[k] = v; } } },
      { name: 'deleted at the start', change: (b) => { delete b.w0; } },
      { name: 'deleted in the middle', change: (b) => { delete b.w3000; } },
      { name: 'one record replaced', change: (b) => { b.w4000 = record('w4000', 9); } },
    ];
    for (const c of cases) {
      const bank = bankOf(6000);
      const cache = new BankTextCache();
      cache.text(bank);
      const before = new Set(cache._chunks.values());
      c.change(bank);
      assert.equal(cache.text(bank), JSON.stringify(bank), c.name);
      const rebuilt = [...cache._chunks.values()].filter((chunk) => !before.has(chunk));
      assert.ok(cache._chunks.size > 10, c.name);
      assert.ok(rebuilt.length >= 1 && rebuilt.length <= 2, `${c.name}: ${rebuilt.length} chunks joined again`);
    }
  });

  test('an answer\'s record replaced in place of the old joins only its own chunk; anything else takes the full pass', async () => {
    const { BankTextCache } = await import('../../src/data/bank-text.js');
    const cases = [
      { name: 'a record in the middle', word: 'w3000', change: (b) => { b.w3000 = record('w3000', 7); }, chunks: 1 },
      { name: 'the first record', word: 'w0', change: (b) => { b.w0 = record('w0', 8); }, chunks: 1 },
      { name: 'a record left out by JSON', word: 'w10', change: (b) => { b.w10 = undefined; }, chunks: 1 },
      { name: 'a word the bank did not hold (full pass)', word: 'new', change: (b) => { b.new = record('new', 1); } },
      { name: 'a word gone from the bank (full pass)', word: 'w5', change: (b) => { delete b.w5; } },
    ];
    for (const c of cases) {
      const bank = bankOf(6000);
      const cache = new BankTextCache();
      cache.text(bank);
      const before = new Set(cache._chunks.values());
      c.change(bank);
      const text = cache.textAfterReplacing(bank, c.word);
      assert.equal(text, JSON.stringify(bank), c.name);
      assert.equal(cache.pieces().join(''), text, `${c.name}: the pieces join to the text`);
      if (c.chunks) assert.equal([...cache._chunks.values()].filter((chunk) => !before.has(chunk)).length, c.chunks, c.name);
      bank.w1 = record('w1', 3);
      assert.equal(cache.textAfterReplacing(bank, 'w1'), JSON.stringify(bank), `${c.name}, then another answer`);
    }
  });
});

describe('the bank text prepared ahead of the first save', () => {
  const record = (word, i) => ({ word, familiarity: i % 6, addedAt: new Date(Date.UTC(2025, 0, 1 + (i % 300))), history: [] });
  const pause = () => new Promise((r) => setImmediate(r));

  test('the first save after a priming serialises only what changed meanwhile, and the text stays exact', async () => {
    const { BankTextCache } = await import('../../src/data/bank-text.js');
    const cases = [
      { name: 'nothing changed', during: () => {}, changed: undefined },
      { name: 'a record replaced while priming', during: (b) => { b.w10 = record('w10', 4); }, changed: ['w10'] },
      { name: 'a word deleted while priming', during: (b) => { delete b.w20; }, changed: ['w20'] },
      { name: 'a save while priming takes over', during: (b, cache) => { b.w30 = record('w30', 2); cache.text(b, ['w30']); }, changed: ['w30'] },
    ];
    for (const c of cases) {
      const bank = {};
      for (let i = 0; i < 3000; i++) bank[`w${i}`] = record(`w${i}`, i);
      const cache = new BankTextCache();
      let steps = 0;
      const priming = cache.prime(bank, async () => { if (++steps === 3) c.during(bank, cache); await pause(); });
      await priming;
      const serialised = [];
      const part = cache._entries;
      const before = new Map(part);
      assert.equal(cache.text(bank, c.changed), JSON.stringify(bank), c.name);
      for (const [word, entry] of cache._entries) if (before.get(word) !== entry) serialised.push(word);
      assert.ok(serialised.length <= 1, `${c.name}: ${serialised.join(', ')} serialised again`);
      bank.w1 = record('w1', 5);
      assert.equal(cache.textAfterReplacing(bank, 'w1'), JSON.stringify(bank), `${c.name}: then an answer`);
    }
  });
});

// A bank just loaded is primed from the text it was read from, its parts and chunks
// taken as slices of that text where the records serialise to what is there: whatever
// the stored text held, the saves that follow must store the bank's own JSON text.
describe('the bank text primed from the text it was read from', () => {
  const pause = () => new Promise((r) => setImmediate(r));
  const day = (i) => new Date(Date.UTC(2025, 0, 1 + (i % 300))).toISOString();
  // Stored with every field the load revives, so that it serialises back to the same text.
  const storedRecord = (word, i) => ({ word, familiarity: i % 6, addedAt: day(i), lastReview: null, nextReview: day(i + 3), introduced: true, history: [[day(i), 'recall']] });
  // `middle` entries are stored among the records, after w1500.
  const bankText = (edit, middle = {}) => {
    const bank = {};
    for (let i = 0; i < 3000; i++) {
      bank[`w${i}`] = storedRecord(`w${i}`, i);
      if (i === 1500) Object.assign(bank, middle);
    }
    edit(bank);
    return JSON.stringify(bank);
  };
  const cases = [
    { name: 'as the program stores it', edit: () => {} },
    // Revived with a default, so serialised otherwise than it was stored.
    { name: 'a record whose next review is revived', edit: (b) => { b.w700.nextReview = null; } },
    { name: 'a run of records stored in an older form', edit: (b) => { for (let i = 1000; i < 1040; i++) b[`w${i}`].addedAt = Date.parse(day(i)); } },
    { name: 'every record in an older form', edit: (b) => { for (const w of Object.keys(b)) b[w].history[0][0] = Date.parse(b[w].history[0][0]); } },
    { name: 'reserved and non-record entries dropped on load', edit: () => {}, middle: { __x: { word: '__x' }, n: 5, l: [1] } },
    { name: 'an integer-like word and texts that need escaping', edit: (b) => { b['12'] = storedRecord('12', 12); b.w3.tr = '苹果 "红的"\n\u2028\\'; } },
    { name: 'a record text repeated under two words', edit: (b) => { b.w9 = b.w8; } },
  ];
  for (const c of cases) {
    test(`every save stores the bank's JSON text: ${c.name}`, async () => {
      env = await freshBrowserStorage(new MemoryStorage({ [BANK_KEY]: bankText(c.edit, c.middle) }));
      const storage = new BankStorage();
      const bank = storage.load();
      await storage.primeText(bank, pause);
      const steps = [
        ['the first save', () => storage.save(bank, [])],
        ['an answer', () => { bank.w1 = { ...bank.w1, familiarity: 5 }; return storage.saveReplaced(bank, 'w1'); }],
        ['a deletion', () => { delete bank.w2000; return storage.save(bank, ['w2000']); }],
        ['a new word', () => { bank.zz = { word: 'zz', addedAt: new Date(0), history: [] }; return storage.save(bank, ['zz']); }],
      ];
      for (const [label, step] of steps) {
        assert.equal(step(), true, `${c.name}: ${label}`);
        assert.equal(env.storage.getItem(BANK_KEY), JSON.stringify(bank), `${c.name}: ${label}`);
      }
    });
  }

  test('through the store file, a save hands over the changed record only; priming stores what the load revived otherwise', async () => {
    const cipher = await cipherFromKeyBytes(new Uint8Array(32).fill(7));
    const quiet = { log() {}, debug() {}, warn() {}, error() {} };
    for (const primed of [true, false]) {
      const io = new MemoryFileIo();
      const seed = new FileBackend(io, 'lumorel/store.json', cipher, { console: quiet });
      await seed.ready();
      seed.setItem(BANK_KEY, bankText((b) => { b.w700.nextReview = null; }));
      assert.equal(await seed.flush(), true);
      const snapshot = io.get('lumorel/store.json');

      env = await freshBrowserStorage(new MemoryStorage(), { init: false });
      configureFileBackend(io, cipher, 'lumorel/store.json', { console: quiet });
      resetBackend();
      await initStorage();
      const storage = new BankStorage();
      const bank = storage.load();
      if (primed) {
        await storage.primeText(bank, pause);
        assert.equal(storage.storeRevived(bank), true);
      }
      bank.w1 = { ...bank.w1, familiarity: 5 };
      assert.equal(storage.saveReplaced(bank, 'w1'), true);
      assert.equal(await flushBackend(), true);
      assert.equal(io.get('lumorel/store.json'), snapshot, 'the store file itself is not written');
      const journal = io.get('lumorel/store.json.journal.1');
      assert.ok(journal.length < (primed ? 4 : 2) * 2000, `the journal holds the changed records only (${journal.length} characters)`);

      const reader = new FileBackend(io, 'lumorel/store.json', cipher, { console: quiet });
      await reader.ready();
      const stored = JSON.parse(reader.getItem(BANK_KEY));
      const inMemory = JSON.parse(JSON.stringify(bank));
      assert.deepEqual(stored.w1, inMemory.w1);
      if (primed) assert.deepEqual(stored, inMemory, 'the revived next review is stored');
      else assert.equal(stored.w700.nextReview, null, 'unprimed, only the answered record is stored');
    }
    configureFileBackend(null);
    resetBackend();
  });

  test('through the store file, records changed since the snapshot are not taken as revived: priming stores nothing again', async () => {
    const cipher = await cipherFromKeyBytes(new Uint8Array(32).fill(7));
    const quiet = { log() {}, debug() {}, warn() {}, error() {} };
    const io = new MemoryFileIo();
    const seed = new FileBackend(io, 'lumorel/store.json', cipher, { console: quiet });
    await seed.ready();
    seed.setItem(BANK_KEY, bankText(() => {}));
    assert.equal(await seed.flush(), true);
    // Forty answers in a row since the snapshot, more than the stored text's walk lets miss.
    for (let i = 100; i < 140; i++) seed.setParts(BANK_KEY, [[`w${i}`, JSON.stringify({ ...storedRecord(`w${i}`, i), familiarity: 5 })]]);
    assert.equal(await seed.flush(), true);
    const journal = io.get('lumorel/store.json.journal.1');

    env = await freshBrowserStorage(new MemoryStorage(), { init: false });
    configureFileBackend(io, cipher, 'lumorel/store.json', { console: quiet });
    resetBackend();
    await initStorage();
    const storage = new BankStorage();
    const bank = storage.load();
    assert.equal(bank.w120.familiarity, 5);
    await storage.primeText(bank, pause);
    assert.equal(storage.storeRevived(bank), true);
    assert.equal(await flushBackend(), true);
    assert.equal(io.get('lumorel/store.json.journal.1'), journal, 'nothing written again');
    configureFileBackend(null);
    resetBackend();
  });

  test('a bank other than the one read is primed without the stored text', async () => {
    env = await freshBrowserStorage(new MemoryStorage({ [BANK_KEY]: bankText(() => {}) }));
    const storage = new BankStorage();
    const loaded = storage.load();
    const other = { ...loaded, w5: { word: 'w5', addedAt: new Date(0), history: [] } };
    await storage.primeText(other, pause);
    assert.equal(storage.save(other, []), true);
    assert.equal(env.storage.getItem(BANK_KEY), JSON.stringify(other));
  });
});
