// The file back end's FileIoAdapter over the host's file plug-in (web/src/shell/fs.js).
// A file's bytes cross as transfers (the body of a request to the host's scheme, or its
// answer), never as message text: a whole read comes in pieces and is decoded in pieces,
// a write goes in parts of bounded size, so neither the host's main thread nor one step
// of the page grows with the file.
//
// The back end names its base directory in `options.dir` with the application-data code
// APP_DATA_DIR; the plug-in takes its own base-directory codes (web/src/shell/path.js).
// A call without `dir` works in the application-data directory. Another code is passed
// on unchanged, so the plug-in refuses a directory it does not know.

import { APP_DATA_DIR } from './file-backend.js';

export class FileIoAdapter {
  #fs;
  #appData;

  /**
   * `fsModule`: the plug-in's page module (readTextFile, writeFileParts, utf8Parts,
   * exists, mkdir, remove, rename, readDir); `baseDirectory`: its base-directory codes
   * (BaseDirectory).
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
   * The whole file as text: its bytes in pieces, each decoded as it comes (fs.readTextFile).
   * Bytes that are not UTF-8 fail the read with the plug-in's "not UTF-8" text (a verdict
   * on the file); a file that changed while it was read, or one over the host's read cap,
   * fails it as a read.
   */
  readTextFile(path, options) {
    return this.#fs.readTextFile(path, { baseDir: this.#base(options) });
  }

  writeTextFile(path, text, options) {
    return this.writeTextParts(path, [String(text)], options);
  }

  /**
   * Writes the text that `pieces` (a list of texts) join to, as its UTF-8 in parts of at
   * most TEXT_WRITE_PART_BYTES (the pieces are never joined): the first part replaces the
   * file, the others append to it, several travel at a time and the host lands them in the
   * order sent. With `options.append` the first appends too, to a file that exists (the
   * change journal's appends): the text is durable once it resolves. Any failed part fails
   * the whole write. A failure can leave the file partly written, so a long text goes to a
   * fresh name and is moved into place afterwards (as the file back end does).
   */
  writeTextParts(path, pieces, options) {
    const parts = { baseDir: this.#base(options) };
    if (options?.append === true) parts.append = true;
    if (typeof options?.pause === 'function') parts.pause = options.pause;
    return this.#fs.writeFileParts(path, this.#fs.utf8Parts(pieces, this.#fs.TEXT_WRITE_PART_BYTES), parts);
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
