// Records that a desktop session kept in the webview's local storage because the
// encrypted store could not be opened (a key file that could not be read, a locked
// keyring, a protected key without a secret store). At the next start that opens the
// store they are carried into it, and removed from local storage once the store file
// holds them.
//
// A bank is merged word by word: the newer `updatedAt` wins and equal stamps keep the
// store's copy, as the merge of the signed-out bank does. Any other record is taken only
// where the store has none, since the store's copy is the one every other start saw.
import { isReservedWordKey } from './records.js';
import { KEY_PREFIX } from './storage.js';

const BANK_SUFFIX = '_bank_v1';

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function parseObject(text) {
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    return isPlainObject(value) ? value : null;
  } catch {
    return null;
  }
}

const stampOf = (record) => {
  const s = record?.updatedAt;
  return typeof s === 'number' && Number.isFinite(s) ? s : 0;
};

/**
 * The store's bank text with the local bank's words merged in: { text, words, usable }
 * where `words` counts the words taken from the local bank (text is null when none was)
 * and `usable` is false when the store's bank is not an object, which is then left alone.
 */
export function mergeBankTexts(storeText, localText) {
  const local = parseObject(localText);
  if (!local) return { text: null, words: 0, usable: true };
  const merged = storeText === null || storeText === undefined ? Object.create(null) : parseObject(storeText);
  if (!merged) return { text: null, words: 0, usable: false };
  let words = 0;
  for (const word of Object.keys(local)) {
    const record = local[word];
    if (isReservedWordKey(word) || !isPlainObject(record)) continue;
    if (Object.hasOwn(merged, word) && stampOf(record) <= stampOf(merged[word])) continue;
    merged[word] = record;
    words++;
  }
  return { text: words ? JSON.stringify(merged) : null, words, usable: true };
}

/** This system's keys in the local storage area (`area`: a Storage). */
function strandedKeys(area) {
  const keys = [];
  try {
    for (let i = 0; i < area.length; i++) {
      const key = area.key(i);
      if (typeof key === 'string' && key.startsWith(KEY_PREFIX)) keys.push(key);
    }
  } catch {
    return [];
  }
  return keys;
}

/**
 * Carries the records of local storage `area` into `backend` (a loaded file back end that
 * writes), writes the store, and only then removes them from local storage. Gives
 * { keys, words, written }: how many records and words were found and taken, and whether
 * the store file holds them (when it does not, local storage keeps them for the next start).
 */
export async function carryStrandedRecords(backend, area) {
  const keys = strandedKeys(area);
  if (keys.length === 0) return { keys: 0, words: 0, written: true };
  let words = 0;
  let accepted = true;
  for (const key of keys) {
    const text = area.getItem(key);
    if (text === null) continue;
    if (key.endsWith(BANK_SUFFIX)) {
      const merged = mergeBankTexts(backend.getItem(key), text);
      // A bank the merge cannot read keeps every local record for a later start.
      if (!merged.usable) accepted = false;
      if (merged.text !== null) {
        accepted = backend.setItem(key, merged.text) !== false && accepted;
        words += merged.words;
      }
    } else if (backend.getItem(key) === null) {
      accepted = backend.setItem(key, text) !== false && accepted;
    }
  }
  const written = accepted && (await backend.flush()) !== false;
  if (written) {
    for (const key of keys) {
      try {
        area.removeItem(key);
      } catch {
        // left for the next start, where it merges again to the same result
      }
    }
  }
  return { keys: keys.length, words, written };
}
