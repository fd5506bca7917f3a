// The key-value layer under every persisted record: the one StorageBackend of the
// page, its selection, and the per-user key namespace.
//
// StorageBackend (implemented by LocalStorageBackend here and by the file back end):
//   loadError            null, or why the back end does not hold its data
//   getItem(key)         text or null
//   setItem(key, text[, pieces])  stores the text (pieces: texts it joins from, a hint
//                        the file back end may write from); gives whether it was accepted
//   removeItem(key)      deletes the key; gives whether that succeeded
//   keys()               every key name
//   ready()              resolves once the data is loaded (loads at most once)
//   flush()              resolves to whether everything stored so far reached storage; never rejects
//   cancelFlush()        drops a pending delayed write
// The file back end also takes member changes of a large record (setParts, getItemParts,
// versionOf: see file-backend.js); records.js uses them where they are offered.
import { loadServerSession, isSignedInSession } from './records.js';
import { FileBackend } from './file-backend.js';
// loadError prefix of a store whose user part this page cannot decrypt.
import { LOCKED_MARKER } from './store-format.js';

/** User id of the signed-out user's namespace. */
export const LOCAL_USER_ID = 'local';
/** Every key of this system begins with this. */
export const KEY_PREFIX = 'lmrl_';
/** Per-user record names moved once from their old global keys, in this order. */
export const LEGACY_RECORD_NAMES = ['bank_v1', 'dictcache_v1', 'stats_v1', 'mine_v1', 'user_v1'];

/** The browser's local storage, unencrypted, written through at once. */
export class LocalStorageBackend {
  /** `storage` defaults to the page's localStorage, looked up at each call. */
  constructor(storage) {
    this.loadError = null;
    this._storage = storage;
    // Keys whose latest write failed: flush reports false while any remains.
    this._unpersisted = new Set();
  }

  _area() {
    return this._storage ?? globalThis.localStorage;
  }

  getItem(key) {
    try {
      const v = this._area().getItem(key);
      return v ?? null;
    } catch {
      return null;
    }
  }

  setItem(key, text) {
    try {
      this._area().setItem(key, text);
      this._unpersisted.delete(key);
      return true;
    } catch (err) {
      this._unpersisted.add(key);
      console.error('[LocalStorageBackend] setItem 失败（配额满/隐私模式）：', err);
      return false;
    }
  }

  removeItem(key) {
    try {
      this._area().removeItem(key);
      this._unpersisted.delete(key);
      return true;
    } catch (err) {
      console.error('[LocalStorageBackend] removeItem 失败：', err);
      return false;
    }
  }

  keys() {
    try {
      const area = this._area();
      const out = [];
      for (let i = 0; i < area.length; i++) {
        const k = area.key(i);
        if (k) out.push(k);
      }
      return out;
    } catch {
      return [];
    }
  }

  async ready() {}

  async flush() {
    return this._unpersisted.size === 0;
  }

  /** The keys whose latest write was refused. */
  unsavedKeys() {
    return Array.from(this._unpersisted);
  }

  unsavedReason() {
    return this._unpersisted.size ? '浏览器存储拒绝写入（存储已满或不可写）' : null;
  }

  cancelFlush() {}
}

// ---- back-end selection -------------------------------------------------------

let instance = null;
// {io, cipher, storePath} once the desktop set-up has chosen the file back end.
let pendingFileBackendConfig = null;

/** The one StorageBackend of the page, created at the first call. */
export function getBackend() {
  if (!instance) instance = createBackend();
  return instance;
}

/** A new back end: the file back end when configured, else browser storage. */
export function createBackend() {
  const cfg = pendingFileBackendConfig;
  if (cfg) return new FileBackend(cfg.io, cfg.storePath, cfg.cipher, cfg.options);
  return new LocalStorageBackend();
}

/**
 * With an io object sets the pending file back-end configuration; without one clears it.
 * `options` go to the back end (see FileBackend).
 */
export function configureFileBackend(io, cipher, storePath, options = {}) {
  pendingFileBackendConfig = io ? { io, cipher, storePath, options } : null;
}

/** Drops the instance (the next getBackend creates one) and makes the namespace undecided. */
export function resetBackend() {
  instance = null;
  namespaceReady = false;
}

/** Loads the back end's data, then decides the key namespace. */
export async function initStorage() {
  await getBackend().ready();
  initUserNamespace();
}

/** Resolves to whether everything stored so far reached storage. */
export async function flushBackend() {
  try {
    return (await getBackend().flush()) !== false;
  } catch (err) {
    console.error('[storage] flush 失败：', err);
    return false;
  }
}

/** Lets the back end's writes run without pausing for the event loop (the page is closing). */
export function hurryWrites() {
  try {
    getBackend().hurry?.();
  } catch {
    // a back end without pauses
  }
}

/** A count that grows while the back end's writes move on (0 for one that does not tell). */
export function writeProgress() {
  try {
    return getBackend().writeProgress?.() ?? 0;
  } catch {
    return 0;
  }
}

export function cancelPendingFlush() {
  try {
    getBackend().cancelFlush();
  } catch {
    // nothing pending to drop
  }
}

export function getStorageLoadError() {
  try {
    return getBackend().loadError ?? null;
  } catch {
    return null;
  }
}

/**
 * Removes every "lmrl_" key (every user's records and every global record).
 * Gives whether none is left afterwards.
 */
export function clearAllStorage() {
  const backend = getBackend();
  const ours = () => {
    try {
      return backend.keys().filter((k) => k.startsWith(KEY_PREFIX));
    } catch {
      return [];
    }
  };
  for (const key of ours()) {
    try {
      backend.removeItem(key);
    } catch {
      // ignored: the check below reports what is left
    }
  }
  return ours().length === 0;
}

// ---- key namespace ------------------------------------------------------------

let currentUserId = null;
let namespaceReady = false;

/** The key of a per-user record for the current user, or its global form without one. */
export function userKey(name) {
  return currentUserId === null ? `${KEY_PREFIX}${name}` : `${KEY_PREFIX}u_${currentUserId}_${name}`;
}

/** Switches the namespace; nothing is moved, loaded or written. */
export function setUserNamespace(uid) {
  currentUserId = uid === null || uid === undefined ? null : String(uid);
}

/** The current user id of the namespace (null before it is decided and while locked). */
export function getCurrentUserId() {
  return currentUserId;
}

/** Decides the namespace once: locked store, signed-in user or "local". */
export function initUserNamespace() {
  if (namespaceReady) return;
  namespaceReady = true;
  const loadError = getStorageLoadError();
  if (typeof loadError === 'string' && loadError.startsWith(LOCKED_MARKER)) {
    currentUserId = null;
    return;
  }
  const session = loadServerSession();
  currentUserId = isSignedInSession(session) ? String(session.userId) : LOCAL_USER_ID;
  migrateLegacyKeys();
}

/**
 * Moves the signed-out user's records from their old global keys to the "local"
 * namespace. A legacy key is removed only once its copy reads back equal, so a
 * refused write never loses the only copy; an existing per-user record wins.
 */
export function migrateLegacyKeys() {
  if (currentUserId !== LOCAL_USER_ID) return;
  const backend = getBackend();
  for (const name of LEGACY_RECORD_NAMES) {
    try {
      const legacyKey = `${KEY_PREFIX}${name}`;
      const targetKey = `${KEY_PREFIX}u_${LOCAL_USER_ID}_${name}`;
      const text = backend.getItem(legacyKey);
      if (text === null || backend.getItem(targetKey) !== null) continue;
      if (backend.setItem(targetKey, text) === false) continue;
      if (backend.getItem(targetKey) !== text) continue;
      backend.removeItem(legacyKey);
    } catch {
      // this name stays where it was; the next start tries again
    }
  }
}
