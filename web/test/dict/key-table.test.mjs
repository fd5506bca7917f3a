// The compact key table under the dictionary base's indexes: every key added must come
// back under the number it was first given, and nothing else may be found, however the
// keys crowd the table (prefixes of one another, texts beyond ASCII, growth past its
// first size).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KeyTableBuilder } from '../../src/dict/key-table.js';

function keysOfEveryKind() {
  const keys = ['', '__proto__', 'constructor', 'hasOwnProperty', 'naïve', 'café', '苹果', 'ｃｅｎｔｒｅ', '😀', 'a b', 'x-ray'];
  // Each a prefix of the next, so that a compare of the first characters alone is wrong.
  for (let n = 1; n <= 40; n++) keys.push('ab'.repeat(n).slice(0, n));
  for (let i = 0; i < 20000; i++) keys.push(`w${i.toString(36)}${i % 7 === 0 ? 'é' : ''}`);
  return keys;
}

test('every key is found under the number it was first given, and only keys added are found', () => {
  const keys = keysOfEveryKind();
  const builder = new KeyTableBuilder();
  const oracle = new Map();
  for (const key of keys) {
    const n = builder.add(key);
    if (!oracle.has(key)) oracle.set(key, oracle.size);
    assert.equal(n, oracle.get(key), key);
    // Added again, a key keeps its number.
    assert.equal(builder.add(key), n, `${key} again`);
  }
  const table = builder.finish();
  assert.equal(table.size, oracle.size);
  for (const [key, n] of oracle) {
    assert.equal(table.numberOf(key), n, key);
    assert.equal(table.keyAt(n), key);
  }
  const absent = ['x', 'W0', 'w0 ', ' w0', 'ab'.repeat(21), 'naive', 'cafe', '苹', 'proto', '\u0000', 'w' + 'z'.repeat(9)];
  for (const key of [...absent, ...keys.slice(0, 200).map((k) => k + 'q')]) {
    if (!oracle.has(key)) assert.equal(table.numberOf(key), -1, key);
  }
  for (const notText of [undefined, null, 5, {}]) assert.equal(table.numberOf(notText), -1, String(notText));
});
