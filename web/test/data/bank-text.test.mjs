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

const BANK_KEY = 'lmrl_u_local_bank_v1';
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
