// The storage back end of the desktop host: every key lives in memory, the store file is
// read once and rewritten whole, encrypted, shortly after each burst of changes, one
// write at a time. It reaches the disk only through the FileIoAdapter it is given.
//
// It never writes over a store it could not read: a corrupt store is first copied
// (main file and shards) under a new time-stamped name and read back; a store that is
// locked, that could not be read at all, or whose copy could not be verified leaves the
// back end read-only for the session. A write puts new shards under fresh names, moves
// the new main file into place and only then removes the old shards, so the files on
// disk always form a loadable store.
//
// Beside the file operations, the adapter may offer readDir(folder, options), giving the
// folder's entries (names, or records with `name` and `isDirectory`); with it, a corrupt
// store whose header cannot be read is copied with every shard file its name pattern
// gives, under either naming; without it, only the shards under the plain names are found.
// It may also offer writeTextParts(path, pieces, options), writing the text the pieces
// join to without joining them first; a long store then never travels as one text.
//
// A write is built a slice at a time (serialising, encrypting, Base64), pausing for the
// event loop between slices, so that a large store never holds the page for long.

import {
  MAX_SHARD_BYTES,
  buildStoreParts,
  corruptStoreMessage,
  newShardId,
  parseShardName,
  readStoreText,
  shardLayout,
  shardPath,
  tempPath,
  valueToText,
} from './store-format.js';
import { noPause, slicePauser } from './sliced-work.js';

/** Base-directory code of the application-data folder in the host's file plug-in. */
export const APP_DATA_DIR = 14;
export const DEFAULT_STORE_PATH = 'lumorel/store.json';
export const WRITE_DELAY_MS = 300;
/** The longest stretch a store write works before it lets the event loop run. */
export const WRITE_SLICE_MS = 8;

const CORRUPT_COPY_NAME = 'store.json.corrupt';

/** The corrupt-data reason of a store file whose bytes are not its UTF-8 text form. */
export const NOT_TEXT_REASON = '数据文件不是有效的 UTF-8 文本';

/**
 * Whether a failed read says the file's bytes are not UTF-8 text (the host's file plug-in
 * refuses to hand such bytes on): a verdict on the file, unlike a read that failed.
 */
export function isNotTextError(err) {
  const text = err instanceof Error ? err.message : String(err);
  return /not UTF-8/i.test(text);
}

export const READ_FAILED_MESSAGE =
  '数据文件读取失败：本次运行为只读，改动不会写入数据文件，以免覆盖原数据。请关闭程序后重新打开再试';
export const LOCKED_NOTE = '数据文件已用账号密码加密，本机无法解锁：本次运行为只读，改动不会写入数据文件';

export function corruptNotBackedUpMessage(reason) {
  return '数据文件损坏（' + reason + '）：本机数据已不可读，请登录账号并同步，从服务端恢复。'
    + '本机原数据未能备份，本次运行为只读，不会改写原数据文件';
}

const defaultTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle),
};

function traceId() {
  let id = '';
  for (let i = 0; i < 6; i++) id += Math.floor(Math.random() * 36).toString(36);
  return id;
}

function describeError(err) {
  return err instanceof Error ? err.message : String(err);
}

function folderOf(path) {
  const slash = path.lastIndexOf('/');
  return slash > 0 ? path.slice(0, slash) : '';
}

/** "20251216-053200Z": sortable, and free of characters a Windows file name refuses. */
function fileStamp(ms) {
  return new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z').replace(/[-:]/g, '').replace('T', '-');
}

export class FileBackend {
  #readyPromise = null;
  #queuedWrite = null;
  #shardId = null;
  #readOnly = null;
  #timers;
  #now;
  #console;
  #onWriteFailed;
  #onWriteRecovered;
  #failing = false;
  #sliceMs;
  #hurried = false;
  #lastWriteError = null;
  // Keys changed since the last write that reached the file (for telling what is unsaved).
  #unsaved = new Set();
  // key -> the list of texts its value was given as (see setItem).
  #valuePieces = new Map();

  /**
   * options (all optional): maxShardBytes; timers {setTimeout, clearTimeout}; now () -> ms;
   * console (an object with log, debug, warn, error); onWriteFailed () -> void, called at
   * the first failed write after a good one (timed writes fail unseen otherwise);
   * sliceMs, the longest stretch a write works without letting the event loop run
   * (0: the whole build at once).
   * onWriteRecovered () -> void, called at the first good write after a failed one.
   */
  constructor(fileIo, storePath = DEFAULT_STORE_PATH, mkCipher, options = {}) {
    this.fileIo = fileIo;
    this.storePath = storePath || DEFAULT_STORE_PATH;
    this.mkCipher = mkCipher;
    this.maxShardBytes = options.maxShardBytes ?? MAX_SHARD_BYTES;
    this.map = new Map();
    this.loaded = false;
    this.dirty = false;
    this.flushTimer = null;
    this.flushing = Promise.resolve(true);
    this.lastShardCount = 0;
    this.loadError = null;
    this.#timers = options.timers ?? defaultTimers;
    this.#now = options.now ?? (() => Date.now());
    this.#console = options.console ?? globalThis.console;
    this.#onWriteFailed = options.onWriteFailed ?? null;
    this.#sliceMs = options.sliceMs ?? WRITE_SLICE_MS;
    this.#onWriteRecovered = options.onWriteRecovered ?? null;
  }

  /** Why this session writes nothing ("locked", "read failed", …), or null while it writes. */
  get readOnly() {
    return this.#readOnly;
  }

  /** The keys changed since the last write that reached the file, in no set order. */
  unsavedKeys() {
    return Array.from(this.#unsaved);
  }

  /** Why the latest changes are not in the file: the session's read-only reason or the last write error; null when saved. */
  unsavedReason() {
    if (this.#unsaved.size === 0 && !this.dirty) return null;
    if (this.#readOnly) return this.loadError ?? this.#readOnly;
    return this.#lastWriteError;
  }

  getItem(key) {
    const k = String(key);
    return this.map.has(k) ? this.map.get(k) : null;
  }

  /**
   * Gives false when this session never writes (locked or read-only): the change lives in
   * memory only. `pieces`, optional, is a list of texts that join to the value (a text)
   * and split no surrogate pair between them: a write then escapes the value from them,
   * so a value built as a rope of them is never flattened into one long text.
   */
  setItem(key, value, pieces) {
    const k = String(key);
    this.map.set(k, valueToText(value));
    if (Array.isArray(pieces) && typeof value === 'string') this.#valuePieces.set(k, pieces);
    else this.#valuePieces.delete(k);
    this.#unsaved.add(k);
    this.scheduleFlush();
    return this.#readOnly === null;
  }

  removeItem(key) {
    const k = String(key);
    if (!this.map.delete(k)) return true;
    this.#valuePieces.delete(k);
    this.#unsaved.add(k);
    this.scheduleFlush();
    return this.#readOnly === null;
  }

  keys() {
    return Array.from(this.map.keys());
  }

  /** Loads the store file once; concurrent and later calls share that one load. */
  ready() {
    if (!this.#readyPromise) {
      this.#readyPromise = (this.loaded ? Promise.resolve() : this.load()).then(() => {
        this.loaded = true;
      });
    }
    return this.#readyPromise;
  }

  scheduleFlush() {
    this.dirty = true;
    if (this.flushTimer !== null) return;
    this.flushTimer = this.#timers.setTimeout(() => {
      this.flushTimer = null;
      this.flush();
    }, WRITE_DELAY_MS);
  }

  cancelFlush() {
    if (this.flushTimer === null) return;
    this.#timers.clearTimeout(this.flushTimer);
    this.flushTimer = null;
  }

  /**
   * From now on writes, the one under way included, work without pausing for the event
   * loop: the page is closing, nothing else needs the loop, and the write must end
   * within the host's close limit.
   */
  hurry() {
    this.#hurried = true;
  }

  /** Resolves to whether everything stored so far reached the file; never rejects. */
  flush() {
    const trace = traceId();
    const tag = `[P0-D] flush [${trace}] |`;
    if (this.#readOnly === 'locked') {
      this.#console.log(`${tag} SKIPPED (locked)`, this.loadError);
      return Promise.resolve(false);
    }
    if (this.#readOnly) {
      this.#console.log(`${tag} SKIPPED (read-only)`, this.#readOnly);
      return Promise.resolve(false);
    }
    if (!this.loaded) {
      // Writing before the store has been read would replace it unseen.
      if (this.#readyPromise) return this.#readyPromise.then(() => this.flush());
      this.#console.log(`${tag} SKIPPED (not loaded)`);
      return Promise.resolve(false);
    }
    if (!this.dirty) {
      this.#console.log(`${tag} SKIPPED (clean)`);
      return this.flushing;
    }
    if (this.#queuedWrite) {
      // A write that has not started yet takes its snapshot when it starts, so it
      // already covers this call.
      this.#console.log(`${tag} JOINED (queued write)`);
      return this.#queuedWrite;
    }
    this.#console.log(`${tag} START`, { size: this.map.size });
    let taken = new Set();
    const job = this.flushing.then(() => {
      this.#queuedWrite = null;
      // The write takes its snapshot at once, so it carries every key changed until now.
      taken = this.#unsaved;
      this.#unsaved = new Set();
      return this.#write(trace);
    }).catch((err) => {
      this.dirty = true;
      this.#lastWriteError = describeError(err);
      this.#console.error('[FileBackend] flush 失败（数据未落盘）：', err, `[trace=${trace}]`);
      return false;
    }).then((ok) => {
      if (!ok) for (const key of taken) this.#unsaved.add(key);
      this.#noteWrite(ok);
      return ok;
    });
    this.#queuedWrite = job;
    this.flushing = job;
    return job;
  }

  #noteWrite(ok) {
    if (ok === !this.#failing) return;
    this.#failing = !ok;
    if (ok) this.#lastWriteError = null;
    try {
      (ok ? this.#onWriteRecovered : this.#onWriteFailed)?.();
    } catch (err) {
      this.#console.error('[FileBackend] 写入状态提示出错：', err);
    }
  }

  async load() {
    this.loadError = null;
    const opts = { dir: APP_DATA_DIR };
    let text;
    let outcome;
    try {
      if (!(await this.fileIo.exists(this.storePath, opts))) return;
      try {
        text = await this.fileIo.readTextFile(this.storePath, opts);
      } catch (err) {
        if (!isNotTextError(err)) throw err;
        await this.#keepUnreadableBytes(NOT_TEXT_REASON);
        return;
      }
      if (typeof text !== 'string') throw new TypeError('store file content is not a text');
      outcome = await readStoreText(text, this.mkCipher, this.map, {
        readShard: (index, id) => this.fileIo.readTextFile(shardPath(this.storePath, index, id), opts),
      });
    } catch (err) {
      this.#readFailed(err);
      return;
    }
    switch (outcome.status) {
      case 'loaded':
        this.lastShardCount = outcome.shardCount;
        this.#shardId = outcome.shardId;
        return;
      case 'locked':
        this.loadError = outcome.marker + ' ' + LOCKED_NOTE;
        this.#readOnly = 'locked';
        return;
      case 'corrupt':
        await this.#keepCorruptStore(text, outcome);
        return;
      case 'refused':
        // A version 2 text without its separator is a damaged file, not a failed read.
        await this.#keepCorruptStore(text, { ...outcome, reason: describeError(outcome.error), header: null });
        return;
      default:
        this.#readFailed(outcome.error);
    }
  }

  #readFailed(err) {
    this.#console.error('[FileBackend] 数据文件读取失败（将以空键空间启动）：', err);
    this.loadError = READ_FAILED_MESSAGE;
    this.#readOnly = 'read failed';
  }

  async #write(trace) {
    const pieces = this.#valuePieces;
    const snapshot = Array.from(this.map, ([k, v]) => (pieces.has(k) ? [k, v, pieces.get(k)] : [k, v]));
    this.dirty = false;
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    const folder = folderOf(this.storePath);
    if (folder) {
      try { await io.mkdir(folder, { dir: APP_DATA_DIR, recursive: true }); } catch { /* the writes below tell */ }
    }

    let shardId = newShardId();
    while (shardId === this.#shardId) shardId = newShardId();
    const written = [];
    const tmp = tempPath(this.storePath);
    let stage = 'build';
    let contents;
    try {
      contents = await buildStoreParts(snapshot, this.mkCipher, {
        maxShardBytes: this.maxShardBytes,
        shardId,
        log: (...args) => this.#console.debug(...args),
        pause: this.#pauser(),
      });
      stage = 'shards';
      for (let i = 0; i < contents.shards.length; i++) {
        const path = shardPath(this.storePath, i, shardId);
        written.push(path);
        await this.#writeParts(path, contents.shards[i]);
      }
      if (typeof io.rename === 'function') {
        stage = 'temp';
        await this.#writeParts(tmp, contents.main);
        stage = 'move';
        await io.rename(tmp, this.storePath, opts);
      } else {
        stage = 'direct';
        await this.#writeParts(this.storePath, contents.main);
      }
    } catch (err) {
      this.dirty = true;
      this.#lastWriteError = describeError(err);
      this.#console.error('[FileBackend] flush 失败（数据未落盘）：', err, `[trace=${trace}]`);
      if (written.length && await this.#mainFileUntouched(stage, tmp)) await this.#removeAll(written);
      return false;
    }

    const oldShards = [];
    for (let i = 0; i < this.lastShardCount; i++) oldShards.push(shardPath(this.storePath, i, this.#shardId));
    this.lastShardCount = contents.shards.length;
    this.#shardId = contents.shards.length ? shardId : null;
    const current = new Set(written);
    await this.#removeAll(oldShards.filter((p) => !current.has(p)));
    return true;
  }

  #pauser() {
    if (this.#sliceMs <= 0) return noPause;
    const pause = slicePauser(this.#sliceMs);
    return () => (this.#hurried ? undefined : pause());
  }

  /** Writes the text the pieces join to, in parts when the adapter can. */
  #writeParts(path, pieces) {
    const opts = { dir: APP_DATA_DIR };
    if (typeof this.fileIo.writeTextParts === 'function') return this.fileIo.writeTextParts(path, pieces, opts);
    return this.fileIo.writeTextFile(path, pieces.join(''), opts);
  }

  /**
   * Whether a failed write certainly left the store file as it was, so that the shards
   * it wrote belong to nothing. A failed move that took its source away may still have
   * replaced the store file, and a direct write may have changed it: both keep their shards.
   */
  async #mainFileUntouched(stage, tmp) {
    if (stage === 'shards' || stage === 'temp') return true;
    if (stage !== 'move') return false;
    try {
      return await this.fileIo.exists(tmp, { dir: APP_DATA_DIR });
    } catch {
      return false;
    }
  }

  async #removeAll(paths) {
    for (const path of paths) {
      try { await this.fileIo.removeFile(path, { dir: APP_DATA_DIR }); } catch { /* a stale file is harmless */ }
    }
  }

  /**
   * The shard files of the unreadable store, as paths: those its header names, or, when
   * the header cannot be read (or names shards this format never writes), every file
   * named like one of the store's shards under either naming.
   */
  async #corruptShards(text, outcome) {
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    const header = outcome.header;
    const layout = header && header.sharded === true ? shardLayout(header) : null;
    if (layout) {
      const found = [];
      for (let i = 0; i < layout.count; i++) {
        const path = shardPath(this.storePath, i, layout.id);
        if (await io.exists(path, opts)) found.push(path);
      }
      return found;
    }
    if (header && header.sharded !== true) return [];
    if (!text.startsWith('LM2:')) return [];
    return this.#shardsByName();
  }

  /** Every file beside the store named like one of its shards; without a folder listing, the plain names. */
  async #shardsByName() {
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    const folder = folderOf(this.storePath);
    const storeName = this.storePath.slice(folder ? folder.length + 1 : 0);
    const names = await this.#listFolder(folder);
    if (names) {
      return names
        .filter((name) => parseShardName(storeName, name) !== null)
        .sort()
        .map((name) => (folder ? folder + '/' : '') + name);
    }
    const found = [];
    for (let i = 0; await io.exists(shardPath(this.storePath, i, null), opts); i++) {
      found.push(shardPath(this.storePath, i, null));
    }
    return found;
  }

  /** The file names in the folder, or null when the adapter cannot list it. */
  async #listFolder(folder) {
    if (typeof this.fileIo.readDir !== 'function') return null;
    try {
      const entries = await this.fileIo.readDir(folder, { dir: APP_DATA_DIR });
      if (!Array.isArray(entries)) return null;
      return entries
        .map((e) => (typeof e === 'string' ? e : e && typeof e.name === 'string' && e.isDirectory !== true ? e.name : null))
        .filter((name) => typeof name === 'string');
    } catch (err) {
      this.#console.warn('[FileBackend] 无法列出数据文件夹，仅按旧的分片名查找：', err);
      return null;
    }
  }

  /** A name for the copy whose main file and shard files all do not exist yet. */
  async #freshCopyBase(tails) {
    const folder = folderOf(this.storePath);
    const stem = (folder ? folder + '/' : '') + CORRUPT_COPY_NAME + '-' + fileStamp(this.#now());
    const opts = { dir: APP_DATA_DIR };
    for (let n = 1; ; n++) {
      const base = n === 1 ? stem : `${stem}-${n}`;
      const names = [base, ...tails.map((tail) => base + tail)];
      let taken = false;
      for (const name of names) {
        if (await this.fileIo.exists(name, opts)) { taken = true; break; }
      }
      if (!taken) return base;
    }
  }

  /**
   * A store file whose bytes are not text cannot be copied through text reads: it is
   * moved, bytes unchanged, to a fresh copy name (its shards, found by name, with it), and
   * the move is checked. Otherwise the session is read-only, as for a copy that failed.
   */
  async #keepUnreadableBytes(reason) {
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    try {
      if (typeof io.rename !== 'function') throw new Error('无法移动数据文件');
      const tails = (await this.#shardsByName()).map((path) => path.slice(this.storePath.length));
      const base = await this.#freshCopyBase(tails);
      await io.rename(this.storePath, base, opts);
      if (!(await io.exists(base, opts)) || await io.exists(this.storePath, opts)) {
        throw new Error('备份文件校验不一致：' + base);
      }
      for (const tail of tails) await io.rename(this.storePath + tail, base + tail, opts);
      this.loadError = corruptStoreMessage(reason);
      this.#console.error('[FileBackend] ' + this.loadError);
      this.#console.warn('[FileBackend] 损坏的数据文件已备份为：' + base);
    } catch (err) {
      this.loadError = corruptNotBackedUpMessage(reason);
      this.#readOnly = 'corrupt store not backed up';
      this.#console.error('[FileBackend] ' + this.loadError, err);
    }
  }

  async #copyVerified(dest, text) {
    const opts = { dir: APP_DATA_DIR };
    await this.fileIo.writeTextFile(dest, text, opts);
    if ((await this.fileIo.readTextFile(dest, opts)) !== text) throw new Error('备份文件校验不一致：' + dest);
  }

  /**
   * Copies the corrupt store, main file and shards, and reads the copies back. Only a
   * verified copy lets later writes replace the store; otherwise the session is read-only.
   */
  async #keepCorruptStore(text, outcome) {
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    try {
      const folder = folderOf(this.storePath);
      if (folder) {
        try { await io.mkdir(folder, { dir: APP_DATA_DIR, recursive: true }); } catch { /* the writes below tell */ }
      }
      // Each shard keeps its own name after the copy's, so the copy is the same store
      // under another name.
      const tails = (await this.#corruptShards(text, outcome)).map((path) => path.slice(this.storePath.length));
      const base = await this.#freshCopyBase(tails);
      await this.#copyVerified(base, text);
      for (const tail of tails) {
        await this.#copyVerified(base + tail, await io.readTextFile(this.storePath + tail, opts));
      }
      this.loadError = corruptStoreMessage(outcome.reason);
      this.#console.error('[FileBackend] ' + this.loadError);
      this.#console.warn('[FileBackend] 损坏的数据文件已备份为：' + base);
    } catch (err) {
      this.loadError = corruptNotBackedUpMessage(outcome.reason);
      this.#readOnly = 'corrupt store not backed up';
      this.#console.error('[FileBackend] ' + this.loadError, err);
    }
  }
}
