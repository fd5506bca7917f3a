// Offline resolution over the shipped data files ($LUMOREL_DATA_DIR, default ../shared/data).
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { dataDir } from '../../../tools/page-files.mjs';
import { resolveWord, makeEcdictLookup } from '../../src/dict/resolve.js';

const gradePath = join(dataDir(), 'lumorel_grade_merged.json');
const basePath = join(dataDir(), 'lumorel_ecdict_subset.json');
const missing = !existsSync(gradePath) || !existsSync(basePath);

let overlay;
let base;
let bySw;
before(() => {
  if (missing) return;
  overlay = JSON.parse(readFileSync(gradePath, 'utf8'));
  base = JSON.parse(readFileSync(basePath, 'utf8'));
  bySw = new Map(base.map((e) => [e.sw, e]));
});

const offline = (word) => resolveWord(word, { overlay, ecdict: makeEcdictLookup(base), useOnline: false });
const skip = missing && 'data files not found';

test('a word in both files: texts and school data from the grade list, forms and tiers from the base', { skip }, async () => {
  for (const word of ['apple', 'set', 'must', 'headline']) {
    const g = overlay[word];
    const b = bySw.get(word);
    const r = await offline(word);
    assert.equal(r.w, word);
    assert.equal(r.src, 'overlay', word);
    assert.equal(r.ph, g.ph, word);
    assert.equal(r.pos, g.pos, word);
    assert.equal(r.en, g.en, word);
    assert.equal(r.grade, g.grade, word);
    assert.equal(r.exam, g.exam, word);
    assert.deepEqual(r.forms, b.forms, word);
    assert.deepEqual(r.tier, b.tier, word);
    assert.equal(r.vclass, b.vclass, word);
    // The base's single sense group wins when it is much shorter than the grade list's.
    const expectedTr = b.tr.length < 0.6 * g.tr.length ? b.tr : g.tr;
    assert.equal(r.tr, expectedTr, word);
  }
  assert.equal((await offline('apple')).tr, '苹果, 家伙； 苹果');
  assert.equal((await offline('must')).tr, '必须');
  assert.equal((await offline('must')).vclass, 'modal');
});

test('countability comes from the base, else from the built-in noun set', { skip }, async () => {
  const info = await offline('information');
  assert.equal(info.count, 'U');
  assert.equal((await offline('hair')).count, undefined);
});

test('typed variants reach the base; the grade list needs its exact key', { skip }, async () => {
  const spaced = await offline(' Apple');
  assert.equal(spaced.src, 'ecdict');
  assert.equal(spaced.tr, bySw.get('apple').tr);
  assert.equal((await offline('ＡＰＰＬＥ')).src, 'ecdict');
  const phrase = await offline('get up');
  assert.equal(phrase.src, 'overlay');
  assert.equal(phrase.grade, overlay['get up'].grade);
  assert.equal((await offline('constructor')).tr, bySw.get('constructor').tr);
  assert.deepEqual(await offline('qqqzzz'), { w: 'qqqzzz', src: 'overlay' });
});
