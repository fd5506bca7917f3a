import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  TIER_RANK, isExchangeCode, formsHaveExchangeCodes, rankByTier, buildTierIndex, tierIndexFor,
} from '../../src/dict/exchange.js';

test('isExchangeCode recognises exchange-code notation only', () => {
  const cases = [
    ['p:went/d:gone', true],
    ['done:gone', true],
    ['went/0p:went', true],
    ['P:WENT', true],
    ['3:goes', true],
    ['goes/3s:goes', true],
    ['s:apples', true],
    ['i:going', true],
    ['ing:going', true],
    ['er:bigger/est:biggest', true],
    ['t:x', true],
    ['r:x', true],
    ['went', false],
    ['', false],
    ['and/or', false],
    ['x:went', false],
    ['re:do', false],
    ['rate: 5', false],
    [null, false],
    [undefined, false],
    [42, false],
    [['p:went'], false],
  ];
  for (const [value, expected] of cases) {
    assert.equal(isExchangeCode(value), expected, `isExchangeCode(${JSON.stringify(value)})`);
  }
});

test('formsHaveExchangeCodes looks at every value of an object', () => {
  assert.equal(formsHaveExchangeCodes({ plural: 'apples' }), false);
  assert.equal(formsHaveExchangeCodes({ plural: 'apples', past: 'p:went/d:gone' }), true);
  assert.equal(formsHaveExchangeCodes({}), false);
  assert.equal(formsHaveExchangeCodes(null), false);
  assert.equal(formsHaveExchangeCodes('p:went'), false);
  assert.equal(formsHaveExchangeCodes(['p:went']), true, 'an array is an object whose values are checked');
});

test('TIER_RANK orders the exam keys and knows no inherited names', () => {
  assert.deepEqual(Object.entries(TIER_RANK), [
    ['zk', 0], ['gk', 1], ['cet4', 2], ['cet6', 3], ['ky', 4], ['ielts', 5], ['toefl', 6], ['gre', 7],
  ]);
  assert.equal(Object.hasOwn(TIER_RANK, 'constructor'), false);
});

const BASE = [
  { sw: 'happy', tier: ['zk', 'gk'] },
  { sw: 'glad', tier: ['gre'] },
  { sw: 'Cheerful', tier: ['cet4'] },
  { sw: 'joyful' },
  { sw: 'merry', tier: [] },
  { sw: 'content', tier: ['ielts'] },
  { sw: 'jolly', tier: ['unknownexam'] },
  { sw: '' },
  null,
];

test('buildTierIndex lower-cases sw and keeps the first tier key', () => {
  const { known, firstTier } = buildTierIndex(BASE);
  assert.deepEqual([...known], ['happy', 'glad', 'cheerful', 'joyful', 'merry', 'content', 'jolly']);
  assert.equal(firstTier.get('happy'), 'zk');
  assert.equal(firstTier.get('cheerful'), 'cet4');
  assert.equal(firstTier.has('joyful'), false);
  assert.equal(firstTier.has('merry'), false);
});

test('rankByTier puts known words first by rank, then the others in input order', () => {
  const ctx = { BOOT_ECDICT: BASE };
  const words = ['blithe', 'glad', 'elated', 'cheerful', 'happy', 'upbeat', 'joyful'];
  // known: glad (7), cheerful (2), happy (0), joyful (8); others: blithe, elated, upbeat
  assert.deepEqual(rankByTier(ctx, words), ['happy', 'cheerful', 'glad', 'joyful', 'blithe']);
  assert.deepEqual(rankByTier(ctx, words, 6), ['happy', 'cheerful', 'glad', 'joyful', 'blithe', 'elated']);
});

test('rankByTier keeps input order among equal ranks and matches case-insensitively', () => {
  const ctx = { BOOT_ECDICT: BASE };
  const words = ['Jolly', 'joyful', 'MERRY', 'x', 'y', 'CONTENT'];
  // jolly, joyful, merry all rank 8; content ranks 5
  assert.deepEqual(rankByTier(ctx, words, 5), ['CONTENT', 'Jolly', 'joyful', 'MERRY', 'x']);
});

test('rankByTier gives a short list back unchanged', () => {
  const ctx = { BOOT_ECDICT: BASE };
  const words = ['glad', 'happy', 'zzz', 'cheerful', 'joyful'];
  assert.equal(rankByTier(ctx, words), words);
  assert.deepEqual(rankByTier(ctx, ['a', 'b'], 2), ['a', 'b']);
});

test('rankByTier treats non-text words as unknown and a non-list as empty', () => {
  const ctx = { BOOT_ECDICT: BASE };
  assert.deepEqual(rankByTier(ctx, [1, null, 'glad', {}, 'happy', 'x'], 3), ['happy', 'glad', 1]);
  assert.deepEqual(rankByTier(ctx, 'happy glad'), []);
  assert.deepEqual(rankByTier(ctx, undefined), []);
});

test('the tier index follows the base that has loaded, not the empty one before it', () => {
  const ctx = { BOOT_ECDICT: [] };
  const words = ['zzz', 'yyy', 'glad', 'happy', 'xxx', 'www'];
  // Before the data files load: nothing is known, input order, cut to 5.
  assert.deepEqual(rankByTier(ctx, words), ['zzz', 'yyy', 'glad', 'happy', 'xxx']);
  // The load replaces the array: the ranking uses it from now on.
  ctx.BOOT_ECDICT = BASE.slice();
  assert.deepEqual(rankByTier(ctx, words), ['happy', 'glad', 'zzz', 'yyy', 'xxx']);
  // Filled in place: rebuilt as well.
  ctx.BOOT_ECDICT.push({ sw: 'www', tier: ['zk'] });
  assert.deepEqual(rankByTier(ctx, words), ['happy', 'www', 'glad', 'zzz', 'yyy']);
});

test('tierIndexFor reuses the index of an unchanged base', () => {
  const ctx = { BOOT_ECDICT: BASE.slice() };
  assert.equal(tierIndexFor(ctx), tierIndexFor(ctx));
  assert.equal(tierIndexFor({}).known.size, 0);
  assert.equal(tierIndexFor(null).known.size, 0);
});
