// A set of text keys, each numbered in the order it was first added, kept compact: the
// keys end up joined in one shared text with their start positions in a typed array, and
// an open-addressing hash table (a typed array too, each slot a key's number plus one, 0
// when empty) finds a key's number. A caller keeps
// what belongs to each key in typed arrays of its own, indexed by that number.
//
// A Map of as many keys holds one text, one hash-table entry and the engine's bookkeeping
// per key; for the dictionary base's tens of thousands of head words this table takes a
// fraction of that, and a look-up costs one hash of the key and, as a rule, one compare.

const EMPTY = 0;
// The table doubles once more than this share of its slots is taken.
const MAX_LOAD = 0.75;
const FIRST_SLOTS = 1024;

/** FNV-1a over the key's UTF-16 code units. */
function hashOf(key) {
  let h = 0x811c9dc5;
  for (let i = 0; i < key.length; i++) h = Math.imul(h ^ key.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

/** Builds a KeyTable one key at a time. */
export class KeyTableBuilder {
  constructor() {
    this._keys = [];
    this._hashes = [];
    this._slots = new Int32Array(FIRST_SLOTS);
  }

  /** The number of `key` (a text), given it now when it is new: 0, 1, 2, … in order of first adding. */
  add(key) {
    const hash = hashOf(key);
    const keys = this._keys;
    const slots = this._slots;
    const mask = slots.length - 1;
    let s = hash & mask;
    for (; slots[s] !== EMPTY; s = (s + 1) & mask) if (keys[slots[s] - 1] === key) return slots[s] - 1;
    const n = keys.length;
    keys.push(key);
    this._hashes.push(hash);
    slots[s] = n + 1;
    if (keys.length > this._slots.length * MAX_LOAD) this._grow();
    return n;
  }

  _grow() {
    const slots = new Int32Array(this._slots.length * 2);
    const mask = slots.length - 1;
    for (let n = 0; n < this._keys.length; n++) {
      let s = this._hashes[n] & mask;
      while (slots[s] !== EMPTY) s = (s + 1) & mask;
      slots[s] = n + 1;
    }
    this._slots = slots;
  }

  /** The table of every key added; the builder is not used after. */
  finish() {
    const keys = this._keys;
    const starts = new Uint32Array(keys.length + 1);
    for (let n = 0; n < keys.length; n++) starts[n + 1] = starts[n] + keys[n].length;
    return new KeyTable(keys.join(''), starts, this._slots);
  }
}

export class KeyTable {
  /** Use KeyTableBuilder. */
  constructor(text, starts, slots) {
    this._text = text;
    this._starts = starts;
    this._slots = slots;
  }

  /** The number of keys. */
  get size() {
    return this._starts.length - 1;
  }

  /** The number `key` was given, or -1 when it is not in the table. */
  numberOf(key) {
    if (typeof key !== 'string') return -1;
    const text = this._text;
    const starts = this._starts;
    const slots = this._slots;
    const mask = slots.length - 1;
    for (let s = hashOf(key) & mask; slots[s] !== EMPTY; s = (s + 1) & mask) {
      const n = slots[s] - 1;
      if (starts[n + 1] - starts[n] === key.length && text.startsWith(key, starts[n])) return n;
    }
    return -1;
  }

  /** The key numbered `n`. */
  keyAt(n) {
    return this._text.slice(this._starts[n], this._starts[n + 1]);
  }
}
