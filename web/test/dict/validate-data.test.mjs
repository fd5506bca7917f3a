import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import {
  validateDataDir, validateGradeList, validateDictionaryBase, GRADE_FILE, BASE_FILE,
} from '../../../tools/validate-data.mjs';
import { dataDir } from '../../../tools/page-files.mjs';

const REPO = fileURLToPath(new URL('../../../', import.meta.url));
const FIXTURES = fileURLToPath(new URL('./fixtures/', import.meta.url));
const CLI = join(REPO, 'tools', 'validate-data.mjs');

const shippedDir = dataDir();
const shippedPresent = [GRADE_FILE, BASE_FILE].every((f) => existsSync(join(shippedDir, f)));

test('the shipped data files pass', {
  skip: shippedPresent ? false : `data files not found in ${shippedDir} (set LUMOREL_DATA_DIR)`,
}, async () => {
  const result = await validateDataDir(shippedDir);
  assert.deepEqual(result.fatal, []);
  assert.deepEqual(result.errors.slice(0, 10), []);
  assert.ok(result.counts[GRADE_FILE] > 0 && result.counts[BASE_FILE] > 0);
});

test('the good fixture passes, with its known departures as warnings', async () => {
  const result = await validateDataDir(join(FIXTURES, 'data-good'));
  assert.equal(result.ok, true, result.errors.join('\n'));
  assert.deepEqual(result.counts, { [GRADE_FILE]: 5, [BASE_FILE]: 7 });
  assert.equal(result.warnings.length, 2);
  assert.match(result.warnings[0], /"phr\." ×1/);
  assert.match(result.warnings[1], /en is empty in 1 entries \("let's go"\)/);
});

test('the broken fixture reports every problem by file and entry', async () => {
  const result = await validateDataDir(join(FIXTURES, 'data-broken'));
  assert.equal(result.ok, false);
  const expected = [
    /lumorel_grade_merged\.json: "Apple": key is not lower-case/,
    /"Apple": exam "gk zk": exam key "zk" out of order/,
    /"pear": fields are pos, ph, tr, en, grade, exam; expected ph, pos, tr, en, grade, exam/,
    /"pear": grade "大学" is not one of/,
    /"pear": exam "zk sat": unknown exam key "sat"/,
    /lumorel_ecdict_subset\.json: \[0\] "apple": ph "\/'æpl\/" must be written without slashes/,
    /\[0\] "apple": pos "n\/noun": "noun" is not one of/,
    /\[0\] "apple": tier \["gk","zk"\]: exam key "zk" out of order/,
    /\[1\] "Apple": sw is not lower-case/,
    /\[1\] "Apple": sw "apple" after normalisation repeats entry \[0\]/,
    /\[2\] "pear": fields are ph, sw, en, forms, vclass, count/,
    /\[2\] "pear": vclass "vx" is not one of/,
    /\[2\] "pear": count "C" must be "U"/,
  ];
  for (const re of expected) assert.ok(result.errors.some((e) => re.test(e)), `missing ${re}\n${result.errors.join('\n')}`);
  assert.equal(result.errors.length, expected.length, result.errors.join('\n'));
});

const GOOD_ENTRY = { ph: '/x/', pos: 'n', tr: '某物', en: 'n. a thing', grade: '小学', exam: 'zk' };

test('grade list rules', () => {
  const cases = [
    ['top level an array', [], /top level must be one JSON object, found an array/],
    ['top level null', null, /top level must be one JSON object/],
    ['value not an object', { a: 'x' }, /"a": value must be an object/],
    ['missing field', { a: { ph: '', pos: '', tr: 'x', en: '', grade: '小学' } }, /fields are ph, pos, tr, en, grade; expected/],
    ['extra field', { a: { ...GOOD_ENTRY, note: 1 } }, /fields are ph, pos, tr, en, grade, exam, note/],
    ['number where a text belongs', { a: { ...GOOD_ENTRY, tr: 5 } }, /tr must be a text, found 5/],
    ['ph without slashes', { a: { ...GOOD_ENTRY, ph: "'æpl" } }, /ph "'æpl" is not between slashes/],
    ['empty tr', { a: { ...GOOD_ENTRY, tr: '' } }, /tr is empty/],
    ['tr over two lines', { a: { ...GOOD_ENTRY, tr: '一\n二' } }, /tr holds a line break/],
    ['en over two lines', { a: { ...GOOD_ENTRY, en: 'n. a\nv. b' } }, /en must be one line/],
    ['empty exam text', { a: { ...GOOD_ENTRY, exam: '' } }, /exam is empty/],
    ['exam as a list', { a: { ...GOOD_ENTRY, exam: ['zk'] } }, /exam must be a text or null/],
    ['double space in exam', { a: { ...GOOD_ENTRY, exam: 'zk  gk' } }, /not separated by single spaces/],
    ['repeated exam key', { a: { ...GOOD_ENTRY, exam: 'zk zk' } }, /exam key "zk" repeated/],
    ['toefl after ielts', { a: { ...GOOD_ENTRY, exam: 'ielts toefl' } }, /"toefl" out of order/],
    ['key with trailing space', { 'a ': GOOD_ENTRY }, /key has white space at an end/],
    ['reserved key', { __meta: GOOD_ENTRY }, /keys beginning with "__" are refused/],
  ];
  for (const [name, data, re] of cases) {
    const { errors } = validateGradeList(data);
    assert.ok(errors.some((e) => re.test(e)), `${name}: expected ${re}, got:\n${errors.join('\n')}`);
  }
  const ok = validateGradeList({ a: GOOD_ENTRY, constructor: { ...GOOD_ENTRY, exam: null } });
  assert.deepEqual(ok.errors, []);
});

const GOOD_BASE = { sw: 'thing', ph: 'θiŋ', en: 'n. a thing', forms: {} };

test('dictionary base rules', () => {
  const last = { sw: 'a shop assistant', ph: '', en: '', forms: {} };
  const cases = [
    ['top level an object', {}, /top level must be one JSON array/],
    ['entry not an object', ['thing'], /\[0\]: entry must be an object/],
    ['optional before required', [{ sw: 'x', tr: 'y', ph: '', en: '', forms: {} }], /fields are sw, tr, ph, en, forms/],
    ['optional fields out of order', [{ ...GOOD_BASE, pos: 'n', tr: '物' }], /fields are sw, ph, en, forms, pos, tr/],
    ['unknown field', [{ ...GOOD_BASE, freq: 3 }], /fields are sw, ph, en, forms, freq/],
    ['empty sw', [{ ...GOOD_BASE, sw: '' }], /sw is empty/],
    ['sw with a space, not last', [{ ...GOOD_BASE, sw: 'new york' }, GOOD_BASE], /sw holds characters other than letters and digits/],
    ['sw repeated after normalisation', [GOOD_BASE, { ...GOOD_BASE, sw: 'ｔｈｉｎｇ' }], /\[1\] "ｔｈｉｎｇ": sw "thing" after normalisation repeats entry \[0\]/],
    ['sw with upper case', [{ ...GOOD_BASE, sw: 'Thing' }], /sw is not lower-case/],
    ['en over 60 lines', [{ ...GOOD_BASE, en: Array(61).fill('n. x').join('\n') }], /en has 61 lines; at most 60/],
    ['forms a list', [{ ...GOOD_BASE, forms: [] }], /forms must be an object/],
    ['unknown form key', [{ ...GOOD_BASE, forms: { lemma: 'go' } }], /forms key "lemma" is not one of/],
    ['form value not a text', [{ ...GOOD_BASE, forms: { plural: ['things'] } }], /forms\.plural must be a text/],
    ['tr over two lines', [{ ...GOOD_BASE, tr: '一\n二' }], /tr holds a line break/],
    ['empty pos', [{ ...GOOD_BASE, pos: '' }], /pos is empty/],
    ['grade-list letter code in the base', [{ ...GOOD_BASE, pos: 'n/j' }], /"j" is not one of/],
    ['tier a text', [{ ...GOOD_BASE, tier: 'zk gk' }], /tier must be an array/],
    ['tier empty', [{ ...GOOD_BASE, tier: [] }], /tier is empty/],
    ['tier with a number', [{ ...GOOD_BASE, tier: ['zk', 1] }], /tier must hold texts only/],
    ['tier unknown key', [{ ...GOOD_BASE, tier: ['sat'] }], /unknown exam key "sat"/],
    ['vclass unknown', [{ ...GOOD_BASE, vclass: 'link' }], /vclass "link" is not one of vt, vtvi, vi, modal/],
    ['count other than U', [{ ...GOOD_BASE, count: 'CU' }], /count "CU" must be "U"/],
  ];
  for (const [name, data, re] of cases) {
    const { errors } = validateDictionaryBase(data);
    assert.ok(errors.some((e) => re.test(e)), `${name}: expected ${re}, got:\n${errors.join('\n')}`);
  }
  const all = { ...GOOD_BASE, tr: '物', pos: 'n/v', tier: ['zk', 'toefl', 'ielts', 'gre'], vclass: 'vt', count: 'U' };
  assert.deepEqual(validateDictionaryBase([all, { ...GOOD_BASE, sw: 'café' }, last]).errors, []);
});

function runCli(dir) {
  return spawnSync(process.execPath, [CLI, dir], { encoding: 'utf8' });
}

test('the command line exits 0, 1 or 2 and says why', () => {
  const good = runCli(join(FIXTURES, 'data-good'));
  assert.equal(good.status, 0, good.stderr);
  assert.match(good.stdout, /are valid \(lumorel_grade_merged\.json: 5 entries; lumorel_ecdict_subset\.json: 7 entries\)/);

  const broken = runCli(join(FIXTURES, 'data-broken'));
  assert.equal(broken.status, 1);
  assert.match(broken.stderr, /error: lumorel_grade_merged\.json: "Apple": key is not lower-case/);

  const notJson = runCli(join(FIXTURES, 'data-notjson'));
  assert.equal(notJson.status, 2);
  assert.match(notJson.stderr, /error: lumorel_ecdict_subset\.json: is not valid JSON/);

  const missing = runCli(join(FIXTURES, 'no-such-dir'));
  assert.equal(missing.status, 2);
  assert.match(missing.stderr, /lumorel_grade_merged\.json: cannot be read \(ENOENT\)/);
});
