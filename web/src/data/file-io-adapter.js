// The file back end's FileIoAdapter over the host's file plug-in (web/src/shell/fs.js).
//
// The back end names its base directory in `options.dir` with the application-data code
// APP_DATA_DIR; the plug-in takes its own base-directory codes (web/src/shell/path.js).
// A call without `dir` works in the application-data directory. Another code is passed
// on unchanged, so the plug-in refuses a directory it does not know.

import { APP_DATA_DIR } from './file-backend.js';

/**
 * The most characters one write call carries. A long text crosses to the host as a
 * first write and appends of at most this size, so no single message (and no single
 * step of the page that sends it) grows with the store.
 */
export const WRITE_PART_CHARS = 1 << 20;
/**
 * Write calls of one text on their way to the host at a time, after the first. The host
 * runs the writes of one file in the order they arrive, so appends in flight together
 * still land in order, and the next part is on its way while one is written.
 */
export const WRITE_PARTS_IN_FLIGHT = 4;

/**
 * The texts of the write calls for `pieces`: runs of whole pieces of at most `size`
 * characters, a longer piece cut into runs of its own. A piece that fits is never cut,
 * and a run of one piece is that piece itself, so pieces of the part size (as the store
 * writer makes them) cross without being copied.
 */
function writeParts(pieces, size) {
  const parts = [];
  let run = [];
  let length = 0;
  const close = () => {
    parts.push(run.length === 1 ? run[0] : run.join(''));
    run = [];
    length = 0;
  };
  for (let piece of pieces) {
    if (length > 0 && length + piece.length > size) close();
    while (piece.length > size) {
      parts.push(piece.slice(0, size));
      piece = piece.slice(size);
    }
    if (piece.length > 0) {
      run.push(piece);
      length += piece.length;
    }
  }
  if (length > 0 || parts.length === 0) close();
  return parts;
}

/** The bytes one read call asks for, and how many such calls a read keeps in flight. */
export const READ_PIECE_BYTES = 1 << 20;
export const READS_IN_FLIGHT = 4;

export class FileIoAdapter {
  #fs;
  #appData;

  /**
   * `fsModule`: the plug-in's page module (readTextFile, writeTextFile, exists, mkdir,
   * remove, rename, readDir); `baseDirectory`: its base-directory codes (BaseDirectory).
   */
  constructor(fsModule, baseDirectory) {
    this.#fs = fsModule;
    this.#appData = baseDirectory.AppData;
  }

  #base(options) {
    const dir = options?.dir;
    return dir === undefined || dir === null || dir === APP_DATA_DIR ? this.#appData : dir;
  }

  /**
   * The whole file as text, read in pieces of READ_PIECE_BYTES, READS_IN_FLIGHT at a
   * time: one answer through the bridge costs more than its share as it grows, so a
   * large file crosses as many small ones. Pieces of two versions of the file are never
   * joined: a piece with another stamp fails the read.
   */
  async readTextFile(path, options) {
    const baseDir = this.#base(options);
    const readPiece = (offset) => this.#fs.readTextFile(path, { baseDir, offset, length: READ_PIECE_BYTES });
    const first = await readPiece(0);
    if (first.end >= first.size) return first.text;
    const offsets = [];
    for (let offset = READ_PIECE_BYTES; offset < first.size; offset += READ_PIECE_BYTES) offsets.push(offset);
    const pieces = [first];
    let next = 0;
    const readRest = async () => {
      while (next < offsets.length) {
        const index = next++;
        pieces[index + 1] = await readPiece(offsets[index]);
      }
    };
    await Promise.all(Array.from({ length: Math.min(READS_IN_FLIGHT, offsets.length) }, readRest));
    for (let i = 1; i < pieces.length; i++) {
      const piece = pieces[i];
      if (piece.stamp !== first.stamp || piece.start !== pieces[i - 1].end) {
        throw new Error(`failed to read ${path}: the file changed while it was read`);
      }
    }
    if (pieces[pieces.length - 1].end !== first.size) throw new Error(`failed to read ${path}: the file changed while it was read`);
    return pieces.map((piece) => piece.text).join('');
  }

  writeTextFile(path, text, options) {
    return this.#fs.writeTextFile(path, text, { baseDir: this.#base(options) });
  }

  /**
   * Writes the text that `pieces` (a list of texts) join to, in calls of at most
   * WRITE_PART_CHARS characters (see writeParts): the first replaces the file, the
   * others append to it.
   * WRITE_PARTS_IN_FLIGHT calls travel at a time once the first has made the file; the
   * host lands them in the order they were sent. Any failed call ends the sending and
   * fails the whole write, once every call sent has answered. A failure can leave the file
   * partly written, so a long text goes to a fresh name and is moved into place
   * afterwards (as the file back end does).
   */
  async writeTextParts(path, pieces, options) {
    const baseDir = this.#base(options);
    const parts = writeParts(pieces, WRITE_PART_CHARS);
    const sent = [];
    let failure = null;
    const settle = async (call) => {
      try {
        await call;
      } catch (err) {
        failure ??= { err };
      }
    };
    // Only the last call makes the file durable; it flushes what the others wrote too.
    for (let i = 0; i < parts.length && !failure; i++) {
      const options = { baseDir };
      if (i > 0) options.append = true;
      if (i < parts.length - 1) options.more = true;
      sent.push(settle(this.#fs.writeTextFile(path, parts[i], options)));
      // The first part creates the file the others append to.
      if (i === 0 || sent.length >= WRITE_PARTS_IN_FLIGHT) await sent.shift();
    }
    await Promise.all(sent);
    if (failure) throw failure.err;
  }

  exists(path, options) {
    return this.#fs.exists(path, { baseDir: this.#base(options) });
  }

  mkdir(path, options) {
    return this.#fs.mkdir(path, { baseDir: this.#base(options), recursive: Boolean(options?.recursive) });
  }

  removeFile(path, options) {
    return this.#fs.remove(path, { baseDir: this.#base(options) });
  }

  /** The folder's entries ({ name, isDirectory, ... }), used to find every shard of a corrupt store. */
  readDir(path, options) {
    return this.#fs.readDir(path, { baseDir: this.#base(options) });
  }

  /** Both paths are in the same base directory. */
  rename(oldPath, newPath, options) {
    const base = this.#base(options);
    return this.#fs.rename(oldPath, newPath, { oldPathBaseDir: base, newPathBaseDir: base });
  }
}
