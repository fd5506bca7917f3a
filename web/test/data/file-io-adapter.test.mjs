// The file back end's adapter over the host's file plug-in: which plug-in command each
// operation sends, in which base directory, and that a file's bytes cross as transfers
// (reads whole, writes in ordered parts of bounded size), never as message text.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from '../../src/shell/fs.js';
import { BaseDirectory } from '../../src/shell/path.js';
import { FileIoAdapter } from '../../src/data/file-io-adapter.js';
import { isNotTextError } from '../../src/data/file-backend.js';
import { APP_DATA_DIR } from '../../src/data/file-backend.js';
import { installFakeHost } from '../support/fake-host.mjs';

afterEach(() => { delete globalThis.window; });

const PART = fs.TRANSFER_PART_BYTES;
const WRITE_PART = fs.TEXT_WRITE_PART_BYTES;
const utf8 = (bytes) => Buffer.from(bytes).toString('utf8');
const writesOf = (host) => host.calls.filter(([cmd]) => cmd === 'plugin:fs|write_file');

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
  const [write] = writesOf(host);
  assert.equal(utf8(write[2]), '内容', 'the text crosses as its UTF-8, the body of a transfer');
  assert.deepEqual(host.calls.map(([cmd, args]) => [cmd, args]), [
    ['plugin:fs|mkdir', { path: 'lumorel', options: { baseDir: app, recursive: true } }],
    ['plugin:fs|write_file', { path: 'lumorel/store.json.tmp', options: { baseDir: app, part: { write: write[1].options.part.write, index: 0 } } }],
    ['plugin:fs|rename', {
      oldPath: 'lumorel/store.json.tmp', newPath: 'lumorel/store.json', options: { oldPathBaseDir: app, newPathBaseDir: app },
    }],
    ['plugin:fs|exists', { path: 'lumorel/store.json', options: { baseDir: app } }],
    ['plugin:fs|read_file', { path: 'lumorel/store.json', options: { baseDir: app, offset: 0, length: fs.READ_PIECE_BYTES } }],
    ['plugin:fs|remove', { path: 'lumorel/store.json', options: { baseDir: app } }],
    ['plugin:fs|exists', { path: 'lumorel/store.json', options: { baseDir: app } }],
  ]);
  assert.ok(host.calls.every(([cmd, args]) => !('data' in args)), 'no file content in a message');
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
  host.on('plugin:fs|read_file', () => { throw 'forbidden path: /etc/passwd'; });
  host.on('plugin:fs|write_file', () => { throw 'forbidden path: /etc/passwd'; });
  const io = new FileIoAdapter(fs, BaseDirectory);
  await assert.rejects(io.readTextFile('../../etc/passwd'), (e) => e === 'forbidden path: /etc/passwd');
  await assert.rejects(io.writeTextFile('../../etc/passwd', 'x'), (e) => e === 'forbidden path: /etc/passwd');
});

test('bytes that are not UTF-8 fail the read with the verdict the back end takes for a damaged file; a BOM is kept', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  const cases = [
    { name: 'Latin-1 "café"', bytes: [0x63, 0x61, 0x66, 0xe9, 0x0a], text: null },
    { name: 'a cut three-byte character', bytes: [0x61, 0xe8, 0xaf], text: null },
    { name: 'an encoded surrogate half', bytes: [0xed, 0xa0, 0x80], text: null },
    { name: 'a byte-order mark', bytes: [0xef, 0xbb, 0xbf, 0x61], text: '\ufeffa' },
    { name: 'NUL bytes', bytes: [0, 0, 0x61], text: '\0\0a' },
  ];
  for (const c of cases) {
    host.disk.put('lumorel/t', new Uint8Array(c.bytes), BaseDirectory.AppData);
    if (c.text === null) {
      await assert.rejects(io.readTextFile('lumorel/t'), (e) => {
        assert.equal(e, 'failed to read lumorel/t: the file is not UTF-8 text', c.name);
        assert.equal(isNotTextError(e), true, c.name);
        return true;
      });
    } else {
      assert.equal(await io.readTextFile('lumorel/t'), c.text, c.name);
    }
  }
});

test('a long text goes as parts of bounded size, one write in order, joining to the same file', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  const opts = { dir: APP_DATA_DIR };
  await io.mkdir('lumorel', opts);
  const cases = [
    { name: 'empty', pieces: [], sizes: [0] },
    { name: 'small pieces in one part', pieces: ['LM2:', 'ab', 'cd'], sizes: [8] },
    { name: 'one piece longer than a part', pieces: ['x'.repeat(WRITE_PART * 2 + 3)], sizes: [WRITE_PART, WRITE_PART, 3] },
    { name: 'pieces across parts', pieces: ['a'.repeat(WRITE_PART - 1), 'bc', 'd'.repeat(WRITE_PART)], sizes: [WRITE_PART, WRITE_PART, 1] },
    // A three-byte character never cut between parts: the part before it stays short.
    { name: 'a character at a part boundary', pieces: ['a'.repeat(WRITE_PART - 2), '词', 'z'], sizes: [WRITE_PART - 2, 4] },
    { name: 'a surrogate pair at a part boundary', pieces: ['a'.repeat(WRITE_PART - 3) + '😀'], sizes: [WRITE_PART - 3, 4] },
  ];
  for (const c of cases) {
    host.calls.length = 0;
    await io.writeTextParts('lumorel/t', c.pieces, opts);
    assert.equal(await io.readTextFile('lumorel/t', opts), c.pieces.join(''), c.name);
    const writes = writesOf(host);
    assert.deepEqual(writes.map(([, , bytes]) => bytes.length), c.sizes, c.name);
    assert.deepEqual(writes.map(([, a]) => a.options.append === true), c.sizes.map((_, i) => i > 0), c.name);
    assert.deepEqual(writes.map(([, a]) => a.options.more === true), c.sizes.map((_, i) => i < c.sizes.length - 1),
      `${c.name}: only the last part makes the file durable`);
    assert.deepEqual(writes.map(([, a]) => a.options.part.index), c.sizes.map((_, i) => i), `${c.name}: numbered in order`);
    assert.equal(new Set(writes.map(([, a]) => a.options.part.write)).size, 1, `${c.name}: one write`);
  }
});

test('an append to a file that is gone fails instead of making a file without its beginning', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  host.on('plugin:fs|write_file', (a, next) => {
    if (a.options?.append) throw 'failed to write lumorel/t: No such file or directory';
    return next(a);
  });
  await io.mkdir('lumorel', { dir: APP_DATA_DIR });
  await assert.rejects(io.writeTextParts('lumorel/t', ['x'.repeat(WRITE_PART + 1)], { dir: APP_DATA_DIR }));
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
    host.on('plugin:fs|write_file', async (a, next) => {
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
        return await next(a);
      } finally {
        done();
      }
    });
    const io = new FileIoAdapter(fs, BaseDirectory);
    await io.mkdir('lumorel', { dir: APP_DATA_DIR });
    const text = Array.from({ length: parts }, (_, i) => String.fromCharCode(97 + i).repeat(i < parts - 1 ? WRITE_PART : 1)).join('');
    const write = io.writeTextParts('lumorel/t', [text], { dir: APP_DATA_DIR });
    if (c.failAt < 0) {
      await write;
      assert.equal(await io.readTextFile('lumorel/t', { dir: APP_DATA_DIR }), text, c.name);
      assert.equal(sent.length, parts, c.name);
      assert.equal(most, fs.FILE_PARTS_IN_FLIGHT, `${c.name}: ${most} at a time`);
    } else {
      await assert.rejects(write, (e) => e === 'failed to write lumorel/t: No space left on device', c.name);
      assert.ok(sent.length <= c.failAt + fs.FILE_PARTS_IN_FLIGHT, `${c.name}: ${sent.length} parts sent`);
      assert.equal(inFlight, 0, `${c.name}: the write fails once every part sent has answered`);
      assert.ok(most <= fs.FILE_PARTS_IN_FLIGHT, `${c.name}: ${most} at a time`);
    }
    delete globalThis.window;
  }
});

test('a long write awaits its pause between parts, and a pause that fails ends the sending once every part sent has answered', async () => {
  const parts = 6;
  const text = 'x'.repeat(WRITE_PART * (parts - 1) + 1);
  const cases = [
    { name: 'pauses that let the write go on', failAt: -1 },
    { name: 'the third pause fails (the work was given up)', failAt: 2 },
  ];
  for (const c of cases) {
    const host = installFakeHost();
    let inFlight = 0;
    host.on('plugin:fs|write_file', async (a, next) => {
      inFlight++;
      await new Promise((r) => setTimeout(r, 2));
      inFlight--;
      return next(a);
    });
    const io = new FileIoAdapter(fs, BaseDirectory);
    await io.mkdir('lumorel', { dir: APP_DATA_DIR });
    const sentAtPause = [];
    const given = new Error('given up');
    const pause = async () => {
      sentAtPause.push(writesOf(host).length);
      if (sentAtPause.length - 1 === c.failAt) throw given;
      await new Promise((r) => setTimeout(r, 0));
    };
    const write = io.writeTextParts('lumorel/t', [text], { dir: APP_DATA_DIR, pause });
    if (c.failAt < 0) {
      await write;
      assert.deepEqual(sentAtPause, [1, 2, 3, 4, 5], `${c.name}: one pause after each part but the last`);
      assert.equal(await io.readTextFile('lumorel/t', { dir: APP_DATA_DIR }), text, c.name);
    } else {
      await assert.rejects(write, (e) => e === given, c.name);
      assert.equal(writesOf(host).length, c.failAt + 1, `${c.name}: no part sent after the failed pause`);
      assert.equal(inFlight, 0, `${c.name}: the write fails once every part sent has answered`);
    }
    delete globalThis.window;
  }
});

test('a large file is read in pieces at consecutive offsets, a few at a time, and joins into exactly the file', async () => {
  const host = installFakeHost();
  const io = new FileIoAdapter(fs, BaseDirectory);
  const opts = { dir: APP_DATA_DIR };
  await io.mkdir('lumorel', opts);
  // Characters of two, three and four bytes, so piece ends fall inside characters.
  const text = 'ab' + 'é词'.repeat(PART / 2) + '😀'.repeat(PART / 8) + 'z';
  await io.writeTextFile('lumorel/store.json', text, opts);
  const size = Buffer.byteLength(text);
  let out = 0;
  let most = 0;
  host.on('plugin:fs|read_file', async (args, next) => {
    most = Math.max(most, ++out);
    await new Promise((r) => setTimeout(r, 1));
    try {
      return await next(args);
    } finally {
      out--;
    }
  });
  host.calls.length = 0;
  // Two files at once share the places of the pieces in flight.
  const [a, b] = await Promise.all([io.readTextFile('lumorel/store.json', opts), io.readTextFile('lumorel/store.json', opts)]);
  assert.equal(a, text);
  assert.equal(b, text);
  const reads = host.calls.filter(([cmd]) => cmd === 'plugin:fs|read_file').map(([, args]) => args.options);
  const pieces = Math.ceil(size / fs.READ_PIECE_BYTES);
  assert.equal(reads.length, 2 * pieces);
  const offsets = reads.map((o) => o.offset).sort((x, y) => x - y);
  assert.deepEqual(offsets, Array.from({ length: 2 * pieces }, (_, i) => Math.floor(i / 2) * fs.READ_PIECE_BYTES));
  assert.ok(reads.every((o) => o.length === fs.READ_PIECE_BYTES));
  assert.deepEqual(reads.filter((o) => o.stamp === undefined).map((o) => o.offset), [0, 0], 'only the first pieces expect no stamp');
  assert.equal(most, fs.READ_PIECES_IN_FLIGHT, 'pieces in flight page-wide');
});

test('a whole read gives the bytes as an ArrayBuffer; a file that changes between two pieces fails it', async () => {
  const host = installFakeHost();
  const opts = { baseDir: BaseDirectory.AppData };
  await fs.mkdir('lumorel', opts);
  const bytes = new Uint8Array(fs.READ_PIECE_BYTES * 2 + 3).map((_, i) => 32 + (i % 95));
  await fs.writeFile('lumorel/file.bin', bytes, opts);
  for (const size of [0, 1, fs.READ_PIECE_BYTES, fs.READ_PIECE_BYTES + 1]) {
    await fs.writeFile('lumorel/small.bin', bytes.subarray(0, size), opts);
    const got = await fs.readFile('lumorel/small.bin', opts);
    assert.ok(got instanceof ArrayBuffer);
    assert.deepEqual(new Uint8Array(got), bytes.subarray(0, size), `${size} bytes`);
  }
  const got = await fs.readFile('lumorel/file.bin', opts);
  assert.ok(got instanceof ArrayBuffer);
  assert.deepEqual(new Uint8Array(got), bytes);

  let first = true;
  host.on('plugin:fs|read_file', async (args, next) => {
    const answer = await next(args);
    if (first) {
      first = false;
      await host.disk.writeTextFile('lumorel/file.bin', 'another version', { dir: 1 });
    }
    return answer;
  });
  await assert.rejects(fs.readFile('lumorel/file.bin', opts), (e) => e === 'failed to read lumorel/file.bin: the file changed while it was read');
});

test('a text decoded in pieces is the text decoded whole, with characters cut between pieces; bytes not UTF-8 fail it alike', () => {
  const inPieces = (bytes, size, asBuffers = false) => {
    const text = fs.textOfPieces('f');
    for (let at = 0; at < bytes.length; at += size) {
      text.add(asBuffers ? bytes.buffer.slice(bytes.byteOffset + at, bytes.byteOffset + Math.min(bytes.length, at + size)) : bytes.subarray(at, at + size));
    }
    return text.end();
  };
  const text = '\uFEFFab' + 'é词😀'.repeat(1000) + 'z';
  const utf8 = new TextEncoder().encode(text);
  // Piece sizes that cut characters of two, three and four bytes at every place.
  for (const piece of [1, 2, 3, 5, 7, 64, utf8.length - 1, utf8.length, utf8.length + 1]) {
    assert.equal(inPieces(utf8, piece), fs.decodeText(utf8, 'f'), `pieces of ${piece}`);
    assert.equal(inPieces(utf8, piece, true), text, `ArrayBuffers, pieces of ${piece}`);
  }
  assert.equal(fs.textOfPieces('f').end(), '', 'no pieces: no text');
  const notText = 'failed to read f: the file is not UTF-8 text';
  const bad = [
    ['a byte that begins no character', Uint8Array.of(0x61, 0xff, 0x62)],
    ['a character cut at the end', utf8.subarray(0, utf8.length - 2)],
    ['a character cut in the middle', Uint8Array.from([...utf8.subarray(0, 9), 0x61, ...utf8.subarray(9)])],
    ['an encoded surrogate', Uint8Array.of(0x61, 0xed, 0xa0, 0x80)],
  ];
  for (const [name, bytes] of bad) {
    assert.throws(() => fs.decodeText(bytes, 'f'), (e) => e === notText, name);
    for (const piece of [1, 2, 3, 4096]) {
      assert.throws(() => inPieces(bytes, piece), (e) => e === notText, `${name}, pieces of ${piece}`);
    }
  }
});

test('the plug-in module\'s text write appends when asked, every part of it, as a journal\'s appends need', async () => {
  const host = installFakeHost();
  const opts = { baseDir: BaseDirectory.AppData };
  await fs.mkdir('lumorel', opts);
  await fs.writeTextFile('lumorel/j', 'head;', opts);
  await fs.writeTextFile('lumorel/j', 'entry;', { ...opts, append: true });
  await fs.writeTextFile('lumorel/j', 'x'.repeat(PART + 1), { ...opts, append: true, more: true });
  assert.equal(await fs.readTextFile('lumorel/j', opts), 'head;entry;' + 'x'.repeat(PART + 1));
  const writes = writesOf(host);
  assert.deepEqual(writes.map(([, a]) => [a.options.append === true, a.options.more === true]),
    [[false, false], [true, false], [true, true], [true, true]]);
  await assert.rejects(fs.writeTextFile('lumorel/none', 'x', { ...opts, append: true }), /No such file/);
});
