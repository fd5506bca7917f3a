// The file back end's FileIoAdapter over the host's file plug-in (web/src/shell/fs.js).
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

  readTextFile(path, options) {
    return this.#fs.readTextFile(path, { baseDir: this.#base(options) });
  }

  writeTextFile(path, text, options) {
    return this.#fs.writeTextFile(path, text, { baseDir: this.#base(options) });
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
