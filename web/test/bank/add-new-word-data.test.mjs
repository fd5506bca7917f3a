// Typed phrases against the shipped data files ($LUMOREL_DATA_DIR, default ../shared/data):
// the base keeps multi-word headwords by their compact form ("lookfor", "getup"), so only
// the real entries show which word a phrase is added as, and with whose data.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { dataDir } from '../../../tools/page-files.mjs';
import { makeEcdictLookup } from '../../src/dict/resolve.js';
import { resolveTypedWord, buildNewWordRecord } from '../../src/bank/new-word.js';

const gradePath = join(dataDir(), 'lumorel_grade_merged.json');
const basePath = join(dataDir(), 'lumorel_ecdict_subset.json');
const missing = !existsSync(gradePath) || !existsSync(basePath);
const skip = missing && 'data files not found';

let options;
before(() => {
  if (missing) return;
  const overlay = JSON.parse(readFileSync(gradePath, 'utf8'));
  const base = JSON.parse(readFileSync(basePath, 'utf8'));
  // Every word here is in the built-in data: an online step would be a fault.
  const serverLookup = () => { throw new Error('online step reached'); };
  options = { overlay, ecdict: makeEcdictLookup(base), serverLookup, grade: (w) => overlay[w] };
});

test('the shipped data holds the entries these cases are about', { skip }, () => {
  assert.equal(options.grade('may be'), undefined);
  assert.equal(options.grade('maybe').grade, '初中');
  for (const phrase of ['look for', 'get up']) assert.equal(options.grade(phrase).grade, '小学', phrase);
});

test('a phrase is added as the word whose meaning was found, with that word\'s own data', { skip }, async () => {
  const cases = [
    // typed, word added, tier, grade, translation
    ['may be', 'maybe', 'overlay', '初中', options.grade('maybe').tr],
    ['look for', 'look for', 'overlay', '小学', options.grade('look for').tr],
    ['get up', 'get up', 'overlay', '小学', options.grade('get up').tr],
    ['ice cream', 'ice cream', 'overlay', '小学', options.grade('ice cream').tr],
    ['ice-cream', 'icecream', 'ecdict', undefined, '冰淇淋'],
    ['account for', 'account for', 'overlay', '高中', options.grade('account for').tr],
  ];
  for (const [typed, word, src, grade, tr] of cases) {
    const r = await resolveTypedWord(typed, options);
    assert.deepEqual([r.w, r.src, r.grade, r.tr], [word, src, grade, tr], typed);
    const record = buildNewWordRecord(r, []);
    assert.deepEqual([record.word, record.grade, record.tr], [word, grade, tr], `${typed}: the record added`);
  }
});
