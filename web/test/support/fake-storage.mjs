// In-memory stand-ins for the browser's Storage (localStorage) in Node tests.
//
//   new MemoryStorage({ key: 'text' })  the Storage API over a Map, seeded with entries
//   new FullStorage({ ... })            the same, but every setItem throws the quota error
//                                       (reads and removals work), as a full or private-mode
//                                       localStorage does
//   installLocalStorage(storage)        puts it on globalThis.localStorage; gives a restore function

export class MemoryStorage {
  constructor(entries = {}) {
    this._map = new Map();
    for (const [k, v] of Object.entries(entries)) this._map.set(k, String(v));
  }

  get length() {
    return this._map.size;
  }

  key(index) {
    const keys = [...this._map.keys()];
    return index >= 0 && index < keys.length ? keys[index] : null;
  }

  getItem(key) {
    const k = String(key);
    return this._map.has(k) ? this._map.get(k) : null;
  }

  setItem(key, value) {
    this._map.set(String(key), String(value));
  }

  removeItem(key) {
    this._map.delete(String(key));
  }

  clear() {
    this._map.clear();
  }

  /** Test helper: every entry as a plain object. */
  toObject() {
    return Object.fromEntries(this._map);
  }
}

/** The error a browser throws when local storage refuses a write. */
export function quotaExceededError() {
  const err = new Error("Failed to execute 'setItem' on 'Storage': the quota has been exceeded.");
  err.name = 'QuotaExceededError';
  err.code = 22;
  return err;
}

export class FullStorage extends MemoryStorage {
  constructor(entries = {}) {
    super(entries);
    this.refusedWrites = 0;
  }

  setItem() {
    this.refusedWrites++;
    throw quotaExceededError();
  }
}

/** Installs `storage` as globalThis.localStorage; the returned function puts back what was there. */
export function installLocalStorage(storage) {
  const had = Object.hasOwn(globalThis, 'localStorage');
  const previous = globalThis.localStorage;
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  return () => {
    if (had) Object.defineProperty(globalThis, 'localStorage', { value: previous, configurable: true, writable: true });
    else delete globalThis.localStorage;
  };
}
