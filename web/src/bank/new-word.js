// The pure side of adding a word: how typed text is looked up, what the preview calls
// the tier that answered, the record a new word starts with, the pending-word cap and
// how a background enrichment is copied into the record. No DOM, no storage.
import { today, nowMs, cloneWordRecord } from '../data/records.js';
import { wordProblem, clipTexts, storableText, storableCode, storableList } from '../data/record-check.js';
import { isDailyNewCapReached } from '../data/store.js';
import { wordLevelOf } from '../learn/srs.js';
import { resolveWord } from '../dict/resolve.js';

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonEmptyText = (v) => typeof v === 'string' && v !== '';
const present = (v) => v !== undefined && v !== null;

// ---- labels ---------------------------------------------------------------------------

/** Preview badge by the result's `src`; any other source is a backup online service. */
export const TIER_LABELS = Object.freeze(Object.assign(Object.create(null), {
  overlay: 'L1 · 本地词库命中（学段真源）',
  ecdict: 'L2 · ECDICT 基座',
  uapi: 'L3 · UAPI 在线（主力）',
  ruseo: 'L4 · ruseo 在线（备份+同根词）',
}));
export const TIER_LABEL_OTHER = 'L5 · 备用在线词典';
export const TIER_LABEL_MISS = 'L0 · 未命中';

export function tierLabel(src) {
  return typeof src === 'string' && Object.hasOwn(TIER_LABELS, src) ? TIER_LABELS[src] : TIER_LABEL_OTHER;
}

/** The toast's placement text by the chosen initial familiarity. */
export const PLACEMENT_LABELS = Object.freeze(Object.assign(Object.create(null), {
  forgotten: '不熟→L0',
  hesitant: '磕碰→L2',
  recall: '已熟→L4',
}));
export const PLACEMENT_LABEL_NONE = '待定级（首考定级）';

export function placementLabel(fam) {
  return typeof fam === 'string' && Object.hasOwn(PLACEMENT_LABELS, fam) ? PLACEMENT_LABELS[fam] : PLACEMENT_LABEL_NONE;
}

// ---- lookup ---------------------------------------------------------------------------

/** The longest word or phrase the add screen takes, in characters. */
export const MAX_WORD_LENGTH = 64;

// Line breaks and tabs pasted with a phrase separate its words; every other control
// character, and every format character (bidirectional controls, zero-width spaces and
// joiners, soft hyphens, byte-order marks), is invisible in a headword: it could make a
// word look like another one, or two stored words look the same.
const CONTROL_SPACE = /[\t\n\v\f\r\u0085\u2028\u2029]/g;
const INVISIBLE = /[\p{Cc}\p{Cf}]/gu;
// A typographic apostrophe is the same letter as the typed one in "we’ll".
const CURLY_APOSTROPHE = /[\u2018\u2019\u02bc]/g;

/** The typed text as a bank word: invisible characters removed, apostrophes made plain, trimmed and lower-cased. */
export function typedWord(text) {
  if (typeof text !== 'string') return '';
  return text.replace(CONTROL_SPACE, ' ').replace(INVISIBLE, '').replace(CURLY_APOSTROPHE, "'").trim().toLowerCase();
}

/** Whether a typed word is longer than the add screen takes. */
export function isTooLong(word) {
  return typeof word === 'string' && word.length > MAX_WORD_LENGTH;
}

/** The text without white space and then without anything but a-z and 0-9. */
export function compactForm(text) {
  if (typeof text !== 'string') return '';
  return text.replace(/\s+/g, '').replace(/[^a-z0-9]/g, '');
}

/** Whether the text holds an apostrophe: a contraction ("we'll") or a possessive ("o'clock"). */
export function hasApostrophe(text) {
  return typeof text === 'string' && text.includes("'");
}

// The compact forms of the grade list's multi-word keys ("lookfor" of "look for"), once
// per loaded list. The dictionary base keeps such headwords by their compact form only.
const phraseCompacts = new WeakMap();

function compactsOfPhrases(overlay) {
  if (overlay === null || typeof overlay !== 'object') return new Set();
  let set = phraseCompacts.get(overlay);
  if (!set) {
    set = new Set();
    for (const key of Object.keys(overlay)) if (/\s/.test(key)) set.add(compactForm(key));
    phraseCompacts.set(overlay, set);
  }
  return set;
}

/**
 * Whether a compact form is the compacted spelling of a multi-word headword ("lookfor")
 * rather than a word of its own ("maybe"): the grade list holds a phrase with that
 * compact form and does not hold the compact form itself.
 */
export function isCompactedPhrase(compact, overlay) {
  if (isRecord(overlay) && Object.hasOwn(overlay, compact)) return false;
  return compactsOfPhrases(overlay).has(compact);
}

/**
 * The resolutions to try for a typed word, in order, as { word, useOnline, named }; the
 * first hit (or the last step) decides, and `named` is the word it adds. `overlay` is the
 * grade list.
 * - A text with a space is first looked up offline as typed: the grade list keeps its
 *   phrases with their spaces ("look for", "get up"), and that answer is the phrase's own.
 * - When the compact form differs from the text, it is tried offline next, and the word
 *   added is the compact form, whose meaning was found: "ice-cream" adds "icecream", "may
 *   be" adds "maybe". Only when the compact form is the compacted spelling of a phrase
 *   that differs from the text by spaces alone does the text keep its spelling.
 * - A text holding an apostrophe never takes the compact step: the compact forms of
 *   contractions are other words ("we'll" is not "well"), so the grade list and the
 *   online services answer for it.
 */
export function lookupSteps(word, overlay) {
  const compact = compactForm(word);
  const whole = { word, useOnline: true, named: word };
  if (compact === '' || compact === word || hasApostrophe(word)) return [whole];
  const steps = [];
  if (/\s/.test(word)) steps.push({ word, useOnline: false, named: word });
  const samePhrase = word.replace(/\s+/g, '') === compact && isCompactedPhrase(compact, overlay);
  steps.push({ word: compact, useOnline: false, named: samePhrase ? word : compact });
  steps.push(whole);
  return steps;
}

/** A resolution is a hit when any of ph, pos, tr, en is a non-empty text. */
export function isHit(result) {
  return isRecord(result) && ['ph', 'pos', 'tr', 'en'].some((k) => nonEmptyText(result[k]));
}

/**
 * Resolves a typed word through its lookup steps. `options` are resolveWord's (overlay,
 * ecdict, serverLookup); `resolve` replaces resolveWord (tests). The result names the
 * word of the step that answered: the compact form when it did, else the typed word.
 */
export async function resolveTypedWord(word, options = {}, resolve = resolveWord) {
  let result = null;
  let named = word;
  for (const step of lookupSteps(word, options?.overlay)) {
    result = await resolve(step.word, { ...options, useOnline: step.useOnline });
    named = step.named;
    if (isHit(result)) break;
  }
  return { ...(isRecord(result) ? result : {}), w: named };
}

/**
 * Whether the bank can hold the word: the rule the import and the sync apply too, so
 * that every word added here survives a backup and reaches the other devices.
 */
export function canHoldWord(word) {
  return wordProblem(word, MAX_WORD_LENGTH) === null;
}

/** Why the add screen refuses the word, as the preview says it; null when it takes it. */
export function refusalText(word) {
  switch (wordProblem(word, MAX_WORD_LENGTH)) {
    case null: return null;
    case 'forbidden': return '「' + word + '」不能加入词库：词条不能含 " ` < > & 这些字符。';
    case 'long': return `输入过长：单词或短语最多 ${MAX_WORD_LENGTH} 个字符`;
    default: return '「' + word + '」不能加入词库：以 __ 开头的词条无法保存。';
  }
}

// ---- exam and tier keys ---------------------------------------------------------------

/** Keys of an `exam` or `tier` value, which may be a list or a text of space-separated keys. */
export function keysOf(value) {
  const list = Array.isArray(value) ? value : typeof value === 'string' ? value.split(/\s+/) : [];
  return list.filter(nonEmptyText);
}

/** The exam text of a new record: the result's exam, else its tier keys, else "". */
export function examTextOf(result) {
  const exam = keysOf(result?.exam);
  if (exam.length > 0) return exam.join(' ');
  return keysOf(result?.tier).join(' ');
}

// ---- the new record -------------------------------------------------------------------

/** One more than the highest numeric userOrder of the records; 0 when there is none. */
export function nextUserOrder(records) {
  let max = -Infinity;
  for (const r of records) {
    const order = r?.userOrder;
    if (typeof order === 'number' && Number.isFinite(order) && order > max) max = order;
  }
  return max === -Infinity ? 0 : max + 1;
}

/**
 * The WordRecord of a word new to the bank, from a resolution result whose `w` is the
 * word. `records` are the bank's records (for userOrder); `now` is in milliseconds.
 */
export function buildNewWordRecord(result, records = [], { now = nowMs(), day = today(now) } = {}) {
  const r = isRecord(result) ? result : {};
  // An online answer's texts are stored as the import takes them (record-check.js), so
  // the word goes through the program's own backup and sync.
  const grade = storableCode(r.grade);
  const exam = storableCode(examTextOf(r)) ?? '';
  const level = wordLevelOf(nonEmptyText(grade) ? grade : null, exam || null);
  const record = {
    word: r.w,
    addedAt: new Date(day.getTime()),
    updatedAt: now,
    userOrder: nextUserOrder(records),
    familiarity: 0,
    lastReview: null,
    nextReview: new Date(day.getTime()),
    struggleCount: 0,
    consecutiveCorrect: 0,
    consecutiveForgotten: 0,
    introduced: false,
    history: [],
    wordLevel: level,
    bookStage: level,
    gap: 0,
    escalated: false,
    lastFb: null,
  };
  for (const key of ['ph', 'pos', 'tr', 'en']) {
    const value = storableText(r[key]);
    if (present(value)) record[key] = value;
  }
  if (present(grade)) record.grade = grade;
  record.exam = exam;
  if (present(r.tier)) record.tier = clipTexts(Array.isArray(r.tier) ? [...r.tier] : r.tier);
  for (const key of ['vclass', 'count']) if (present(r[key])) record[key] = clipTexts(r[key]);
  record.ex = [];
  record.syn = [];
  record.ant = [];
  record.phrase = false;
  record.exchange = '';
  record.forms = isRecord(r.forms) ? clipTexts(r.forms) : {};
  return record;
}

// ---- the pending-word cap -------------------------------------------------------------

/** The `daily` setting as a cap; 0 (also for anything unusable) means no cap. */
export function capOf(settings) {
  const n = Number(settings?.daily);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Whether adding `word` is refused: a cap is set, reached, and the word is new to the bank. */
export function isRefusedByCap(cap, bank, word) {
  if (cap <= 0 || Object.hasOwn(bank, word)) return false;
  return isDailyNewCapReached(cap, Object.values(bank));
}

// ---- enrichment -----------------------------------------------------------------------

const nonEmptyList = (v) => Array.isArray(v) && v.length > 0;

/**
 * A copy of the record with the enrichment entry's examples, synonyms and antonyms (each
 * only when non-empty) and its forms laid over the record's (the entry wins per key),
 * stamped `now`. Null when the entry is not a record.
 */
export function enrichedRecord(record, entry, now = nowMs()) {
  if (!isRecord(record) || !isRecord(entry)) return null;
  const copy = cloneWordRecord(record);
  if (nonEmptyList(entry.examples)) copy.ex = storableList(entry.examples);
  if (nonEmptyList(entry.syn)) copy.syn = storableList(entry.syn);
  if (nonEmptyList(entry.ant)) copy.ant = storableList(entry.ant);
  if (isRecord(entry.forms) && Object.keys(entry.forms).length > 0) {
    copy.forms = { ...(isRecord(copy.forms) ? copy.forms : {}), ...clipTexts(entry.forms) };
  }
  copy.updatedAt = now;
  return copy;
}
