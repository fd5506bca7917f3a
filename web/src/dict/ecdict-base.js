// The built-in dictionary base kept compact: its UTF-8 bytes as they arrived, the byte
// range of every entry, and the two indexes over it (the lookup keys of resolve.js and
// the tier keys of exchange.js), both built in the one pass that reads the file. An entry
// is parsed from its bytes only when a lookup finds it.
//
// Parsed whole, the base's tens of thousands of small objects, texts and arrays took
// several times the file's size in the web process; the bytes and the two indexes take
// little more than the file: both indexes share one key table (key-table.js), its keys
// in one text, and keep their values in typed arrays.
//
// The file is judged exactly as JSON.parse judges it: the one pass checks the whole text
// against the JSON grammar without building anything (so any fault anywhere makes the
// whole file unreadable), a leading byte-order mark is passed over as a decoded response
// body drops it, and a body that is not an array is not a base.
import { ecdictKeyOf } from './resolve.js';
import { KeyTableBuilder } from './key-table.js';

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

// Per key of the index: no entry under it (lookup), not a tier key (tier), a tier key
// whose entries give no tier so far (tier).
const NO_ENTRY = -1;
const NOT_KNOWN = -1;
const NO_TIER = 0;

const COLON = 0x3a;

const isSpace = (b) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;
const isDigit = (b) => b >= 0x30 && b <= 0x39;
const isHex = (b) => isDigit(b) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
// The letters that may follow a backslash in a JSON string: " \ / b f n r t u.
const ESCAPE_LETTERS = new Set([0x22, 0x5c, 0x2f, 0x62, 0x66, 0x6e, 0x72, 0x74, 0x75]);
const LITERALS = [[0x74, 'true'], [0x66, 'false'], [0x6e, 'null']].map(([first, word]) => [first, [...word].map((c) => c.charCodeAt(0))]);

function skipSpace(bytes, i) {
  while (i < bytes.length && isSpace(bytes[i])) i++;
  return i;
}

// ---- a JSON reader that checks without building anything ------------------------------
// Each skip* takes the position of a value's first byte and gives the position after it,
// or -1 where the text is not JSON. Reading the base this way leaves no garbage behind:
// only the few texts the indexes keep are ever decoded.

function skipString(bytes, i) {
  for (let j = i + 1; j < bytes.length; j++) {
    const b = bytes[j];
    if (b === QUOTE) return j + 1;
    if (b < 0x20) return -1;
    if (b === BACKSLASH) {
      const e = bytes[++j];
      if (!ESCAPE_LETTERS.has(e)) return -1;
      if (e === 0x75) {
        for (let k = 0; k < 4; k++) if (!isHex(bytes[++j])) return -1;
      }
    }
  }
  return -1;
}

function skipDigits(bytes, j) {
  while (isDigit(bytes[j])) j++;
  return j;
}

function skipNumber(bytes, i) {
  let j = bytes[i] === 0x2d ? i + 1 : i;
  if (bytes[j] === 0x30) j++;
  else if (bytes[j] >= 0x31 && bytes[j] <= 0x39) j = skipDigits(bytes, j);
  else return -1;
  if (bytes[j] === 0x2e) {
    if (!isDigit(bytes[j + 1])) return -1;
    j = skipDigits(bytes, j + 1);
  }
  if (bytes[j] === 0x65 || bytes[j] === 0x45) {
    j++;
    if (bytes[j] === 0x2b || bytes[j] === 0x2d) j++;
    if (!isDigit(bytes[j])) return -1;
    j = skipDigits(bytes, j);
  }
  return j;
}

function skipLiteral(bytes, i, word) {
  for (let k = 0; k < word.length; k++) if (bytes[i + k] !== word[k]) return -1;
  return i + word.length;
}

function skipValue(bytes, i) {
  const b = bytes[i];
  if (b === QUOTE) return skipString(bytes, i);
  if (b === OPEN_OBJECT) return skipObject(bytes, i, null);
  if (b === OPEN_ARRAY) return skipArray(bytes, i, null);
  for (const [first, word] of LITERALS) if (b === first) return skipLiteral(bytes, i, word);
  return skipNumber(bytes, i);
}

/** Skips an array; `first` (when given) gets the range of its first element. */
function skipArray(bytes, i, first) {
  let j = skipSpace(bytes, i + 1);
  if (bytes[j] === CLOSE_ARRAY) return j + 1;
  for (let n = 0; ; n++) {
    const end = skipValue(bytes, j);
    if (end < 0) return -1;
    if (first && n === 0) {
      first.start = j;
      first.end = end;
    }
    j = skipSpace(bytes, end);
    if (bytes[j] === COMMA) {
      j = skipSpace(bytes, j + 1);
      continue;
    }
    return bytes[j] === CLOSE_ARRAY ? j + 1 : -1;
  }
}

const SW_KEY = [QUOTE, 0x73, 0x77, QUOTE];
const TIER_KEY = [QUOTE, 0x74, 0x69, 0x65, 0x72, QUOTE];

function hasBackslash(bytes, start, end) {
  for (let k = start; k < end; k++) if (bytes[k] === BACKSLASH) return true;
  return false;
}

/** Whether the key text at start..end (quotes included) is `key` (bytes, quotes included). */
function keyIs(bytes, start, end, key, decode) {
  if (end - start === key.length) {
    let same = true;
    for (let k = 0; k < key.length && same; k++) same = bytes[start + k] === key[k];
    if (same) return true;
  }
  // A key written with escapes ("s\u0077") names the same member.
  return hasBackslash(bytes, start, end) && decode(start, end) === String.fromCharCode(...key.slice(1, -1));
}

/**
 * Skips an object. With `entry`, the ranges of its own `sw` value and of the first
 * element of its own `tier` array are noted there (the last of repeated keys wins, as
 * JSON.parse keeps the last).
 */
function skipObject(bytes, i, entry) {
  let j = skipSpace(bytes, i + 1);
  if (bytes[j] === CLOSE_OBJECT) return j + 1;
  for (;;) {
    if (bytes[j] !== QUOTE) return -1;
    const keyEnd = skipString(bytes, j);
    if (keyEnd < 0) return -1;
    const keyStart = j;
    j = skipSpace(bytes, keyEnd);
    if (bytes[j] !== COLON) return -1;
    j = skipSpace(bytes, j + 1);
    let end;
    if (entry && keyIs(bytes, keyStart, keyEnd, SW_KEY, entry.decode)) {
      end = skipValue(bytes, j);
      entry.sw.start = j;
      entry.sw.end = end;
    } else if (entry && keyIs(bytes, keyStart, keyEnd, TIER_KEY, entry.decode)) {
      entry.tier.start = -1;
      end = bytes[j] === OPEN_ARRAY ? skipArray(bytes, j, entry.tier) : skipValue(bytes, j);
    } else {
      end = skipValue(bytes, j);
    }
    if (end < 0) return -1;
    j = skipSpace(bytes, end);
    if (bytes[j] === COMMA) {
      j = skipSpace(bytes, j + 1);
      continue;
    }
    return bytes[j] === CLOSE_OBJECT ? j + 1 : -1;
  }
}

export class EcdictBase {
  /**
   * Use readEcdictBase. `index` is { keys, entries, tiers, tierValues }: the KeyTable of
   * every lookup key and tier key, and per key number the entry under it as a lookup
   * key (or NO_ENTRY) and its tier as a tier key (NOT_KNOWN, NO_TIER, or one more than
   * the tier's place in tierValues).
   */
  constructor(bytes, ranges, index) {
    this._bytes = bytes;
    this._ranges = ranges;
    this._index = index;
    this._decoder = new TextDecoder();
    const tierOf = (key) => {
      const n = index.keys.numberOf(key);
      return n < 0 ? NOT_KNOWN : index.tiers[n];
    };
    this._tierIndex = {
      known: { has: (key) => tierOf(key) !== NOT_KNOWN },
      firstTier: {
        get: (key) => {
          const t = tierOf(key);
          return t > NO_TIER ? index.tierValues[t - 1] : undefined;
        },
      },
    };
  }

  /** The number of entries. */
  get length() {
    return this._ranges.length / 2;
  }

  /** A fresh parse of entry `i` (nobody else holds it). */
  entryAt(i) {
    const bytes = this._bytes.subarray(this._ranges[2 * i], this._ranges[2 * i + 1]);
    return JSON.parse(this._decoder.decode(bytes));
  }

  /** A fresh parse of the entry under the lookup key `key` (see resolve.js), or null. */
  entryForKey(key) {
    const n = this._index.keys.numberOf(key);
    const i = n < 0 ? NO_ENTRY : this._index.entries[n];
    return i === NO_ENTRY ? null : this.entryAt(i);
  }

  /**
   * The tier index as buildTierIndex gives it for the same entries: `known` holds the
   * lower-cased `sw` of every entry with one, `firstTier` the first exam key of the first
   * entry with a non-empty `tier` under that key.
   */
  tierIndex() {
    return this._tierIndex;
  }
}

/** Entries read in one task by readEcdictBaseInSlices (some 400 KB of the shipped file). */
export const ENTRIES_PER_SLICE = 2000;

/** The reading state after the opening bracket, or null when the bytes do not open an array. */
function startReading(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  let i = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
  i = skipSpace(bytes, i);
  if (bytes[i] !== OPEN_ARRAY) return null;
  const decoder = new TextDecoder();
  // The value of the JSON string at start..end (quotes included).
  const decode = (start, end) => (hasBackslash(bytes, start, end)
    ? JSON.parse(decoder.decode(bytes.subarray(start, end)))
    : decoder.decode(bytes.subarray(start + 1, end - 1)));
  const state = {
    bytes,
    i: skipSpace(bytes, i + 1),
    ranges: [],
    index: { keys: new KeyTableBuilder(), entries: [], tiers: [], tierValues: [], examKeys: new Map() },
    entry: { sw: { start: -1, end: -1 }, tier: { start: -1, end: -1 }, decode },
  };
  if (bytes[state.i] === CLOSE_ARRAY) state.i = -(skipSpace(bytes, state.i + 1) + 1);
  return state;
}

/**
 * Reads up to `limit` more entries. Gives true while entries are left, false once the
 * closing bracket is read (state.i then holds minus one minus the position after it),
 * null when the text is not JSON.
 */
function readSome(state, limit) {
  const { bytes, ranges, entry } = state;
  let i = state.i;
  if (i < 0) return false;
  for (let n = 0; n < limit; n++) {
    let end;
    if (bytes[i] === OPEN_OBJECT) {
      entry.sw.start = -1;
      entry.tier.start = -1;
      end = skipObject(bytes, i, entry);
      if (end >= 0 && entry.sw.start >= 0 && bytes[entry.sw.start] === QUOTE) {
        indexEntry(ranges.length / 2, entry.decode(entry.sw.start, entry.sw.end), entry.tier, bytes, entry.decode, state.index);
      }
    } else {
      end = skipValue(bytes, i);
    }
    if (end < 0) return null;
    ranges.push(i, end);
    i = skipSpace(bytes, end);
    if (bytes[i] === COMMA) {
      i = skipSpace(bytes, i + 1);
      continue;
    }
    if (bytes[i] !== CLOSE_ARRAY) return null;
    state.i = -(skipSpace(bytes, i + 1) + 1);
    return false;
  }
  state.i = i;
  return true;
}

/** The base once every entry is read, or null when anything but white space follows. */
function finishReading(state) {
  if (-state.i - 1 !== state.bytes.length) return null;
  const { keys, entries, tiers, tierValues } = state.index;
  return new EcdictBase(state.bytes, Uint32Array.from(state.ranges), {
    keys: keys.finish(), entries: Int32Array.from(entries), tiers: Int32Array.from(tiers), tierValues,
  });
}

/**
 * The base read from the bytes of "/lumorel_ecdict_subset.json", or null when they are
 * not a JSON array (not JSON at all, or another kind of value).
 */
export function readEcdictBase(input) {
  const state = startReading(input);
  if (state === null) return null;
  let more;
  while ((more = readSome(state, Infinity)) === true);
  return more === null ? null : finishReading(state);
}

/**
 * readEcdictBase in slices of `perSlice` entries, each slice a task of its own, so that
 * the page stays responsive while the base is read at start-up.
 */
export async function readEcdictBaseInSlices(input, perSlice = ENTRIES_PER_SLICE) {
  const state = startReading(input);
  if (state === null) return null;
  let more;
  while ((more = readSome(state, perSlice)) === true) await new Promise((done) => setTimeout(done, 0));
  return more === null ? null : finishReading(state);
}

/** The number of `key` in the index, its two values filled in as unset when it is new. */
function keyNumber(index, key) {
  const n = index.keys.add(key);
  if (n === index.entries.length) {
    index.entries.push(NO_ENTRY);
    index.tiers.push(NOT_KNOWN);
  }
  return n;
}

/** Enters entry `n` (its `sw` text and the range of its first tier element) into both indexes. */
function indexEntry(n, sw, tier, bytes, decode, index) {
  // The lookup index: first entry wins per key (the rules of makeEcdictLookup).
  const key = ecdictKeyOf(sw);
  let k = -1;
  if (key !== '') {
    k = keyNumber(index, key);
    if (index.entries[k] === NO_ENTRY) index.entries[k] = n;
  }

  // The tier index: every sw is known; the first entry with a tier gives the key's tier,
  // one shared text per distinct exam key.
  if (sw === '') return;
  const tierKey = sw.toLowerCase();
  let first = NO_TIER;
  if (tier.start >= 0 && bytes[tier.start] === QUOTE) {
    const text = decode(tier.start, tier.end);
    first = index.examKeys.get(text);
    if (first === undefined) {
      index.tierValues.push(text);
      first = index.tierValues.length;
      index.examKeys.set(text, first);
    }
  } else if (tier.start >= 0) {
    index.tierValues.push(JSON.parse(new TextDecoder().decode(bytes.subarray(tier.start, tier.end))));
    first = index.tierValues.length;
  }
  // Most head words are their own lookup key already.
  const t = tierKey === key ? k : keyNumber(index, tierKey);
  if (index.tiers[t] === NOT_KNOWN || (index.tiers[t] === NO_TIER && first !== NO_TIER)) index.tiers[t] = first;
}
