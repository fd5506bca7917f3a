// The file back end's adapter over the host's file plug-in: which plug-in command each
// operation sends, and in which base directory.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from '../../src/shell/fs.js';
import { BaseDirectory } from '../../src/shell/path.js';
import { FileIoAdapter, READ_PIECE_BYTES, READS_IN_FLIGHT, WRITE_PART_CHARS, WRITE_PARTS_IN_FLIGHT } from '../../src/data/file-io-adapter.js';
import { isNotTextError } from '../../src/data/file-backend.js';
import { APP_DATA_DIR } from '../../src/data/file-backend.js';
import { APP_DATA_CODE, installFakeHost } from '../support/fake-host.mjs';

afterEach(() => { delete globalThis.window; });

test('each operation calls the plug-in command of that name in the application-data directory', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  const opts = { dir: APP_DATA_DIR };
  await io.mkdir('lumorel', { dir: APP_DATA_DIR, recursive: true });
  await io.writeTextFile('lumorel/store.json.tmp', '内容', opts);
  await io.rename('lumorel/store.json.tmp', 'lumorel/store.json', opts);
  assert.equal(await io.exists('lumorel/store.json', opts), true);
  assert.equal(await io.readTextFile('lumorel/store.json'), '内容', 'no options: the application-data directory');
  await io.removeFile('lumorel/store.json', opts);
  assert.equal(await io.exists('lumorel/store.json', opts), false);
  const app = BaseDirectory.AppData;
  assert.deepEqual(host.calls, [
    ['plugin:fs|mkdir', { path: 'lumorel', options: { baseDir: app, recursive: true } }],
    ['plugin:fs|write_text_file', { path: 'lumorel/store.json.tmp', data: '内容', options: { baseDir: app } }],
    ['plugin:fs|rename', {
      oldPath: 'lumorel/store.json.tmp', newPath: 'lumorel/store.json', options: { oldPathBaseDir: app, newPathBaseDir: app },
    }],
    ['plugin:fs|exists', { path: 'lumorel/store.json', options: { baseDir: app } }],
    ['plugin:fs|read_text_file', { path: 'lumorel/store.json', options: { baseDir: app, offset: 0, length: READ_PIECE_BYTES } }],
    ['plugin:fs|remove', { path: 'lumorel/store.json', options: { baseDir: app } }],
    ['plugin:fs|exists', { path: 'lumorel/store.json', options: { baseDir: app } }],
  ]);
});

test('the folder listing goes to the plug-in in the application-data directory', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  await io.mkdir('lumorel', { dir: APP_DATA_DIR, recursive: true });
  await io.writeTextFile('lumorel/store.json', 'x', { dir: APP_DATA_DIR });
  const names = (await io.readDir('lumorel', { dir: APP_DATA_DIR })).map((e) => (typeof e === 'string' ? e : e.name));
  assert.deepEqual(names, ['store.json']);
  assert.deepEqual(host.calls.at(-1), ['plugin:fs|read_dir', { path: 'lumorel', options: { baseDir: BaseDirectory.AppData } }]);
});

test('a folder is made without parents unless asked; another base directory is passed on for the host to judge', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  await io.mkdir('lumorel');
  await assert.rejects(io.exists('x', { dir: 99 }));
  assert.deepEqual(host.calls.map(([, a]) => a.options), [{ baseDir: BaseDirectory.AppData, recursive: false }, { baseDir: 99 }]);
});

test('the host\'s error texts come back unchanged', async () => {
  const host = installFakeHost();
  host.on('plugin:fs|read_text_file', () => { throw 'forbidden path: /etc/passwd'; });
  const io = new FileIoAdapter(fs, BaseDirectory);
  await assert.rejects(io.readTextFile('../../etc/passwd'), (e) => e === 'forbidden path: /etc/passwd');
});

test('a long text goes as one write and appends of bounded size, joining to the same file', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  const opts = { dir: APP_DATA_DIR };
  const part = WRITE_PART_CHARS;
  await io.mkdir('lumorel', opts);
  const cases = [
    { name: 'empty', pieces: [], sizes: [0] },
    { name: 'small pieces in one call', pieces: ['LM2:', 'ab', 'cd'], sizes: [8] },
    { name: 'one piece longer than a part', pieces: ['x'.repeat(part * 2 + 3)], sizes: [part, part, 3] },
    // A piece that fits in a call is never cut; one piece of a part's size goes alone.
    { name: 'pieces that do not fit together', pieces: ['a'.repeat(part - 1), 'bc', 'd'.repeat(part)], sizes: [part - 1, 2, part] },
    { name: 'small pieces gathered up to a part', pieces: ['a'.repeat(part - 2), 'bc', 'd'], sizes: [part, 1] },
  ];
  for (const c of cases) {
    host.calls.length = 0;
    await io.writeTextParts('lumorel/t', c.pieces, opts);
    assert.equal(await io.readTextFile('lumorel/t', opts), c.pieces.join(''), c.name);
    const writes = host.calls.filter(([cmd]) => cmd === 'plugin:fs|write_text_file');
    assert.deepEqual(writes.map(([, a]) => a.data.length), c.sizes, c.name);
    assert.deepEqual(writes.map(([, a]) => a.options.append === true), c.sizes.map((_, i) => i > 0), c.name);
    assert.deepEqual(writes.map(([, a]) => a.options.more === true), c.sizes.map((_, i) => i < c.sizes.length - 1),
      `${c.name}: only the last call makes the file durable`);
  }
});

test('an append to a file that is gone fails instead of making a file without its beginning', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  host.on('plugin:fs|write_text_file', (a) => {
    if (a.options?.append) throw 'failed to write lumorel/t: No such file or directory';
    return null;
  });
  await assert.rejects(io.writeTextParts('lumorel/t', ['x'.repeat(WRITE_PART_CHARS + 1)], { dir: APP_DATA_DIR }));
});

test('after the first part, several travel at a time and land in the order sent; a failed part ends the sending and fails the write', async () => {
  const parts = 12;
  const cases = [
    { name: 'all parts written', failAt: -1 },
    { name: 'a part in the middle refused', failAt: 6 },
    { name: 'the first part refused', failAt: 0 },
  ];
  for (const c of cases) {
    const host = installFakeHost();
    let inFlight = 0;
    let most = 0;
    const sent = [];
    // Like the host: each call is answered after a delay of its own (later parts often
    // sooner), but one file's writes land one after another in the order they arrived.
    let landed = Promise.resolve();
    host.on('plugin:fs|write_text_file', async (a, next) => {
      const index = sent.length;
      sent.push(index);
      inFlight++;
      most = Math.max(most, inFlight);
      if (index === 0) assert.equal(inFlight, 1, `${c.name}: the first part is alone`);
      const turn = landed;
      let done;
      landed = new Promise((r) => { done = r; });
      await new Promise((r) => setTimeout(r, 1 + ((parts - index) % 4)));
      await turn;
      inFlight--;
      try {
        if (index === c.failAt) throw 'failed to write lumorel/t: No space left on device';
        return next(a);
      } finally {
        done();
      }
    });
    const io = new FileIoAdapter(fs, BaseDirectory);
    await io.mkdir('lumorel', { dir: APP_DATA_DIR });
    const text = Array.from({ length: parts }, (_, i) => String.fromCharCode(97 + i).repeat(i < parts - 1 ? WRITE_PART_CHARS : 1)).join('');
    const write = io.writeTextParts('lumorel/t', [text], { dir: APP_DATA_DIR });
    if (c.failAt < 0) {
      await write;
      assert.equal(await io.readTextFile('lumorel/t', { dir: APP_DATA_DIR }), text, c.name);
      assert.equal(sent.length, parts, c.name);
      assert.equal(most, WRITE_PARTS_IN_FLIGHT, `${c.name}: ${most} at a time`);
    } else {
      await assert.rejects(write, (e) => e === 'failed to write lumorel/t: No space left on device', c.name);
      assert.ok(sent.length <= c.failAt + WRITE_PARTS_IN_FLIGHT, `${c.name}: ${sent.length} parts sent`);
      assert.equal(inFlight, 0, `${c.name}: the write fails once every part sent has answered`);
      assert.ok(most <= WRITE_PARTS_IN_FLIGHT, `${c.name}: ${most} at a time`);
    }
    delete globalThis.window;
  }
});

test('a large file is read in pieces, a few at a time, and joins to exactly the file', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  const opts = { dir: APP_DATA_DIR };
  const piece = READ_PIECE_BYTES;
  await io.mkdir('lumorel', opts);
  let inFlight = 0;
  let most = 0;
  host.on('plugin:fs|read_text_file', async (a, next) => {
    most = Math.max(most, ++inFlight);
    await new Promise((r) => setTimeout(r, 1));
    try {
      return await next(a);
    } finally {
      inFlight--;
    }
  });
  const cases = [
    { name: 'empty', text: '', reads: 1 },
    { name: 'smaller than a piece', text: '词'.repeat(1000), reads: 1 },
    { name: 'exactly one piece', text: 'a'.repeat(piece), reads: 1 },
    // A three-byte character across every piece boundary, and a four-byte one across one.
    { name: 'characters across boundaries', text: 'ab' + '词'.repeat(piece * 2) + '😀'.repeat(piece / 4) + 'z', reads: 8 },
  ];
  for (const c of cases) {
    host.calls.length = 0;
    most = 0;
    await io.writeTextFile('lumorel/store.json', c.text, opts);
    host.calls.length = 0;
    assert.equal(await io.readTextFile('lumorel/store.json', opts), c.text, c.name);
    const reads = host.calls.filter(([cmd]) => cmd === 'plugin:fs|read_text_file');
    assert.equal(reads.length, c.reads, c.name);
    assert.deepEqual(reads.map(([, a]) => a.options.offset), reads.map((_, i) => i * piece), c.name);
    assert.ok(most <= READS_IN_FLIGHT, `${c.name}: at most ${READS_IN_FLIGHT} reads in flight, saw ${most}`);
    if (c.reads > READS_IN_FLIGHT) assert.ok(most > 1, `${c.name}: the pieces are asked for together`);
  }
});

test('a file that changes between pieces fails the read as a read failure, never as two versions joined', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  const opts = { dir: APP_DATA_DIR };
  await io.mkdir('lumorel', opts);
  const onDisk = { dir: APP_DATA_CODE };
  const before = 'a'.repeat(READ_PIECE_BYTES * 3);
  await io.writeTextFile('lumorel/store.json', before, opts);
  const cases = [
    { name: 'rewritten at the same size', after: 'b'.repeat(READ_PIECE_BYTES * 3) },
    { name: 'cut short', after: 'a'.repeat(READ_PIECE_BYTES + 5) },
    { name: 'grown', after: before + 'more' },
  ];
  for (const c of cases) {
    await host.disk.writeTextFile('lumorel/store.json', before, onDisk);
    let reads = 0;
    host.on('plugin:fs|read_text_file', async (a, next) => {
      if (++reads === 2) await host.disk.writeTextFile('lumorel/store.json', c.after, onDisk);
      return next(a);
    });
    await assert.rejects(io.readTextFile('lumorel/store.json', opts), (e) => {
      assert.match(String(e.message ?? e), /changed while it was read/, c.name);
      assert.equal(isNotTextError(e), false, `${c.name}: not taken for a damaged file`);
      return true;
    });
  }
});
