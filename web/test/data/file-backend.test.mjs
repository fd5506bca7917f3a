import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { mkdtemp, readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cipherFromKeyBytes } from '../../src/data/cipher.js';
import {
  APP_DATA_DIR, FileBackend, KEY_MISMATCH_MESSAGE, LOCKED_NOTE, NOT_TEXT_REASON, READ_FAILED_MESSAGE, corruptNotBackedUpMessage,
} from '../../src/data/file-backend.js';
import { CORRUPT_REASONS, NO_SEPARATOR_ERROR, corruptStoreMessage, shardPath } from '../../src/data/store-format.js';
import { MemoryFileIo, faultyFileIo } from '../support/memory-file-io.mjs';
import { nodeFileIo } from '../support/node-file-io.mjs';
import { ALL_ENTRIES, FIXTURE_SHARD_ID, MACHINE_KEY, SYSTEM_ENTRIES } from './fixtures/store/contents.mjs';

const STORE = 'lumorel/store.json';
const STAMP = Date.UTC(2025, 11, 16, 5, 32, 0);
const COPY = 'lumorel/store.json.corrupt-20251216-053200Z';
const fixtureDir = fileURLToPath(new URL('./fixtures/store/', import.meta.url));
const fixture = (name) => readFileSync(fixtureDir + name, 'utf8');
const machine = await cipherFromKeyBytes(MACHINE_KEY);

function recordingConsole() {
  const lines = [];
  const rec = (level) => (...args) => lines.push({
    level,
    text: args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : JSON.stringify(a))).join(' '),
  });
  return { lines, log: rec('log'), debug: rec('debug'), warn: rec('warn'), error: rec('error'), has: (s) => lines.some((l) => l.text.includes(s)) };
}

function makeBackend(io, options = {}) {
  const log = recordingConsole();
  const backend = new FileBackend(io, STORE, machine, { console: log, now: () => STAMP, ...options });
  return { backend, log };
}

async function loadedBackend(io, options) {
  const made = makeBackend(io, options);
  await made.backend.ready();
  return made;
}

/** What a fresh back end reads from the disk. */
async function reload(io, options) {
  const { backend } = await loadedBackend(io, options);
  return { entries: backend.keys().map((k) => [k, backend.getItem(k)]), loadError: backend.loadError };
}

/** A disk holding the given fixture files under the store's names. */
function diskWithFixture(name, { shardIds = [] } = {}) {
  const io = new MemoryFileIo();
  io.put(STORE, fixture(name));
  for (const id of shardIds) {
    for (let i = 0; ; i++) {
      let text;
      try { text = fixture(shardPath(name, i, id)); } catch { break; }
      io.put(shardPath(STORE, i, id), text);
    }
  }
  return io;
}

const JOURNAL_1 = STORE + '.journal.1';
const entriesOf = (backend) => backend.keys().map((k) => [k, backend.getItem(k)]);

describe('key map', () => {
  test('getItem, setItem, removeItem and keys work on the map in insertion order', async () => {
    const { backend } = await loadedBackend(new MemoryFileIo());
    assert.equal(backend.getItem('missing'), null);
    backend.setItem('lmrl_b', '1');
    backend.setItem('lmrl_a', '2');
    backend.setItem('constructor', '3');
    backend.setItem('lmrl_b', '4');
    assert.deepEqual(backend.keys(), ['lmrl_b', 'lmrl_a', 'constructor']);
    assert.equal(backend.getItem('lmrl_b'), '4');
    backend.removeItem('lmrl_a');
    assert.deepEqual(backend.keys(), ['lmrl_b', 'constructor']);
    assert.equal(backend.getItem('toString'), null);
    assert.equal(await backend.flush(), true);
  });

  test('values that are not texts are kept as JSON text', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loadedBackend(io);
    backend.setItem('lmrl_u_local_mine_v1', { daily: 20 });
    backend.setItem('lmrl_n', 5);
    assert.equal(backend.getItem('lmrl_u_local_mine_v1'), '{"daily":20}');
    assert.equal(await backend.flush(), true);
    assert.deepEqual((await reload(io)).entries, [['lmrl_u_local_mine_v1', '{"daily":20}'], ['lmrl_n', '5']]);
  });

  test('ready called twice at once loads once; later calls do nothing', async () => {
    const io = diskWithFixture('lm2.txt');
    const { backend } = makeBackend(io);
    await Promise.all([backend.ready(), backend.ready()]);
    await backend.ready();
    assert.equal(io.ops.filter(([op, path]) => op === 'readTextFile' && path === STORE).length, 1);
    assert.equal(backend.loaded, true);
    assert.equal(backend.map.size, ALL_ENTRIES.length);
  });

  test('a first start with no store file begins empty and reports nothing; its first change writes the first snapshot', async () => {
    const io = new MemoryFileIo();
    const { backend, log } = await loadedBackend(io);
    assert.equal(backend.loadError, null);
    assert.deepEqual(backend.keys(), []);
    assert.equal(log.lines.filter((l) => l.level === 'error' || l.level === 'warn').length, 0);
    backend.setItem('lmrl_mig_v1', '{}');
    assert.equal(await backend.flush(), true);
    assert.deepEqual(io.paths(), [STORE, JOURNAL_1]);
    assert.equal(backend.generation, 1);
    assert.deepEqual((await reload(io)).entries, [['lmrl_mig_v1', '{}']]);
  });

  test('every file call names the application-data directory', async () => {
    const io = diskWithFixture('lm2-sharded.txt', { shardIds: [FIXTURE_SHARD_ID] });
    const seen = [];
    for (const name of ['readTextFile', 'writeTextFile', 'exists', 'mkdir', 'readDir', 'removeFile', 'rename']) {
      const original = io[name].bind(io);
      io[name] = (...args) => { seen.push(args.at(-1)?.dir); return original(...args); };
    }
    const { backend } = await loadedBackend(io, { maxShardBytes: 64 });
    backend.setItem('lmrl_x', 'y');
    assert.equal(await backend.flush(), true);
    assert.equal(await backend.compact(), true);
    assert.ok(seen.length > 10);
    assert.ok(seen.every((d) => d === APP_DATA_DIR));
  });
});

describe('round trips through the back end', () => {
  const forms = [
    { file: 'lm2.txt' },
    { file: 'lm2-two-part.txt' },
    { file: 'lm2-sharded.txt', shardIds: [FIXTURE_SHARD_ID] },
    { file: 'lm2-legacy-shards.txt', shardIds: [null] },
    { file: 'lm1.txt' },
    { file: 'bare.txt' },
  ];
  for (const form of forms) {
    test(`${form.file} loads, takes a change in its journal, and its compaction in the current form loads the same keys`, async () => {
      const io = diskWithFixture(form.file, form);
      const { backend } = await loadedBackend(io, { maxShardBytes: 64 });
      assert.equal(backend.loadError, null);
      assert.deepEqual([...backend.map].sort(), [...ALL_ENTRIES].sort());
      const before = io.get(STORE);
      backend.setItem('lmrl_u_u1_stats_v1', '{"streak":3}');
      assert.equal(await backend.flush(), true);
      assert.equal(io.get(STORE), before, 'a change goes to the journal, not into the store file');
      assert.deepEqual((await reload(io, { maxShardBytes: 64 })).entries.sort(), entriesOf(backend).sort());
      assert.equal(await backend.compact(), true);
      assert.ok(io.get(STORE).startsWith('LM2:'));
      const again = await reload(io, { maxShardBytes: 64 });
      assert.equal(again.loadError, null);
      // Reading puts the system part first, so compare without order.
      assert.deepEqual(again.entries.sort(), entriesOf(backend).sort());
    });
  }

  test('member changes over a value given as pieces leave them to the compaction, which merges from them', async () => {
    const texts = ['{"a":{"n":1}', ',"b":{"n":2}', ',"c":{"n":3}}'];
    // Each piece says when it is read.
    const read = [];
    const pieces = [];
    texts.forEach((text, i) => Object.defineProperty(pieces, i, { get: () => { read.push(i); return text; }, enumerable: true }));
    const io = new MemoryFileIo();
    const { backend } = await loadedBackend(io);
    backend.setItem('lmrl_u_local_bank_v1', texts.join(''), pieces);
    assert.equal(await backend.flush(), true);
    backend.setParts('lmrl_u_local_bank_v1', [['b'], ['d', '{"n":4}']]);
    assert.equal(await backend.flush(), true);
    read.length = 0;
    assert.equal(await backend.compact(), true);
    assert.deepEqual([...new Set(read)], [0, 1, 2], 'the merge read the pieces');
    const want = '{"a":{"n":1},"c":{"n":3},"d":{"n":4}}';
    assert.equal((await reload(io)).entries.find(([k]) => k === 'lmrl_u_local_bank_v1')[1], want);
    // The merged text stands for the value from then on, under later member changes too.
    backend.setParts('lmrl_u_local_bank_v1', [['a']]);
    assert.equal(await backend.compact(), true);
    assert.equal((await reload(io)).entries.find(([k]) => k === 'lmrl_u_local_bank_v1')[1], '{"c":{"n":3},"d":{"n":4}}');
    assert.equal(backend.getItem('lmrl_u_local_bank_v1'), '{"c":{"n":3},"d":{"n":4}}');
  });

  test('a value given with the texts it joins from is written from them; a later plain value drops them', async () => {
    const { SLICE_CHARS } = await import('../../src/data/sliced-work.js');
    const pieces = ['{"a":"', 'x'.repeat(SLICE_CHARS + 3), '词😀"', ',"b":"\u2028\n"', '}'];
    const steps = [
      { name: 'from its pieces', set: (b) => b.setItem('lmrl_u_local_bank_v1', pieces.join(''), pieces), value: pieces.join('') },
      { name: 'a plain value after it', set: (b) => b.setItem('lmrl_u_local_bank_v1', '{"c":1}'), value: '{"c":1}' },
      { name: 'pieces again, then removed and set plain', set: (b) => { b.setItem('lmrl_u_local_bank_v1', pieces.join(''), pieces); b.removeItem('lmrl_u_local_bank_v1'); b.setItem('lmrl_u_local_bank_v1', '{}'); }, value: '{}' },
    ];
    const io = new MemoryFileIo();
    const { backend } = await loadedBackend(io);
    for (const step of steps) {
      step.set(backend);
      assert.equal(await backend.flush(), true, step.name);
      assert.equal((await reload(io)).entries.find(([k]) => k === 'lmrl_u_local_bank_v1')[1], step.value, step.name);
      assert.equal(await backend.compact(), true, step.name);
      assert.equal((await reload(io)).entries.find(([k]) => k === 'lmrl_u_local_bank_v1')[1], step.value, `${step.name}, compacted`);
    }
  });

  test('a plain JSON store loads and is written back encrypted', async () => {
    const io = diskWithFixture('plain.txt');
    const { backend } = await loadedBackend(io);
    assert.equal(backend.getItem('k'), '5');
    backend.setItem('k', '6');
    assert.equal(await backend.flush(), true);
    assert.equal(await backend.compact(), true);
    assert.ok(!io.get(STORE).includes('lmrl_mig_v1'));
    assert.equal((await reload(io)).entries.find(([k]) => k === 'k')[1], '6');
  });
});

describe('writing files', () => {
  test('a compaction of a store shrinking from three shards to none removes them once the new main file is in place', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loadedBackend(io, { maxShardBytes: 100 });
    backend.setItem('lmrl_u_local_bank_v1', 'w'.repeat(150));
    assert.equal(await backend.flush(), true);
    assert.equal(backend.lastShardCount, 3);
    const shards = io.paths().filter((p) => p.includes('.user.'));
    assert.equal(shards.length, 3);

    backend.setItem('lmrl_u_local_bank_v1', 'small');
    assert.equal(await backend.flush(), true);
    io.ops.length = 0;
    assert.equal(await backend.compact(), true);
    assert.deepEqual(io.paths(), [STORE, STORE + '.journal.2']);
    assert.equal(backend.lastShardCount, 0);
    const changes = io.ops.filter(([op]) => !['exists', 'readTextFile', 'mkdir', 'readDir'].includes(op));
    assert.deepEqual(changes, [
      ['writeTextFile', STORE + '.tmp'],
      ['writeTextFile', STORE + '.journal.2.tmp'],
      ['rename', STORE + '.journal.2.tmp', STORE + '.journal.2'],
      ['rename', STORE + '.tmp', STORE],
      ['removeFile', JOURNAL_1],
      ...shards.map((p) => ['removeFile', p]),
    ].sort((a, b) => (a[0] === 'removeFile' && b[0] === 'removeFile' ? (a[1] < b[1] ? -1 : 1) : 0)));
  });

  test('each sharded snapshot uses fresh shard names and leaves only the new ones', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loadedBackend(io, { maxShardBytes: 100 });
    backend.setItem('lmrl_u_local_bank_v1', 'a'.repeat(300));
    await backend.flush();
    const first = io.paths().filter((p) => p.includes('.user.'));
    backend.setItem('lmrl_u_local_bank_v1', 'b'.repeat(150));
    await backend.flush();
    assert.equal(await backend.compact(), true);
    const second = io.paths().filter((p) => p.includes('.user.'));
    assert.equal(second.length, 3);
    assert.ok(second.every((p) => !first.includes(p)));
    assert.equal((await reload(io, { maxShardBytes: 100 })).entries[0][1], 'b'.repeat(150));
  });

  test('shards under the plain names of an older store are removed after the first compaction', async () => {
    const io = diskWithFixture('lm2-legacy-shards.txt', { shardIds: [null] });
    const { backend } = await loadedBackend(io);
    assert.equal(backend.lastShardCount, 5);
    backend.setItem('lmrl_x', '1');
    assert.equal(await backend.flush(), true);
    assert.equal(await backend.compact(), true);
    assert.deepEqual(io.paths(), [STORE, JOURNAL_1]);
  });

  test('a folder that refuses writes: every flush fails, the data stays in memory, and a later flush writes it', async () => {
    const io = new MemoryFileIo();
    const { backend, log } = await loadedBackend(io, { maxShardBytes: 100 });
    const original = io.writeTextFile.bind(io);
    io.writeTextFile = async (path, ...rest) => {
      if (path.endsWith('.tmp')) throw new Error('EACCES: permission denied');
      return original(path, ...rest);
    };
    backend.setItem('lmrl_u_local_bank_v1', 'z'.repeat(250));
    assert.equal(await backend.flush(), false);
    assert.equal(await backend.flush(), false);
    const failures = log.lines.filter((l) => l.text.startsWith('[FileBackend] flush 失败（数据未落盘）：'));
    assert.equal(failures.length, 2);
    assert.ok(failures.every((l) => /EACCES.*\[trace=[0-9a-z]{6}\]$/.test(l.text)));
    assert.equal(backend.dirty, true);
    assert.deepEqual(backend.unsavedKeys(), ['lmrl_u_local_bank_v1']);
    assert.equal(backend.getItem('lmrl_u_local_bank_v1'), 'z'.repeat(250));
    assert.deepEqual(io.paths(), [], 'shards of the failed writes are cleared away');
    io.writeTextFile = original;
    assert.equal(await backend.flush(), true);
    assert.deepEqual(backend.unsavedKeys(), []);
  });

  test('a folder where the temporary file goes makes every snapshot fail, and is never removed', async () => {
    const io = new MemoryFileIo();
    await io.mkdir(STORE + '.tmp', { dir: APP_DATA_DIR, recursive: true });
    // As the host's: a remove takes a file or an empty folder.
    const removeFile = io.removeFile.bind(io);
    io.removeFile = async (path, options) => {
      if (io.dirs.delete(`${options.dir}:${path}`)) return;
      return removeFile(path, options);
    };
    const { backend } = await loadedBackend(io);
    backend.setItem('lmrl_a', '1');
    assert.equal(await backend.flush(), false);
    assert.equal(await backend.flush(), false, 'still failing: the folder is where it was');
    assert.ok(await io.exists(STORE + '.tmp', { dir: APP_DATA_DIR }));
    assert.deepEqual((await loadedBackend(io)).backend.keys(), [], 'and a next start leaves it too');
    assert.ok(await io.exists(STORE + '.tmp', { dir: APP_DATA_DIR }));
  });
});

describe('stores the back end cannot write over', () => {
  test('a locked store keeps its system keys, says so, and is never written', async () => {
    const io = diskWithFixture('lm2-user.txt');
    const { backend, log } = await loadedBackend(io);
    assert.equal(backend.loadError, 'NEEDS_PASSWORD_UNLOCK:u1 ' + LOCKED_NOTE);
    assert.ok(backend.loadError.startsWith('NEEDS_PASSWORD_UNLOCK'));
    assert.deepEqual([...backend.map].sort(), [...SYSTEM_ENTRIES].sort());
    assert.equal(backend.setItem('lmrl_bank_v1', '{}'), false, 'a change that will never be written says so at once');
    assert.equal(backend.removeItem('lmrl_bank_v1'), false);
    backend.setItem('lmrl_bank_v1', '{}');
    assert.equal(await backend.flush(), false);
    assert.equal(await backend.flush(), false);
    assert.equal(log.lines.filter((l) => l.text.includes('SKIPPED (locked)')).length, 2);
    assert.equal(io.get(STORE), fixture('lm2-user.txt'));
    assert.deepEqual(io.paths(), [STORE]);
    assert.ok(!log.lines.some((l) => l.level === 'error'));
  });

  const unreadable = [
    { name: 'exists fails', setup: (io) => { io.exists = async () => { throw new Error('EIO'); }; } },
    { name: 'the read fails', setup: (io) => { io.readTextFile = async () => { throw new Error('EIO'); }; } },
  ];
  for (const c of unreadable) {
    test(`a store that cannot be read (${c.name}) leaves the session read-only, with the files untouched`, async () => {
      const io = diskWithFixture('lm2-legacy-shards.txt', { shardIds: [null] });
      io.put(STORE + '.tmp', 'a cut write');
      const before = new Map(io.files);
      c.setup(io);
      const { backend, log } = await loadedBackend(io);
      assert.equal(backend.loadError, READ_FAILED_MESSAGE);
      assert.ok(log.has('[FileBackend] 数据文件读取失败（将以空键空间启动）：'));
      assert.deepEqual(backend.keys(), []);
      assert.equal(backend.setItem('lmrl_u_local_bank_v1', '{}'), false, 'the write is reported as failed');
      assert.equal(await backend.flush(), false);
      assert.ok(log.has('SKIPPED (read-only)'));
      assert.deepEqual(new Map(io.files), before, 'nothing written, nothing removed');
    });
  }

  // Files that can be read but are damaged take the corrupt path: a verified copy of what
  // is on disk (shards too), the reason in the message, and the next write replaces them.
  // The store file's present content stands for bytes the host refuses to read as text.
  const notText = (io) => {
    const read = io.readTextFile.bind(io);
    const damaged = io.get(STORE);
    io.readTextFile = async (path, options) => {
      if (io.get(path) === damaged) throw new Error(`failed to read /data/${path}: the file is not UTF-8 text`);
      return read(path, options);
    };
  };
  for (const c of [
    { name: 'a version 2 text without separator', file: 'lm2-no-separator.txt', reason: NO_SEPARATOR_ERROR },
    { name: 'bytes that are not UTF-8', file: 'lm2-legacy-shards.txt', reason: NOT_TEXT_REASON, setup: notText },
  ]) {
    test(`a store file holding ${c.name} is kept under a copy name with its shards, and the next write replaces it`, async () => {
      const io = diskWithFixture(c.file);
      io.put(shardPath(STORE, 0, null), 'shard-0');
      const main = io.get(STORE);
      c.setup?.(io);
      const { backend, log } = await loadedBackend(io);
      assert.equal(backend.loadError, corruptStoreMessage(c.reason));
      assert.ok(log.has('损坏的数据文件已备份为：' + COPY));
      assert.equal(io.get(COPY), main, 'the copy holds the store file as it was');
      assert.equal(io.get(shardPath(COPY, 0, null)), 'shard-0');
      assert.equal(backend.setItem('lmrl_a', '1'), true);
      assert.equal(await backend.flush(), true);
      assert.equal(io.get(COPY), main);
      assert.deepEqual((await reload(io)).entries, [['lmrl_a', '1']]);
    });
  }

  test('bytes that are not UTF-8 and cannot be moved aside leave the store where it is and the session read-only', async () => {
    const io = diskWithFixture('lm2-legacy-shards.txt');
    notText(io);
    io.rename = async () => { throw new Error('EACCES'); };
    const before = new Map(io.files);
    const { backend } = await loadedBackend(io);
    assert.equal(backend.loadError, corruptNotBackedUpMessage(NOT_TEXT_REASON));
    assert.equal(backend.setItem('lmrl_a', '1'), false);
    assert.equal(await backend.flush(), false);
    assert.deepEqual(new Map(io.files), before);
  });

  test('a corrupt store is copied under a time-stamped name first; then the first change writes a new snapshot over it', async () => {
    const io = diskWithFixture('hello.txt');
    const { backend, log } = await loadedBackend(io);
    assert.equal(backend.loadError, corruptStoreMessage(CORRUPT_REASONS.json));
    assert.ok(log.has('[FileBackend] ' + corruptStoreMessage(CORRUPT_REASONS.json)));
    assert.equal(io.get(COPY), 'hello');
    backend.setItem('lmrl_a', '1');
    assert.equal(await backend.flush(), true);
    assert.equal(io.get(COPY), 'hello');
    assert.deepEqual(io.paths(), [STORE, COPY, JOURNAL_1]);
    assert.deepEqual((await reload(io)).entries, [['lmrl_a', '1']]);
  });

  test('a second corrupt copy in the same second gets its own name; none is overwritten', async () => {
    const io = diskWithFixture('hello.txt');
    await loadedBackend(io);
    io.put(STORE, 'second');
    await loadedBackend(io);
    io.put(STORE, 'third');
    await loadedBackend(io);
    assert.equal(io.get(COPY), 'hello');
    assert.equal(io.get(COPY + '-2'), 'second');
    assert.equal(io.get(COPY + '-3'), 'third');
  });

  test('a corrupt sharded store is copied with its shards; its shards go only once a new snapshot is in place', async () => {
    const io = diskWithFixture('lm2-sharded.txt', { shardIds: [FIXTURE_SHARD_ID] });
    const damaged = shardPath(STORE, 2, FIXTURE_SHARD_ID);
    io.put(damaged, io.get(damaged).replace(/^(.{30})./, (_, a) => a + (io.get(damaged)[30] === 'A' ? 'B' : 'A')));
    const originals = io.paths().map((p) => [p, io.get(p)]);
    const { backend } = await loadedBackend(io, { maxShardBytes: 64 });
    assert.equal(backend.loadError, corruptStoreMessage(CORRUPT_REASONS.decrypt));
    assert.deepEqual([...backend.map].sort(), [...SYSTEM_ENTRIES].sort());
    assert.equal(io.get(COPY), fixture('lm2-sharded.txt'));
    // The copy keeps the shards' names, so it reads back as the same store.
    for (let i = 0; i < 5; i++) assert.equal(io.get(shardPath(COPY, i, FIXTURE_SHARD_ID)), io.get(shardPath(STORE, i, FIXTURE_SHARD_ID)));
    for (const [p, text] of originals) assert.equal(io.get(p), text, `${p} is untouched until a write`);
    backend.setItem('lmrl_a', '1');
    assert.equal(await backend.flush(), true);
    for (let i = 0; i < 5; i++) assert.equal(io.get(shardPath(STORE, i, FIXTURE_SHARD_ID)), undefined);
    for (let i = 0; i < 5; i++) assert.equal(io.get(shardPath(COPY, i, FIXTURE_SHARD_ID)), originals.find(([p]) => p === shardPath(STORE, i, FIXTURE_SHARD_ID))[1]);
  });

  test('a sharded main file that lost its final ":" is corrupt, copied with its shards first, and its bank survives', async () => {
    const io = diskWithFixture('lm2-sharded.txt', { shardIds: [FIXTURE_SHARD_ID] });
    const cut = fixture('lm2-sharded.txt').replace(/:$/, '');
    io.put(STORE, cut);
    const { backend } = await loadedBackend(io, { maxShardBytes: 64 });
    assert.equal(backend.loadError, corruptStoreMessage(CORRUPT_REASONS.decrypt));
    assert.deepEqual([...backend.map].sort(), [...SYSTEM_ENTRIES].sort());
    assert.equal(io.get(COPY), cut);
    for (let i = 0; i < 5; i++) assert.equal(io.get(shardPath(COPY, i, FIXTURE_SHARD_ID)), io.get(shardPath(STORE, i, FIXTURE_SHARD_ID)));
    // Restoring the lost ":" on the copy gives the whole store back.
    const restored = new MemoryFileIo();
    restored.put(STORE, io.get(COPY) + ':');
    for (let i = 0; i < 5; i++) restored.put(shardPath(STORE, i, FIXTURE_SHARD_ID), io.get(shardPath(COPY, i, FIXTURE_SHARD_ID)));
    assert.deepEqual((await reload(restored)).entries.sort(), [...ALL_ENTRIES].sort());
  });

  const unreadableHeaderCases = [
    { name: 'plain names', fixtureName: 'lm2-legacy-shards.txt', id: null, listing: true },
    { name: "this program's own names", fixtureName: 'lm2-sharded.txt', id: FIXTURE_SHARD_ID, listing: true },
    { name: 'plain names, by probing when the folder cannot be listed', fixtureName: 'lm2-legacy-shards.txt', id: null, listing: false },
  ];
  for (const c of unreadableHeaderCases) {
    test(`with an unreadable header, shards under ${c.name} are copied too`, async () => {
      const io = diskWithFixture(c.fixtureName, { shardIds: [c.id] });
      if (!c.listing) io.readDir = async () => { throw new Error('read_dir not allowed'); };
      io.put(STORE, fixture('lm2-other-key.txt'));
      io.put('lumorel/store.json.user.notes.txt', 'not a shard');
      const { backend } = await loadedBackend(io);
      assert.equal(backend.loadError, corruptStoreMessage(CORRUPT_REASONS.header));
      assert.equal(io.get(COPY), fixture('lm2-other-key.txt'));
      for (let i = 0; i < 5; i++) assert.equal(io.get(shardPath(COPY, i, c.id)), io.get(shardPath(STORE, i, c.id)), `shard ${i}`);
      assert.deepEqual(io.paths().filter((p) => p.startsWith(COPY)).length, 6, 'the main file and five shards, nothing else');
    });
  }

  test('a whole store sealed under another key than an existing key file\'s is a key mismatch: nothing is copied, written or removed', async () => {
    const io = diskWithFixture('lm2-sharded.txt', { shardIds: [FIXTURE_SHARD_ID] });
    io.put(STORE, fixture('lm2-other-key.txt'));
    io.put(STORE + '.journal.0', 'J4:abcd\n');
    io.put(STORE + '.tmp', 'left by a cut write');
    const before = new Map(io.files);
    const { backend } = await loadedBackend(io, { keyFromFile: true });
    assert.equal(backend.loadError, KEY_MISMATCH_MESSAGE);
    assert.equal(backend.readOnly, 'key mismatch');
    assert.deepEqual(backend.keys(), []);
    assert.equal(backend.setItem('lmrl_a', '1'), false);
    assert.equal(await backend.flush(), false);
    assert.deepEqual(new Map(io.files), before);
    // Damaged in its form, it is not a key question: the corrupt path as ever.
    const damaged = diskWithFixture('lm2-other-key.txt');
    damaged.put(STORE, damaged.get(STORE).replace(':', ':@'));
    const { backend: other } = await loadedBackend(damaged, { keyFromFile: true });
    assert.equal(other.loadError, corruptStoreMessage(CORRUPT_REASONS.header));
  });

  const badCopies = [
    { name: 'cannot be written', setup: (io, original) => (path, ...rest) => (path.includes('.corrupt') ? Promise.reject(new Error('ENOSPC')) : original(path, ...rest)) },
    { name: 'reads back different', setup: (io, original) => (path, text, ...rest) => original(path, path.includes('.corrupt') ? text.slice(1) : text, ...rest) },
  ];
  for (const c of badCopies) {
    test(`a corrupt store whose copy ${c.name} is never written over`, async () => {
      const io = diskWithFixture('hello.txt');
      io.writeTextFile = c.setup(io, io.writeTextFile.bind(io));
      const { backend, log } = await loadedBackend(io);
      assert.equal(backend.loadError, corruptNotBackedUpMessage(CORRUPT_REASONS.json));
      backend.setItem('lmrl_a', '1');
      assert.equal(await backend.flush(), false);
      assert.ok(log.has('SKIPPED (read-only)'));
      assert.equal(io.get(STORE), 'hello');
    });
  }

  test('a flush before the store has been read waits for the read, and never writes without one', async () => {
    const io = diskWithFixture('lm2.txt');
    const { backend, log } = makeBackend(io);
    backend.setItem('lmrl_early', '1');
    assert.equal(await backend.flush(), false);
    assert.ok(log.has('SKIPPED (not loaded)'));
    assert.equal(io.get(STORE), fixture('lm2.txt'));
    const reading = backend.ready();
    const flushed = backend.flush();
    await reading;
    assert.equal(await flushed, true);
    const { entries } = await reload(io);
    assert.equal(entries.length, ALL_ENTRIES.length + 1);
  });
});

describe('on a real disk', () => {
  test('changes append to the journal; a compaction moves a new file onto the store file, which then loads', async (t) => {
    const root = await mkdtemp(join(tmpdir(), 'lumorel-store-'));
    t.after(() => rm(root, { recursive: true, force: true }));
    const io = nodeFileIo(root);
    const { backend } = await loadedBackend(io, { maxShardBytes: 100 });
    backend.setItem('lmrl_u_local_bank_v1', 'x'.repeat(150));
    assert.equal(await backend.flush(), true);
    const first = await stat(join(root, STORE));
    const sharded = await readdir(join(root, 'lumorel'));
    assert.equal(sharded.filter((n) => n.includes('.user.')).length, 3);

    backend.setItem('lmrl_u_local_bank_v1', 'small');
    assert.equal(await backend.flush(), true);
    assert.equal((await stat(join(root, STORE))).ino, first.ino, 'a change leaves the store file as it is');
    assert.deepEqual((await reload(io)).entries, [['lmrl_u_local_bank_v1', 'small']]);
    assert.equal(await backend.compact(), true);
    const second = await stat(join(root, STORE));
    assert.notEqual(second.ino, first.ino, 'the store file is a new file, not rewritten in place');
    assert.deepEqual(await readdir(join(root, 'lumorel')), ['store.json', 'store.json.journal.2']);
    assert.deepEqual((await reload(io)).entries, [['lmrl_u_local_bank_v1', 'small']]);
  });
});

describe('a failing disk is reported', () => {
  test('onWriteFailed at the first failed write after a good one, not at every retry; every change says false until a write succeeds', async () => {
    const disk = new MemoryFileIo();
    let failing = false;
    const io = {};
    for (const name of ['readTextFile', 'exists', 'mkdir', 'readDir', 'removeFile', 'rename']) io[name] = (...args) => disk[name](...args);
    io.writeTextFile = async (...args) => {
      if (failing) throw new Error('disk full');
      return disk.writeTextFile(...args);
    };
    let told = 0;
    let recovered = 0;
    const { backend } = await loadedBackend(io, { onWriteFailed: () => { told++; }, onWriteRecovered: () => { recovered++; } });
    assert.equal(backend.setItem('a', '0'), true);
    assert.equal(await backend.flush(), true);
    failing = true;
    assert.equal(backend.setItem('a', '1'), true, 'no write has failed yet');
    assert.equal(await backend.flush(), false);
    assert.equal(backend.setItem('b', '1'), false, 'after a failed write, a change says it is not saved');
    assert.equal(await backend.flush(), false);
    assert.equal(told, 1, 'once for the failing streak');
    failing = false;
    assert.equal(backend.setItem('c', '1'), false, 'still, until a write has succeeded');
    assert.equal(await backend.flush(), true);
    assert.equal(recovered, 1);
    assert.equal(backend.setItem('d', '1'), true);
    failing = true;
    assert.equal(await backend.flush(), false);
    assert.equal(told, 2, 'again after a write that went through');
    failing = false;
    assert.equal(await backend.flush(), true);
    assert.deepEqual((await reload(disk)).entries, [['a', '1'], ['b', '1'], ['c', '1'], ['d', '1']]);
  });
});

describe('the event loop during a large change', () => {
  // Counts the pauses a step makes for the event loop (each one a message through a new channel).
  async function pausesDuring(step) {
    const Real = globalThis.MessageChannel;
    let pauses = 0;
    globalThis.MessageChannel = class extends Real {
      constructor() {
        super();
        pauses++;
      }
    };
    try {
      return { pauses, result: await step(), get count() { return pauses; } };
    } finally {
      globalThis.MessageChannel = Real;
    }
  }

  test('a large entry and a compaction pause for the event loop between slices; once hurried (closing) they never do, and both store the same', async () => {
    const cipher = await cipherFromKeyBytes(new Uint8Array(32).fill(9));
    const { SLICE_CHARS } = await import('../../src/data/sliced-work.js');
    const value = '{"w":"' + 'x'.repeat(SLICE_CHARS * 4) + '"}';
    const cases = [{ name: 'in its slices', hurry: false }, { name: 'hurried', hurry: true }];
    for (const c of cases) {
      const io = new MemoryFileIo();
      const backend = new FileBackend(io, 'lumorel/store.json', cipher, { sliceMs: 1e-6, console: { log() {}, debug() {}, warn() {}, error() {} } });
      await backend.ready();
      backend.setItem('lmrl_small', '1');
      assert.equal(await backend.flush(), true);
      backend.setItem('lmrl_u_local_bank_v1', value);
      if (c.hurry) backend.hurry();
      const run = await pausesDuring(() => backend.flush());
      assert.equal(run.result, true, c.name);
      if (c.hurry) assert.equal(run.count, 0, c.name);
      else assert.ok(run.count >= 4, `${c.name}: ${run.count} pauses`);
      if (!c.hurry) {
        const compaction = await pausesDuring(() => backend.compact());
        assert.equal(compaction.result, true);
        assert.ok(compaction.count >= 4, `the compaction: ${compaction.count} pauses`);
      }
      const again = new FileBackend(io, 'lumorel/store.json', cipher);
      await again.ready();
      assert.equal(again.getItem('lmrl_u_local_bank_v1'), value, c.name);
    }
  });
});
