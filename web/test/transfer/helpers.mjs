// Shared set-up of the export and import tests: a booted store over an in-memory
// browser storage, a context that records its toasts, and small bundle builders.
import { MemoryStorage } from '../support/fake-storage.mjs';
import { freshBrowserStorage } from '../data/helpers.mjs';
import * as store from '../../src/data/store.js';
import { loadDictCache } from '../../src/data/records.js';

export const BANK_KEY = 'lmrl_u_local_bank_v1';
export const SETTINGS_KEY = 'lmrl_u_local_mine_v1';
export const STATS_KEY = 'lmrl_u_local_stats_v1';
export const DICT_KEY = 'lmrl_u_local_dictcache_v1';
export const USER_KEY = 'lmrl_u_local_user_v1';

/** A record as the bank stores it (days as ISO texts). */
export function storedRecord(word, fields = {}) {
  return {
    word,
    addedAt: '2026-02-01T00:00:00.000Z',
    updatedAt: 1769904000000,
    userOrder: 0,
    familiarity: 2,
    introduced: true,
    lastReview: '2026-02-20T00:00:00.000Z',
    nextReview: '2026-03-03T00:00:00.000Z',
    history: [['2026-02-20T00:00:00.000Z', 'recall']],
    wordLevel: 3,
    tr: '释义',
    ...fields,
  };
}

/** A bank object of the given records, keyed by their words. */
export function bankOf(records) {
  const bank = {};
  for (const r of records) bank[r.word] = r;
  return bank;
}

/** A bundle object as the export writes it. */
export function bundleOf(records, extra = {}) {
  return {
    version: 1,
    exportedAt: '2026-02-28T10:00:00.000Z',
    bank: bankOf(records),
    settings: { daily: 10, dueCap: 25, lastSyncAt: 1772000000000 },
    stats: { streak: 7, lastActiveDate: '2026-02-28' },
    dictCache: {},
    user: {},
    ...extra,
  };
}

/**
 * Storage seeded with `entries`, the store booted over it, and a context with a live
 * enrichment cache whose toasts are recorded in `toasts`.
 */
export async function bootStore(entries = {}, storage = new MemoryStorage(entries)) {
  const env = await freshBrowserStorage(storage, { init: false });
  await store.initStore();
  const toasts = [];
  const ctx = { toast: (text) => toasts.push(text), dictApi: loadDictCache() };
  return { ...env, ctx, toasts };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
