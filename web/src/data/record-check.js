// The checks a word record from outside (a server, a file) must pass before it enters
// the bank: a usable key, an object with a word, text fields that are plain text, and
// familiarity, level and due date in range. A record that fails is dropped whole.
import { isReservedWordKey } from './records.js';

/** Characters refused in keys, words and code fields: quotes, markup and control characters. */
const FORBIDDEN_CHARS = /["`<>&\u0000-\u001f\u007f]/;
const CONTROL_CHARS = /[\u0000-\u001f\u007f]/;
const CODE_FIELDS = ['grade', 'exam'];
const TEXT_FIELDS = ['tr', 'en', 'ph', 'pos'];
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
    if (v !== undefined && v !== null && (typeof v !== 'string' || CONTROL_CHARS.test(v))) return `bad ${f}`;
  }
  if (!inRange(record.familiarity, 0, 5)) return 'familiarity out of range';
  if (!inRange(record.wordLevel, 1, 6)) return 'wordLevel out of range';
  const next = record.nextReview;
  if (next !== undefined && next !== null && (typeof next !== 'string' || Number.isNaN(Date.parse(next)))) {
    return 'bad nextReview';
  }
  return null;
}
