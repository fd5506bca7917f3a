// The word-bank store: the one in-memory working copy of the current user's bank and
// settings, and the operations that change them. Every change is stored at once.
//
// Read `bank` and `settings` through the module namespace each time
// (`import * as store`): reloadAll replaces both objects.
import { initStorage, clearAllStorage } from './storage.js';
import { slicePauser } from './sliced-work.js';
import {
  BankStorage,
  defaultSettings,
  loadSettings,
  saveSettings,
  writeBackup,
  normalizeWordRecord,
  isReservedWordKey,
  loadServerSession,
  isSignedInSession,
} from './records.js';

/** word -> WordRecord (null-prototype object; use Object.hasOwn / `in`). */
export let bank = Object.create(null);
/** The current Settings; replaced, never changed in place. */
export let settings = defaultSettings();

const bankStorage = new BankStorage();
let addOrigin = 'library';

// Counts the changes of the bank and the settings. Every change goes through one of the
// functions below (records changed in place are stored with saveState or saveWords), so
// a view derived from the whole bank holds until the count moves.
let changes = 0;
// Counts, of those, the ones that may have added or removed words (all but an answer or
// an edit of a word held, which replaces its record).
let keyChanges = 0;

/** How many changes the bank and the settings have had; a view made at one count holds until it moves. */
export function changeCount() {
  return changes;
}

/** How many changes may have added or removed words of the bank: its keys hold while this does not move. */
export function keyChangeCount() {
  return keyChanges;
}

// Removes a word from the account server; the sync module is loaded only when a
// signed-in user deletes a word.
const defaultRemoteWordDeleter = (word) =>
  import('../account/sync.js').then((m) => m.deleteRemoteWord(word));
let remoteWordDeleter = defaultRemoteWordDeleter;

/** Replaces the remote deleter (word) => Promise; null restores the account sync's. */
export function setRemoteWordDeleter(fn) {
  remoteWordDeleter = typeof fn === 'function' ? fn : defaultRemoteWordDeleter;
}

/** Loads the back end and decides the namespace, then loads the bank and settings. */
export async function initStore() {
  await initStorage();
  reloadAll();
}

/** How long after a load the bank's text starts being prepared, so start-up goes first. */
export const TEXT_PRIME_DELAY_MS = 3000;

/** Loads the current namespace's bank and settings (new objects). */
export function reloadAll() {
  changes++;
  keyChanges++;
  bank = bankStorage.load();
  settings = loadSettings();
  primeBankTextLater(bank);
}

// The first save after a load would serialise every record at once (seconds for a large
// bank, blocking the page at the first answer); the text is prepared ahead of it in slices.
function primeBankTextLater(loaded) {
  const timer = globalThis.setTimeout(() => {
    if (loaded !== bank) return;
    bankStorage.primeText(loaded, slicePauser())
      .then(() => {
        if (loaded === bank) bankStorage.storeRevived(loaded);
      })
      .catch((err) => console.error('[storage] 词库文本预备失败：', err));
  }, TEXT_PRIME_DELAY_MS);
  // Node (tests): a pending preparation does not keep the process alive.
  timer?.unref?.();
}

/**
 * Stores the whole bank; gives whether it was written. Every record is serialised
 * afresh, so this is the call after records were changed in place.
 */
export function saveState() {
  changes++;
  keyChanges++;
  return bankStorage.save(bank);
}

/**
 * Stores the bank after the records of `words` were changed in place, added or removed
 * (and no other): only those are serialised again, the others' texts are reused. Gives
 * whether it was stored.
 */
export function saveWords(words) {
  changes++;
  keyChanges++;
  return bankStorage.save(bank, words);
}

/** Adds or replaces the word's record (the caller sets updatedAt); gives whether it was stored. */
export function upsertWord(word, record) {
  if (isReservedWordKey(word)) return false;
  // Replacing a held word's record (an answer) re-joins only that word's part of the
  // text; a new word changes the key list and takes the full pass.
  const held = Object.hasOwn(bank, word);
  bank[word] = record;
  changes++;
  return held ? bankStorage.saveReplaced(bank, word) : saveWords([word]);
}

/**
 * Removes the word and stores the bank; a signed-in user's server copy is removed
 * too, without waiting. A word not in the bank changes nothing (false).
 */
export function deleteWord(word) {
  if (typeof word !== 'string' || !Object.hasOwn(bank, word)) return false;
  delete bank[word];
  if (isSignedInSession(loadServerSession())) {
    try {
      Promise.resolve(remoteWordDeleter(word)).catch(() => {});
    } catch {
      // the word stays deleted locally
    }
  }
  return saveWords([word]);
}

/** Lays the patch over the settings (a new object) and stores it; gives whether it was stored. */
export function patchSettings(patch) {
  changes++;
  settings = { ...settings, ...patch };
  return saveSettings(settings);
}

function emptyBankInPlace() {
  for (const word of Object.keys(bank)) delete bank[word];
}

/**
 * Removes every stored record of every user (the session too), empties the bank in
 * place and restores the default settings. Gives whether storage was cleared.
 */
export function resetAll() {
  changes++;
  keyChanges++;
  const cleared = clearAllStorage();
  emptyBankInPlace();
  settings = defaultSettings();
  return cleared;
}

/**
 * Overwrite import: writes the bundle's records, then takes the bank (in place) and
 * settings from storage, so memory shows what was stored. Gives whether all was written.
 */
export function applyImportedBundle(bundle) {
  changes++;
  keyChanges++;
  const written = writeBackup(bundle);
  const loaded = bankStorage.load();
  emptyBankInPlace();
  for (const word of Object.keys(loaded)) bank[word] = loaded[word];
  settings = loadSettings();
  return written;
}

/**
 * Append import: adds the bundle's words that the bank lacks, ordered after the
 * bank's highest userOrder, and stores the bank once. Gives how many were added.
 * Whether the write reached storage is told by flushBackend.
 */
export function appendImportedBundle(bundle) {
  let maxOrder = -1;
  for (const record of Object.values(bank)) {
    const order = record?.userOrder;
    if (typeof order === 'number' && Number.isFinite(order) && order > maxOrder) maxOrder = order;
  }
  let nextOrder = maxOrder + 1;
  let added = 0;
  const addedWords = [];
  const incoming = bundle?.bank;
  if (incoming && typeof incoming === 'object') {
    for (const word of Object.keys(incoming)) {
      if (isReservedWordKey(word) || Object.hasOwn(bank, word)) continue;
      const source = incoming[word];
      if (source === null || typeof source !== 'object' || Array.isArray(source)) continue;
      const record = normalizeWordRecord(JSON.parse(JSON.stringify(source)));
      record.userOrder = nextOrder++;
      bank[word] = record;
      addedWords.push(word);
      added++;
    }
  }
  saveWords(addedWords);
  return added;
}

/** Records not yet introduced, among `records` or, without it, the whole bank. */
export function pendingNewWordCount(records) {
  const list = records ?? Object.values(bank);
  let n = 0;
  for (const r of list) if (r?.introduced !== true) n++;
  return n;
}

/** True when cap > 0 and at least cap words wait to be introduced. */
export function isDailyNewCapReached(cap, records) {
  return cap > 0 && pendingNewWordCount(records) >= cap;
}

export function getAddOrigin() {
  return addOrigin;
}

export function setAddOrigin(key) {
  addOrigin = key;
}
