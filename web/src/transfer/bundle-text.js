// The export bundle's JSON text made as a list of pieces, so that a large bank is never
// held as one text: the pieces joined are exactly JSON.stringify(bundle) (compact; the
// file's indented layout is made from it by pretty-json.js).
//
// Every piece is JSON.stringify's own output. A large member (the bank) is written a
// batch of entries at a time, each batch stringified as the member of an object, so that
// its entries come out with the keys (and toJSON calls) they have in the whole, and the
// text between the batch's braces is the piece.

/** Entries of a large member stringified at once: few calls, and pieces of well under a megabyte. */
export const BATCH_ENTRIES = 256;

const isPlainObject = (v) => {
  if (v === null || typeof v !== 'object' || Array.isArray(v) || typeof v.toJSON === 'function') return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

// JSON.stringify({ "": batch }) is HEAD + the entries + TAIL, or EMPTY when none is written.
const BATCH_HEAD = '{"":{'.length;
const BATCH_TAIL = '}}'.length;
const EMPTY_BATCH = '{"":{}}';

/** The entries of a plain object, BATCH_ENTRIES at a time, as objects without prototype. */
function* batchesOf(value) {
  let batch = Object.create(null);
  let n = 0;
  for (const key of Object.keys(value)) {
    batch[key] = value[key];
    if (++n === BATCH_ENTRIES) {
      yield batch;
      batch = Object.create(null);
      n = 0;
    }
  }
  if (n > 0) yield batch;
}

/**
 * The pieces of JSON.stringify(bundle) for a plain object `bundle`. The members named in
 * `batchWise` (when they hold plain objects) are written a batch of entries at a time,
 * each batch (an object without prototype) first passed through that member's function,
 * which gives the object to write in its place (for the bank: the records with their
 * days as texts). Pieces never end inside a surrogate pair.
 */
export function* bundleJsonPieces(bundle, batchWise = {}) {
  let members = 0;
  for (const key of Object.keys(bundle)) {
    const value = bundle[key];
    const prepare = Object.hasOwn(batchWise, key) ? batchWise[key] : null;
    if (prepare === null || !isPlainObject(value)) {
      const text = JSON.stringify({ [key]: value });
      if (text === '{}') continue;
      yield (members++ === 0 ? '{' : ',') + text.slice(1, -1);
      continue;
    }
    yield (members++ === 0 ? '{' : ',') + JSON.stringify(key) + ':{';
    let written = 0;
    for (const batch of batchesOf(value)) {
      const text = JSON.stringify({ '': prepare(batch) });
      if (text === EMPTY_BATCH) continue;
      if (written++ > 0) yield ',';
      yield text.slice(BATCH_HEAD, -BATCH_TAIL);
    }
    yield '}';
  }
  yield members === 0 ? '{}' : '}';
}
