// Checks the two built-in dictionary data files against their format: the grade word list
// (lumorel_grade_merged.json, one object of GradeListEntry) and the dictionary base
// (lumorel_ecdict_subset.json, one array of EcdictEntry): field names, order and types,
// lower-case keys, unique lookup keys after headword normalisation, part-of-speech names
// and the order of exam keys. Counts are not checked: the shipped content is rebuilt from
// other sources and its counts differ.
//
//   node tools/validate-data.mjs [dir]     dir defaults to $LUMOREL_DATA_DIR or ../shared/data
//
// Exits 0 when both files pass (warnings are printed but do not fail), 1 on problems,
// 2 when a file is missing or is not JSON.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { dataDir } from './page-files.mjs';
import { normalizeHeadword } from '../web/src/dict/resolve.js';

export const GRADE_FILE = 'lumorel_grade_merged.json';
export const BASE_FILE = 'lumorel_ecdict_subset.json';

export const EXAM_ORDER = ['zk', 'gk', 'cet4', 'cet6', 'ky', 'toefl', 'ielts', 'gre'];
export const GRADE_FIELDS = ['ph', 'pos', 'tr', 'en', 'grade', 'exam'];
export const GRADES = ['小学', '初中', '高中'];
/** Part-of-speech letter codes of the grade list. */
export const GRADE_POS_CODES = ['n', 'v', 'j', 'r', 'i', 'p', 'c', 'm', 'd', 'a', 't', 'u'];
export const BASE_REQUIRED = ['sw', 'ph', 'en', 'forms'];
export const BASE_OPTIONAL = ['tr', 'pos', 'tier', 'vclass', 'count'];
/** Part-of-speech names of the dictionary base. */
export const BASE_POS_NAMES = ['n', 'adj', 'v', 'adv', 'prep', 'unc', 'num', 'pron', 'conj', 'det', 'art', 'to'];
export const FORM_KEYS = ['plural', 'third', 'past', 'done', 'ing', 'er', 'est'];
export const VERB_CLASSES = ['vt', 'vtvi', 'vi', 'modal'];
export const MAX_EN_LINES = 60;

const isText = (v) => typeof v === 'string';
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const show = (v) => JSON.stringify(v);

/** Problems of an exam-key sequence (a list of keys): unknown, repeated or out of order. */
function examKeyProblems(keys) {
  const problems = [];
  let last = -1;
  for (const key of keys) {
    const at = EXAM_ORDER.indexOf(key);
    if (at < 0) problems.push(`unknown exam key ${show(key)}`);
    else if (at === last) problems.push(`exam key ${show(key)} repeated`);
    else if (at < last) problems.push(`exam key ${show(key)} out of order (expected ${EXAM_ORDER.join(' ')})`);
    last = Math.max(last, at);
  }
  return problems;
}

function fieldOrderProblem(actual, expected) {
  return `fields are ${actual.join(', ') || '(none)'}; expected ${expected.join(', ')}`;
}

/** Checks the grade word list; gives { errors, warnings, count }. */
export function validateGradeList(data, file = GRADE_FILE) {
  const errors = [];
  const warnings = [];
  if (!isRecord(data)) {
    errors.push(`${file}: the top level must be one JSON object, found ${Array.isArray(data) ? 'an array' : typeof data}`);
    return { errors, warnings, count: 0 };
  }
  const otherPos = new Map();
  const emptyEn = [];
  const keys = Object.keys(data);
  for (const key of keys) {
    const at = `${file}: ${show(key)}`;
    const err = (msg) => errors.push(`${at}: ${msg}`);
    if (key === '') err('empty key');
    if (key !== key.toLowerCase()) err('key is not lower-case');
    if (key !== key.trim()) err('key has white space at an end');
    if (key.startsWith('__')) err('keys beginning with "__" are refused by the page');
    const entry = data[key];
    if (!isRecord(entry)) {
      err(`value must be an object, found ${Array.isArray(entry) ? 'an array' : show(entry)}`);
      continue;
    }
    const fields = Object.keys(entry);
    if (fields.join() !== GRADE_FIELDS.join()) err(fieldOrderProblem(fields, GRADE_FIELDS));
    for (const f of ['ph', 'pos', 'tr', 'en', 'grade']) {
      if (f in entry && !isText(entry[f])) err(`${f} must be a text, found ${show(entry[f])}`);
    }
    const { ph, pos, tr, en, grade, exam } = entry;
    if (isText(ph) && ph !== '' && !(ph.length >= 2 && ph.startsWith('/') && ph.endsWith('/'))) {
      err(`ph ${show(ph)} is not between slashes`);
    }
    if (isText(pos) && pos !== '') {
      const odd = pos.split('/').some((p) => !GRADE_POS_CODES.includes(p));
      if (odd) otherPos.set(pos, (otherPos.get(pos) || 0) + 1);
    }
    if (isText(tr)) {
      if (tr === '') err('tr is empty');
      if (/[\r\n]/.test(tr)) err('tr holds a line break');
    }
    if (isText(en)) {
      if (en === '') emptyEn.push(key);
      if (/[\r\n]/.test(en)) err('en must be one line');
    }
    if (isText(grade) && !GRADES.includes(grade)) err(`grade ${show(grade)} is not one of ${GRADES.join(', ')}`);
    if ('exam' in entry && exam !== null) {
      if (!isText(exam)) err(`exam must be a text or null, found ${show(exam)}`);
      else if (exam === '') err('exam is empty (null stands for no exam keys)');
      else {
        const pieces = exam.split(' ');
        if (pieces.includes('')) err(`exam ${show(exam)} is not separated by single spaces`);
        for (const p of examKeyProblems(pieces.filter(Boolean))) err(`exam ${show(exam)}: ${p}`);
      }
    }
  }
  if (otherPos.size > 0) {
    const list = [...otherPos].map(([p, n]) => `${show(p)} ×${n}`).join(', ');
    warnings.push(`${file}: pos forms other than letter codes (${GRADE_POS_CODES.join(' ')}): ${list}`);
  }
  if (emptyEn.length > 0) {
    const sample = emptyEn.slice(0, 5).map(show).join(', ');
    warnings.push(`${file}: en is empty in ${emptyEn.length} entries (${sample}${emptyEn.length > 5 ? ', …' : ''})`);
  }
  return { errors, warnings, count: keys.length };
}

function baseFieldOrderOk(fields) {
  if (fields.slice(0, BASE_REQUIRED.length).join() !== BASE_REQUIRED.join()) return false;
  let last = -1;
  for (const f of fields.slice(BASE_REQUIRED.length)) {
    const at = BASE_OPTIONAL.indexOf(f);
    if (at <= last) return false;
    last = at;
  }
  return true;
}

/** Checks the dictionary base; gives { errors, warnings, count }. */
export function validateDictionaryBase(data, file = BASE_FILE) {
  const errors = [];
  const warnings = [];
  if (!Array.isArray(data)) {
    errors.push(`${file}: the top level must be one JSON array, found ${data === null ? 'null' : typeof data}`);
    return { errors, warnings, count: 0 };
  }
  const seen = new Map(); // normalised sw -> first index
  data.forEach((entry, i) => {
    const name = isRecord(entry) && isText(entry.sw) ? ` ${show(entry.sw)}` : '';
    const err = (msg) => errors.push(`${file}: [${i}]${name}: ${msg}`);
    if (!isRecord(entry)) {
      err(`entry must be an object, found ${Array.isArray(entry) ? 'an array' : show(entry)}`);
      return;
    }
    const fields = Object.keys(entry);
    if (!baseFieldOrderOk(fields)) {
      err(fieldOrderProblem(fields, [...BASE_REQUIRED, ...BASE_OPTIONAL.map((f) => `[${f}]`)]));
    }
    const { sw, ph, en, forms, tr, pos, tier, vclass, count } = entry;
    for (const [f, v] of [['sw', sw], ['ph', ph], ['en', en]]) {
      if (f in entry && !isText(v)) err(`${f} must be a text, found ${show(v)}`);
    }
    if (isText(sw)) {
      if (sw === '') err('sw is empty');
      if (sw !== sw.toLowerCase()) err('sw is not lower-case');
      // Only the last entry may keep spaces (a phrase added after the main body).
      if (sw !== '' && !/^[\p{L}\p{N}]+$/u.test(sw) && i !== data.length - 1) {
        err('sw holds characters other than letters and digits');
      }
      const key = normalizeHeadword(sw);
      if (seen.has(key)) err(`sw ${show(key)} after normalisation repeats entry [${seen.get(key)}]`);
      else seen.set(key, i);
    }
    if (isText(ph) && (ph.startsWith('/') || ph.endsWith('/'))) err(`ph ${show(ph)} must be written without slashes`);
    if (isText(en) && en.split('\n').length > MAX_EN_LINES) {
      err(`en has ${en.split('\n').length} lines; at most ${MAX_EN_LINES}`);
    }
    if ('forms' in entry) {
      if (!isRecord(forms)) err(`forms must be an object, found ${show(forms)}`);
      else {
        for (const [k, v] of Object.entries(forms)) {
          if (!FORM_KEYS.includes(k)) err(`forms key ${show(k)} is not one of ${FORM_KEYS.join(', ')}`);
          if (!isText(v)) err(`forms.${k} must be a text, found ${show(v)}`);
        }
      }
    }
    if ('tr' in entry) {
      if (!isText(tr)) err(`tr must be a text, found ${show(tr)}`);
      else if (/[\r\n]/.test(tr)) err('tr holds a line break');
    }
    if ('pos' in entry) {
      if (!isText(pos)) err(`pos must be a text, found ${show(pos)}`);
      else if (pos === '') err('pos is empty (leave it out instead)');
      else {
        for (const p of pos.split('/')) {
          if (!BASE_POS_NAMES.includes(p)) err(`pos ${show(pos)}: ${show(p)} is not one of ${BASE_POS_NAMES.join(', ')}`);
        }
      }
    }
    if ('tier' in entry) {
      if (!Array.isArray(tier)) err(`tier must be an array, found ${show(tier)}`);
      else if (tier.length === 0) err('tier is empty (leave it out instead)');
      else if (!tier.every(isText)) err(`tier must hold texts only, found ${show(tier)}`);
      else for (const p of examKeyProblems(tier)) err(`tier ${show(tier)}: ${p}`);
    }
    if ('vclass' in entry && !VERB_CLASSES.includes(vclass)) {
      err(`vclass ${show(vclass)} is not one of ${VERB_CLASSES.join(', ')}`);
    }
    if ('count' in entry && count !== 'U') err(`count ${show(count)} must be "U"`);
  });
  return { errors, warnings, count: data.length };
}

/** Reads one JSON file; gives { data } or { fatal: message }. */
async function readJson(path, name) {
  let text;
  try {
    text = await readFile(path, 'utf8');
  } catch (e) {
    return { fatal: `${name}: cannot be read (${e.code || e.message}) at ${path}` };
  }
  if (text.charCodeAt(0) === 0xfeff) return { fatal: `${name}: starts with a byte-order mark; write plain UTF-8` };
  try {
    return { data: JSON.parse(text) };
  } catch (e) {
    return { fatal: `${name}: is not valid JSON (${e.message})` };
  }
}

/**
 * Validates both files in a folder. Gives { ok, fatal, errors, warnings, counts }:
 * `fatal` lists files that could not be read or parsed; `ok` is true when there are
 * neither fatal problems nor errors.
 */
export async function validateDataDir(dir = dataDir()) {
  const fatal = [];
  const errors = [];
  const warnings = [];
  const counts = {};
  const checks = [
    [GRADE_FILE, validateGradeList],
    [BASE_FILE, validateDictionaryBase],
  ];
  for (const [name, check] of checks) {
    const read = await readJson(join(dir, name), name);
    if (read.fatal) {
      fatal.push(read.fatal);
      continue;
    }
    const result = check(read.data, name);
    errors.push(...result.errors);
    warnings.push(...result.warnings);
    counts[name] = result.count;
  }
  return { ok: fatal.length === 0 && errors.length === 0, fatal, errors, warnings, counts };
}

const SHOWN_ERRORS = 50;

async function main() {
  const dir = process.argv[2] || dataDir();
  const result = await validateDataDir(dir);
  for (const w of result.warnings) console.warn(`warning: ${w}`);
  for (const f of result.fatal) console.error(`error: ${f}`);
  for (const e of result.errors.slice(0, SHOWN_ERRORS)) console.error(`error: ${e}`);
  if (result.errors.length > SHOWN_ERRORS) {
    console.error(`error: … and ${result.errors.length - SHOWN_ERRORS} more problems`);
  }
  if (result.ok) {
    const summary = Object.entries(result.counts).map(([f, n]) => `${f}: ${n} entries`).join('; ');
    console.log(`data files in ${dir} are valid (${summary})`);
    return 0;
  }
  return result.fatal.length > 0 ? 2 : 1;
}

if (process.argv[1] && pathToFileURL(process.argv[1]).href === import.meta.url) {
  main().then((code) => process.exit(code), (e) => {
    console.error(`validation failed: ${e.stack || e}`);
    process.exit(2);
  });
}
