// The change journal beside the store file: its format read back (a table of damaged
// journals and what each yields), the back end's load over each of them, crashes and
// failures at every file step of changes and of a compaction, a full disk, leftovers of
// cut writes, and what one change costs on disk.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { cipherFromKeyBytes } from '../../src/data/cipher.js';
import { DEFER_WHOLE_CHARS, FileBackend } from '../../src/data/file-backend.js';
import {
  JOURNAL_REASONS, RESTART_MARK, entryPieces, headerPieces, journalPath, parseJournalName, putEntry,
  readJournalText, removeEntry, partsEntry, sealFrame,
} from '../../src/data/journal-format.js';
import { mergeMemberSteps, mergeMembers, runSteps } from '../../src/data/json-members.js';
import { corruptStoreMessage, shardPath } from '../../src/data/store-format.js';
import { MemoryFileIo, faultyFileIo } from '../support/memory-file-io.mjs';

const STORE = 'lumorel/store.json';
const STAMP = Date.UTC(2025, 11, 16, 5, 32, 0);
const COPY = 'lumorel/store.json.corrupt-20251216-053200Z';
const BANK = 'lmrl_u_local_bank_v1';
const cipher = await cipherFromKeyBytes(Uint8Array.from({ length: 32 }, (_, i) => i * 3));
const quiet = () => {
  const lines = [];
  const rec = (level) => (...args) => lines.push({ level, text: args.map((a) => (a instanceof Error ? a.message : String(a))).join(' ') });
  return { lines, log: rec('log'), debug: () => {}, warn: rec('warn'), error: rec('error') };
};

function makeBackend(io, options = {}) {
  const console = quiet();
  return { backend: new FileBackend(io, STORE, cipher, { console, now: () => STAMP, sliceMs: 0, ...options }), console };
}

async function loaded(io, options) {
  const made = makeBackend(io, options);
  await made.backend.ready();
  return made;
}

/** Waits (a few seconds at most) until `cond()` holds: the writes run on the crypto pool. */
async function until(cond) {
  for (let i = 0; i < 1000 && !cond(); i++) await new Promise((r) => setTimeout(r, 5));
}

const contents = (backend) => backend.keys().map((k) => [k, backend.getItem(k)]);

async function reload(io, options) {
  const { backend } = await loaded(io, options);
  return { backend, entries: contents(backend), loadError: backend.loadError };
}

/** A record of about the size the page keeps per word. */
const record = (word, n = 0) => JSON.stringify({ word, n, tr: 'n. 单词；话语', en: 'x'.repeat(1200) });

/** Holds the file calls `method` of `path` on io until release(); `reached` resolves at the first. */
function holdAt(io, method, path) {
  const real = io[method].bind(io);
  let release;
  const held = new Promise((r) => { release = r; });
  let reach;
  const reached = new Promise((r) => { reach = r; });
  io[method] = async (at, ...rest) => {
    if (at === path) { reach(); await held; }
    return real(at, ...rest);
  };
  return { reached, release };
}

// ---- the format -------------------------------------------------------------------------

describe('the journal text read back', () => {
  const TAG = 'LM2:snapshot-tag-of-the-store-file-it-belongs-t';
  const frame = async (entry, gen, seq) => (await sealFrame(cipher, await entryPieces(entry, gen, seq))).join('');
  const head = async (gen = 3, tag = TAG) => (await sealFrame(cipher, headerPieces(gen, tag))).join('');
  /** A journal of generation 3 with entries 1..3. */
  async function journal() {
    const frames = [
      await head(),
      await frame(putEntry('a', '1'), 3, 1),
      await frame(partsEntry(BANK, [['w', '{"n":1}'], ['old']]), 3, 2),
      await frame(removeEntry('a'), 3, 3),
    ];
    return frames;
  }
  const flip = (line, at) => line.slice(0, at) + (line[at] === 'A' ? 'B' : 'A') + line.slice(at + 1);

  const cases = [
    { name: 'whole', make: (f) => f.join(''), status: 'loaded', seq: 3, torn: false },
    { name: 'cut inside its last frame', make: (f) => f.join('').slice(0, -20), status: 'loaded', seq: 2, torn: true },
    { name: 'last frame whole but its line end lost', make: (f) => f.join('').slice(0, -1), status: 'loaded', seq: 2, torn: true },
    { name: 'a tail of zero bytes (an append the disk never filled)', make: (f) => f.join('') + '\0'.repeat(40), status: 'loaded', seq: 3, torn: true },
    { name: 'a byte flipped inside a middle frame', make: (f) => f[0] + f[1] + flip(f[2], 40) + f[3], status: 'damaged', reason: JOURNAL_REASONS.tag, seq: 1 },
    { name: 'a middle frame made unreadable as a frame', make: (f) => f[0] + f[1] + f[2].replace(':', '!') + f[3], status: 'damaged', reason: JOURNAL_REASONS.gap, seq: 1 },
    { name: 'a byte flipped inside the last frame, whole', make: (f) => f[0] + f[1] + f[2] + flip(f[3], 40), status: 'damaged', reason: JOURNAL_REASONS.tag, seq: 2 },
    { name: 'a frame of another generation', make: async (f) => f[0] + f[1] + await frame(putEntry('b', '2'), 4, 2), status: 'damaged', reason: JOURNAL_REASONS.generation, seq: 1 },
    { name: 'a frame missing (a gap in the numbers)', make: (f) => f[0] + f[1] + f[3], status: 'damaged', reason: JOURNAL_REASONS.gap, seq: 1 },
    { name: 'a frame twice, with no failed write between', make: (f) => f[0] + f[1] + f[2] + f[2] + f[3], status: 'damaged', reason: JOURNAL_REASONS.gap, seq: 2 },
    { name: 'a failed write, then its frames again and a new one', make: (f) => f[0] + f[1] + f[2].slice(0, 30) + RESTART_MARK + f[2] + f[3], status: 'loaded', seq: 3, torn: false },
    { name: 'a failed write that landed whole, then its frames again', make: (f) => f[0] + f[1] + f[2] + RESTART_MARK + f[2] + f[3], status: 'loaded', seq: 3, torn: false },
    { name: 'a failed write, then other frames under numbers used', make: async (f) => f[0] + f[1] + f[2] + RESTART_MARK + await frame(putEntry('z', '9'), 3, 2), status: 'damaged', reason: JOURNAL_REASONS.gap, seq: 2 },
    { name: 'empty', make: () => '', status: 'loaded', seq: 0, torn: false, empty: true },
    { name: 'the first frame of another snapshot', make: async (f) => await head(3, 'LM2:another') + f[1], status: 'damaged', reason: JOURNAL_REASONS.snapshot, seq: 0 },
    { name: 'no first frame', make: (f) => f[1] + f[2], status: 'damaged', reason: JOURNAL_REASONS.snapshot, seq: 0 },
  ];
  for (const c of cases) {
    test(`a journal ${c.name}`, async () => {
      const text = await c.make(await journal());
      const read = await readJournalText(text, cipher, { gen: 3, tag: TAG });
      assert.equal(read.status, c.status);
      assert.equal(read.seq, c.seq);
      if (c.reason) assert.equal(read.reason, c.reason);
      if (c.status === 'loaded') assert.equal(read.torn, c.torn);
      if (c.empty) assert.equal(read.empty, true);
      const all = [{ k: 'a', v: '1' }, { k: BANK, p: [['w', '{"n":1}'], ['old']] }, { k: 'a', d: 1 }];
      assert.deepEqual(read.changes, all.slice(0, read.seq), 'the changes up to the last good frame, in order');
    });
  }

  test('journal file names', () => {
    assert.equal(journalPath(STORE, 7), 'lumorel/store.json.journal.7');
    assert.deepEqual(parseJournalName('store.json', 'store.json.journal.7'), { gen: 7, temp: false });
    assert.deepEqual(parseJournalName('store.json', 'store.json.journal.7.tmp'), { gen: 7, temp: true });
    for (const other of ['store.json.journal.', 'store.json.journal.07', 'store.json.journal.x', 'store.json.corrupt-1.journal.2', 'store.json.user.0']) {
      assert.equal(parseJournalName('store.json', other), null, other);
    }
  });
});

describe('member changes laid over a stored object', () => {
  const cases = [
    { name: 'a put keeps its place, a new member goes last', base: '{"a":1,"b":{"x":[1,"}"]},"c":3}', ops: [['b', '2'], ['d', '4']], want: { a: 1, b: 2, c: 3, d: 4 } },
    { name: 'a delete, and a member deleted then put again goes last', base: '{"a":1,"b":2,"c":3}', ops: [['a'], ['b'], ['b', '5']], want: { c: 3, b: 5 } },
    { name: 'keys that need escaping and spaces between tokens', base: ' { "q\\"uote" : "v\\\\" , "词" : [ ] } ', ops: [['词', '"ok"'], ['q"uote']], want: { 词: 'ok' } },
    { name: 'a base that is not an object counts as empty', base: 'null', ops: [['a', '1']], want: { a: 1 } },
    { name: 'a damaged base counts as empty', base: '{"a":1,"b":', ops: [['c', '1']], want: { c: 1 } },
    { name: 'a repeated key keeps its first place and last value', base: '{"a":1,"b":2,"a":3}', ops: [], want: { a: 3, b: 2 } },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const text = mergeMembers(c.base, c.ops);
      assert.deepEqual(Object.entries(JSON.parse(text)), Object.entries(c.want));
    });
  }

  test('a base given as pieces, cut anywhere, gives what its joined text gives', () => {
    const more = ['{"a":12,"b":true}', '{"a":1} x', '{"a":1,}', '{"a" 1}', '{}  ', ' {"a":"x\\\\","b":null} '];
    for (const base of [...cases.map((c) => c.base), ...more]) {
      const ops = [['a', '7'], ['z', '0']];
      const want = mergeMembers(base, ops);
      for (let i = 0; i <= base.length; i++) {
        for (let j = i; j <= base.length; j++) {
          const pieces = [base.slice(0, i), base.slice(i, j), base.slice(j)];
          assert.equal(mergeMembers(pieces, ops), want, JSON.stringify(pieces));
        }
      }
    }
  });

  test('a base given as pieces is read a few pieces a step, never joined whole', () => {
    const texts = ['{'];
    for (let i = 0; i < 2000; i++) texts.push((i ? ',' : '') + `"w${i}":{"n":${i},"t":"x"}`);
    texts.push('}');
    // Each piece says when it is read.
    const read = [];
    const base = [];
    texts.forEach((text, i) => Object.defineProperty(base, i, { get: () => { read.push(i); return text; }, enumerable: true }));
    const steps = mergeMemberSteps(base, [['w3']]);
    steps.next();
    assert.ok(read.length > 0 && Math.max(...read) < texts.length / 4, `the first step read pieces up to ${Math.max(...read)}`);
    assert.equal(runSteps(steps).join(''), mergeMembers(texts.join(''), [['w3']]));
  });
});

// ---- loading over damaged journals --------------------------------------------------------

/** A store written by a back end: a snapshot of generation 1 and a journal with three changes after it. */
async function storeWithJournal() {
  const io = new MemoryFileIo();
  const { backend } = await loaded(io);
  backend.setItem('lmrl_mig_v1', '{}');
  backend.setItem(BANK, JSON.stringify({ apple: { word: 'apple' } }));
  assert.equal(await backend.flush(), true);
  backend.setParts(BANK, [['pear', '{"word":"pear"}']]);
  assert.equal(await backend.flush(), true);
  backend.setItem('lmrl_u_local_mine_v1', '{"daily":5}');
  assert.equal(await backend.flush(), true);
  backend.setParts(BANK, [['apple']]);
  assert.equal(await backend.flush(), true);
  return { io, journal: journalPath(STORE, backend.generation), lines: io.get(journalPath(STORE, backend.generation)).split('\n') };
}

describe('a store whose journal is damaged', () => {
  const flip = (line) => line.slice(0, 50) + (line[50] === 'A' ? 'B' : 'A') + line.slice(51);
  const all = [['lmrl_mig_v1', '{}'], [BANK, '{"pear":{"word":"pear"}}'], ['lmrl_u_local_mine_v1', '{"daily":5}']];
  const firstTwo = [['lmrl_mig_v1', '{}'], [BANK, '{"apple":{"word":"apple"},"pear":{"word":"pear"}}'], ['lmrl_u_local_mine_v1', '{"daily":5}']];
  const firstOne = [['lmrl_mig_v1', '{}'], [BANK, '{"apple":{"word":"apple"},"pear":{"word":"pear"}}']];
  const cases = [
    { name: 'cut short in its last entry (a crash during an append)', damage: (l) => l.slice(0, 3).join('\n') + '\n' + l[3].slice(0, 60), entries: firstTwo, corrupt: null },
    { name: 'with a byte flipped in a middle entry', damage: (l) => [l[0], l[1], flip(l[2]), l[3], ''].join('\n'), entries: firstOne, corrupt: JOURNAL_REASONS.tag },
    { name: 'with an entry of another generation', damage: async (l, gen) => [l[0], l[1], (await sealFrame(cipher, await entryPieces(putEntry('x', '1'), gen + 1, 2))).join('').trim(), ''].join('\n'), entries: firstOne, corrupt: JOURNAL_REASONS.generation },
    { name: 'with a gap in its numbers', damage: (l) => [l[0], l[1], l[3], ''].join('\n'), entries: firstOne, corrupt: JOURNAL_REASONS.gap },
    { name: 'empty', damage: () => '', entries: [['lmrl_mig_v1', '{}'], [BANK, '{"apple":{"word":"apple"}}']], corrupt: null },
  ];
  for (const c of cases) {
    test(`a journal ${c.name}: ${c.corrupt ? 'the corrupt path, the entries before the damage kept' : 'loads, nothing reported'}`, async () => {
      const { io, journal, lines } = await storeWithJournal();
      const gen = Number(journal.split('.').pop());
      const damaged = await c.damage(lines, gen);
      io.put(journal, damaged);
      const snapshot = io.get(STORE);
      const { backend, console } = await loaded(io);
      assert.deepEqual(contents(backend), c.entries);
      if (c.corrupt) {
        assert.equal(backend.loadError, corruptStoreMessage(c.corrupt));
        assert.equal(io.get(COPY), snapshot, 'the snapshot is copied');
        assert.equal(io.get(COPY + '.journal.' + gen), damaged, 'and the damaged journal with it');
      } else {
        assert.equal(backend.loadError, null);
        assert.ok(!io.paths().some((p) => p.includes('corrupt')));
        assert.ok(!console.lines.some((l) => l.level === 'error'));
      }
      // Writing goes on, and what it writes loads without a word about damage.
      assert.equal(backend.setItem('lmrl_after', '1'), true);
      assert.equal(await backend.flush(), true);
      const again = await reload(io);
      assert.equal(again.loadError, null);
      assert.deepEqual(again.entries, [...c.entries, ['lmrl_after', '1']]);
      assert.equal(io.get(STORE), snapshot, 'the snapshot itself is never replaced by less');
    });
  }

  test('a journal without its snapshot: copied and verified, the session begins empty and says why', async () => {
    const { io, journal } = await storeWithJournal();
    const text = io.get(journal);
    io.files.delete('14:' + STORE);
    const { backend } = await loaded(io);
    assert.equal(backend.loadError, corruptStoreMessage(JOURNAL_REASONS.orphan));
    assert.deepEqual(backend.keys(), []);
    assert.equal(io.get(COPY + journal.slice(STORE.length)), text);
    assert.equal(io.get(journal), undefined, 'the journal is gone from under the store name once copied');
    backend.setItem('lmrl_a', '1');
    assert.equal(await backend.flush(), true);
    const again = await reload(io);
    assert.equal(again.loadError, null);
    assert.deepEqual(again.entries, [['lmrl_a', '1']]);
    assert.ok(again.backend.generation > Number(journal.split('.').pop()), 'a new generation, never the old one again');
  });

  test('a first snapshot cut short (its journal beside its temporary file): a clean first start, the leftovers go', async () => {
    const disk = new MemoryFileIo();
    // Stop at the move of the first snapshot onto the store file.
    const probe = faultyFileIo(disk.clone(), { at: -1, mode: 'fail' });
    const { backend: clean } = await loaded(probe);
    clean.setItem('lmrl_a', '1');
    await clean.flush();
    const at = probe.changes.findIndex(([op, path]) => op === 'rename' && path === STORE + '.tmp');
    const dying = faultyFileIo(disk, { at, mode: 'stop' });
    const { backend } = await loaded(dying);
    backend.setItem('lmrl_a', '1');
    backend.flush();
    await dying.stopped;
    assert.ok(disk.paths().includes(STORE + '.tmp') && disk.paths().some((p) => parseJournalName('store.json', p.slice(8))));
    const again = await reload(disk);
    assert.equal(again.loadError, null);
    assert.deepEqual(again.entries, []);
    assert.deepEqual(disk.paths(), [], 'the cut first snapshot and its journal are gone');
  });
});

// ---- crashes and failures at every step ---------------------------------------------------

describe('a crash or a failure at any file step', () => {
  const options = { maxShardBytes: 300 };
  // The state before: a sharded snapshot, a journal holding two changes.
  async function diskBefore() {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io, options);
    backend.setItem(BANK, JSON.stringify({ a: { n: 1, t: 'x'.repeat(400) }, b: { n: 2 } }));
    backend.setItem('lmrl_mig_v1', '{}');
    assert.equal(await backend.flush(), true);
    backend.setParts(BANK, [['c', '{"n":3}']]);
    backend.setItem('lmrl_u_local_mine_v1', '{"daily":1}');
    assert.equal(await backend.flush(), true);
    return io;
  }
  // Each run: what it does, one step after the other; every step ends in a flush (or a compaction).
  const runs = [
    {
      name: 'changes',
      steps: [
        (b) => { b.setParts(BANK, [['d', '{"n":4}']]); return b.flush(); },
        (b) => { b.setItem('lmrl_u_local_mine_v1', '{"daily":2}'); b.setParts(BANK, [['a']]); return b.flush(); },
      ],
    },
    {
      name: 'a compaction, with changes made while it runs',
      steps: [
        (b) => { const done = b.compact(); b.setParts(BANK, [['e', '{"n":5}']]); return Promise.all([done, b.flush()]).then(([c, f]) => c && f); },
        (b) => { b.setParts(BANK, [['b']]); return b.flush(); },
      ],
    },
    {
      name: 'a compaction that shrinks the store out of its shards',
      steps: [
        (b) => { b.setItem(BANK, '{"z":{"n":26}}'); return b.flush(); },
        (b) => b.compact(),
      ],
    },
  ];

  /** The states after each step of an undisturbed run, and its changing file calls. */
  async function cleanRun(io, run) {
    const faulty = faultyFileIo(io.clone(), { at: -1, mode: 'fail' });
    const { backend } = await loaded(faulty, options);
    const states = [contents(backend)];
    const stepEnds = [];
    for (const step of run.steps) {
      assert.equal(await step(backend), true);
      states.push(contents(backend));
      stepEnds.push(faulty.changes.length);
    }
    return { calls: faulty.changes, states, stepEnds };
  }

  for (const run of runs) {
    test(`${run.name}: stopped at any step, the next start loads every confirmed change and nothing of a mix; failed at any step, nothing is lost`, async () => {
      const io = await diskBefore();
      const { calls, states, stepEnds } = await cleanRun(io, run);
      for (let at = 0; at < calls.length; at++) {
        const where = `${calls[at][0]} ${calls[at][1]} (call ${at})`;
        // The steps confirmed before the stop, and the one under way when it came.
        const confirmed = stepEnds.filter((end) => end <= at).length;

        const stopDisk = io.clone();
        const stopping = faultyFileIo(stopDisk, { at, mode: 'stop' });
        const { backend: dying } = await loaded(stopping, options);
        (async () => { for (const step of run.steps) await step(dying); })();
        await stopping.stopped;
        const afterStop = await reload(stopDisk, options);
        assert.equal(afterStop.loadError, null, `stopped at ${where}`);
        const allowed = [states[confirmed], states[confirmed + 1]].filter(Boolean).map((s) => JSON.stringify(s));
        assert.ok(allowed.includes(JSON.stringify(afterStop.entries)), `stopped at ${where}: ${JSON.stringify(afterStop.entries)}`);
        // Leftovers of the cut write are gone once the next start has loaded.
        assert.ok(!stopDisk.paths().some((p) => p.endsWith('.tmp')), `stopped at ${where}: ${stopDisk.paths()}`);
        const stores = stopDisk.paths().filter((p) => parseJournalName('store.json', p.slice(8)));
        assert.equal(stores.length, 1, `stopped at ${where}: one journal left, ${stores}`);

        // One call fails: whatever it was, every change is in memory, and a later flush writes it all.
        const failDisk = io.clone();
        const failing = faultyFileIo(failDisk, { at, mode: 'fail' });
        const { backend } = await loaded(failing, options);
        for (const step of run.steps) await step(backend);
        await backend.flush();
        await backend.flush();
        const afterFail = await reload(failDisk, options);
        assert.equal(afterFail.loadError, null, `failing ${where}`);
        assert.deepEqual(afterFail.entries, states.at(-1), `failing ${where}`);
      }
    });
  }
});

describe('a full disk', () => {
  /** A disk that refuses every write while `full`, and, with `half`, lets half of an append land first. */
  function fillableDisk() {
    const disk = new MemoryFileIo();
    const io = { full: false, half: false };
    for (const name of ['readTextFile', 'exists', 'mkdir', 'readDir', 'removeFile', 'rename']) io[name] = (...args) => disk[name](...args);
    io.writeTextFile = async (path, text, options) => {
      if (io.full) {
        if (io.half && options?.append) await disk.writeTextFile(path, text.slice(0, Math.floor(text.length / 2)), options);
        const err = new Error(`failed to write ${path}: No space left on device`);
        throw err;
      }
      return disk.writeTextFile(path, text, options);
    };
    return { disk, io };
  }

  for (const half of [false, true]) {
    test(`during appends${half ? ' that land in part' : ''}: every change says it is not saved until a write succeeds; once space is freed nothing is lost`, async () => {
      const { disk, io } = fillableDisk();
      let failedTold = 0;
      const { backend } = await loaded(io, { onWriteFailed: () => { failedTold++; } });
      backend.setItem(BANK, '{}');
      assert.equal(await backend.flush(), true);
      io.full = true;
      io.half = half;
      const said = [];
      for (let i = 0; i < 4; i++) {
        said.push(backend.setParts(BANK, [[`w${i}`, record(`w${i}`)]]));
        assert.equal(await backend.flush(), false);
      }
      assert.deepEqual(said, [true, false, false, false], 'the first is said saved before its write fails; the rest are not');
      assert.equal(failedTold, 1);
      io.full = false;
      assert.equal(await backend.flush(), true);
      assert.equal(backend.setParts(BANK, [['w4', record('w4')]]), true);
      assert.equal(await backend.flush(), true);
      const { entries } = await reload(disk);
      assert.deepEqual(Object.keys(JSON.parse(entries[0][1])), ['w0', 'w1', 'w2', 'w3', 'w4']);
    });
  }

  test('during a compaction: the old snapshot and its journal stay whole, its leftovers go, and a later compaction succeeds', async () => {
    const { disk, io } = fillableDisk();
    const { backend } = await loaded(io, { maxShardBytes: 2000 });
    backend.setItem(BANK, '{}');
    assert.equal(await backend.flush(), true);
    for (let i = 0; i < 5; i++) backend.setParts(BANK, [[`w${i}`, record(`w${i}`)]]);
    assert.equal(await backend.flush(), true);
    const before = new Map(disk.files);
    io.full = true;
    assert.equal(await backend.compact(), false);
    assert.deepEqual(new Map(disk.files), before, 'nothing of the failed compaction is left, nothing else changed');
    io.full = false;
    assert.equal(await backend.compact(), true);
    const { entries } = await reload(disk, { maxShardBytes: 2000 });
    assert.deepEqual(Object.keys(JSON.parse(entries[0][1])), ['w0', 'w1', 'w2', 'w3', 'w4']);
  });
});

// ---- compaction --------------------------------------------------------------------------

describe('compaction', () => {
  test('starts by itself once the journal passes its share of the snapshot, and the switch loses nothing made meanwhile', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io);
    backend.setItem(BANK, '{}');
    assert.equal(await backend.flush(), true);
    const gen = backend.generation;
    let i = 0;
    while (backend.generation === gen && i < 400) {
      backend.setParts(BANK, [[`w${i}`, record(`w${i}`, i)]]);
      i++;
      assert.equal(await backend.flush(), true);
    }
    assert.ok(backend.generation > gen, `compacted after ${i} changes`);
    assert.ok(i < 400);
    while (backend.compacting) await new Promise((r) => setTimeout(r, 5));
    const { entries } = await reload(io);
    assert.equal(Object.keys(JSON.parse(entries[0][1])).length, i);
    assert.deepEqual(io.paths(), [STORE, journalPath(STORE, backend.generation)]);
  });

  test('once switched, changes are written while the old files are still being removed', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io);
    backend.setItem(BANK, '{}');
    assert.equal(await backend.flush(), true);
    const { reached, release } = holdAt(io, 'removeFile', journalPath(STORE, backend.generation));
    const compaction = backend.compact();
    await reached;
    backend.setParts(BANK, [['after', '{"n":1}']]);
    const waited = new Promise((r) => setTimeout(() => r('still waiting after 2 s'), 2000));
    assert.equal(await Promise.race([backend.flush(), waited]), true, 'written while the old journal waits for its removal');
    release();
    assert.equal(await compaction, true);
    const { entries } = await reload(io);
    assert.deepEqual(JSON.parse(entries[0][1]), { after: { n: 1 } });
    assert.deepEqual(io.paths(), [STORE, journalPath(STORE, backend.generation)]);
  });

  test('changes made while the new snapshot is written are in the new journal after the switch', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io);
    backend.setItem(BANK, JSON.stringify({ a: { n: 1 } }));
    assert.equal(await backend.flush(), true);
    // Hold the snapshot's write until changes have been made beside it.
    const { reached, release } = holdAt(io, 'writeTextFile', STORE + '.tmp');
    const compaction = backend.compact();
    await reached;
    backend.setParts(BANK, [['b', '{"n":2}']]);
    assert.equal(await backend.flush(), true, 'appends go on while the compaction runs');
    backend.setParts(BANK, [['a']]);
    release();
    assert.equal(await compaction, true);
    assert.equal(await backend.flush(), true);
    const { entries, backend: again } = await reload(io);
    assert.deepEqual(entries, [[BANK, '{"b":{"n":2}}']]);
    assert.equal(again.generation, 2);
  });

  test('a compaction under way when the page closes is given up; the journal holds every change and the next start cleans up', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io, { sliceMs: 1e-6 });
    backend.setItem(BANK, JSON.stringify({ a: { n: 1 } }));
    assert.equal(await backend.flush(), true);
    for (let i = 0; i < 50; i++) backend.setParts(BANK, [[`w${i}`, record(`w${i}`)]]);
    assert.equal(await backend.flush(), true);
    const compaction = backend.compact();
    backend.setParts(BANK, [['late', '{"n":9}']]);
    backend.hurry();
    assert.equal(await backend.flush(), true);
    assert.equal(await compaction, false);
    const { entries } = await reload(io);
    const words = Object.keys(JSON.parse(entries[0][1]));
    assert.equal(words.length, 52);
    assert.ok(words.includes('late'));
    assert.ok(!io.paths().some((p) => p.endsWith('.tmp')));
  });
});

describe('a large value set whole', () => {
  const big = (ch) => JSON.stringify({ w: ch.repeat(DEFER_WHOLE_CHARS) });

  test('goes into a compaction, not the journal; changes made meanwhile are appended at once', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io);
    backend.setItem('lmrl_a', '1');
    assert.equal(await backend.flush(), true);
    const journal = () => io.get(journalPath(STORE, backend.generation)) ?? '';
    // The snapshot's write is held until a small change has been made and written beside it.
    const { reached, release } = holdAt(io, 'writeTextFile', STORE + '.tmp');
    backend.setItem(BANK, big('x'));
    await reached;
    backend.setItem('lmrl_b', '2');
    const small = backend.flush();
    await until(() => !backend.unsavedKeys().includes('lmrl_b'));
    assert.ok(journal().length < 4096, 'the large value is not in the journal');
    assert.deepEqual(backend.unsavedKeys(), [BANK], 'the small change is written while the compaction runs');
    release();
    assert.equal(await small, true);
    assert.deepEqual(backend.unsavedKeys(), []);
    const { entries } = await reload(io);
    assert.deepEqual(entries, [['lmrl_a', '1'], [BANK, big('x')], ['lmrl_b', '2']]);
    assert.ok(journal().length < 4096);
  });

  test('the flushes made while its compaction runs wait for that one compaction, not for another after it', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io);
    backend.setItem('lmrl_a', '1');
    assert.equal(await backend.flush(), true);
    const before = backend.generation;
    const { reached, release } = holdAt(io, 'writeTextFile', STORE + '.tmp');
    backend.setItem(BANK, big('x'));
    await reached;
    const flushes = [];
    for (const n of [1, 2, 3]) {
      backend.setParts(BANK, [[`w${n}`, '{}']]);
      flushes.push(backend.flush());
    }
    release();
    assert.deepEqual(await Promise.all(flushes), [true, true, true]);
    assert.equal(backend.compacting, false);
    assert.equal(backend.generation, before + 1, 'one snapshot written for the large value');
    const { entries } = await reload(io);
    assert.deepEqual(Object.keys(JSON.parse(entries.find(([k]) => k === BANK)[1])), ['w', 'w1', 'w2', 'w3']);
  });

  test('a crash before its compaction has switched loses that value (never confirmed) and keeps what came after', async () => {
    const disk = new MemoryFileIo();
    const { backend: first } = await loaded(disk);
    first.setItem(BANK, '{"old":1}');
    assert.equal(await first.flush(), true);
    const probe = faultyFileIo(disk.clone(), { at: -1, mode: 'fail' });
    const { backend: clean } = await loaded(probe);
    clean.setItem(BANK, big('y'));
    clean.setItem('lmrl_after', '1');
    await clean.flush();
    const at = probe.changes.findIndex(([op, path]) => op === 'rename' && path === STORE + '.tmp');
    assert.ok(at > 0);
    const dying = faultyFileIo(disk, { at, mode: 'stop' });
    const { backend } = await loaded(dying);
    backend.setItem(BANK, big('y'));
    backend.setItem('lmrl_after', '1');
    const flushed = backend.flush();
    let confirmed = false;
    flushed.then(() => { confirmed = true; });
    await dying.stopped;
    assert.equal(confirmed, false, 'the flush never said it was written');
    const { entries } = await reload(disk);
    assert.deepEqual(entries, [[BANK, '{"old":1}'], ['lmrl_after', '1']]);
  });
});

describe('many members changed at once, as large as a large value', () => {
  test('go into a compaction as well: the journal stays small, the next start has them and the changes after', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io);
    backend.setItem(BANK, '{"old":{"n":1}}');
    assert.equal(await backend.flush(), true);
    const parts = [];
    for (let i = 0; i < 64; i++) parts.push([`w${i}`, JSON.stringify({ en: 'x'.repeat(DEFER_WHOLE_CHARS / 32) })]);
    backend.setParts(BANK, parts);
    backend.setParts(BANK, [['after', '{"n":2}']]);
    assert.equal(await backend.flush(), true);
    const journal = io.get(journalPath(STORE, backend.generation)) ?? '';
    assert.ok(journal.length < 4096, `a journal of ${journal.length} characters`);
    const { entries } = await reload(io);
    const bank = JSON.parse(entries.find(([k]) => k === BANK)[1]);
    assert.deepEqual(Object.keys(bank), ['old', ...parts.map(([w]) => w), 'after']);
    assert.equal(bank.w63.en.length, DEFER_WHOLE_CHARS / 32);
  });
});

describe('leftovers at the next start', () => {
  test('files of no loadable store go once the store has loaded; copies and other files stay', async () => {
    const { io } = await storeWithJournal();
    const keep = new Map(io.files);
    const leftovers = [
      STORE + '.tmp', STORE + '.journal.7', STORE + '.journal.1.tmp', STORE + '.journal.2.tmp',
      shardPath(STORE, 0, 'zz9'), shardPath(STORE, 1, 'zz9'), shardPath(STORE, 0, null),
    ];
    for (const p of leftovers) io.put(p, 'left by a cut write');
    const others = [COPY, COPY + '.journal.3', 'lumorel/.key', 'lumorel/exports/a.json', 'lumorel/store.json.user.notes.txt'];
    for (const p of others) io.put(p, 'kept');
    const { backend } = await loaded(io);
    assert.equal(backend.loadError, null);
    for (const p of leftovers) assert.equal(io.get(p), undefined, p);
    for (const p of others) assert.equal(io.get(p), 'kept', p);
    for (const [k, v] of keep) assert.equal(io.files.get(k), v, k);
  });

  for (const [name, prepare, options] of [
    ['a store that does not decrypt under a key from the key file', (io) => io.put(STORE, 'LM2:' + 'A'.repeat(64) + ':' + 'A'.repeat(64) + ':'), { keyFromFile: true }],
    ['a store that cannot be read', (io) => { io.readTextFile = async () => { throw new Error('EIO'); }; }, {}],
    ['a locked store', (io) => io.put(STORE, 'LM2:' + 'A'.repeat(8)), {}],
  ]) {
    test(`nothing is removed beside ${name}`, async () => {
      const { io } = await storeWithJournal();
      io.put(STORE + '.tmp', 'x');
      io.put(shardPath(STORE, 0, 'zz9'), 'x');
      prepare(io);
      const before = io.paths();
      await loaded(io, options);
      for (const p of before) assert.ok(io.paths().includes(p) || p.includes('corrupt'), p);
      assert.ok(io.paths().includes(STORE + '.tmp'));
    });
  }
});

describe('what one change costs on disk', () => {
  test('an answer appends about its record, whatever the size of the bank', async () => {
    const appended = [];
    for (const words of [100, 5000]) {
      const io = new MemoryFileIo();
      const { backend } = await loaded(io);
      const bank = {};
      for (let i = 0; i < words; i++) bank[`w${i}`] = JSON.parse(record(`w${i}`));
      backend.setItem(BANK, JSON.stringify(bank));
      assert.equal(await backend.flush(), true);
      const path = journalPath(STORE, backend.generation);
      const before = io.get(path).length;
      const before_store = io.get(STORE);
      backend.setParts(BANK, [['w7', record('w7', 1)]]);
      assert.equal(await backend.flush(), true);
      appended.push(io.get(path).length - before);
      assert.equal(io.get(STORE), before_store, 'the store file is not written');
    }
    const size = record('w7', 1).length;
    for (const n of appended) assert.ok(n < 2 * size && n < 64 * 1024, `${n} characters for a record of ${size}`);
    assert.ok(Math.abs(appended[0] - appended[1]) < 16, `the same for both banks: ${appended}`);
  });

  test('changes made in one task are one append, written at its end', async () => {
    const io = new MemoryFileIo();
    const { backend } = await loaded(io);
    backend.setItem('a', '1');
    assert.equal(await backend.flush(), true);
    io.ops.length = 0;
    backend.setItem('a', '2');
    backend.setItem('b', '3');
    backend.setParts(BANK, [['x', '1']]);
    assert.deepEqual(io.ops, [], 'nothing is written before the task ends');
    await until(() => backend.unsavedKeys().length === 0);
    assert.deepEqual(io.ops, [['appendTextFile', journalPath(STORE, backend.generation)]]);
    assert.deepEqual(backend.unsavedKeys(), []);
  });
});
