// Record repairs at start-up: once both data files are in, `hydrateBank` prefetches
// enrichment entries for the bank's words, brings older records up to the current data
// with five one-time repairs, drops records without a word, and fills in missing word
// data from the enrichment cache and offline resolution. It changes records of the live
// bank in place, never touches `updatedAt` (so nothing here is pushed as a change), and
// stores the bank only when a record really changed.
//
// The migration flags are one global record ("lmrl_mig_v1": vclass, count, pos, tr,
// examTier set to true), but the bank they repair belongs to whoever is signed in at that
// start. So each flag is also kept per user under `byUser`, and a repair runs for every
// user whose bank it has not yet seen. Every repair is idempotent: running it on a bank
// it already repaired changes nothing.
//
// The fill-in remembers, per user and for the built-in data it filled from (`offered` in
// that user's flags: the data's stamp and, for each word whose record still lacks word
// data afterwards, what it lacks), what that data could not give. A later start on the
// same data resolves only a record that lacks something the data was never asked for on
// its behalf: one added, imported or pulled since, or one that lost a field. Without
// that, every start would resolve again each word the data has no tier, part of speech or
// forms for, and find nothing new; and a record that arrived holding some of its fields
// would never be asked for the others.
import * as store from '../data/store.js';
import { loadMig, saveMig } from '../data/records.js';
import { getCurrentUserId } from '../data/storage.js';
import { resolveWord, sharedEcdictLookup, isUncountable } from '../dict/resolve.js';
import { formsHaveExchangeCodes } from '../dict/exchange.js';
import { servicesUnreachable } from '../dict/online.js';
import { wordLevelOf } from '../learn/srs.js';
import { clipTexts, storableList } from '../data/record-check.js';
import { APP_VERSION } from './boot-tasks.js';

export const PREFETCH_GROUP_SIZE = 5;
export const PREFETCH_BUDGET_MS = 30_000;
/**
 * Offline resolutions of one task: resolving settles without a network wait, so a bank of
 * tens of thousands of words would otherwise hold the page's thread for the whole run.
 */
export const RESOLUTIONS_PER_TASK = 100;
/** Records the fill-in looks over in one task when it resolves none of them. */
export const RECORDS_PER_TASK = 2000;
export const REPAIR_NAMES = Object.freeze(['vclass', 'count', 'pos', 'tr', 'examTier']);

/** Whole English part-of-speech names that older records carry instead of short codes. */
const FULL_POS_NAMES = new Set([
  'noun', 'verb', 'adjective', 'adverb', 'conjunction', 'pronoun', 'preposition',
  'article', 'interjection', 'numeral', 'abbreviation', 'auxiliary', 'modal',
]);

const BRACKETED_PART = /\s*\[[^\]]+\]/g;

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const lacks = (v) => v === undefined || v === null || v === '';
const nonEmptyList = (v) => Array.isArray(v) && v.length > 0;
const hasMembers = (forms) => isRecord(forms) && Object.keys(forms).length > 0;
const formsHoldValue = (forms) =>
  isRecord(forms) && Object.values(forms).some((v) => !lacks(v) && !(Array.isArray(v) && v.length === 0));

/**
 * Prefetches enrichment entries for `words` without one, `groupSize` at a time, until the
 * budget is spent, or until the online services count as unreachable (`offline`): then
 * every further load would end without a request, and the next start tries again.
 */
export async function prefetchDict(ctx, words, groupSize = PREFETCH_GROUP_SIZE, budgetMs = PREFETCH_BUDGET_MS, now = Date.now,
  offline = servicesUnreachable) {
  const loadDict = ctx.fns.loadDict;
  if (typeof loadDict !== 'function' || !Array.isArray(words)) return;
  const size = Math.max(1, Math.floor(groupSize) || PREFETCH_GROUP_SIZE);
  const deadline = now() + budgetMs;
  for (let i = 0; i < words.length; i += size) {
    if (now() >= deadline || offline()) return;
    const missing = words.slice(i, i + size).filter((w) => !Object.hasOwn(ctx.dictApi, w));
    if (missing.length === 0) continue;
    await Promise.allSettled(missing.map((w) => Promise.resolve().then(() => loadDict(w))));
  }
}

/** The tier keys of a record as one space-separated text. */
function tierText(tier) {
  return tier.map((t) => String(t)).join(' ');
}

/** The text with every "[...]" part and the white space before it removed, trimmed. */
export function stripBracketedParts(text) {
  return text.replace(BRACKETED_PART, '').trim();
}

export function isFullPosName(pos) {
  return typeof pos === 'string' && FULL_POS_NAMES.has(pos.trim().toLowerCase());
}

/** Lays `over` onto the record's forms; gives whether anything changed. */
function overlayForms(record, over) {
  const base = isRecord(record.forms) ? record.forms : {};
  let changed = !isRecord(record.forms);
  const next = { ...base };
  for (const [key, value] of Object.entries(over)) {
    if (JSON.stringify(next[key]) !== JSON.stringify(value)) changed = true;
    next[key] = value;
  }
  if (changed) record.forms = next;
  return changed;
}

/** Sets `record[field]` to `value` when the record lacks it and the value is there. */
function takeIfLacking(record, field, value) {
  if (!lacks(record[field]) || lacks(value)) return false;
  record[field] = value;
  return true;
}

// ---- the five one-time repairs ----------------------------------------------------
// Each takes the bank's records and the offline resolver and gives whether it changed one.

const REPAIRS = {
  async vclass(records, resolve) {
    let changed = false;
    for (const r of records()) {
      if (!lacks(r.vclass) && !lacks(r.count)) continue;
      const res = await resolve(r.word);
      if (takeIfLacking(r, 'vclass', res.vclass)) changed = true;
      if (takeIfLacking(r, 'count', res.count)) changed = true;
    }
    return changed;
  },
  async count(records) {
    let changed = false;
    for (const r of records()) {
      if (lacks(r.count) && isUncountable(r.word)) {
        r.count = 'U';
        changed = true;
      }
    }
    return changed;
  },
  async pos(records, resolve) {
    let changed = false;
    for (const r of records()) {
      if (!isFullPosName(r.pos)) continue;
      const res = await resolve(r.word);
      if (!lacks(res.pos) && res.pos !== r.pos) {
        r.pos = res.pos;
        changed = true;
      }
    }
    return changed;
  },
  async tr(records) {
    let changed = false;
    for (const r of records()) {
      if (typeof r.tr !== 'string' || !r.tr.includes('[')) continue;
      const rest = stripBracketedParts(r.tr);
      if (rest === r.tr) continue;
      if (rest === '') delete r.tr;
      else r.tr = rest;
      changed = true;
    }
    return changed;
  },
  async examTier(records) {
    let changed = false;
    for (const r of records()) {
      if (!lacks(r.exam) || !nonEmptyList(r.tier)) continue;
      r.exam = tierText(r.tier);
      const level = wordLevelOf(r.grade, r.exam);
      r.wordLevel = level;
      r.bookStage = level;
      changed = true;
    }
    return changed;
  },
};

/** Fills empty examples, synonyms, antonyms and forms from the enrichment entry; gives whether it changed. */
function fillFromEntry(record, entry) {
  if (!isRecord(entry)) return false;
  let changed = false;
  for (const [field, from] of [['ex', 'examples'], ['syn', 'syn'], ['ant', 'ant']]) {
    const have = record[field];
    if ((lacks(have) || (Array.isArray(have) && have.length === 0)) && nonEmptyList(entry[from])) {
      // Bounded as the import bounds a record: an entry from a server or an imported
      // cache may hold texts longer than a record can.
      record[field] = storableList(entry[from]);
      changed = true;
    }
  }
  if (hasMembers(entry.forms) && overlayForms(record, clipTexts(entry.forms))) changed = true;
  return changed;
}

/**
 * The word data the record lacks that offline resolution may give, as field names joined
 * by spaces ('' when it lacks none). An empty tier list counts as lacking: other data may
 * have a tier for the word.
 */
function lackingOf(record) {
  const lacking = [];
  if (!formsHoldValue(record.forms)) lacking.push('forms');
  if (lacks(record.tr)) lacking.push('tr');
  if (lacks(record.pos)) lacking.push('pos');
  if (!nonEmptyList(record.tier)) lacking.push('tier');
  return lacking.join(' ');
}

/** Whether every field named in `lacking` is named in `offered` too. */
function lacksOnly(lacking, offered) {
  if (lacking === '') return true;
  const known = new Set(String(offered).split(' '));
  return lacking.split(' ').every((field) => known.has(field));
}

/** What the record holds that resolution cleans up whatever the data gives: exchange codes, or tiers without an exam text. */
function needsCleanUp(record) {
  return formsHaveExchangeCodes(record.forms) || (lacks(record.exam) && nonEmptyList(record.tier));
}

/** The user's record of what the data named by `stamp` could not give, or null when it was never offered to this bank. */
function offeredFrom(mine, stamp) {
  const offered = mine.offered;
  return isRecord(offered) && offered.from === stamp && isRecord(offered.lacking) ? offered.lacking : null;
}

function sameLacking(a, b) {
  if (a === null) return false;
  const keys = Object.keys(b);
  return keys.length === Object.keys(a).length && keys.every((k) => Object.hasOwn(a, k) && a[k] === b[k]);
}

/**
 * The built-in data the bank is filled from, named by the program version it came with
 * and the sizes of its two files: a new version or other files fill the bank once more.
 * Null when neither file is in (they did not load).
 */
function dataStamp(ctx) {
  const base = ctx.BOOT_ECDICT;
  const overlay = ctx.BOOT_OVERLAY;
  const baseSize = base !== null && typeof base === 'object' && Number.isFinite(base.length) ? base.length : 0;
  const overlaySize = isRecord(overlay) ? Object.keys(overlay).length : 0;
  return baseSize === 0 && overlaySize === 0 ? null : `${APP_VERSION}/${baseSize}/${overlaySize}`;
}

/** Fills the record from an offline resolution result; gives whether it changed. */
function fillFromResolution(record, res) {
  let changed = false;
  // Exchange codes are raw data, never forms to show; dropping them alone is no change.
  if (formsHaveExchangeCodes(record.forms)) record.forms = {};
  if (hasMembers(res.forms) && overlayForms(record, res.forms)) changed = true;
  for (const field of ['tr', 'pos', 'vclass', 'count', 'grade']) {
    if (takeIfLacking(record, field, res[field])) changed = true;
  }
  if (!nonEmptyList(record.tier) && nonEmptyList(res.tier)) {
    record.tier = [...res.tier];
    changed = true;
  } else if (!Array.isArray(record.tier)) {
    // The data has no exam tier for the word: the empty list says so.
    record.tier = [];
    changed = true;
  }
  if (lacks(record.exam) && nonEmptyList(record.tier)) {
    record.exam = tierText(record.tier);
    changed = true;
  }
  return changed;
}

function userSlot(flags, uid) {
  if (!isRecord(flags.byUser)) flags.byUser = {};
  if (!isRecord(flags.byUser[uid])) flags.byUser[uid] = {};
  return flags.byUser[uid];
}

/**
 * Brings the live bank up to the current data (see the top of this file). Ends quietly
 * when the bank is replaced meanwhile (a sign-in switched users): the rest is left for
 * the next start.
 */
export async function hydrateBank(ctx) {
  const bank = store.bank;
  const uid = String(getCurrentUserId() ?? '');
  const current = () => store.bank === bank;

  await prefetchDict(ctx, Object.keys(bank));
  if (!current()) return { changed: false, stopped: true };

  const lookup = sharedEcdictLookup(ctx.BOOT_ECDICT);
  // Every RESOLUTIONS_PER_TASK resolutions the run gives the page's thread back for a task.
  let resolved = 0;
  const resolve = async (word) => {
    if (++resolved % RESOLUTIONS_PER_TASK === 0) await new Promise((done) => setTimeout(done, 0));
    return resolveWord(word, { overlay: ctx.BOOT_OVERLAY, ecdict: lookup, useOnline: false });
  };
  // Records of the bank as it is now: the user may delete words between the awaits.
  const records = function* () {
    for (const word of Object.keys(bank)) {
      const r = bank[word];
      if (isRecord(r) && typeof r.word === 'string' && r.word !== '') yield r;
    }
  };

  const flags = loadMig();
  const mine = userSlot(flags, uid);
  // A repair may change any record: the whole bank is stored after one did. The fill-in
  // below names the words it changed, and only those are stored (a start that fills a few
  // records writes those, not the whole bank).
  let changed = false;
  const touched = new Set();
  let flagged = false;
  const outcome = (stopped) => ({ changed: changed || touched.size > 0, stopped });

  // A repair's flag is stored only with the bank it repaired (below): a start that stops
  // early or cannot store the bank runs the repair again, which changes nothing twice.
  for (const name of REPAIR_NAMES) {
    if (mine[name] === true) continue;
    if (await REPAIRS[name](records, resolve)) changed = true;
    if (!current()) return outcome(true);
    flags[name] = true;
    mine[name] = true;
    flagged = true;
  }

  for (const word of Object.keys(bank)) {
    const r = bank[word];
    if (!isRecord(r) || typeof r.word !== 'string' || r.word === '') {
      delete bank[word];
      touched.add(word);
    }
  }

  // Each record that lacks word data is resolved, unless this data was offered for it
  // already while it lacked as much or more; without the data nothing is, as there is
  // nothing to fill from.
  const stamp = dataStamp(ctx);
  const offered = stamp === null ? null : offeredFrom(mine, stamp);
  const lackingNow = Object.create(null);
  let looked = 0;
  for (const word of Object.keys(bank).sort()) {
    if (++looked % RECORDS_PER_TASK === 0) {
      await new Promise((done) => setTimeout(done, 0));
      if (!current()) return outcome(true);
    }
    const r = bank[word];
    if (!r) continue;
    if (fillFromEntry(r, Object.hasOwn(ctx.dictApi, word) ? ctx.dictApi[word] : null)) touched.add(word);
    if (stamp === null) continue;
    let lacking = lackingOf(r);
    const askedBefore = offered !== null && Object.hasOwn(offered, word) && lacksOnly(lacking, offered[word]);
    if ((lacking !== '' && !askedBefore) || needsCleanUp(r)) {
      const res = await resolve(r.word);
      if (!current()) return outcome(true);
      if (!Object.hasOwn(bank, word)) continue;
      if (fillFromResolution(r, res)) touched.add(word);
      lacking = lackingOf(r);
    }
    if (lacking !== '') lackingNow[word] = lacking;
  }
  if (stamp !== null && !sameLacking(offered, lackingNow)) {
    mine.offered = { from: stamp, lacking: lackingNow };
    delete mine.filledFrom;
    flagged = true;
  }

  let stored = true;
  if (changed) stored = store.saveState();
  else if (touched.size > 0) stored = store.saveWords([...touched]);
  if (stored && flagged) saveMig(flags);
  return outcome(false);
}
