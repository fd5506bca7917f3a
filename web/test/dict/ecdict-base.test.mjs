// The compact dictionary base: read from the file's bytes, it must answer every lookup
// and tier question exactly as the parsed array does, refuse exactly what JSON.parse
// refuses, and hold the shipped base in well under twice its file size.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { dataDir } from '../../../tools/page-files.mjs';
import { readEcdictBase, readEcdictBaseInSlices } from '../../src/dict/ecdict-base.js';
import { makeEcdictLookup, sharedEcdictLookup } from '../../src/dict/resolve.js';
import { buildTierIndex, rankByTier } from '../../src/dict/exchange.js';
import { loadDataFiles } from '../../src/frame/boot-tasks.js';

const bytesOf = (text) => new TextEncoder().encode(text);

/** The oracle: what the parsed body is when JSON.parse reads it as an array, else null. */
function parsedArray(text) {
  try {
    const v = JSON.parse(text.replace(/^\uFEFF/, ''));
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

const ENTRIES = [
  { sw: 'apple', ph: "'æpl", forms: { plural: 'apples' }, tr: '苹果, 家伙', pos: 'n', tier: ['zk', 'gk'] },
  { sw: 'set', forms: { past: 'set' }, tr: '日落', tier: ['zk'], vclass: 'vtvi' },
  { sw: 'Set', tr: '第二个', tier: ['gre'] },
  { sw: 'ＡＰＰＬＥ', tr: '全角' },
  { sw: 'quote"and]bracket,', tr: '引号 "]," 和 \\ 斜杠' },
  { sw: '__proto__', tr: '保留' },
  { sw: 'notier', tr: '无', tier: [] },
  { sw: 'notier', tr: '后来', tier: ['cet4'] },
  { sw: 'a shop assistant', tr: '店员', tier: ['zk'] },
  { sw: '', tr: '空' },
  { sw: 7 },
  { tr: '没有 sw' },
];

// Head words as a learner types them: British and American spellings, inflected forms
// that are entries of their own, capitals, full-width letters, accents, dots and hyphens.
const BASE_WORDS = readFileSync(new URL('./fixtures/base-words.json', import.meta.url), 'utf8');
const TYPED_WORDS = ['colour', 'Colour', 'COLOUR', ' colour ', 'color', 'coloured', 'colours', 'organise', 'organised',
  'organize', 'theatre', 'theater', 'travelled', 'traveled', 'travelling', 'go', 'went', 'Went', 'gone', 'children',
  'child', 'mice', 'x-ray', 'X-Ray', 'xray', 'e.g.', 'eg', 'Mr', 'mr', 'MR', 'naïve', 'NAÏVE', 'naive', 'café', 'cafe',
  'centre', 'Centre', 'ｃｅｎｔｒｅ', 'center'];

const readable = [
  ['a few dozen head words as the shipped base writes them', BASE_WORDS],
  ['the entries in one line', JSON.stringify(ENTRIES)],
  ['the entries laid out with every kind of white space', JSON.stringify(ENTRIES, null, '\t').replaceAll('\n', '\r\n ')],
  ['a byte-order mark in front', '\uFEFF' + JSON.stringify(ENTRIES)],
  ['values that are not records among the entries', JSON.stringify([1, 'x]', null, true, [{ sw: 'inner' }], ...ENTRIES, -2.5e3, 'a,b'])],
  ['escapes in the headwords', '[{"sw":"\\u0061pple","tr":"x"},{"sw":"tab\\tword","tr":"y"},{"sw":"back\\\\"}]'],
  ['keys written with escapes, repeated keys (the last wins) and every kind of number',
    '[{"s\\u0077":"set","ti\\u0065r":["ky"]},{"sw":"apple","sw":"notier","tier":["gre"],"tier":[]},'
    + '{"sw":"inner","n":[-0.5e+10,0,1E3,-0,12.25e-2],"tier":[7,"zk"]},{"sw":"nested","x":{"sw":"apple","tier":["zk"]}}]'],
  ['an empty array', ' [ ] '],
];

const unreadable = ['', '   ', '{}', '"[1]"', '[1,]', '[1 2]', '[,1]', '[{"sw":"a"}', '[{"sw":"a"}] x', '[{"sw":"a"}]]',
  '[{"sw": tru}]', '[{"sw":"a}]', '[{"sw":"a"]}]', '[01]', '[1]\u0000', 'null', '["\\x"]', '["a\u0001"]',
  '["\\u12g4"]', '[1.]', '[-]', '[1e]', '[.5]', '[+1]', '[{"a" 1}]', '[{"a":1,}]', '[{1:2}]', '[nul]', '[{"sw":"a"} {"sw":"b"}]'];

const WORDS = ['apple', 'APPLE', ' apple ', 'ＡＰＰＬＥ', 'set', 'Set', 'quote"and]bracket,', 'notier', '__proto__',
  'a shop assistant', 'inner', 'tab\tword', 'back\\', 'missing', '', ...TYPED_WORDS];

describe('reading the base', () => {
  for (const [label, text] of readable) {
    test(`${label}: every lookup and tier answer is the parsed array's`, async () => {
      const array = parsedArray(text);
      assert.ok(array, 'the oracle reads it');
      const base = readEcdictBase(bytesOf(text));
      assert.ok(base, 'read');
      assert.equal(base.length, array.length);
      const fromArray = makeEcdictLookup(array);
      const fromBase = makeEcdictLookup(base);
      // Read in slices of two entries, each slice a task of its own, it is the same base.
      const fromSlices = makeEcdictLookup(await readEcdictBaseInSlices(bytesOf(text), 2));
      for (const word of WORDS) {
        const want = await fromArray(word);
        assert.deepStrictEqual(await fromBase(word), want, word);
        assert.deepStrictEqual(await fromSlices(word), want, `${word}, in slices`);
      }

      const many = ['zzz', ...WORDS.map((w) => w.toLowerCase()), 'set', 'notier'];
      assert.deepEqual(rankByTier({ BOOT_ECDICT: base }, many, 6), rankByTier({ BOOT_ECDICT: array }, many, 6));
      const tiers = buildTierIndex(array);
      for (const key of many) assert.equal(base.tierIndex().firstTier.get(key), tiers.firstTier.get(key), key);
    });
  }

  test('what JSON.parse does not read as an array is no base', async () => {
    for (const text of unreadable) {
      assert.equal(parsedArray(text), null, `oracle: ${JSON.stringify(text)}`);
      assert.equal(readEcdictBase(bytesOf(text)), null, JSON.stringify(text));
      assert.equal(await readEcdictBaseInSlices(bytesOf(text), 1), null, `${JSON.stringify(text)}, in slices`);
    }
  });

  test('read in slices, the page gets its turn between them', async () => {
    const order = [];
    setTimeout(() => order.push('timer'), 0);
    await readEcdictBaseInSlices(bytesOf(JSON.stringify(ENTRIES)), 4).then(() => order.push('read'));
    assert.deepEqual(order, ['timer', 'read']);
  });

  test('each lookup hands out its own copy', async () => {
    const lookup = sharedEcdictLookup(readEcdictBase(bytesOf(JSON.stringify(ENTRIES))));
    const first = await lookup('apple');
    first.forms.plural = 'changed';
    first.tier.push('gre');
    assert.deepEqual((await lookup('apple')).forms, { plural: 'apples' });
    assert.deepEqual((await lookup('apple')).tier, ['zk', 'gk']);
  });
});

describe('the shipped base', () => {
  const path = join(dataDir(), 'lumorel_ecdict_subset.json');
  const skip = !existsSync(path) && 'data files not found';

  // Heap and buffers in use after a full collection, in bytes.
  setFlagsFromString('--expose-gc');
  const collect = runInNewContext('gc');
  const inUse = () => {
    collect();
    collect();
    const m = process.memoryUsage();
    return m.heapUsed + m.arrayBuffers;
  };

  test('loaded as the page loads it, it holds less than twice its file size', { skip }, async () => {
    const file = readFileSync(path);
    const fetchFn = async (url) => (url.endsWith('lumorel_ecdict_subset.json')
      ? new Response(file)
      : new Response('{}'));
    const before = inUse();
    const { ecdict } = await loadDataFiles(fetchFn);
    await sharedEcdictLookup(ecdict)('apple');
    rankByTier({ BOOT_ECDICT: ecdict }, ['a', 'b', 'c', 'd', 'e', 'f'], 5);
    const held = inUse() - before;
    assert.ok(ecdict.length > 40000);
    assert.ok(held < 2 * file.length, `${(held / 2 ** 20).toFixed(1)} MiB held for ${(file.length / 2 ** 20).toFixed(1)} MiB of JSON`);
  });
});
