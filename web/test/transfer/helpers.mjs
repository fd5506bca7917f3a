// Shared set-up of the export and import tests: a booted store over an in-memory
// browser storage, a context that records its toasts, and small bundle builders.
import { createCipheriv, randomBytes } from 'node:crypto';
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

// ---- realistic banks ------------------------------------------------------------

const LETTERS = 'abcdefghijklmnopqrstuvwxyz';

/** A distinct lower-case word for every index (letters only, as typed words are). */
export function wordForIndex(i) {
  let n = i;
  let out = '';
  do {
    out = LETTERS[n % 26] + out;
    n = Math.floor(n / 26);
  } while (n > 0);
  return 'lex' + out;
}

/**
 * A stored record of the size real ones reach once enriched and reviewed for a while:
 * about 1,300 bytes a word in the export's layout (definitions, examples, synonyms,
 * forms and a review history).
 */
export function realisticRecord(i) {
  const word = wordForIndex(i);
  return {
    word,
    addedAt: '2026-01-05T00:00:00.000Z',
    updatedAt: 1767571200000 + i,
    userOrder: i,
    familiarity: i % 6,
    lastReview: '2026-02-20T00:00:00.000Z',
    nextReview: '2026-03-03T00:00:00.000Z',
    struggleCount: i % 3,
    consecutiveCorrect: 2,
    consecutiveForgotten: 0,
    introduced: true,
    history: [
      ['2026-02-10T00:00:00.000Z', 'recall'],
      ['2026-02-20T00:00:00.000Z', 'recall'],
    ],
    wordLevel: 1 + (i % 6),
    bookStage: 1 + (i % 6),
    gap: 0,
    escalated: false,
    lastFb: 'recall',
    ph: '/ˈrel.ə.vənt/',
    pos: 'adj.',
    tr: '有关的, 切题的, 中肯的; 有意义的',
    en: `closely connected or appropriate to what is being done or considered (${word})`,
    grade: '高中',
    exam: 'gk cet4 cet6 ky',
    tier: ['gk', 'cet4', 'cet6', 'ky'],
    ex: [
      `The ${word} details were passed on to the committee.`,
    ],
    syn: ['pertinent', 'applicable'],
    ant: ['irrelevant'],
    phrase: false,
    exchange: '',
    forms: { comparative: `more ${word}`, superlative: `most ${word}` },
  };
}

/** The stored text of a bank of `n` realistic records (the bank's own storage form). */
export function realisticBankText(n) {
  const bank = {};
  for (let i = 0; i < n; i++) {
    const r = realisticRecord(i);
    bank[r.word] = r;
  }
  return JSON.stringify(bank);
}

/**
 * A desktop host stand-in for the export: `saveExportFile` keeps the bytes it is given,
 * and `saveSealedExport` encrypts the parts as the host does (the head, then Base64 of a
 * fresh IV, the AES-256-GCM cipher text and the tag), so the page's side of a sealed
 * export is read back by the page's own decryption. `files` holds what was written by
 * name; `answer(name)` gives the path (default /d/exports/<name>), or null for a failure.
 */
export function exportHost({ answer = (name) => `/d/exports/${name}` } = {}) {
  const files = new Map();
  const keep = (name, bytes) => {
    const path = answer(name);
    if (path) files.set(name, bytes);
    return path;
  };
  return {
    files,
    isDesktopHost: () => true,
    async saveExportFile(name, bytes) {
      // A large file may come as a list of texts that the file is.
      return keep(name, Array.isArray(bytes) ? new Uint8Array(await new Blob(bytes).arrayBuffer()) : bytes);
    },
    async saveSealedExport(name, { head, rawKey }, chunks, keepIt = async () => true) {
      const iv = randomBytes(12);
      const cipher = createCipheriv('aes-256-gcm', Buffer.from(rawKey), iv);
      const sealed = [iv];
      let plainBytes = 0;
      // Each chunk is a view the page reuses: it is used before the next is asked for.
      for await (const chunk of chunks) {
        sealed.push(cipher.update(chunk));
        plainBytes += chunk.length;
      }
      sealed.push(cipher.final(), cipher.getAuthTag());
      if (!(await keepIt(plainBytes))) return { cancelled: true };
      const path = keep(name, Buffer.from(head + Buffer.concat(sealed).toString('base64')));
      return path ? { path } : null;
    },
  };
}
