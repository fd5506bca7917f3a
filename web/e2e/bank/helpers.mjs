// Shared set-up of the word-bank screen tests: the page on small fixture data files,
// with the online dictionaries and the account server's lookup on a local stand-in.
import { fileURLToPath } from 'node:url';
import { startHarness } from '../support/browser.mjs';
import { BANK_KEY, SETTINGS_KEY } from '../support/page-state.mjs';
import { startDictServer } from '../../test/support/dict-server.mjs';

export { BANK_KEY, SETTINGS_KEY, readStoredBank, refuseBankWrites, repairsDone, toastText } from '../support/page-state.mjs';

export const FIXTURE_DATA_DIR = fileURLToPath(new URL('./fixtures/data/', import.meta.url));

/** A browser harness serving the fixture data files (or those in `dataDir`), and the dictionary stand-in. */
export async function startBankHarness({ words, dataDir = FIXTURE_DATA_DIR } = {}) {
  const dict = await startDictServer(words ? { words } : undefined);
  let h;
  try {
    h = await startHarness({ dataDir });
  } catch (err) {
    await dict.close();
    throw err;
  }
  return {
    h,
    dict,
    close: async () => {
      await h.close();
      await dict.close();
    },
  };
}

/** A stored record as the bank keeps it (days as ISO texts). */
export function storedRecord(word, fields = {}) {
  return {
    word,
    addedAt: '2024-05-01T00:00:00.000Z',
    updatedAt: 1714521600000,
    userOrder: 0,
    familiarity: 0,
    introduced: false,
    lastReview: null,
    nextReview: '2024-05-01T00:00:00.000Z',
    history: [],
    struggleCount: 0,
    consecutiveCorrect: 0,
    consecutiveForgotten: 0,
    escalated: false,
    wordLevel: 6,
    bookStage: 6,
    gap: 0,
    exam: '',
    ex: [],
    syn: [],
    ant: [],
    phrase: false,
    exchange: '',
    forms: {},
    ...fields,
  };
}

/**
 * Opens the mounted app with a bank and settings already stored, the dictionaries
 * pointed at the stand-in, and the built-in data files loaded.
 */
export async function openBankApp(env, { records = [], settings, clock } = {}) {
  const bank = {};
  for (const r of records) bank[r.word] = r;
  const localStorage = { [BANK_KEY]: JSON.stringify(bank) };
  if (settings) localStorage[SETTINGS_KEY] = JSON.stringify(settings);
  const page = await env.h.openApp({
    localStorage,
    clock,
    globals: { __LUMOREL_DICT_URLS: env.dict.urls, __LUMOREL_SERVER_URL: env.dict.serverUrl },
  });
  return page;
}
