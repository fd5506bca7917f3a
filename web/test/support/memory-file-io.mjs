// An in-memory FileIoAdapter for tests: files are texts in a Map keyed by
// "<dir code>:<path>". Writes need the parent folder to exist, as on a real disk, and
// `rename` replaces its target in one step. `ops` records every call in order.

function failure(code, message) {
  const err = new Error(message);
  err.code = code;
  return err;
}

export class MemoryFileIo {
  constructor() {
    this.files = new Map();
    this.dirs = new Set();
    this.ops = [];
  }

  #key(path, options) {
    return `${options?.dir ?? ''}:${path}`;
  }

  #parentExists(path, options) {
    const slash = path.lastIndexOf('/');
    return slash <= 0 || this.dirs.has(this.#key(path.slice(0, slash), options));
  }

  /** Direct access for test set-up and checks (dir code 14 unless given). */
  put(path, text, dir = 14) {
    const slash = path.lastIndexOf('/');
    if (slash > 0) this.dirs.add(`${dir}:${path.slice(0, slash)}`);
    this.files.set(`${dir}:${path}`, text);
  }

  get(path, dir = 14) {
    return this.files.get(`${dir}:${path}`);
  }

  /** File paths (without the dir code) in sorted order. */
  paths(dir = 14) {
    const prefix = `${dir}:`;
    return [...this.files.keys()].filter((k) => k.startsWith(prefix)).map((k) => k.slice(prefix.length)).sort();
  }

  /** An independent copy of every file and folder. */
  clone() {
    const copy = new MemoryFileIo();
    for (const [k, v] of this.files) copy.files.set(k, v);
    for (const d of this.dirs) copy.dirs.add(d);
    return copy;
  }

  async readTextFile(path, options) {
    this.ops.push(['readTextFile', path]);
    const key = this.#key(path, options);
    if (!this.files.has(key)) throw failure('ENOENT', `no such file: ${path}`);
    return this.files.get(key);
  }

  /** With `options.append`, adds the text at the end of a file that must exist. */
  async writeTextFile(path, text, options) {
    this.ops.push([options?.append ? 'appendTextFile' : 'writeTextFile', path]);
    if (!this.#parentExists(path, options)) throw failure('ENOENT', `no such folder for: ${path}`);
    const key = this.#key(path, options);
    if (this.dirs.has(key)) throw failure('EISDIR', `is a folder: ${path}`);
    if (options?.append) {
      if (!this.files.has(key)) throw failure('ENOENT', `no such file: ${path}`);
      this.files.set(key, this.files.get(key) + String(text));
      return;
    }
    this.files.set(key, String(text));
  }

  async exists(path, options) {
    this.ops.push(['exists', path]);
    const key = this.#key(path, options);
    return this.files.has(key) || this.dirs.has(key);
  }

  async mkdir(path, options) {
    this.ops.push(['mkdir', path]);
    const parts = path.split('/');
    if (!options?.recursive && parts.length > 1 && !this.#parentExists(path, options)) {
      throw failure('ENOENT', `no such folder for: ${path}`);
    }
    for (let i = 1; i <= parts.length; i++) this.dirs.add(this.#key(parts.slice(0, i).join('/'), options));
  }

  /** The entries directly inside a folder ("" is the base directory), as { name, isDirectory }. */
  async readDir(path, options) {
    this.ops.push(['readDir', path]);
    const prefix = this.#key(path === '' ? '' : path + '/', options);
    if (path !== '' && !this.dirs.has(this.#key(path, options))) throw failure('ENOENT', `no such folder: ${path}`);
    const entries = new Map();
    for (const key of this.files.keys()) {
      const rest = key.startsWith(prefix) ? key.slice(prefix.length) : null;
      if (rest && !rest.includes('/')) entries.set(rest, false);
    }
    for (const key of this.dirs) {
      const rest = key.startsWith(prefix) ? key.slice(prefix.length) : null;
      if (rest && !rest.includes('/')) entries.set(rest, true);
    }
    return [...entries].sort(([a], [b]) => (a < b ? -1 : 1)).map(([name, isDirectory]) => ({ name, isDirectory }));
  }

  async removeFile(path, options) {
    this.ops.push(['removeFile', path]);
    if (!this.files.delete(this.#key(path, options))) throw failure('ENOENT', `no such file: ${path}`);
  }

  async rename(oldPath, newPath, options) {
    this.ops.push(['rename', oldPath, newPath]);
    const from = this.#key(oldPath, options);
    if (!this.files.has(from)) throw failure('ENOENT', `no such file: ${oldPath}`);
    if (!this.#parentExists(newPath, options)) throw failure('ENOENT', `no such folder for: ${newPath}`);
    this.files.set(this.#key(newPath, options), this.files.get(from));
    this.files.delete(from);
  }
}

const MUTATIONS = new Set(['writeTextFile', 'mkdir', 'removeFile', 'rename']);

/**
 * Wraps an adapter so that its `at`-th changing call (writeTextFile, mkdir, removeFile,
 * rename; counted from 0) misbehaves:
 *   mode 'fail'  that one call rejects and does nothing; the rest go through;
 *   mode 'stop'  the process "dies" there: a write leaves the first half of its text,
 *                any other call does nothing, and this and every later call never settles.
 * `changes` lists the changing calls that were let through, in order; `stopped`
 * resolves once a 'stop' has happened.
 */
export function faultyFileIo(inner, { at, mode }) {
  let count = 0;
  let stopped = false;
  let markStopped;
  const stoppedPromise = new Promise((r) => { markStopped = r; });
  const changes = [];
  const never = () => new Promise(() => {});
  const wrap = (name) => async (...args) => {
    if (stopped) return never();
    if (!MUTATIONS.has(name)) return inner[name](...args);
    const index = count++;
    if (index === at) {
      if (mode === 'fail') throw new Error(`injected failure of ${name} ${args[0]}`);
      stopped = true;
      if (name === 'writeTextFile') {
        const text = String(args[1]);
        // Half of it lands (of an append, half of what it adds).
        try { await inner.writeTextFile(args[0], text.slice(0, Math.floor(text.length / 2)), args[2]); } catch { /* as on a real crash */ }
      }
      markStopped();
      return never();
    }
    changes.push([name, args[0]]);
    return inner[name](...args);
  };
  const io = { changes, stopped: stoppedPromise };
  for (const name of ['readTextFile', 'writeTextFile', 'exists', 'mkdir', 'readDir', 'removeFile', 'rename']) {
    if (typeof inner[name] === 'function') io[name] = wrap(name);
  }
  return io;
}
