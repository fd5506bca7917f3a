// Shared set-up for the account tests: one local account server per test file, the page's
// server address pointed at it, and a fresh browser back end per test.
import { startAccountServer } from '../support/account-server.mjs';
import { MemoryStorage } from '../support/fake-storage.mjs';
import { freshBrowserStorage } from '../data/helpers.mjs';
import { setClock } from '../../src/data/records.js';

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

/** A fresh, initialised browser storage running on the real clock. */
export async function freshPage(entries = {}) {
  const env = await freshBrowserStorage(new MemoryStorage(entries));
  setClock(null);
  return env;
}
