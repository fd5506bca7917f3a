// Shared set-up for the data-layer tests: a fresh browser back end over a fake
// Storage, a fixed clock, and console capture.
import { MemoryStorage, installLocalStorage } from '../support/fake-storage.mjs';
import { configureFileBackend, resetBackend, setUserNamespace, initStorage } from '../../src/data/storage.js';
import { setClock } from '../../src/data/records.js';

/** 2026-03-01T08:00:00Z, 16:00 in UTC+8: day 2026-03-01. */
export const FIXED_NOW = Date.parse('2026-03-01T08:00:00.000Z');
export const FIXED_TODAY = '2026-03-01T00:00:00.000Z';
export const FIXED_TOMORROW = '2026-03-02T00:00:00.000Z';

/**
 * Installs `storage` (default: an empty MemoryStorage) as localStorage, drops the
 * back end and the namespace, fixes the clock. With `init`, runs initStorage.
 * Gives the storage; call the returned `restore` in an after hook.
 */
export async function freshBrowserStorage(storage = new MemoryStorage(), { init = true, now = FIXED_NOW } = {}) {
  const restore = installLocalStorage(storage);
  configureFileBackend(null);
  resetBackend();
  setUserNamespace(null);
  setClock(() => now);
  if (init) await initStorage();
  return { storage, restore };
}

/** Runs fn with console.error/warn captured; gives the captured lines (first argument of each call). */
export async function captureConsole(fn) {
  const lines = [];
  const saved = { error: console.error, warn: console.warn, log: console.log };
  console.error = (...a) => lines.push(String(a[0]));
  console.warn = (...a) => lines.push(String(a[0]));
  console.log = (...a) => lines.push(String(a[0]));
  try {
    await fn();
  } finally {
    Object.assign(console, saved);
  }
  return lines;
}
