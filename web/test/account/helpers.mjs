// Shared set-up for the account tests: one local account server per test file, the page's
// server address pointed at it, and a fresh browser back end per test.
import { startAccountServer } from '../support/account-server.mjs';
import { MemoryStorage, quotaExceededError } from '../support/fake-storage.mjs';
import { buildNewWordRecord } from '../../src/bank/new-word.js';
import { freshBrowserStorage } from '../data/helpers.mjs';
import { setClock } from '../../src/data/records.js';
import { setRequestTimeout } from '../../src/account/client.js';

export const EMAIL = 'learner@example.test';
export const PASSWORD = 'correct horse 1';

/**
 * Starts the stand-in and points the page's server address at it. The address is read
 * once per process, so call this before anything builds a URL.
 */
export async function startServerForPage(options) {
  const srv = await startAccountServer(options);
  globalThis.__LUMOREL_SERVER_URL = srv.url;
  return srv;
}

// Requests of these tests wait longer than the page's 8 s: on a machine shared by many
// test runs the stand-in in this same process can be slow to answer, and a run cut short
// by load would say nothing about the code. The tests of the time-out set their own.
export const TEST_REQUEST_TIMEOUT_MS = 30_000;

/** A fresh, initialised browser storage running on the real clock. */
export async function freshPage(entries = {}, storage = new MemoryStorage(entries)) {
  const env = await freshBrowserStorage(storage);
  setClock(null);
  setRequestTimeout(TEST_REQUEST_TIMEOUT_MS);
  return env;
}

/** A realistic new-word record of `word` (as the add screen builds it), with `fields` laid over it. */
export function wordRecord(word, fields = {}) {
  return { ...buildNewWordRecord({ w: word, tr: `${word} 的释义`, grade: '初中' }, [], { now: fields.updatedAt ?? Date.now() }), ...fields };
}

/** Browser storage that refuses (throws the quota error for) writes of keys matching `refuse`. */
export class RefusingStorage extends MemoryStorage {
  constructor(entries = {}) {
    super(entries);
    this.refuse = () => false;
  }

  setItem(key, value) {
    if (this.refuse(String(key))) throw quotaExceededError();
    super.setItem(key, value);
  }
}

/** Resolves once `cond` holds (checked every 10 ms). */
export async function until(cond) {
  while (!cond()) await new Promise((r) => setTimeout(r, 10));
}

/** Waits `ms` milliseconds. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
