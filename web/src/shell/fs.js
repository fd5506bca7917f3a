// The host's file plug-in. Paths are relative to `baseDir` (a BaseDirectory code) or,
// without one, absolute; the host admits only paths inside the application's data
// folder and rejects others with "forbidden path: " and the path.
//
// A file's bytes never travel in a message: whole reads and writes are transfers (core.js),
// the file's bytes the body of a request or its answer. Text is made on this side: a read
// decodes the bytes as UTF-8 (bytes that are not UTF-8 fail the read, as a damaged file),
// and a write sends the text's UTF-8 in parts of at most TRANSFER_PART_BYTES.

import { invoke, transfer, TRANSFER_PART_BYTES } from './core.js';

export { TRANSFER_PART_BYTES };

function withOptions(options, keys) {
  const out = {};
  for (const key of keys) {
    if (options && options[key] !== undefined) out[key] = options[key];
  }
  return out;
}

const baseOnly = (options) => withOptions(options, ['baseDir']);

/**
 * The most bytes one piece of a read carries, and the pieces on their way to the page at
 * a time, page-wide. The webview hands an answer to the page 8 KiB a message, and every
 * other call's answer waits behind the messages already sent: a whole file in one answer
 * held a small call back for as long as the page took to take the file in (over a second
 * for 64 MiB on two cores), a few pieces of 1 MiB for a few milliseconds.
 */
export const READ_PIECE_BYTES = 1 << 20;
export const READ_PIECES_IN_FLIGHT = 2;

// Pieces wait here for one of the READ_PIECES_IN_FLIGHT places, in the order asked.
const pieceQueue = [];
let piecesOut = 0;

function nextPiece() {
  while (piecesOut < READ_PIECES_IN_FLIGHT && pieceQueue.length > 0) {
    const { start, done } = pieceQueue.shift();
    piecesOut++;
    const call = start();
    call.then(done.resolve, done.reject).finally(() => {
      piecesOut--;
      nextPiece();
    });
  }
}

// One piece of a read; none is asked for once `read.failed` is set (a piece before it failed).
function readPiece(path, baseDir, offset, stamp, read = {}) {
  const options = { offset, length: READ_PIECE_BYTES };
  if (baseDir !== undefined) options.baseDir = baseDir;
  if (stamp !== undefined) options.stamp = stamp;
  const start = () => (read.failed ? Promise.reject(read.failed) : transfer('plugin:fs|read_file', { path, options }));
  return new Promise((resolve, reject) => {
    pieceQueue.push({ start, done: { resolve, reject } });
    nextPiece();
  });
}

/**
 * A whole read of the file, given to `take(bytes, offset, size)` as pieces of
 * READ_PIECE_BYTES (ArrayBuffers) in the file's order; resolves once all are taken. The
 * first piece names the file's size and stamp, the others expect that stamp, so a file
 * that changed between two pieces fails the read (as one that changed while a piece was
 * read) and never joins two versions. The host refuses files over its read cap.
 */
async function readPieces(path, options, take) {
  const name = String(path);
  const baseDir = options?.baseDir;
  const first = await readPiece(name, baseDir, 0);
  const size = first.fileSize;
  take(first.bytes, 0, size);
  const read = { failed: null };
  const pieces = [];
  for (let offset = first.bytes.byteLength; offset < size; offset += READ_PIECE_BYTES) {
    const call = readPiece(name, baseDir, offset, first.stamp, read);
    // Taken in order below; one that fails before its turn is heard there.
    call.catch(() => {});
    pieces.push([offset, call]);
  }
  try {
    for (const [offset, call] of pieces) {
      const piece = await call;
      if (piece.bytes.byteLength !== Math.min(READ_PIECE_BYTES, size - offset)) {
        throw `failed to read ${name}: the file changed while it was read`;
      }
      take(piece.bytes, offset, size);
    }
  } catch (err) {
    read.failed = err;
    throw err;
  }
}

/** The whole file's bytes, as an ArrayBuffer (read in pieces, readPieces). */
export async function readFile(path, options) {
  let whole = null;
  let only = null;
  await readPieces(path, options, (bytes, offset, size) => {
    if (offset === 0 && bytes.byteLength === size) {
      only = bytes;
      return;
    }
    whole ??= new Uint8Array(size);
    whole.set(new Uint8Array(bytes), offset);
  });
  return only ?? whole.buffer;
}

/**
 * Writes `bytes` (at most TRANSFER_PART_BYTES) as the whole file, creating or replacing it;
 * with `append`, at the end of a file that exists. The file is on disk when the call
 * answers, unless `more` says that further parts follow. `part` ({write, index}) names
 * the part of a long write, so the host lands them in order or fails them.
 */
export function writeFile(path, bytes, options) {
  return transfer('plugin:fs|write_file', {
    path: String(path),
    options: withOptions(options, ['baseDir', 'append', 'more', 'part']),
  }, bytes);
}

/**
 * The bytes per part a text is written in: making and sending a part of this size takes a
 * few milliseconds of the page's thread, so a long write that pauses between its parts
 * never holds the thread for long. (A part of TRANSFER_PART_BYTES took 30-50 ms.)
 */
export const TEXT_WRITE_PART_BYTES = 1 << 20;

/**
 * Write calls of one file on their way to the host at a time, after the first. The host
 * takes 16 transfers in flight per window, and a compaction's write, a journal put in
 * place and an export's parts may all travel at once, so each keeps to a few.
 */
export const FILE_PARTS_IN_FLIGHT = 4;

function writeName() {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(10));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

/**
 * The UTF-8 of the texts `pieces` join to, as byte arrays of at most `size` bytes each
 * (at least one, empty for no text), made one at a time as they are asked for. The
 * pieces are never joined; a character is never cut between two arrays, so the pieces
 * must split no surrogate pair between them.
 */
export function* utf8Parts(pieces, size = TRANSFER_PART_BYTES) {
  const encoder = new TextEncoder();
  let part = new Uint8Array(size);
  let filled = 0;
  let any = false;
  for (const piece of pieces) {
    const text = String(piece);
    for (let at = 0; at < text.length;) {
      // A window of as many characters as bytes are left (each takes at least one), not
      // ending inside a surrogate pair; only that window is ever copied.
      let end = Math.min(text.length, at + (size - filled));
      const last = text.charCodeAt(end - 1);
      if (end < text.length && end - at > 1 && last >= 0xd800 && last <= 0xdbff) end--;
      const window = at === 0 && end === text.length ? text : text.slice(at, end);
      const { read, written } = encoder.encodeInto(window, part.subarray(filled));
      filled += written;
      at += read;
      // Full, or the next character does not fit in what is left.
      if (read < window.length || filled === size) {
        yield part.subarray(0, filled);
        any = true;
        part = new Uint8Array(size);
        filled = 0;
      }
    }
  }
  if (filled > 0 || !any) yield part.subarray(0, filled);
}

/**
 * Writes the bytes of `parts` (an iterable of byte arrays of at most TRANSFER_PART_BYTES)
 * as the file: the first call replaces it (or, with `append`, adds to it), the others append, each named as a part of one
 * write, and only the last makes the file durable. FILE_PARTS_IN_FLIGHT calls travel at a
 * time once the first has made the file. Any failed call ends the sending and fails the
 * whole write, once every call sent has answered; the file may then be partly written, so
 * a long file goes to a fresh name and is moved into place afterwards.
 *
 * With `options.pause` (an async function) it is awaited after each part is sent, so that
 * making and sending the parts can let the event loop run: parts whose calls have already
 * answered are otherwise made one after another in the same task. A pause that throws
 * ends the sending like a failed call.
 */
export async function writeFileParts(path, parts, options) {
  const baseDir = options?.baseDir;
  // With `append` the first part adds to the file too; with `more` not even the last part
  // makes it durable (a later call does).
  const append = options?.append === true;
  const more = options?.more === true;
  const pause = typeof options?.pause === 'function' ? options.pause : null;
  const write = writeName();
  const sent = [];
  let failure = null;
  const settle = async (call) => {
    try {
      await call;
    } catch (err) {
      failure ??= { err };
    }
  };
  const list = parts[Symbol.iterator]();
  let next = list.next();
  for (let index = 0; !next.done && !failure; index++) {
    const bytes = next.value;
    next = list.next();
    const opts = { part: { write, index } };
    if (baseDir !== undefined) opts.baseDir = baseDir;
    if (index > 0 || append) opts.append = true;
    if (!next.done || more) opts.more = true;
    sent.push(settle(writeFile(path, bytes, opts)));
    // The first part creates the file the others append to.
    if (index === 0 || sent.length >= FILE_PARTS_IN_FLIGHT) await sent.shift();
    if (pause && !next.done) {
      try {
        await pause();
      } catch (err) {
        failure ??= { err };
      }
    }
  }
  await Promise.all(sent);
  if (failure) throw failure.err;
}

const notText = (path) => `failed to read ${path}: the file is not UTF-8 text`;

/** The text of a file's bytes, or the read's failure when they are not UTF-8. */
export function decodeText(bytes, path) {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    throw notText(path);
  }
}

/**
 * One streaming decoder over a file's pieces, in order: add(bytes) each, then end() gives
 * the text, what decodeText gives for the bytes joined. A character cut between two
 * pieces is whole in the text; bytes that are not UTF-8 fail with decodeText's verdict.
 */
export function textOfPieces(path) {
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  let text = '';
  const decode = (bytes, options) => {
    try {
      text += decoder.decode(bytes, options);
    } catch {
      throw notText(path);
    }
  };
  return {
    add: (bytes) => decode(bytes, { stream: true }),
    end: () => {
      decode();
      return text;
    },
  };
}

/**
 * The whole file as text: its pieces (readPieces) decoded as they come, so no step of the
 * page takes the whole file at once (a 64 MiB file decoded whole held the page's thread
 * for 150-200 ms). With `offset` and
 * `length` (bytes, a piece of at most 256 KiB), one piece of it instead, through a message:
 * { text, start, end, size, stamp }, the characters that begin in [offset, offset +
 * length), from byte `start` to byte `end` of a file of `size` bytes.
 */
export async function readTextFile(path, options) {
  if (options && (options.offset !== undefined || options.length !== undefined)) {
    return invoke('plugin:fs|read_text_file', { path: String(path), options: withOptions(options, ['baseDir', 'offset', 'length']) });
  }
  const text = textOfPieces(String(path));
  await readPieces(path, options, (bytes) => text.add(bytes));
  return text.end();
}

/**
 * Writes `data` (a text) as the whole file, creating or replacing it, in parts as
 * writeFileParts does; the file is on disk when the call answers. With `append`, adds it
 * at the end of a file that exists (and fails when there is none); with `more`, leaves
 * making it durable to a later write.
 */
export function writeTextFile(path, data, options) {
  if (typeof data !== 'string') return Promise.reject('writeTextFile: data must be a text');
  return writeFileParts(path, utf8Parts([data]), withOptions(options, ['baseDir', 'append', 'more']));
}

/** Whether the path exists. */
export function exists(path, options) {
  return invoke('plugin:fs|exists', { path: String(path), options: baseOnly(options) });
}

/** The folder's entries, sorted by name: { name, isDirectory, isFile, isSymlink } each. */
export function readDir(path, options) {
  return invoke('plugin:fs|read_dir', { path: String(path), options: baseOnly(options) });
}

/** Creates a folder; with `recursive`, its missing parents too (and an existing folder is fine). */
export function mkdir(path, options) {
  return invoke('plugin:fs|mkdir', { path: String(path), options: withOptions(options, ['baseDir', 'recursive']) });
}

/** Removes a file or an empty folder; with `recursive`, a folder and everything in it. */
export function remove(path, options) {
  return invoke('plugin:fs|remove', { path: String(path), options: withOptions(options, ['baseDir', 'recursive']) });
}

/** Moves `oldPath` onto `newPath`, replacing a file there. */
export function rename(oldPath, newPath, options) {
  return invoke('plugin:fs|rename', {
    oldPath: String(oldPath),
    newPath: String(newPath),
    options: withOptions(options, ['oldPathBaseDir', 'newPathBaseDir']),
  });
}
