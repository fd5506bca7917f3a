// The bundle's text made a member and a batch of entries at a time joins to exactly what
// JSON.stringify(bundle) writes, whatever the members hold; and the indented layout made
// from it straight into UTF-8 is exactly what JSON.stringify(bundle, null, 2) encodes to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BATCH_ENTRIES, bundleJsonPieces } from '../../src/transfer/bundle-text.js';
import { prettyJsonUtf8 } from '../../src/transfer/pretty-json.js';

const nullProto = (entries) => Object.assign(Object.create(null), entries);
const record = (word, extra = {}) => ({ word, familiarity: 2, history: [['2026-02-20', 'recall']], tags: [], meta: {}, ...extra });
const asIs = (batch) => batch;

const cases = [
  ['no members', {}],
  ['an empty bank and cache', { version: 1, bank: {}, dictCache: {} }],
  ['records of every shape', {
    version: 1,
    exportedAt: '2026-03-01T08:00:00.000Z',
    bank: {
      apple: record('apple', { tr: '苹果\n苹果树', nested: { a: [1, { b: [] }, [[]], [{}]], c: null, d: -0, e: 1.5e-7 } }),
      gone: undefined,
      fn: () => 1,
      'say "hi"\\': record('say "hi"\\', { path: 'a\\"b\\\\', braces: '{[,:]}' }),
      constructor: record('constructor'),
      ['__proto__']: record('__proto__'),
      '😀 \ud800': record('😀', { half: '\udc00 lone', ctl: '\u0001\u001f' }),
      last: undefined,
    },
    settings: { daily: 20, at: new Date(Date.UTC(2026, 2, 1)), off: false },
    stats: [],
    dictCache: { apple: { examples: ['An apple.'], forms: {} }, gone: undefined },
    user: undefined,
  }],
  ['a record with its own JSON form, given its key', {
    bank: { kiwi: { toJSON: (key) => ({ seenAs: key }) }, pear: record('pear') },
  }],
  ['a bank that is no plain object', { bank: [record('a'), record('b')], dictCache: new Date(0) }],
  ['a bank without prototype', { bank: nullProto({ a: record('a'), b: record('b') }) }],
  ['only left-out entries', { bank: { a: undefined }, dictCache: { b: () => 0 } }],
  ['batches, some left out whole', {
    bank: Object.fromEntries(Array.from({ length: 2 * BATCH_ENTRIES + 3 },
      (_, i) => [`w${i}`, i > 3 && i < BATCH_ENTRIES + 9 ? undefined : record(`w${i}`)])),
  }],
];

async function prettyBytes(pieces, chunkBytes) {
  const chunks = [];
  for await (const chunk of prettyJsonUtf8(pieces, chunkBytes)) {
    assert.ok(chunk.length <= chunkBytes);
    chunks.push(Buffer.from(chunk)); // each chunk is a view the next one reuses
  }
  return Buffer.concat(chunks);
}

test('the pieces join to JSON.stringify(bundle); their indented UTF-8 is that of JSON.stringify(bundle, null, 2)', async () => {
  for (const [name, bundle] of cases) {
    const pieces = [...bundleJsonPieces(bundle, { bank: asIs, dictCache: asIs })];
    assert.equal(pieces.join(''), JSON.stringify(bundle), name);
    assert.ok(pieces.every((p) => !/[\ud800-\udbff]$/.test(p)), `${name}: no piece ends inside a surrogate pair`);
    const expected = Buffer.from(JSON.stringify(bundle, null, 2));
    for (const size of [64, 1000, 1 << 16]) assert.deepEqual(await prettyBytes(pieces, size), expected, `${name}, chunks of ${size}`);
  }
});

test('a batch-wise member is written through its function, a batch of entries at a time', () => {
  const bank = {};
  for (let i = 0; i < 2 * BATCH_ENTRIES + 3; i++) bank[`w${i}`] = record(`w${i}`);
  const seen = [];
  const upper = (batch) => {
    seen.push(Object.keys(batch).length);
    return Object.fromEntries(Object.entries(batch).map(([k, v]) => [k, { ...v, word: k.toUpperCase() }]));
  };
  const pieces = [...bundleJsonPieces({ version: 1, bank }, { bank: upper })];
  assert.deepEqual(seen, [BATCH_ENTRIES, BATCH_ENTRIES, 3]);
  const shown = Object.fromEntries(Object.entries(bank).map(([k, v]) => [k, { ...v, word: k.toUpperCase() }]));
  assert.equal(pieces.join(''), JSON.stringify({ version: 1, bank: shown }));
});

test('the layout does not depend on where the pieces are cut, and a lone surrogate becomes U+FFFD', async () => {
  const value = { a: [{}, [], { b: '词😀"\\', c: [1, [2, {}]] }], d: {} };
  const text = JSON.stringify(value);
  const expected = Buffer.from(JSON.stringify(value, null, 2));
  for (let cut = 0; cut <= text.length; cut++) {
    assert.deepEqual(await prettyBytes([text.slice(0, cut), text.slice(cut)], 64), expected, `cut at ${cut}`);
  }
  // Not made by JSON.stringify, which escapes them; written as TextEncoder writes them.
  for (const s of ['"a\ud800"', '"\udc00b"', '"x\ud83d', '"\ud83d\ud83d"']) {
    assert.deepEqual(await prettyBytes([s], 64), Buffer.from(new TextEncoder().encode(s)), JSON.stringify(s));
  }
  await assert.rejects(prettyBytes(['[[[[[[[[[[1]]]]]]]]]]'], 16), RangeError);
});
