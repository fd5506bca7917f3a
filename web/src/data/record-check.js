// The checks a word record from outside (a server, a file) must pass before it enters
// the bank: a usable key, an object with a word, text fields that are plain text, and
// familiarity, level and due date in range (whole levels). A record that fails is dropped whole.
import { isReservedWordKey } from './records.js';

/** Characters refused in keys, words and code fields: quotes, markup and control characters. */
export const FORBIDDEN_CHARS = /["`<>&\u0000-\u001f\u007f]/;
/** Characters refused in text fields: control characters but tab, line feed and carriage return
 * (dictionary definitions hold line breaks). */
export const TEXT_CONTROL_CHARS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
/** Fields holding codes: no quote, backtick, "<", ">", "&" or control character. */
export const CODE_FIELDS = Object.freeze(['grade', 'exam']);
/** Fields holding text: no control character but tab, line feed and carriage return. */
export const TEXT_FIELDS = Object.freeze(['tr', 'en', 'ph', 'pos']);
// Own fields that would reach an object's prototype machinery when copied.
const PROTOTYPE_FIELDS = ['__proto__', 'constructor', 'prototype'];

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const inRange = (v, lo, hi) => typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi;

/**
 * Why the record cannot enter the bank under `key`, or null when it can. The reasons are
 * short English texts for the console; they never hold the record's own text.
 */
export function wordRecordProblem(key, record) {
  if (typeof key !== 'string' || key.trim() === '' || isReservedWordKey(key)) return 'reserved or empty key';
  if (FORBIDDEN_CHARS.test(key)) return 'forbidden character in key';
  if (!isPlainObject(record)) return 'record is not an object';
  for (const f of PROTOTYPE_FIELDS) if (Object.hasOwn(record, f)) return `record has its own ${f}`;
  if (typeof record.word !== 'string' || record.word === '') return 'record has no word';
  if (FORBIDDEN_CHARS.test(record.word)) return 'forbidden character in word';
  for (const f of CODE_FIELDS) {
    const v = record[f];
    if (v !== undefined && v !== null && (typeof v !== 'string' || FORBIDDEN_CHARS.test(v))) return `bad ${f}`;
  }
  for (const f of TEXT_FIELDS) {
    const v = record[f];
    if (v !== undefined && v !== null && (typeof v !== 'string' || TEXT_CONTROL_CHARS.test(v))) return `bad ${f}`;
  }
  // The review rules look intervals up by whole levels.
  if (!inRange(record.familiarity, 0, 5) || !Number.isInteger(record.familiarity)) return 'familiarity out of range';
  if (!inRange(record.wordLevel, 1, 6) || !Number.isInteger(record.wordLevel)) return 'wordLevel out of range';
  const next = record.nextReview;
  if (next !== undefined && next !== null && (typeof next !== 'string' || Number.isNaN(Date.parse(next)))) {
    return 'bad nextReview';
  }
  return null;
}
