// The rules a word record from outside (a server, a file) must pass before it enters
// the bank, and the one word rule that the add screen, the import and the pull share:
// a usable key, an object with a word, text fields that are plain text of bounded length,
// a bounded nesting, and familiarity, level and due date in range (whole levels).
import { isReservedWordKey, normalizeWordRecord } from './records.js';
import { wordLevelOf } from '../learn/srs.js';

/** Characters refused in keys, words and code fields: quotes, markup and control characters. */
export const FORBIDDEN_CHARS = /["`<>&\u0000-\u001f\u007f]/;
/** Characters that no typed word holds: control and format characters (zero-width, bidirectional
 * controls, soft hyphen, byte-order mark) and the line and paragraph separators. A key holding
 * one could look like another word. */
export const INVISIBLE_CHARS = /[\p{Cc}\p{Cf}\u2028\u2029]/u;
/** Characters refused in text fields: control characters but tab, line feed and carriage return
 * (dictionary definitions hold line breaks). */
export const TEXT_CONTROL_CHARS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
/** Fields holding codes: no quote, backtick, "<", ">", "&" or control character. */
export const CODE_FIELDS = Object.freeze(['grade', 'exam']);
/** Fields holding text: no control character but tab, line feed and carriage return. */
export const TEXT_FIELDS = Object.freeze(['tr', 'en', 'ph', 'pos']);
/** The longest word key taken from outside, in characters (the add screen takes 64). */
export const MAX_KEY_CHARS = 256;
/** The longest text anywhere in a record, in characters: the longest built-in entry is under
 * 3,000, so this leaves room for any real definition and keeps one record from filling storage. */
export const MAX_TEXT_CHARS = 20000;
/** All texts of one record together, in characters (a long review history included). */
export const MAX_RECORD_CHARS = 1000000;
/** The deepest nesting of lists and objects in a record (a record itself is depth 1). */
export const MAX_RECORD_DEPTH = 32;
/** How many characters of a key a message repeats before it cuts it with "…". */
export const MESSAGE_KEY_CHARS = 40;

// Own fields that would reach an object's prototype machinery when copied.
const PROTOTYPE_FIELDS = ['__proto__', 'constructor', 'prototype'];

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isObject = (v) => v !== null && typeof v === 'object';
const inRange = (v, lo, hi) => typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi;
const absent = (v) => v === undefined || v === null;

/** The key as a message shows it: at most MESSAGE_KEY_CHARS characters, then "…". */
export function keyForMessage(key) {
  const text = String(key);
  if (text.length <= MESSAGE_KEY_CHARS) return text;
  let cut = text.slice(0, MESSAGE_KEY_CHARS);
  // Never leave half of a character outside the basic plane.
  if (/[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
  return cut + '…';
}

/**
 * Why `word` cannot be a bank word, or null when it can: "reserved" ("__proto__" and
 * "__…"), "forbidden" (a quote, backtick, "<", ">" or "&"), "invisible" (a control or
 * format character) or "long" (over `maxChars`). The add screen, the import and the pull
 * all judge words by this one rule (a control character counts as forbidden).
 */
export function wordProblem(word, maxChars = MAX_KEY_CHARS) {
  if (typeof word !== 'string' || word.trim() === '' || isReservedWordKey(word)) return 'reserved';
  if (FORBIDDEN_CHARS.test(word)) return 'forbidden';
  if (INVISIBLE_CHARS.test(word)) return 'invisible';
  if (word.length > maxChars) return 'long';
  return null;
}

/**
 * Walks a value without recursion: "deep" when lists and objects nest deeper than
 * `maxDepth`, "long" when one text is longer than `maxText` or all texts together
 * (keys included) pass `maxTotal`; else null.
 */
export function shapeProblem(value, { maxDepth = MAX_RECORD_DEPTH, maxText = MAX_TEXT_CHARS, maxTotal = MAX_RECORD_CHARS } = {}) {
  const stack = [[value, 1]];
  let total = 0;
  while (stack.length > 0) {
    const [v, depth] = stack.pop();
    if (typeof v === 'string') {
      if (v.length > maxText) return 'long';
      total += v.length;
      if (total > maxTotal) return 'long';
      continue;
    }
    if (!isObject(v)) continue;
    if (depth > maxDepth) return 'deep';
    for (const key of Object.keys(v)) {
      total += key.length;
      if (total > maxTotal) return 'long';
      stack.push([v[key], depth + 1]);
    }
  }
  return null;
}

// ---- texts the program stores itself ----------------------------------------------
// What the page stores from a service (or any source outside the built-in data) follows
// the rules its own import applies, so that every backup it writes can be read back.

export const CLIP_MARK = '…';
/** All texts of one list copied into a record (examples, synonyms, antonyms) together, in
 * characters: three such lists stay well inside MAX_RECORD_CHARS, leaving the rest of a
 * record's room to its review history. */
export const MAX_LIST_CHARS = 100000;

/**
 * The text cut to at most `max` characters, the last of them CLIP_MARK, never between the
 * two halves of a character outside the basic plane; a text that fits, and anything that
 * is not a text, as it is.
 */
export function clipText(value, max = MAX_TEXT_CHARS) {
  if (typeof value !== 'string' || value.length <= max) return value;
  let cut = value.slice(0, max - CLIP_MARK.length);
  if (/[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
  return cut + CLIP_MARK;
}

/** A copy of `value` (lists and objects copied, nested ones too) with every text clipText'ed. */
export function clipTexts(value, max = MAX_TEXT_CHARS) {
  if (typeof value === 'string') return clipText(value, max);
  if (Array.isArray(value)) return value.map((v) => clipTexts(v, max));
  if (!isObject(value)) return value;
  const out = {};
  for (const key of Object.keys(value)) {
    if (key === '__proto__') continue;
    out[key] = clipTexts(value[key], max);
  }
  return out;
}

/**
 * A list to copy into a record: its items with their texts clipped, as many from its
 * start as keep all its texts within MAX_LIST_CHARS together.
 */
export function storableList(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  let total = 0;
  for (const item of list) {
    const clipped = clipTexts(item);
    total += textLength(clipped);
    if (total > MAX_LIST_CHARS) break;
    out.push(clipped);
  }
  return out;
}

function textLength(value) {
  if (typeof value === 'string') return value.length;
  if (!isObject(value)) return 0;
  let n = 0;
  for (const key of Object.keys(value)) n += key.length + textLength(value[key]);
  return n;
}

const TEXT_CONTROL_ALL = new RegExp(TEXT_CONTROL_CHARS.source, 'g');
const FORBIDDEN_ALL = new RegExp(FORBIDDEN_CHARS.source, 'g');

/**
 * A text field of a record (ph, pos, tr, en) as the import takes it: clipped, without
 * control characters other than tab, line feed and carriage return; undefined for
 * anything but a text, which the import refuses there.
 */
export function storableText(value) {
  return typeof value === 'string' ? clipText(value.replace(TEXT_CONTROL_ALL, '')) : undefined;
}

/** A code field (grade, exam) as the import takes it: clipped, without quotes, markup or control characters; undefined for anything but a text. */
export function storableCode(value) {
  return typeof value === 'string' ? clipText(value.replace(FORBIDDEN_ALL, '')) : undefined;
}

/** The first text field (of `fields`) of the record that is longer than MAX_TEXT_CHARS, or null. */
export function longTextField(record, fields = [...TEXT_FIELDS, ...CODE_FIELDS]) {
  for (const f of fields) if (typeof record[f] === 'string' && record[f].length > MAX_TEXT_CHARS) return f;
  return null;
}

/**
 * Why the record cannot enter the bank under `key` as it stands, or null when it can.
 * The reasons are short English texts for the console; they never hold the record's own text.
 */
export function wordRecordProblem(key, record) {
  const keyProblem = wordProblem(key);
  if (keyProblem !== null) return `${keyProblem} key`;
  if (!isPlainObject(record)) return 'record is not an object';
  for (const f of PROTOTYPE_FIELDS) if (Object.hasOwn(record, f)) return `record has its own ${f}`;
  if (typeof record.word !== 'string' || record.word === '') return 'record has no word';
  if (wordProblem(record.word) !== null) return 'bad word';
  const shape = shapeProblem(record);
  if (shape === 'deep') return 'record nested too deep';
  if (shape === 'long') return 'record text too long';
  for (const f of CODE_FIELDS) {
    const v = record[f];
    if (!absent(v) && (typeof v !== 'string' || FORBIDDEN_CHARS.test(v))) return `bad ${f}`;
  }
  for (const f of TEXT_FIELDS) {
    const v = record[f];
    if (!absent(v) && (typeof v !== 'string' || TEXT_CONTROL_CHARS.test(v))) return `bad ${f}`;
  }
  // The review rules look intervals up by whole levels.
  if (!inRange(record.familiarity, 0, 5) || !Number.isInteger(record.familiarity)) return 'familiarity out of range';
  if (!inRange(record.wordLevel, 1, 6) || !Number.isInteger(record.wordLevel)) return 'wordLevel out of range';
  const next = record.nextReview;
  if (!absent(next) && (typeof next !== 'string' || Number.isNaN(Date.parse(next)))) {
    return 'bad nextReview';
  }
  return null;
}

/**
 * A record from another device revived as the bank loader revives a stored one, under the
 * bank key `key`: { record } with a new record (its fields copied, days and history
 * revived, absent fields given their defaults: `word` the key, `familiarity` 0,
 * `wordLevel` from its grade and exam), or { problem } when it is unsafe (a key or word
 * the bank must not hold, prototype fields, texts too long or nested too deep, markup in
 * a code field, control characters in a text field) or unsound (not an object, a word
 * naming another key, familiarity or level present but not a whole number in range).
 */
export function reviveIncomingRecord(key, record) {
  const keyProblem = wordProblem(key);
  if (keyProblem !== null) return { problem: `${keyProblem} key` };
  if (!isPlainObject(record)) return { problem: 'record is not an object' };
  for (const f of PROTOTYPE_FIELDS) if (Object.hasOwn(record, f)) return { problem: `record has its own ${f}` };
  const shape = shapeProblem(record);
  if (shape === 'deep') return { problem: 'record nested too deep' };
  if (shape === 'long') return { problem: 'record text too long' };
  const word = record.word;
  if (!absent(word) && (typeof word !== 'string' || word.trim() !== key)) return { problem: 'word names another key' };
  for (const f of CODE_FIELDS) {
    const v = record[f];
    if (!absent(v) && (typeof v !== 'string' || FORBIDDEN_CHARS.test(v))) return { problem: `bad ${f}` };
  }
  for (const f of TEXT_FIELDS) {
    const v = record[f];
    if (!absent(v) && (typeof v !== 'string' || TEXT_CONTROL_CHARS.test(v))) return { problem: `bad ${f}` };
  }
  const fam = record.familiarity;
  if (!absent(fam) && (!inRange(fam, 0, 5) || !Number.isInteger(fam))) return { problem: 'familiarity out of range' };
  const level = record.wordLevel;
  if (!absent(level) && (!inRange(level, 1, 6) || !Number.isInteger(level))) return { problem: 'wordLevel out of range' };

  const out = {};
  for (const f of Object.keys(record)) out[f] = record[f];
  out.word = key;
  if (absent(fam)) out.familiarity = 0;
  if (absent(level)) out.wordLevel = wordLevelOf(out.grade ?? null, out.exam ?? null);
  return { record: normalizeWordRecord(out) };
}
