import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { cipherFromKeyBytes } from '../../src/data/cipher.js';
import {
  CORRUPT_REASONS, MAX_SHARD_BYTES, NO_SEPARATOR_ERROR, SYSTEM_KEYS, buildStoreContents, corruptStoreMessage,
  parseShardName, readStoreText, shardPath, valueToText,
} from '../../src/data/store-format.js';
import {
  ALL_ENTRIES, FIXTURE_SHARD_ID, MACHINE_KEY, OTHER_KEY, SYSTEM_ENTRIES, USER_ENTRIES,
} from './fixtures/store/contents.mjs';

const fixtureDir = fileURLToPath(new URL('./fixtures/store/', import.meta.url));
const fixture = (name) => readFileSync(fixtureDir + name, 'utf8');
const machine = await cipherFromKeyBytes(MACHINE_KEY);
const other = await cipherFromKeyBytes(OTHER_KEY);
const quiet = { log: () => {} };

/** Reads a text the way the back end does, with shards from the given table of files. */
async function read(text, files = {}, storePath = 'store.json', cipher = machine) {
  const map = new Map();
  const outcome = await readStoreText(text, cipher, map, {
    readShard: async (i, id) => {
      const path = shardPath(storePath, i, id);
      if (!(path in files)) throw new Error(`missing ${path}`);
      return files[path];
    },
  });
  return { outcome, map };
}

const fixtureShards = (storeName) => {
  const files = {};
  for (let i = 0; ; i++) {
    for (const id of [FIXTURE_SHARD_ID, null]) {
      const path = shardPath(storeName, i, id);
      try { files[path] = fixture(path); } catch { /* not there */ }
    }
    if (!(shardPath(storeName, i, FIXTURE_SHARD_ID) in files) && !(shardPath(storeName, i, null) in files)) return files;
  }
};

/** Splits a main text into its parts after the tag. */
const partsOf = (main) => main.slice(4).split(':');

describe('writer', () => {
  test('puts system keys into the system part and every other key into the user part, in map order', async () => {
    const { main, shards, header } = await buildStoreContents(ALL_ENTRIES, machine, quiet);
    assert.equal(shards.length, 0);
    assert.deepEqual(header, { v: 2, cipher: 'machine' });
    assert.ok(main.startsWith('LM2:'));
    const [h, sys, user, ...rest] = partsOf(main);
    assert.equal(rest.length, 0);
    assert.equal(await machine.decrypt(h), '{"v":2,"cipher":"machine"}');
    assert.deepEqual(Object.entries(JSON.parse(await machine.decrypt(sys))), SYSTEM_ENTRIES);
    assert.deepEqual(Object.entries(JSON.parse(await machine.decrypt(user))), USER_ENTRIES);
  });

  test('a map without system keys gives the system part "{}"; the reserved names count as system keys', async () => {
    const none = await buildStoreContents([['lmrl_u_local_bank_v1', '{}']], machine, quiet);
    assert.equal(await machine.decrypt(partsOf(none.main)[1]), '{}');
    const reserved = await buildStoreContents(SYSTEM_KEYS.map((k) => [k, 'x']), machine, quiet);
    assert.deepEqual(Object.keys(JSON.parse(await machine.decrypt(partsOf(reserved.main)[1]))), SYSTEM_KEYS);
    assert.equal(await machine.decrypt(partsOf(reserved.main)[2]), '{}');
  });

  test('keeps the map order even for keys a plain object would reorder', async () => {
    const entries = [['lmrl_b', '1'], ['10', '2'], ['2', '3'], ['__proto__', '4'], ['constructor', '5']];
    const { main } = await buildStoreContents(entries, machine, quiet);
    assert.equal(await machine.decrypt(partsOf(main)[2]),
      '{"lmrl_b":"1","10":"2","2":"3","__proto__":"4","constructor":"5"}');
    const { map } = await read(main);
    assert.equal(map.get('__proto__'), '4');
    assert.equal(map.get('constructor'), '5');
    assert.equal(map.size, 5);
  });

  test('logs one buildContents line with the cipher, key counts and sharding', async () => {
    const lines = [];
    await buildStoreContents(ALL_ENTRIES, machine, { log: (...a) => lines.push(a), maxShardBytes: 50 });
    assert.equal(lines.length, 1);
    assert.equal(lines[0][0], '[P0-D] buildContents');
    const { shardCount, ...rest } = lines[0][1];
    assert.deepEqual(rest, { cipher: 'machine', userId: null, systemKeys: 2, userKeys: 3, sharded: true });
    assert.ok(shardCount >= 2);
  });

  test('the default shard size is 64 MiB', () => {
    assert.equal(MAX_SHARD_BYTES, 67108864);
  });
});

describe('shard boundary', () => {
  test('a user part of exactly the shard size stays in the main file; one character more gives two shards', async () => {
    const { main: whole } = await buildStoreContents(ALL_ENTRIES, machine, quiet);
    const userLength = partsOf(whole)[2].length;

    const fits = await buildStoreContents(ALL_ENTRIES, machine, { ...quiet, maxShardBytes: userLength });
    assert.equal(fits.shards.length, 0);
    assert.equal(partsOf(fits.main)[2].length, userLength);

    const over = await buildStoreContents(ALL_ENTRIES, machine, { ...quiet, maxShardBytes: userLength - 1, shardId: 'abc' });
    assert.deepEqual(over.shards.map((s) => s.length), [userLength - 1, 1]);
    assert.ok(over.main.endsWith(':'));
    assert.equal(partsOf(over.main)[2], '');
    assert.deepEqual(JSON.parse(await machine.decrypt(partsOf(over.main)[0])),
      { v: 2, cipher: 'machine', sharded: true, shardCount: 2, shardId: 'abc' });

    const files = { [shardPath('store.json', 0, 'abc')]: over.shards[0], [shardPath('store.json', 1, 'abc')]: over.shards[1] };
    const { outcome, map } = await read(over.main, files);
    assert.equal(outcome.status, 'loaded');
    assert.equal(outcome.shardCount, 2);
    assert.equal(outcome.shardId, 'abc');
    assert.deepEqual([...map].sort(), [...ALL_ENTRIES].sort());
  });

  test('the shards are asked for together and joined in their order, whichever answers first', async () => {
    const { main: whole } = await buildStoreContents(ALL_ENTRIES, machine, quiet);
    const size = Math.ceil(partsOf(whole)[2].length / 3);
    const { main, shards } = await buildStoreContents(ALL_ENTRIES, machine, { ...quiet, maxShardBytes: size, shardId: 'abc' });
    assert.equal(shards.length, 3);
    const asked = [];
    const answers = [];
    const map = new Map();
    const reading = readStoreText(main, machine, map, {
      readShard: (i) => new Promise((done) => { asked.push(i); answers[i] = () => done(shards[i]); }),
    });
    // The header and system part are decrypted first, off the thread, however long a loaded machine takes.
    for (let n = 0; n < 1000 && asked.length < 3; n++) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(asked, [0, 1, 2], 'every shard is asked for before any has answered');
    for (const i of [2, 0, 1]) answers[i]();
    assert.equal((await reading).status, 'loaded');
    assert.deepEqual([...map].sort(), [...ALL_ENTRIES].sort());
  });

  test('shard names: a fresh id per write, plain names for stores written before ids', () => {
    assert.equal(shardPath('lumorel/store.json', 3, 'k2x'), 'lumorel/store.json.user.k2x.3');
    assert.equal(shardPath('lumorel/store.json', 0, null), 'lumorel/store.json.user.0');
  });
});

describe('reader outcomes', () => {
  const everything = [...ALL_ENTRIES].sort();
  const systemOnly = [...SYSTEM_ENTRIES].sort();
  const cases = [
    { file: 'lm2.txt', status: 'loaded', keys: everything },
    { file: 'lm2-sharded.txt', status: 'loaded', keys: everything, shards: true },
    { file: 'lm2-legacy-shards.txt', status: 'loaded', keys: everything, shards: true },
    { file: 'lm2-two-part.txt', status: 'loaded', keys: everything },
    { file: 'lm1.txt', status: 'loaded', keys: everything },
    { file: 'bare.txt', status: 'loaded', keys: everything },
    { file: 'plain.txt', status: 'loaded', keys: [['k', '5'], ['lmrl_mig_v1', '{}'], ['obj', '{"a":1}']] },
    { file: 'lm2-user.txt', status: 'locked', marker: 'NEEDS_PASSWORD_UNLOCK:u1', keys: systemOnly },
    { file: 'lm2-user-no-id.txt', status: 'locked', marker: 'NEEDS_PASSWORD_UNLOCK', keys: systemOnly },
    { file: 'lm2-two-part-user.txt', status: 'locked', marker: 'NEEDS_PASSWORD_UNLOCK:u1', keys: [] },
    { file: 'lm2-other-key.txt', status: 'corrupt', reason: CORRUPT_REASONS.header, keys: [] },
    { file: 'lm2-sharded-no-count.txt', status: 'corrupt', reason: CORRUPT_REASONS.decrypt, keys: systemOnly },
    { file: 'lm2-user-part-not-json.txt', status: 'corrupt', reason: CORRUPT_REASONS.json, keys: systemOnly },
    { file: 'lm1-other-key.txt', status: 'corrupt', reason: CORRUPT_REASONS.v1, keys: [] },
    { file: 'hello.txt', status: 'corrupt', reason: CORRUPT_REASONS.json, keys: [] },
    { file: 'lm2-no-separator.txt', status: 'refused', keys: [] },
  ];
  for (const c of cases) {
    test(`${c.file}: ${c.status}${c.reason ? ` (${c.reason})` : ''}`, async () => {
      const { outcome, map } = await read(fixture(c.file), c.shards ? fixtureShards(c.file) : {}, c.file);
      assert.equal(outcome.status, c.status);
      if (c.reason) assert.equal(outcome.reason, c.reason);
      if (c.marker) assert.equal(outcome.marker, c.marker);
      if (c.status === 'refused') assert.equal(outcome.error.message, NO_SEPARATOR_ERROR);
      assert.deepEqual([...map].sort(), c.keys);
    });
  }

  test('a sharded store missing its second shard is corrupt, and its system keys stay', async () => {
    const files = fixtureShards('lm2-legacy-shards.txt');
    delete files['lm2-legacy-shards.txt.user.1'];
    const { outcome, map } = await read(fixture('lm2-legacy-shards.txt'), files, 'lm2-legacy-shards.txt');
    assert.equal(outcome.status, 'corrupt');
    assert.equal(outcome.reason, CORRUPT_REASONS.shardMissing);
    assert.deepEqual([...map].sort(), [...SYSTEM_ENTRIES].sort());
  });

  test('loading replaces keys already in the map and keeps the others', async () => {
    const map = new Map([['lmrl_mig_v1', 'old'], ['kept', 'yes']]);
    await readStoreText(fixture('lm2.txt'), machine, map);
    assert.equal(map.get('lmrl_mig_v1'), '{}');
    assert.equal(map.get('kept'), 'yes');
  });

  test('payload values that are not texts load as their JSON text; a payload that is not an object adds nothing', async () => {
    const { map } = await read(JSON.stringify({ n: 5, b: true, z: null, o: { a: [1] }, s: 'text' }));
    assert.deepEqual(Object.fromEntries(map), { n: '5', b: 'true', z: 'null', o: '{"a":[1]}', s: 'text' });
    for (const payload of ['[1,2]', '5', 'null', '"text"']) {
      const { outcome, map: m } = await read('LM1:' + await machine.encrypt(payload));
      assert.equal(outcome.status, 'loaded', payload);
      assert.equal(m.size, 0, payload);
    }
  });

  test('parts after the third are ignored', async () => {
    const { outcome, map } = await read(fixture('lm2.txt') + ':extra:parts');
    assert.equal(outcome.status, 'loaded');
    assert.equal(map.size, ALL_ENTRIES.length);
  });

  test('a sharded main file that lost its final ":" is corrupt, never the two-part form', async () => {
    const cut = fixture('lm2-sharded.txt').replace(/:$/, '');
    const { outcome, map } = await read(cut, fixtureShards('lm2-sharded.txt'), 'lm2-sharded.txt');
    assert.equal(outcome.status, 'corrupt');
    assert.equal(outcome.reason, CORRUPT_REASONS.decrypt);
    assert.equal(outcome.header.sharded, true, 'the header travels with the verdict, for the copy of the shards');
    assert.deepEqual([...map].sort(), [...SYSTEM_ENTRIES].sort());
  });

  test('shard file names under either naming', () => {
    const cases = [
      ['store.json.user.0', { index: 0, id: null }],
      ['store.json.user.12', { index: 12, id: null }],
      ['store.json.user.k2x9ab01.3', { index: 3, id: 'k2x9ab01' }],
      ['store.json.user.', null],
      ['store.json.user.01', null],
      ['store.json.user.K2X.1', null],
      ['store.json.user.a.b.1', null],
      ['store.json.user.0.tmp', null],
      ['store.json.tmp', null],
      ['other.json.user.0', null],
      ['store.json.corrupt-20251216-053200Z.user.0', null],
    ];
    for (const [name, expected] of cases) assert.deepEqual(parseShardName('store.json', name), expected, name);
  });

  test('a two-part text with an unreadable payload is corrupt', async () => {
    const [h] = partsOf(fixture('lm2-two-part.txt'));
    assert.equal((await read('LM2:' + h + ':' + await other.encrypt('{}'))).outcome.reason, CORRUPT_REASONS.decrypt);
    assert.equal((await read('LM2:' + h + ':' + await machine.encrypt('{x'))).outcome.reason, CORRUPT_REASONS.json);
  });

  test('a header that decrypts but is not a JSON object is corrupt', async () => {
    for (const header of ['not json', '5', 'null', '[]']) {
      const text = 'LM2:' + await machine.encrypt(header) + ':' + await machine.encrypt('{}');
      assert.equal((await read(text)).outcome.reason, CORRUPT_REASONS.header, header);
    }
  });
});

describe('tampering', () => {
  /** The text with one character in the middle of the given span replaced. */
  function tamper(text, start, end) {
    const at = Math.floor((start + end) / 2);
    return text.slice(0, at) + (text[at] === 'A' ? 'B' : 'A') + text.slice(at + 1);
  }
  const spans = (text) => {
    const out = [];
    let start = 4;
    for (const part of partsOf(text)) { out.push([start, start + part.length]); start += part.length + 1; }
    return out;
  };

  const main = fixture('lm2.txt');
  const [header, system, user] = spans(main);
  const cases = [
    { name: 'header part', text: tamper(main, ...header), reason: CORRUPT_REASONS.header, keys: 0 },
    { name: 'system part', text: tamper(main, ...system), reason: CORRUPT_REASONS.decrypt, keys: 0 },
    { name: 'user part', text: tamper(main, ...user), reason: CORRUPT_REASONS.decrypt, keys: SYSTEM_ENTRIES.length },
    { name: 'version 1 text', text: tamper(fixture('lm1.txt'), 4, fixture('lm1.txt').length), reason: CORRUPT_REASONS.v1, keys: 0 },
    // A damaged bare text no longer decrypts, so it is taken as plain text, which is not JSON.
    { name: 'bare text', text: tamper(fixture('bare.txt'), 0, fixture('bare.txt').length), reason: CORRUPT_REASONS.json, keys: 0 },
  ];
  for (const c of cases) {
    test(`a changed character in the middle of the ${c.name} is corrupt: ${c.reason}`, async () => {
      const { outcome, map } = await read(c.text);
      assert.equal(outcome.status, 'corrupt');
      assert.equal(outcome.reason, c.reason);
      assert.equal(map.size, c.keys);
    });
  }

  test('a changed character in the middle of a shard is corrupt', async () => {
    const files = fixtureShards('lm2-sharded.txt');
    const name = shardPath('lm2-sharded.txt', 2, FIXTURE_SHARD_ID);
    files[name] = tamper(files[name], 0, files[name].length);
    const { outcome } = await read(fixture('lm2-sharded.txt'), files, 'lm2-sharded.txt');
    assert.equal(outcome.reason, CORRUPT_REASONS.decrypt);
  });
});

describe('texts', () => {
  test('the corrupt-data message', () => {
    assert.equal(corruptStoreMessage('LM2 解密失败'),
      '数据文件损坏（LM2 解密失败）：本机数据已不可读，请登录账号并同步，从服务端恢复。本机原数据已自动备份');
  });

  test('values that are not texts become JSON text, never "[object Object]"', () => {
    const cases = [['text', 'text'], [5, '5'], [true, 'true'], [null, 'null'], [{ a: 1 }, '{"a":1}'],
      [[1, 'b'], '[1,"b"]'], [undefined, 'undefined'], [10n, '10']];
    for (const [value, text] of cases) assert.equal(valueToText(value), text, String(value));
  });
});

test('the sliced payload joins to the payload JSON, escapes and surrogates across slices included', async () => {
  const { payloadPieces, payloadJson: whole } = await import('../../src/data/store-format.js');
  const { ESCAPE_CHARS } = await import('../../src/data/sliced-work.js');
  const long = (tail) => 'q"\\\n'.repeat(ESCAPE_CHARS / 4 - 1) + 'abc' + tail;
  const cases = [
    { name: 'no entries', entries: [] },
    { name: 'small values', entries: [['lmrl_srv_v1', '{"a":1}'], ['k', '词']] },
    { name: 'a pair across the slice boundary', entries: [['bank', long('😀' + 'x'.repeat(100))]] },
    { name: 'a lone high surrogate at the boundary', entries: [['bank', long('\ud83d' + 'x'.repeat(100))]] },
    { name: 'long values between short ones', entries: [['a', '1'], ['bank', long('\u2028'.repeat(3))], ['z', 'end']] },
  ];
  for (const c of cases) assert.equal((await payloadPieces(c.entries)).join(''), whole(c.entries), c.name);
});
