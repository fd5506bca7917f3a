// Two devices of one learner converge through the local account server. Each device is
// its own browser storage; switching to a device loads its page state anew from that
// storage (as a page start would), so what counts is what each device stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServerForPage, wordRecord, sleep, TEST_REQUEST_TIMEOUT_MS, EMAIL, PASSWORD } from './helpers.mjs';
import { MemoryStorage, installLocalStorage } from '../support/fake-storage.mjs';
import * as client from '../../src/account/client.js';
import * as sync from '../../src/account/sync.js';
import * as store from '../../src/data/store.js';
import { configureFileBackend, resetBackend, setUserNamespace } from '../../src/data/storage.js';
import { setClock, nowMs } from '../../src/data/records.js';

let srv;
let restore = null;
before(async () => {
  srv = await startServerForPage();
  setClock(null);
  client.setRequestTimeout(TEST_REQUEST_TIMEOUT_MS);
  sync.installSync({ toast: () => {}, fns: Object.create(null), state: { accountView: 'main' } });
});
after(async () => {
  restore?.();
  await srv.close();
});

/** Makes `device` the running page: its storage, a fresh back end, its bank and settings. */
async function use(device) {
  restore?.();
  restore = installLocalStorage(device.storage);
  configureFileBackend(null);
  resetBackend();
  setUserNamespace(null);
  await store.initStore();
}

/** Changes (or adds) a word on the running device, stamped now; stamps never tie. */
async function change(word, fields) {
  await sleep(3);
  const held = Object.hasOwn(store.bank, word) ? store.bank[word] : wordRecord(word);
  store.upsertWord(word, { ...held, ...fields, updatedAt: nowMs() });
}

const plain = () => JSON.parse(JSON.stringify(store.bank));

/** A new account and two devices of it, each with its own storage; neither signed in yet. */
async function learnerWithTwoDevices() {
  srv.reset();
  await srv.createUser({ email: EMAIL, password: PASSWORD });
  return [{ storage: new MemoryStorage() }, { storage: new MemoryStorage() }];
}

/** Makes `device` the running page and signs the learner in on it. */
async function signInOn(device) {
  await use(device);
  await client.login(EMAIL, PASSWORD);
  store.reloadAll();
}

test('two devices change different and the same words, sync in turns and end with the same bank', async () => {
  const [a, b] = await learnerWithTwoDevices();
  await signInOn(a);
  await change('apple', { tr: 'A1' });
  await change('banana', { tr: 'A1' });
  await sync.runSync();

  await signInOn(b);
  await sync.runSync();
  assert.deepEqual(Object.keys(store.bank).sort(), ['apple', 'banana'], 'B received A\'s words');
  // B works offline for a while: an edit of egg that A will overtake, and a new word
  // stamped before A's next run that reaches the server only after it.
  await change('egg', { tr: 'B-early' });
  await change('grape', { tr: 'B-offline' });

  await use(a);
  await change('apple', { tr: 'A2', familiarity: 2 });
  await change('date', { tr: 'A-date' });
  await change('egg', { tr: 'A-late' });
  await sync.runSync();

  await use(b);
  await change('banana', { tr: 'B2', familiarity: 4 });
  await change('date', { tr: 'B-date-later' });
  await change('cherry', { tr: 'B1' });
  await sync.runSync();

  await use(a);
  await sync.runSync();
  const bankA = plain();

  await use(b);
  await sync.runSync();
  const bankB = plain();

  assert.deepEqual(bankA, bankB);
  const tr = Object.fromEntries(Object.entries(bankA).map(([w, r]) => [w, r.tr]));
  assert.deepEqual(tr, {
    apple: 'A2', // changed on A only
    banana: 'B2', // changed on B only, after A's first copy
    cherry: 'B1', // new on B
    date: 'B-date-later', // both: B's change was later
    egg: 'A-late', // both: B's older offline edit reached the server last and lost
    grape: 'B-offline', // stamped before A's last push, taken by the server after it
  });
  assert.equal(bankA.apple.familiarity, 2);
  assert.equal(bankA.banana.familiarity, 4);
  // The server holds the same words and stamps as both devices.
  const server = Object.fromEntries([...srv.syncStore(EMAIL)].map(([w, item]) => [w, item.updatedAt]));
  assert.deepEqual(server, Object.fromEntries(Object.entries(bankA).map(([w, r]) => [w, r.updatedAt])));

  // A further round changes nothing: both are in step.
  await use(a);
  const before = plain();
  await sync.runSync();
  assert.deepEqual(plain(), before);
});

test('a word deleted on one device leaves the server; the other device keeps its copy until it changes there', async () => {
  const [a, b] = await learnerWithTwoDevices();
  await signInOn(a);
  await change('fig', { tr: 'A' });
  await sync.runSync();
  await signInOn(b);
  await sync.runSync();
  assert.ok(store.bank.fig);

  await use(a);
  store.deleteWord('fig');
  for (let i = 0; i < 100 && srv.syncStore(EMAIL).has('fig'); i++) await sleep(10);
  assert.equal(srv.syncStore(EMAIL).has('fig'), false);

  await use(b);
  await sync.runSync();
  assert.ok(store.bank.fig, 'no record of the removal travels');
  await change('fig', { tr: 'B' });
  await sync.runSync();
  await use(a);
  await sync.runSync();
  assert.equal(store.bank.fig.tr, 'B');
});

test('a word stamped ahead by a fast clock converges through the echo of its capped copy; a lost answer is repeated', async () => {
  const [a, b] = await learnerWithTwoDevices();
  await signInOn(a);
  // A's clock ran an hour fast when this word was last changed.
  store.upsertWord('kiwi', { ...wordRecord('kiwi'), tr: 'A-fast', updatedAt: nowMs() + 3_600_000 });
  await change('lime', { tr: 'A' });
  // The server stores the first push but its answer never arrives: the run fails and
  // the next one sends the same words again.
  srv.fail('POST /api/v1/sync', { kind: 'lose-answer' }, { times: 1 });
  await sync.runSync();
  assert.equal(store.settings.lastSyncAt ?? null, null, 'the failed run noted no time');
  assert.deepEqual([...srv.syncStore(EMAIL).keys()].sort(), ['kiwi', 'lime'], 'stored before the answer was lost');
  await sync.runSync();
  const capped = srv.syncStore(EMAIL).get('kiwi').updatedAt;
  assert.ok(capped <= nowMs() + 300_000, 'the server holds the capped stamp');
  // The server sends A's own copy back, and the capped copy replaces the one stamped ahead.
  assert.equal(store.bank.kiwi.updatedAt, capped);

  await signInOn(b);
  await sync.runSync();
  const bankB = plain();
  await use(a);
  await sync.runSync();
  assert.deepEqual(plain(), bankB, 'both devices hold the same records and stamps');
  assert.equal(bankB.kiwi.tr, 'A-fast');
});
