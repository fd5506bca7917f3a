// The storage back end of the desktop host: every key lives in memory; on disk the store
// file is the snapshot and an append-only change journal beside it holds every change
// made since (journal-format.js), so a change costs what it changes. It reaches the disk
// only through the FileIoAdapter it is given.
//
// A change is one journal entry, sealed and appended (the host makes it durable) at once,
// within the frame it was made in; nothing waits on a timer. A whole new snapshot is
// written only by a compaction, off the hot path and a slice at a time, while appends go
// on: once the journal has grown past a share of the snapshot, or at idle. The switch is
// atomic: the new journal (the changes made during the compaction) is put in place first,
// then the new snapshot, with the next generation, is moved onto the store file (the
// folder synced), and only then are the old journal and shards removed. A crash at any
// point leaves the old snapshot with its journal or the new one with its own.
//
// Loading reads the snapshot and replays its journal; what a crash cut short at the end
// of the journal is dropped (it was never confirmed), any other damage takes the corrupt
// path. Files that belong to no loadable store (a cut write's temporary file and shards,
// journals of other generations) are removed once the store has loaded.
//
// It never writes over a store it could not read: a corrupt store is first copied (main
// file, shards and journal) under a new time-stamped name and read back; a store that is
// locked, that could not be read at all, whose copy could not be verified, or that was
// sealed under another key than the key file's, leaves the back end read-only.
//
// Large records (the bank, the enrichment cache) are handed over by their members: a
// put or a delete of one word (setParts) is one small entry, and the record's text is
// kept as the stored text with those member changes laid over it until it is needed.
//
// Beside the file operations, the adapter may offer readDir(folder, options), giving the
// folder's entries (names, or records with `name` and `isDirectory`), with which leftover
// files are found; and writeTextParts(path, pieces, options) writing (with `append`,
// appending) the text the pieces join to without joining them first, awaiting
// `options.pause` (when given) between its parts.

import {
  MAX_SHARD_BYTES,
  buildStoreParts,
  corruptStoreMessage,
  isSoundV2Text,
  newShardId,
  parseShardName,
  readStoreText,
  shardLayout,
  shardPath,
  tempPath,
  valueToText,
} from './store-format.js';
import {
  JOURNAL_REASONS,
  RESTART_MARK,
  entryPieces,
  generationOf,
  headerPieces,
  journalPath,
  parseJournalName,
  partsEntry,
  putEntry,
  readJournalText,
  removeEntry,
  sealFrame,
  snapshotTag,
} from './journal-format.js';
import { mergeMemberSteps, mergeMembers, runStepsSliced } from './json-members.js';
import { noPause, slicePauser } from './sliced-work.js';

/** Base-directory code of the application-data folder in the host's file plug-in. */
export const APP_DATA_DIR = 14;
export const DEFAULT_STORE_PATH = 'lumorel/store.json';
/** The longest stretch a compaction (or a large entry) works before it lets the event loop run. */
export const WRITE_SLICE_MS = 8;
/** The journal is compacted once it holds this share of the snapshot, */
export const COMPACT_SHARE = 0.1;
/** but never before this many characters and always past these. */
export const COMPACT_MIN_CHARS = 64 * 1024;
export const COMPACT_MAX_CHARS = 8 * 1024 * 1024;
/**
 * A whole value longer than this (an import's bank, a bank saved whole before its text was
 * prepared) is not sealed into the journal, where every change after it would wait for it:
 * a compaction, started at once, writes it with the rest; the changes made meanwhile are
 * appended as ever. flush waits for that compaction.
 */
export const DEFER_WHOLE_CHARS = 1 << 20;
/** After this long without a change, a journal of a quarter of that size is compacted too. */
export const IDLE_COMPACT_MS = 30000;
/** A compaction that failed is tried again this long after. */
export const COMPACT_RETRY_MS = 30000;
/** A journal that asks for a compaction at load gets it this long after, so start-up goes first. */
export const LOAD_COMPACT_DELAY_MS = 10000;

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
/** The loadError of a store sealed under another key than the key file's. */
export const KEY_MISMATCH_MESSAGE = '数据文件与本机密钥不匹配：数据文件与密钥文件均保持原样，本次运行不读写数据文件';

export function corruptNotBackedUpMessage(reason) {
  return '数据文件损坏（' + reason + '）：本机数据已不可读，请登录账号并同步，从服务端恢复。'
    + '本机原数据未能备份，本次运行为只读，不会改写原数据文件';
}

const defaultTimers = {
  setTimeout: (fn, ms) => {
    const handle = globalThis.setTimeout(fn, ms);
    handle?.unref?.();
    return handle;
  },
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

function piecesChars(pieces) {
  let n = 0;
  for (const piece of pieces) n += piece.length;
  return n;
}

/** "20251216-053200Z": sortable, and free of characters a Windows file name refuses. */
function fileStamp(ms) {
  return new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z').replace(/[-:]/g, '').replace('T', '-');
}

/** Thrown into a compaction that was given up (the page is closing). */
class Abandoned extends Error {}

export class FileBackend {
  #readyPromise = null;
  #readOnly = null;
  #timers;
  #now;
  #console;
  #onWriteFailed;
  #onWriteRecovered;
  #keyFromFile;
  #failing = false;
  #sliceMs;
  #hurried = false;
  #lastWriteError = null;
  // key -> a list of texts that join to the map's text of it: the pieces a value was given
  // as (see setItem), or a compaction's merged text. Member changes laid over the text
  // leave them standing, so a later merge reads the text from them and never has to
  // flatten a whole large value built of them in one step.
  #valuePieces = new Map();
  // key -> member changes laid over the map's text of it (see setParts), in order.
  #overlays = new Map();
  // key -> how many times it was changed (see versionOf).
  #versions = new Map();

  // ---- the files on disk
  #shardId = null;
  #gen = 0; // the snapshot's generation, whose journal takes the changes
  #tag = null; // what the snapshot's journal names it by
  #nextGen = 1; // the generation a first snapshot gets
  #needSnapshot = true; // no snapshot to journal against yet (a first start, a store set aside)
  #journalExists = false; // the journal of #gen is on disk, first frame and all
  #restart = false; // the journal may end in what a failed write left
  #seq = 0; // the number of the journal's last durable entry
  #journalChars = 0;
  #snapshotChars = 0;

  // ---- changes on their way
  // { entry, index, frame, gen, seq }: made, not yet durable, in order.
  #pending = [];
  #made = 0;
  #flushScheduled = false;
  #queue = Promise.resolve();
  #pumping = null;
  #compaction = null;
  #compactTimer = null;
  #idleTimer = null;
  #retryAt = 0;
  #progress = 0;

  /**
   * options (all optional): maxShardBytes; timers {setTimeout, clearTimeout}; now () -> ms;
   * console (an object with log, debug, warn, error); onWriteFailed () -> void, called at
   * the first failed write after a good one; onWriteRecovered () -> void, called at the
   * first good write after a failed one; sliceMs, the longest stretch a compaction works
   * without letting the event loop run (0: at once); keyFromFile, true when the machine
   * key was read from an existing key file (a store sealed under another key is then
   * left alone as a key mismatch, not set aside as corrupt).
   */
  constructor(fileIo, storePath = DEFAULT_STORE_PATH, mkCipher, options = {}) {
    this.fileIo = fileIo;
    this.storePath = storePath || DEFAULT_STORE_PATH;
    this.mkCipher = mkCipher;
    this.maxShardBytes = options.maxShardBytes ?? MAX_SHARD_BYTES;
    this.map = new Map();
    this.loaded = false;
    this.dirty = false;
    this.lastShardCount = 0;
    this.loadError = null;
    this.#timers = options.timers ?? defaultTimers;
    this.#now = options.now ?? (() => Date.now());
    this.#console = options.console ?? globalThis.console;
    this.#onWriteFailed = options.onWriteFailed ?? null;
    this.#sliceMs = options.sliceMs ?? WRITE_SLICE_MS;
    this.#onWriteRecovered = options.onWriteRecovered ?? null;
    this.#keyFromFile = options.keyFromFile === true;
  }

  /** Why this session writes nothing ("locked", "read failed", …), or null while it writes. */
  get readOnly() {
    return this.#readOnly;
  }

  /** The generation of the snapshot on disk (0 for one that names none). */
  get generation() {
    return this.#gen;
  }

  /** Characters in the current journal. */
  get journalChars() {
    return this.#journalChars;
  }

  /** Whether a compaction is under way. */
  get compacting() {
    return this.#compaction !== null;
  }

  /** A count that grows while writes move (each slice worked, each file call answered). */
  writeProgress() {
    return this.#progress;
  }

  /** How many times `key` was changed in this session: a writer that saw another count than its own last one knows someone else wrote. */
  versionOf(key) {
    return this.#versions.get(String(key)) ?? 0;
  }

  /** The keys changed since the last write that reached the file, in no set order. */
  unsavedKeys() {
    return Array.from(new Set(this.#pending.map((item) => item.entry.k)));
  }

  /** Why the latest changes are not in the file: the session's read-only reason or the last write error; null when saved. */
  unsavedReason() {
    if (this.#pending.length === 0) return null;
    if (this.#readOnly) return this.loadError ?? this.#readOnly;
    return this.#lastWriteError;
  }

  getItem(key) {
    const k = String(key);
    if (!this.map.has(k)) return null;
    const ops = this.#overlays.get(k);
    if (ops) {
      // Asked for whole: the member changes are laid over it once, and the result kept.
      this.map.set(k, mergeMembers(this.#valuePieces.get(k) ?? this.map.get(k), ops));
      this.#overlays.delete(k);
      this.#valuePieces.delete(k);
    }
    return this.map.get(k);
  }

  /**
   * The stored text of `key` and the member changes made over it since ({ text, ops },
   * ops as for setParts), without laying them over: a reader that parses the text anyway
   * applies them to what it parsed. Null when the key is not held.
   */
  getItemParts(key) {
    const k = String(key);
    if (!this.map.has(k)) return null;
    return { text: this.map.get(k), ops: (this.#overlays.get(k) ?? []).slice() };
  }

  /** Whether a change is accepted for the file now: false while read-only and while writes fail. */
  #accepts() {
    return this.#readOnly === null && !this.#failing;
  }

  /**
   * Gives false when the change lives in memory only for now: this session never writes
   * (locked or read-only), or the last write failed and none has succeeded since.
   * `pieces`, optional, is a list of texts that join to the value (a text) and split no
   * surrogate pair between them: a write then escapes the value from them, so a value
   * built as a rope of them is never flattened into one long text.
   */
  setItem(key, value, pieces) {
    const k = String(key);
    const text = valueToText(value);
    this.map.set(k, text);
    this.#overlays.delete(k);
    const given = Array.isArray(pieces) && typeof value === 'string' ? pieces : null;
    if (given) this.#valuePieces.set(k, given);
    else this.#valuePieces.delete(k);
    this.#record(putEntry(k, text, given), text.length > DEFER_WHOLE_CHARS);
    return this.#accepts();
  }

  /**
   * Changes members of the JSON object stored under `key`: `parts` is a list of
   * [member, valueJson] (the member set to that JSON text) and [member] (deleted), in
   * order. One journal entry of their size; the key's whole text is never built here.
   * Gives what setItem gives.
   */
  setParts(key, parts) {
    const k = String(key);
    if (!this.map.has(k)) this.map.set(k, '{}');
    let ops = this.#overlays.get(k);
    if (!ops) {
      ops = [];
      this.#overlays.set(k, ops);
    }
    const copy = [];
    let chars = 0;
    for (const part of parts) {
      const op = part.length > 1 ? [String(part[0]), String(part[1])] : [String(part[0])];
      ops.push(op);
      copy.push(op);
      chars += op[0].length + (op.length > 1 ? op[1].length : 0);
    }
    // Many members changed at once (a whole bank saved member by member) are as large as
    // a value set whole, and no file may hold an entry of any size: they go the same way.
    this.#record(partsEntry(k, copy), chars > DEFER_WHOLE_CHARS);
    return this.#accepts();
  }

  removeItem(key) {
    const k = String(key);
    if (!this.map.delete(k)) return true;
    this.#valuePieces.delete(k);
    this.#overlays.delete(k);
    this.#record(removeEntry(k));
    return this.#accepts();
  }

  keys() {
    return Array.from(this.map.keys());
  }

  /** `deferred`: the change is left to a compaction (see DEFER_WHOLE_CHARS). */
  #record(entry, deferred = false) {
    this.#versions.set(entry.k, this.versionOf(entry.k) + 1);
    const item = { entry, index: ++this.#made, frame: null, gen: -1, seq: 0, deferred };
    this.#pending.push(item);
    this.#compaction?.sinceCut.push(item);
    this.dirty = true;
    this.#armIdleCompaction();
    if (deferred) this.#snapshotForDeferred();
    else this.scheduleFlush();
  }

  /**
   * A compaction that will hold the deferred changes: the one running, or a new one. One
   * made after the running compaction had taken its snapshot gets a new one once that has
   * ended; one it took in is written by it, and needs none after it.
   */
  #snapshotForDeferred() {
    if (!this.loaded || this.#readOnly) return Promise.resolve(false);
    if (this.#compaction) {
      this.#compaction.again = true;
      return this.#compaction.done.then(() => {
        if (this.#compaction) return this.#compaction.done;
        return this.#hasDeferred() ? this.#startCompaction({ required: true, now: true }) : !this.#failing;
      });
    }
    return this.#startCompaction({ required: true, now: true });
  }

  #hasDeferred(index = Infinity) {
    return this.#pending.some((item) => item.deferred && item.index <= index);
  }

  /** Loads the store file and its journal once; concurrent and later calls share that one load. */
  ready() {
    if (!this.#readyPromise) {
      this.#readyPromise = (this.loaded ? Promise.resolve() : this.load()).then(() => {
        this.loaded = true;
        if (this.#pending.length) this.scheduleFlush();
        if (this.#journalChars > this.#compactThreshold()) this.#armCompaction(LOAD_COMPACT_DELAY_MS);
      });
    }
    return this.#readyPromise;
  }

  /** Arms the write of the changes made so far: at the end of the current task, not later. */
  scheduleFlush() {
    this.dirty = this.#pending.length > 0;
    if (this.#flushScheduled) return;
    this.#flushScheduled = true;
    queueMicrotask(() => {
      this.#flushScheduled = false;
      this.#pump();
    });
  }

  /** Nothing waits on a timer: changes are written as they are made. */
  cancelFlush() {}

  /**
   * From now on writes work without pausing for the event loop, and a compaction under way
   * is given up (the journal holds every change already): the page is closing.
   */
  hurry() {
    this.#hurried = true;
    if (this.#compaction && !this.#compaction.required) this.#compaction.abandoned = true;
    this.#cancelTimer('#compactTimer');
    this.#cancelTimer('#idleTimer');
  }

  /**
   * Writes a new snapshot now (after the store has loaded), as a compaction does; resolves
   * to whether it switched to it. A compaction under way is the one waited for.
   */
  async compact() {
    await this.ready();
    return this.#startCompaction({ required: this.#needSnapshot, now: true });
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
    if (this.#pending.length === 0) {
      this.#console.log(`${tag} SKIPPED (clean)`);
      return this.#queue.then(() => !this.#failing);
    }
    this.#console.log(`${tag} START`, { size: this.map.size, pending: this.#pending.length });
    return this.#drain(this.#made, trace);
  }

  /** Writes until every change up to `index` is durable; false at the first failure. */
  async #drain(index, trace) {
    for (let tries = 0; tries < 64; tries++) {
      if (!this.#pending.some((item) => item.index <= index)) return true;
      let ok = await this.#pump();
      if (ok && this.#hasDeferred(index)) ok = await this.#snapshotForDeferred();
      if (!ok) {
        this.#console.error('[FileBackend] flush 失败（数据未落盘）：', this.#lastWriteError, `[trace=${trace}]`);
        return false;
      }
    }
    return !this.#pending.some((item) => item.index <= index);
  }

  // ---- appending ---------------------------------------------------------------

  /** Runs `job` once every journal job before it has ended. */
  #exclusive(job) {
    const run = this.#queue.then(job);
    this.#queue = run.then(() => {}, () => {});
    return run;
  }

  /** Writes what is pending, batch after batch; resolves to whether the last batch was written. */
  #pump() {
    if (this.#pumping) return this.#pumping;
    if (!this.loaded || this.#readOnly || this.#pending.length === 0) return Promise.resolve(!this.#failing);
    this.#pumping = (async () => {
      try {
        for (;;) {
          if (this.#needSnapshot && this.#pending.length > 0) {
            if (!(await this.#startCompaction({ required: true }))) return false;
            continue;
          }
          // Deferred changes wait for their compaction, never in front of the others.
          if (!this.#pending.some((item) => !item.deferred)) return true;
          if (!(await this.#exclusive(() => this.#appendBatch()))) return false;
        }
      } finally {
        this.#pumping = null;
        this.dirty = this.#pending.length > 0;
      }
    })();
    return this.#pumping;
  }

  #pauser() {
    if (this.#sliceMs <= 0) return noPause;
    const pause = slicePauser(this.#sliceMs);
    return async () => {
      this.#progress++;
      if (!this.#hurried) await pause();
    };
  }

  /** Seals the pending changes as frames of the current journal and appends them. */
  async #appendBatch() {
    if (this.#needSnapshot || this.#readOnly) return !this.#failing && !this.#needSnapshot;
    const batch = this.#pending.filter((item) => !item.deferred);
    if (batch.length === 0) return true;
    const pause = this.#pauser();
    let seq = this.#seq;
    const pieces = [];
    try {
      for (const item of batch) {
        seq++;
        // A frame sent before (by a write that failed) goes again exactly as it was.
        if (!(item.frame && item.gen === this.#gen && item.seq === seq)) {
          item.frame = await sealFrame(this.mkCipher, await entryPieces(item.entry, this.#gen, seq, pause), pause);
          item.gen = this.#gen;
          item.seq = seq;
        }
        pieces.push(...item.frame);
      }
    } catch (err) {
      return this.#writeFailed(err);
    }
    const path = journalPath(this.storePath, this.#gen);
    try {
      if (this.#journalExists) {
        await this.#appendParts(path, this.#restart ? [RESTART_MARK, ...pieces] : pieces);
      } else {
        // A journal begins whole, its first frame and all, and is put in place by a move.
        const head = await sealFrame(this.mkCipher, headerPieces(this.#gen, this.#tag), pause);
        await this.#putInPlace(path, [...head, ...pieces]);
        this.#journalExists = true;
        this.#journalChars = piecesChars(head);
      }
    } catch (err) {
      // Whatever of it landed is made an invalid line by the next write.
      this.#restart = true;
      return this.#writeFailed(err);
    }
    this.#progress++;
    this.#restart = false;
    this.#seq = seq;
    this.#journalChars += piecesChars(pieces);
    const written = new Set(batch);
    this.#pending = this.#pending.filter((item) => !written.has(item));
    this.#noteWrite(true);
    if (this.#journalChars > this.#compactThreshold()) this.#startCompaction();
    return true;
  }

  #writeFailed(err) {
    this.#lastWriteError = describeError(err);
    this.#console.error('[FileBackend] 写入失败（数据未落盘）：', err);
    this.#noteWrite(false);
    return false;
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

  /** Appends the text the pieces join to; durable when it resolves. */
  #appendParts(path, pieces) {
    const opts = { dir: APP_DATA_DIR };
    if (typeof this.fileIo.writeTextParts === 'function') return this.fileIo.writeTextParts(path, pieces, { ...opts, append: true });
    return this.fileIo.writeTextFile(path, pieces.join(''), { ...opts, append: true });
  }

  /**
   * Writes the text the pieces join to, in parts when the adapter can; durable when it
   * resolves. `pause`, when given, lets the event loop run between the parts.
   */
  #writeParts(path, pieces, pause) {
    const opts = { dir: APP_DATA_DIR };
    if (typeof this.fileIo.writeTextParts === 'function') return this.fileIo.writeTextParts(path, pieces, pause ? { ...opts, pause } : opts);
    return this.fileIo.writeTextFile(path, pieces.join(''), opts);
  }

  /** Writes a file under its temporary name and moves it into place (the move syncs the folder). */
  async #putInPlace(path, pieces) {
    const tmp = tempPath(path);
    await this.#writeParts(tmp, pieces);
    await this.fileIo.rename(tmp, path, { dir: APP_DATA_DIR });
  }

  // ---- compaction --------------------------------------------------------------

  #compactThreshold() {
    return Math.min(COMPACT_MAX_CHARS, Math.max(COMPACT_MIN_CHARS, COMPACT_SHARE * this.#snapshotChars));
  }

  #cancelTimer(name) {
    const handle = name === '#compactTimer' ? this.#compactTimer : this.#idleTimer;
    if (handle === null) return;
    this.#timers.clearTimeout(handle);
    if (name === '#compactTimer') this.#compactTimer = null;
    else this.#idleTimer = null;
  }

  #armCompaction(ms) {
    if (this.#hurried || this.#compactTimer !== null) return;
    this.#compactTimer = this.#timers.setTimeout(() => {
      this.#compactTimer = null;
      this.#startCompaction({ required: this.#hasDeferred() });
    }, ms);
  }

  #armIdleCompaction() {
    if (this.#hurried || !this.loaded) return;
    this.#cancelTimer('#idleTimer');
    this.#idleTimer = this.#timers.setTimeout(() => {
      this.#idleTimer = null;
      if (this.#journalChars > this.#compactThreshold() / 4) this.#startCompaction();
    }, IDLE_COMPACT_MS);
  }

  /**
   * Starts a compaction unless one runs (or the session writes nothing); gives the
   * promise of the one that runs, resolving to whether it switched. `required`: the
   * changes wait for it (there is no snapshot to journal against), so it is never given up.
   */
  #startCompaction({ required = false, now = false } = {}) {
    if (this.#compaction) {
      if (required) this.#compaction.required = true;
      return this.#compaction.done;
    }
    if (!this.loaded || this.#readOnly) return Promise.resolve(false);
    if (!required && (this.#hurried || (!now && this.#now() < this.#retryAt))) return Promise.resolve(false);
    const comp = { sinceCut: [], abandoned: false, again: false, required: required || this.#needSnapshot, cutIndex: this.#made, done: null };
    this.#compaction = comp;
    comp.done = this.#compact(comp).then((ok) => {
      this.#compaction = null;
      if (!ok && !comp.abandoned) {
        this.#retryAt = this.#now() + COMPACT_RETRY_MS;
        if (!comp.required || this.#hasDeferred()) this.#armCompaction(COMPACT_RETRY_MS);
      }
      // Changes left to a compaction that were made after this one began.
      if (ok && comp.again && this.#hasDeferred()) this.#snapshotForDeferred();
      return ok;
    });
    return comp.done;
  }

  /** Writes a new snapshot of the map as it is now, then switches to it (see the top). */
  async #compact(comp) {
    const trace = traceId();
    const base = this.#pauser();
    const pause = async () => {
      if (comp.abandoned) throw new Abandoned('compaction given up');
      await base();
    };
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    const gen = this.#needSnapshot ? this.#nextGen : this.#gen + 1;
    const tmp = tempPath(this.storePath);
    const made = [];
    let shardId = newShardId();
    while (shardId === this.#shardId) shardId = newShardId();
    this.#console.debug(`[P0-D] compact [${trace}] | START`, { gen, journalChars: this.#journalChars });
    try {
      // What the snapshot holds: the map as it is at this moment.
      const captured = [];
      for (const [k, v] of this.map) {
        const ops = this.#overlays.get(k) ?? null;
        captured.push({ k, v, pieces: this.#valuePieces.get(k) ?? null, ops, n: ops ? ops.length : 0, merged: null });
      }
      const entries = [];
      for (const c of captured) {
        if (c.n > 0) {
          c.merged = await runStepsSliced(mergeMemberSteps(c.pieces ?? c.v, c.ops.slice(0, c.n)), pause);
          entries.push([c.k, '', c.merged]);
        } else {
          entries.push(c.pieces ? [c.k, c.v, c.pieces] : [c.k, c.v]);
        }
      }
      const folder = folderOf(this.storePath);
      if (folder) {
        try { await io.mkdir(folder, { dir: APP_DATA_DIR, recursive: true }); } catch { /* the writes below tell */ }
      }
      const contents = await buildStoreParts(entries, this.mkCipher, {
        maxShardBytes: this.maxShardBytes,
        shardId,
        gen,
        log: (...args) => this.#console.debug(...args),
        pause,
      });
      for (let i = 0; i < contents.shards.length; i++) {
        const path = shardPath(this.storePath, i, shardId);
        made.push(path);
        await this.#writeParts(path, contents.shards[i], pause);
        await pause();
      }
      made.push(tmp);
      await this.#writeParts(tmp, contents.main, pause);
      this.#progress++;
      const tag = snapshotTag(contents.main[0] + (contents.main[1] ?? ''));
      const chars = piecesChars(contents.main) + contents.shards.reduce((n, s) => n + piecesChars(s), 0);
      const removeOld = await this.#exclusive(() => this.#switchTo(comp, { gen, tag, contents, shardId, captured, tmp, made, chars, pause }));
      // The old files go after the switch, with appends to the new journal under way; what
      // stays of them is a leftover for a later start, never a failure of this compaction.
      await removeOld().catch(() => {});
      this.#console.debug(`[P0-D] compact [${trace}] | DONE`, { gen });
      return true;
    } catch (err) {
      if (err instanceof Abandoned) {
        this.#console.log(`[P0-D] compact [${trace}] | ABANDONED`);
      } else {
        this.#lastWriteError = describeError(err);
        this.#console.error('[FileBackend] 压缩写入失败（原数据文件与变更日志保持不变）：', err, `[trace=${trace}]`);
        if (comp.required) this.#noteWrite(false);
      }
      await this.#removeFiles(made.filter((p) => p !== this.storePath));
      return false;
    }
  }

  /**
   * The switch, with no journal write in between: the new journal, holding every change
   * made since the snapshot was taken, goes in place; then the snapshot is moved onto the
   * store file. Only after that move is the old journal given up. Gives the removal of
   * the old files, for after the switch.
   */
  async #switchTo(comp, { gen, tag, contents, shardId, captured, tmp, made, chars, pause }) {
    if (comp.abandoned) throw new Abandoned('compaction given up');
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    // Changes made since the snapshot was taken go into its journal; those left to a
    // compaction wait for the next one.
    const carried = comp.sinceCut.filter((item) => !item.deferred);
    const frames = [...await sealFrame(this.mkCipher, headerPieces(gen, tag), pause)];
    for (let i = 0; i < carried.length; i++) {
      frames.push(...await sealFrame(this.mkCipher, await entryPieces(carried[i].entry, gen, i + 1, pause), pause));
    }
    const newJournal = journalPath(this.storePath, gen);
    made.push(tempPath(newJournal), newJournal);
    await this.#putInPlace(newJournal, frames);
    try {
      await io.rename(tmp, this.storePath, opts);
    } catch (err) {
      // A move that failed may still have happened; only a temporary file still there says it did not.
      let stayed = true;
      try { stayed = await io.exists(tmp, opts); } catch { /* taken as not moved */ }
      if (stayed) throw err;
    }
    // From here on the new snapshot and its journal are the store.
    const oldGen = this.#journalExists || !this.#needSnapshot ? this.#gen : null;
    const oldShards = [];
    for (let i = 0; i < this.lastShardCount; i++) oldShards.push(shardPath(this.storePath, i, this.#shardId));
    this.#gen = gen;
    this.#nextGen = gen + 1;
    this.#tag = tag;
    this.#seq = carried.length;
    this.#journalExists = true;
    this.#restart = false;
    this.#needSnapshot = false;
    this.#journalChars = piecesChars(frames);
    this.#snapshotChars = chars;
    this.lastShardCount = contents.shards.length;
    this.#shardId = contents.shards.length ? shardId : null;
    const inJournal = new Set(carried);
    this.#pending = this.#pending.filter((item) => item.index > comp.cutIndex && !inJournal.has(item));
    for (const c of captured) {
      if (!c.merged || this.map.get(c.k) !== c.v || this.#overlays.get(c.k) !== c.ops) continue;
      // The snapshot's text of the key is its stored text now; later member changes stay laid over it.
      let text = '';
      for (const piece of c.merged) text += piece;
      this.map.set(c.k, text);
      this.#valuePieces.set(c.k, c.merged);
      c.ops.splice(0, c.n);
      if (c.ops.length === 0) this.#overlays.delete(c.k);
      c.v = text;
    }
    this.#progress++;
    this.#noteWrite(true);
    return async () => {
      if (await this.#removeOrphans()) return;
      const stale = [...oldShards];
      if (oldGen !== null && oldGen !== gen) stale.push(journalPath(this.storePath, oldGen));
      await this.#removeAll(stale);
    };
  }

  // ---- loading -----------------------------------------------------------------

  async load() {
    this.loadError = null;
    const opts = { dir: APP_DATA_DIR };
    let text;
    let outcome;
    try {
      if (!(await this.fileIo.exists(this.storePath, opts))) {
        await this.#loadWithoutSnapshot();
        return;
      }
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
        this.#gen = generationOf(outcome.header);
        this.#nextGen = this.#gen + 1;
        this.#tag = snapshotTag(text);
        this.#needSnapshot = false;
        this.#snapshotChars = text.length + (outcome.shardCount ? outcome.shardCount * this.maxShardBytes : 0);
        await this.#replayJournal(text, outcome);
        return;
      case 'locked':
        this.loadError = outcome.marker + ' ' + LOCKED_NOTE;
        this.#readOnly = 'locked';
        return;
      case 'corrupt':
        if (outcome.reason === 'LM2 header 解密失败' && this.#keyFromFile && isSoundV2Text(text)) {
          // Sealed whole, under another key than the one the key file holds: a key mismatch.
          this.map.clear();
          this.loadError = KEY_MISMATCH_MESSAGE;
          this.#readOnly = 'key mismatch';
          this.#console.error('[FileBackend] ' + KEY_MISMATCH_MESSAGE);
          return;
        }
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

  /** Lays one replayed change over the map. */
  #apply(change) {
    const { k } = change;
    if (change.d) {
      this.map.delete(k);
      this.#overlays.delete(k);
      this.#valuePieces.delete(k);
    } else if (change.p) {
      if (!this.map.has(k)) this.map.set(k, '{}');
      let ops = this.#overlays.get(k);
      if (!ops) {
        ops = [];
        this.#overlays.set(k, ops);
      }
      for (const op of change.p) ops.push(op);
    } else {
      this.map.set(k, change.v);
      this.#overlays.delete(k);
      this.#valuePieces.delete(k);
    }
  }

  /** Replays the snapshot's journal over the map, or takes the corrupt path for a damaged one. */
  async #replayJournal(text, outcome) {
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    const path = journalPath(this.storePath, this.#gen);
    let journal = null;
    try {
      if (await io.exists(path, opts)) journal = await io.readTextFile(path, opts);
    } catch (err) {
      if (!isNotTextError(err)) {
        this.#readFailed(err);
        return;
      }
      await this.#journalDamaged(text, outcome, JOURNAL_REASONS.tag, null);
      return;
    }
    if (journal === null) {
      this.#journalExists = false;
      await this.#removeOrphans();
      return;
    }
    const read = await readJournalText(journal, this.mkCipher, { gen: this.#gen, tag: this.#tag });
    for (const change of read.changes) this.#apply(change);
    if (read.status === 'damaged') {
      await this.#journalDamaged(text, outcome, read.reason, read);
      return;
    }
    this.#seq = read.seq;
    // An empty journal (no first frame) is begun again, in one move, at the first change.
    this.#journalExists = !read.empty;
    this.#journalChars = read.empty ? 0 : journal.length;
    this.#restart = read.torn && !read.empty;
    if (read.torn) this.#console.warn(`[FileBackend] 变更日志末尾有一条未写完的记录（崩溃时正在写入），已略去`);
    await this.#removeOrphans();
  }

  /**
   * A journal damaged elsewhere than at its end: the store (snapshot, shards, journal) is
   * copied and verified, the changes before the damage stay, and the journal is put back
   * with only their frames, in one move. A copy that fails leaves the session read-only; a
   * journal that cannot be put back makes the next write a whole new snapshot.
   */
  async #journalDamaged(text, outcome, reason, read) {
    if (!(await this.#keepCorruptStore(text, { ...outcome, reason }))) return;
    this.#restart = false;
    this.#journalExists = false;
    this.#seq = 0;
    this.#journalChars = 0;
    if (!read || read.lines.length === 0) return;
    const pieces = read.lines.map((line) => line + '\n');
    try {
      await this.#putInPlace(journalPath(this.storePath, this.#gen), pieces);
      this.#journalExists = true;
      this.#seq = read.seq;
      this.#journalChars = piecesChars(pieces);
    } catch (err) {
      this.#console.error('[FileBackend] 变更日志无法重写，下次写入将写出完整的数据文件：', err);
      this.#needSnapshot = true;
      this.#nextGen = Math.max(this.#nextGen, this.#gen + 1);
    }
  }

  /**
   * No store file: a first start, a first snapshot that a crash cut short (its journal and
   * temporary file belong to nothing and go), or journals left without their snapshot,
   * which are damage: copied and verified, then removed, and the session begins empty.
   */
  async #loadWithoutSnapshot() {
    this.#needSnapshot = true;
    const folder = folderOf(this.storePath);
    if (folder && !(await this.fileIo.exists(folder, { dir: APP_DATA_DIR }))) return;
    const journals = await this.#journalFiles();
    if (journals.length === 0) return;
    this.#nextGen = Math.max(...journals.map((j) => j.gen)) + 1;
    const opts = { dir: APP_DATA_DIR };
    const tmp = tempPath(this.storePath);
    let tmpTag = null;
    try {
      if (await this.fileIo.exists(tmp, opts)) tmpTag = snapshotTag(await this.fileIo.readTextFile(tmp, opts));
    } catch { /* no cut first snapshot to match */ }
    let orphans = tmpTag !== null;
    for (const j of journals) {
      if (!orphans) break;
      try {
        const read = await readJournalText(await this.fileIo.readTextFile(j.path, opts), this.mkCipher, { gen: j.gen, tag: tmpTag });
        orphans = read.status === 'loaded';
      } catch {
        orphans = false;
      }
    }
    if (!orphans) {
      const reason = JOURNAL_REASONS.orphan;
      try {
        const base = await this.#freshCopyBase(journals.map((j) => j.path.slice(this.storePath.length)));
        for (const j of journals) {
          await this.#copyVerified(base + j.path.slice(this.storePath.length), await this.fileIo.readTextFile(j.path, opts));
        }
        this.loadError = corruptStoreMessage(reason);
        this.#console.error('[FileBackend] ' + this.loadError);
        this.#console.warn('[FileBackend] 无数据文件的变更日志已备份为：' + base);
      } catch (err) {
        this.loadError = corruptNotBackedUpMessage(reason);
        this.#readOnly = 'corrupt store not backed up';
        this.#console.error('[FileBackend] ' + this.loadError, err);
        return;
      }
    }
    await this.#removeAll([...journals.map((j) => j.path), ...(tmpTag !== null ? [tmp] : [])]);
  }

  /** The journal files beside the store ({ path, gen }, temporary ones left out); none without a folder listing. */
  async #journalFiles() {
    const folder = folderOf(this.storePath);
    const storeName = this.storePath.slice(folder ? folder.length + 1 : 0);
    const names = await this.#listFolder(folder);
    if (!names) {
      // Without a listing only the journal of the first generations can be looked for.
      const found = [];
      for (const gen of [0, 1]) {
        const path = journalPath(this.storePath, gen);
        try { if (await this.fileIo.exists(path, { dir: APP_DATA_DIR })) found.push({ path, gen }); } catch { /* none */ }
      }
      return found;
    }
    const found = [];
    for (const name of names) {
      const j = parseJournalName(storeName, name);
      if (j && !j.temp) found.push({ path: (folder ? folder + '/' : '') + name, gen: j.gen });
    }
    return found;
  }

  /**
   * Removes, beside a store that has loaded, every file of the store's names that belongs
   * to no loadable store: the temporary files of a cut write, shards of other writes,
   * journals of other generations. Gives false when the folder cannot be listed.
   */
  async #removeOrphans() {
    if (this.#readOnly || this.#needSnapshot) return true;
    const folder = folderOf(this.storePath);
    const storeName = this.storePath.slice(folder ? folder.length + 1 : 0);
    const names = await this.#listFolder(folder);
    if (!names) return false;
    const stale = [];
    for (const name of names) {
      const path = (folder ? folder + '/' : '') + name;
      if (path === tempPath(this.storePath)) {
        if (!this.#compaction) stale.push(path);
        continue;
      }
      const j = parseJournalName(storeName, name);
      if (j) {
        if (j.temp || j.gen !== this.#gen) stale.push(path);
        continue;
      }
      const shard = parseShardName(storeName, name);
      if (shard && !(shard.id === this.#shardId && shard.index < this.lastShardCount)) stale.push(path);
    }
    if (stale.length) this.#console.log('[FileBackend] 清除不属于当前数据文件的残留文件：', stale.map((p) => p.slice(folder.length + 1)).join(', '));
    await this.#removeAll(stale);
    return true;
  }

  /** Removes those of `paths` that are files (never a folder someone put under one of the names). */
  async #removeFiles(paths) {
    const folder = folderOf(this.storePath);
    const names = await this.#listFolder(folder);
    if (!names) return this.#removeAll(paths);
    const files = new Set(names.map((name) => (folder ? folder + '/' : '') + name));
    return this.#removeAll(paths.filter((p) => files.has(p)));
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

  /** A name for the copy whose main file and other files all do not exist yet. */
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
   * moved, bytes unchanged, to a fresh copy name (its shards and journals, found by name,
   * with it), and the move is checked. Otherwise the session is read-only, as for a copy
   * that failed.
   */
  async #keepUnreadableBytes(reason) {
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    try {
      if (typeof io.rename !== 'function') throw new Error('无法移动数据文件');
      const tails = [...await this.#shardsByName(), ...(await this.#journalFiles()).map((j) => j.path)]
        .map((path) => path.slice(this.storePath.length));
      const base = await this.#freshCopyBase(tails);
      await io.rename(this.storePath, base, opts);
      if (!(await io.exists(base, opts)) || await io.exists(this.storePath, opts)) {
        throw new Error('备份文件校验不一致：' + base);
      }
      for (const tail of tails) await io.rename(this.storePath + tail, base + tail, opts);
      this.loadError = corruptStoreMessage(reason);
      this.#nextGen = this.#gen + 1;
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
   * Copies the corrupt store, main file, shards and journals, and reads the copies back.
   * Only a verified copy lets later writes replace the store (they begin with a whole new
   * snapshot); otherwise the session is read-only. Gives whether the copy was made.
   */
  async #keepCorruptStore(text, outcome) {
    const io = this.fileIo;
    const opts = { dir: APP_DATA_DIR };
    try {
      const folder = folderOf(this.storePath);
      if (folder) {
        try { await io.mkdir(folder, { dir: APP_DATA_DIR, recursive: true }); } catch { /* the writes below tell */ }
      }
      // Each file keeps its own name after the copy's, so the copy is the same store
      // under another name.
      const journals = await this.#journalFiles();
      const tails = [...await this.#corruptShards(text, outcome), ...journals.map((j) => j.path)]
        .map((path) => path.slice(this.storePath.length));
      const base = await this.#freshCopyBase(tails);
      await this.#copyVerified(base, text);
      for (const tail of tails) {
        await this.#copyVerified(base + tail, await io.readTextFile(this.storePath + tail, opts));
      }
      this.loadError = corruptStoreMessage(outcome.reason);
      if (journals.length) this.#nextGen = Math.max(this.#nextGen, ...journals.map((j) => j.gen + 1));
      const header = outcome.header;
      if (header) this.#nextGen = Math.max(this.#nextGen, generationOf(header) + 1);
      this.#console.error('[FileBackend] ' + this.loadError);
      this.#console.warn('[FileBackend] 损坏的数据文件已备份为：' + base);
      return true;
    } catch (err) {
      this.loadError = corruptNotBackedUpMessage(outcome.reason);
      this.#readOnly = 'corrupt store not backed up';
      this.#console.error('[FileBackend] ' + this.loadError, err);
      return false;
    }
  }
}
