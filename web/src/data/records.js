// Calendar days of UTC+8 and the typed records kept in the storage back end.
//
// A day is a Date whose instant is 00:00:00.000 UTC of the calendar date in UTC+8,
// so days compare by their instants and differ by whole multiples of DAY_MS.
//
// Readers give a usable value whatever is stored (absent, unparsable or of the wrong
// kind gives the default) and never throw. Writers store the whole record as one text
// and give whether it was written; a throwing back end is logged as "[storage] ...".
import { getBackend, userKey } from './storage.js';
import { bytesToBase64 } from './cipher.js';
import { bankJson, BankTextCache } from './bank-text.js';

export { bankForJson } from './bank-text.js';

export { bankJson };

/** UTC+8, no daylight saving. */
export const CHINA_OFFSET_MS = 8 * 60 * 60 * 1000;
/** One calendar day. */
export const DAY_MS = 24 * 60 * 60 * 1000;

// The clock every day helper reads; tests replace it with setClock.
let clock = () => Date.now();

/** Replaces the clock (a function giving milliseconds since the epoch); null restores Date.now. */
export function setClock(fn) {
  clock = typeof fn === 'function' ? fn : () => Date.now();
}

/** The current time in milliseconds since the epoch, from the clock in use. */
export function nowMs() {
  return clock();
}

/** The current calendar day in UTC+8; `now` (ms or Date) defaults to the clock. */
export function today(now = nowMs()) {
  const shifted = new Date(Number(now) + CHINA_OFFSET_MS);
  return new Date(Date.UTC(shifted.getUTCFullYear(), shifted.getUTCMonth(), shifted.getUTCDate()));
}

/** The day n days after `day` (n may be negative). */
export function addDays(day, n) {
  return new Date(day.getTime() + n * DAY_MS);
}

/** "YYYY-MM-DD" from the day's UTC fields. */
export function dayKey(day) {
  const y = day.getUTCFullYear();
  const m = String(day.getUTCMonth() + 1).padStart(2, '0');
  const d = String(day.getUTCDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

/** Whole days from `from` to `to` (negative when `to` is earlier). */
export function daysBetween(from, to) {
  return Math.round((to.getTime() - from.getTime()) / DAY_MS);
}

/** True when both are valid dates of the same instant (two equal days). */
export function isSameDay(a, b) {
  return a instanceof Date && b instanceof Date && !Number.isNaN(a.getTime()) && a.getTime() === b.getTime();
}

/**
 * Revives a stored date: a valid Date stays, an invalid one gives null; a text or a
 * number (ms since the epoch) becomes the Date it denotes, or null; anything else null.
 */
export function toDateOrNull(value) {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === 'string' || typeof value === 'number') {
    if (typeof value === 'string' && value.trim() === '') return null;
    const d = new Date(value);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  return null;
}

// ---- word-keyed maps ----------------------------------------------------------

/** Keys a word-keyed map refuses: "__proto__" and every key beginning "__". */
export function isReservedWordKey(key) {
  return typeof key !== 'string' || key.startsWith('__');
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// ---- shared read/write guards -------------------------------------------------

function readText(key) {
  try {
    const v = getBackend().getItem(key);
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

/** The parsed text; undefined for no text or text that is not JSON. */
function parseJson(text) {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function readJson(key) {
  return parseJson(readText(key));
}

/**
 * The stored text of a record kept by its members, and the member changes laid over it
 * since ({ text, ops }, see the file back end's getItemParts); a back end without them
 * gives the whole text and no changes.
 */
function readParts(key) {
  try {
    const backend = getBackend();
    if (typeof backend.getItemParts === 'function') return backend.getItemParts(key) ?? { text: null, ops: [] };
  } catch {
    // read whole below
  }
  return { text: readText(key), ops: [] };
}

/** The stored object of a record kept by its members, with its member changes applied; null when there is none. */
function readMembersObject(key) {
  const { text, ops } = readParts(key);
  const parsed = parseJson(text);
  if (!isPlainObject(parsed) && ops.length === 0) return null;
  const stored = isPlainObject(parsed) ? parsed : {};
  for (const op of ops) {
    if (isReservedWordKey(op[0])) continue;
    if (op.length < 2) {
      delete stored[op[0]];
      continue;
    }
    const value = parseJson(op[1]);
    if (value !== undefined) stored[op[0]] = value;
  }
  return { stored, text, ops };
}

function versionOf(key) {
  try {
    const backend = getBackend();
    return typeof backend.versionOf === 'function' ? backend.versionOf(key) : null;
  } catch {
    return null;
  }
}

/**
 * Stores member changes of a record kept by its members (see the file back end's
 * setParts); logs "[storage] <failText>" on a throw; gives whether they were accepted.
 */
function writeParts(key, parts, failText) {
  if (parts.length === 0) return true;
  try {
    return getBackend().setParts(key, parts) !== false;
  } catch (err) {
    console.error(`[storage] ${failText}`, err);
    return false;
  }
}

/**
 * Whether member changes of `key` can go to the back end, which then holds exactly what
 * the writer last stored or loaded (`version`, its count of the key's changes).
 */
function takesParts(key, version) {
  try {
    const backend = getBackend();
    return typeof backend.setParts === 'function' && version !== null && backend.versionOf(key) === version;
  } catch {
    return false;
  }
}

/** Stores `text` under `key`; logs "[storage] <failText>" on a throw; gives whether it was written. */
function writeText(key, text, failText, pieces) {
  try {
    return getBackend().setItem(key, text, pieces) !== false;
  } catch (err) {
    console.error(`[storage] ${failText}`, err);
    return false;
  }
}

/** Stores `toText(value)` (JSON text by default) as writeText does; a throw while building it is logged too. */
function writeJson(key, value, failText, toText = JSON.stringify, piecesOf = null) {
  let text;
  try {
    text = toText(value);
  } catch (err) {
    console.error(`[storage] ${failText}`, err);
    return false;
  }
  if (typeof text !== 'string') {
    console.error(`[storage] ${failText}`, new TypeError('value has no JSON form'));
    return false;
  }
  return writeText(key, text, failText, piecesOf?.());
}

function removeKey(key, failText) {
  try {
    return getBackend().removeItem(key) !== false;
  } catch (err) {
    if (failText) console.error(`[storage] ${failText}`, err);
    return false;
  }
}

// ---- WordRecord ---------------------------------------------------------------

/** Revives a record read from JSON, in place, and gives it; null/undefined come back unchanged. */
export function normalizeWordRecord(record) {
  if (record === null || record === undefined) return record;
  record.nextReview = toDateOrNull(record.nextReview);
  if (record.introduced === true && record.nextReview === null) record.nextReview = addDays(today(), 1);
  record.addedAt = toDateOrNull(record.addedAt) ?? today();
  record.lastReview = toDateOrNull(record.lastReview);
  normalizeHistory(record);
  return record;
}

/** The history as a new list of [day, text] pairs, dropping entries without a day; empty when not a list. */
function normalizeHistory(record) {
  if (Array.isArray(record.history)) {
    const kept = [];
    for (const entry of record.history) {
      if (!Array.isArray(entry) || entry.length < 2) continue;
      const day = toDateOrNull(entry[0]);
      if (day === null) continue;
      kept.push([day, String(entry[1])]);
    }
    record.history = kept;
  } else {
    record.history = [];
  }
}

/** A deep copy of a record; days stay days. */
export function cloneWordRecord(record) {
  if (typeof globalThis.structuredClone === 'function') return globalThis.structuredClone(record);
  if (record === null || record === undefined) return record;
  return normalizeWordRecord(JSON.parse(JSON.stringify(record)));
}

// ---- reviving a stored bank ---------------------------------------------------
//
// A stored bank holds few distinct days (one text per calendar day, repeated in every
// history), so each day text of one load is revived once, into one Date that every
// field and history entry of that text shares: a bank of 50,000 words holds some
// 660,000 history days, and a Date for each cost more in collection than the rest of
// the load. Sharing is safe because the page never changes a day in place: a new day
// is always a new Date put into the record. The records otherwise come out exactly as
// normalizeWordRecord makes them.

/** Revives day texts of one load: text -> one shared Date (or null), worked out once per distinct text. */
function dayReviver() {
  const days = new Map();
  return (value) => {
    if (typeof value !== 'string') return toDateOrNull(value);
    let day = days.get(value);
    if (day === undefined) {
      day = toDateOrNull(value);
      days.set(value, day);
    }
    return day;
  };
}

// The answers a history records are a handful of words, each parsed afresh for every
// entry; one load keeps one text of each, shared by every entry that holds it.
const SHARED_ANSWER_TEXTS = 64;

/** Gives, for a text of one load, the first equal text met in that load (a few dozen kept). */
function answerTexts() {
  const texts = new Map();
  return (text) => {
    const kept = texts.get(text);
    if (kept !== undefined) return kept;
    if (texts.size < SHARED_ANSWER_TEXTS) texts.set(text, text);
    return text;
  };
}

/** Revives a history list parsed from the store, reusing its entries; null when one is not of the stored form. */
function reviveStoredHistory(history, dayOf, answerOf) {
  for (let i = 0; i < history.length; i++) {
    const entry = history[i];
    if (!Array.isArray(entry) || entry.length !== 2 || typeof entry[0] !== 'string' || typeof entry[1] !== 'string') return null;
    const day = dayOf(entry[0]);
    if (day === null) return null;
    entry[0] = day;
    entry[1] = answerOf(entry[1]);
  }
  return history;
}

/**
 * normalizeWordRecord for a record parsed from the stored text, which nothing else
 * holds: revived where it lies, with the history walked once.
 */
function reviveStoredRecord(record, dayOf, load) {
  record.nextReview = dayOf(record.nextReview);
  if (record.introduced === true && record.nextReview === null) record.nextReview = addDays(load.today, 1);
  record.addedAt = dayOf(record.addedAt) ?? new Date(load.today.getTime());
  record.lastReview = dayOf(record.lastReview);
  const history = record.history;
  if (!Array.isArray(history)) {
    record.history = [];
    return record;
  }
  // Entries revived before an odd one was met are days already; the general pass keeps them.
  if (reviveStoredHistory(history, dayOf, load.answerOf) === null) normalizeHistory(record);
  return record;
}

/** Reads and writes the current user's bank under userKey("bank_v1"). */
export class BankStorage {
  constructor() {
    this._text = new BankTextCache();
    // The key last loaded or stored, and the back end's count of its changes then: member
    // changes are handed over only while nobody else has written the key since.
    this._key = null;
    this._version = null;
  }

  /**
   * A new bank: a null-prototype object of word -> record, in stored order. Reserved
   * keys and entries that are not objects are dropped; each record is revived
   * (normalizeWordRecord) from the parsed text.
   */
  load() {
    // What is read now replaces whatever the kept texts were built from.
    this._text.forget();
    const bank = Object.create(null);
    const key = userKey('bank_v1');
    this._key = key;
    this._version = versionOf(key);
    const read = readMembersObject(key);
    if (!read) return bank;
    const { stored, text } = read;
    // The text the back end holds is what the bank's text is primed from (see BankTextCache.noteStored).
    this._text.noteStored(bank, text, read.ops.length ? new Set(read.ops.map((op) => op[0])) : null);
    const dayOf = dayReviver();
    // What every record of this load shares: the day, and one text per answer word.
    const load = { today: today(), answerOf: answerTexts() };
    for (const word of Object.keys(stored)) {
      if (isReservedWordKey(word)) continue;
      const value = stored[word];
      if (!isPlainObject(value)) continue;
      // The parsed object is a copy of the stored record already and is held by nobody else.
      bank[word] = reviveStoredRecord(value, dayOf, load);
    }
    return bank;
  }

  /**
   * The member changes of this save for a back end that takes them (the words named, or,
   * without names, every record compared with its kept text); null when the whole text is
   * to be stored instead.
   */
  _partsOf(key, bank, changed) {
    if (this._key !== key || !takesParts(key, this._version)) return null;
    return changed === undefined ? this._text.changedParts(bank) : this._text.noteParts(bank, changed);
  }

  _stored(key, ok) {
    this._key = key;
    this._version = versionOf(key);
    return ok;
  }

  /**
   * Stores the whole bank; gives whether it was written. Without `changed` every
   * record is serialised afresh; with it (a list of words), only those words and the
   * entries whose record objects were replaced or added since the last save.
   */
  save(bank, changed) {
    const key = userKey('bank_v1');
    // A back end with a change journal is handed the records that changed, never the whole text.
    const parts = this._partsOf(key, bank, changed);
    if (parts) return this._stored(key, writeParts(key, parts, '词库落盘失败：'));
    if (changed === undefined) this._text.forget();
    // The text is a rope of the cache's chunk texts; the back end may write from those.
    return this._stored(key, writeJson(key, bank, '词库落盘失败：', (b) => this._text.text(b, changed), () => this._text.pieces()));
  }

  /** Prepares the text of a bank just loaded for its first save, in slices (see BankTextCache.prime). */
  primeText(bank, pause) {
    return this._text.prime(bank, pause);
  }

  /**
   * After primeText: stores the records that the load revived otherwise than they were
   * stored (a default filled in), as a whole save would have, for a back end that takes
   * member changes (which otherwise keeps the stored text of every record not changed).
   * Gives whether that was stored (true when there was nothing to store).
   */
  storeRevived(bank) {
    const words = this._text.takeRevived();
    const key = userKey('bank_v1');
    if (words.length === 0 || this._key !== key || !takesParts(key, this._version)) return true;
    return this._stored(key, writeParts(key, this._text.noteParts(bank, words), '词库落盘失败：'));
  }

  /**
   * Stores the bank when its one change since the last save is that `word`, held then
   * and now, is under a new record object: only that word's part of the text is built
   * again (see BankTextCache.textAfterReplacing).
   */
  saveReplaced(bank, word) {
    const key = userKey('bank_v1');
    const parts = this._partsOf(key, bank, [word]);
    if (parts) return this._stored(key, writeParts(key, parts, '词库落盘失败：'));
    return this._stored(key, writeJson(key, bank, '词库落盘失败：', (b) => this._text.textAfterReplacing(b, word), () => this._text.pieces()));
  }

  /** Removes the bank record; gives whether that succeeded. */
  reset() {
    this._text.forget();
    const key = userKey('bank_v1');
    return this._stored(key, removeKey(key));
  }
}

// ---- Settings -----------------------------------------------------------------

export const DEFAULT_SETTINGS = Object.freeze({
  daily: 20,
  dueCap: 30,
  reminder: false,
  reminderTime: '21:00',
  reminderTimes: Object.freeze(['21:00']),
  consol: false,
  quizDefault: 'zh',
  lastSyncAt: null,
});

/** A fresh copy of the defaults, with its own reminder list. */
export function defaultSettings() {
  return { ...DEFAULT_SETTINGS, reminderTimes: [...DEFAULT_SETTINGS.reminderTimes] };
}

const REMINDER_TIME = /^(\d{1,2}):(\d{2})$/;

/** Valid "HH:MM" times, padded, without duplicates, ascending; a new list. */
export function normalizeReminderTimes(list) {
  const out = [];
  if (list === null || list === undefined) return out;
  for (const item of list) {
    if (typeof item !== 'string') continue;
    const m = REMINDER_TIME.exec(item);
    if (!m) continue;
    const h = Number(m[1]);
    const min = Number(m[2]);
    if (h > 23 || min > 59) continue;
    const text = `${String(h).padStart(2, '0')}:${m[2]}`;
    if (!out.includes(text)) out.push(text);
  }
  return out.sort();
}

/** The current user's settings over the defaults; fields beyond the defaults are kept. */
export function loadSettings() {
  const text = readText(userKey('mine_v1'));
  if (text === null) return defaultSettings();
  try {
    const stored = JSON.parse(text);
    if (!isPlainObject(stored)) return defaultSettings();
    const s = { ...defaultSettings(), ...stored };
    let times = s.reminderTimes ?? null;
    if (times !== null && typeof times !== 'string' && !Array.isArray(times)) return defaultSettings();
    if ((times === null || times.length === 0) && typeof s.reminderTime === 'string' && s.reminderTime !== '') {
      times = [s.reminderTime];
    }
    s.reminderTimes = normalizeReminderTimes(times);
    return s;
  } catch {
    return defaultSettings();
  }
}

export function saveSettings(settings) {
  return writeJson(userKey('mine_v1'), settings, 'saveSettings 失败：');
}

// ---- Stats --------------------------------------------------------------------

export function loadStats() {
  const stored = readJson(userKey('stats_v1'));
  if (!isPlainObject(stored)) return { streak: 0, lastActiveDate: '' };
  const n = Number(stored.streak);
  const streak = Number.isFinite(n) && n !== 0 ? n : 0;
  const d = stored.lastActiveDate;
  const lastActiveDate = typeof d === 'string' || typeof d === 'number' ? String(d) : '';
  return { streak, lastActiveDate };
}

export function saveStats(stats) {
  return writeJson(userKey('stats_v1'), stats, 'saveStats 失败：');
}

// ---- enrichment cache, local user, migration flags ----------------------------

// What the enrichment cache was last loaded or stored as: its key and the back end's count
// of that key's changes then (see saveDictCache).
let dictCacheSeen = { key: null, version: null };

/** The enrichment cache: a null-prototype object of word -> entry, reserved keys dropped. */
export function loadDictCache() {
  const cache = Object.create(null);
  const key = userKey('dictcache_v1');
  dictCacheSeen = { key, version: versionOf(key) };
  const read = readMembersObject(key);
  if (!read) return cache;
  for (const word of Object.keys(read.stored)) {
    if (!isReservedWordKey(word)) cache[word] = read.stored[word];
  }
  return cache;
}

/**
 * Stores the enrichment cache; with `changed` (the words whose entries changed), a back
 * end with a change journal is handed only those entries.
 */
export function saveDictCache(cache, changed) {
  const key = userKey('dictcache_v1');
  let ok;
  if (Array.isArray(changed) && dictCacheSeen.key === key && takesParts(key, dictCacheSeen.version)) {
    const parts = [];
    for (const word of new Set(changed)) {
      const json = Object.hasOwn(cache, word) ? JSON.stringify(cache[word]) : undefined;
      parts.push(typeof json === 'string' ? [word, json] : [word]);
    }
    ok = writeParts(key, parts, 'saveDictCache 失败：');
  } else {
    ok = writeJson(key, cache, 'saveDictCache 失败：');
  }
  dictCacheSeen = { key, version: versionOf(key) };
  return ok;
}

/** The local user object (read-only in this system). */
export function loadUser() {
  const stored = readJson(userKey('user_v1'));
  return isPlainObject(stored) ? stored : {};
}

export const MIGRATION_FLAGS_KEY = 'lmrl_mig_v1';

export function loadMig() {
  const stored = readJson(MIGRATION_FLAGS_KEY);
  return isPlainObject(stored) ? stored : {};
}

export function saveMig(flags) {
  return writeJson(MIGRATION_FLAGS_KEY, flags, 'saveMig 失败：');
}

// ---- ServerSession ------------------------------------------------------------

export const SERVER_SESSION_KEY = 'lmrl_srv_v1';

/** The stored session when it is an object whose two tokens are texts, else null. */
export function loadServerSession() {
  const stored = readJson(SERVER_SESSION_KEY);
  if (!isPlainObject(stored)) return null;
  if (typeof stored.accessToken !== 'string' || typeof stored.refreshToken !== 'string') return null;
  return stored;
}

/** Signed in: both tokens non-empty texts and a non-empty user id (text or number). */
export function isSignedInSession(session) {
  if (!isPlainObject(session)) return false;
  const { accessToken, refreshToken, userId } = session;
  if (typeof accessToken !== 'string' || accessToken === '') return false;
  if (typeof refreshToken !== 'string' || refreshToken === '') return false;
  if (typeof userId === 'number') return Number.isFinite(userId);
  return typeof userId === 'string' && userId.trim() !== '';
}

export function saveServerSession(session) {
  return writeJson(SERVER_SESSION_KEY, session, 'saveServerSession 失败：');
}

export function clearServerSession() {
  return removeKey(SERVER_SESSION_KEY, 'clearServerSession 失败：');
}

// ---- local data key -----------------------------------------------------------

export const LOCAL_DATA_KEY_KEY = 'lmrl_ldk_v1';
export const LOCAL_DATA_KEY_BYTES = 32;

export function loadLdk() {
  return readText(LOCAL_DATA_KEY_KEY);
}

/** Stores the bare Base64 text (not JSON). */
export function saveLdk(text) {
  return writeText(LOCAL_DATA_KEY_KEY, text, 'saveLdk 失败：');
}

/** The stored local data key, or a new one of 32 random bytes (saved, and given even if saving failed). */
export function getOrCreateLocalDataKey() {
  const stored = loadLdk();
  if (stored) return stored;
  const bytes = new Uint8Array(LOCAL_DATA_KEY_BYTES);
  globalThis.crypto.getRandomValues(bytes);
  const key = bytesToBase64(bytes);
  saveLdk(key);
  return key;
}

// ---- import -------------------------------------------------------------------

/**
 * Writes an imported bundle's bank, settings, stats and dictCache under the current
 * user's keys, each on its own; the bundle's user is not written. Gives whether all
 * four were written.
 */
export function writeBackup(bundle) {
  const parts = [
    ['bank_v1', bundle?.bank, 'writeBackup: bank 失败'],
    ['mine_v1', bundle?.settings, 'writeBackup: settings 失败'],
    ['stats_v1', bundle?.stats, 'writeBackup: stats 失败'],
    ['dictcache_v1', bundle?.dictCache, 'writeBackup: dictCache 失败'],
  ];
  let all = true;
  for (const [name, value, failText] of parts) {
    if (!writeJson(userKey(name), value, failText)) all = false;
  }
  return all;
}

// The four records an import replaces, by their per-user names.
const IMPORTED_RECORD_NAMES = ['bank_v1', 'mine_v1', 'stats_v1', 'dictcache_v1'];

/**
 * The current user's stored texts of the records an import writes (null where absent),
 * taken before the import so that a failed one can be undone.
 */
export function snapshotImportedRecords() {
  const texts = {};
  for (const name of IMPORTED_RECORD_NAMES) texts[name] = readText(userKey(name));
  return texts;
}

/**
 * Puts back the texts of snapshotImportedRecords (removing records that were absent).
 * Gives whether every record was put back.
 */
export function restoreImportedRecords(snapshot) {
  let all = true;
  for (const name of IMPORTED_RECORD_NAMES) {
    const text = snapshot?.[name] ?? null;
    const ok = text === null
      ? removeKey(userKey(name), `restore: ${name} 失败`)
      : writeText(userKey(name), text, `restore: ${name} 失败`);
    if (!ok) all = false;
  }
  return all;
}
