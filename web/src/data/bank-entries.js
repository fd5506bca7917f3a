// A whole bank read in two native passes. Looking each word up by name (bank[key]) in a
// bank of tens of thousands of words costs several times more than the pass over the
// records itself, so passes over the whole bank take the keys and the records as two
// lists, which come in the same order.

/** The bank's keys and their records, as two lists of the same order and length. */
export function bankEntries(bank) {
  const keys = Object.keys(bank);
  return { keys, records: recordsOfKeys(bank, keys) };
}

/**
 * The records of `keys` (Object.keys(bank), read just before) in the same order. Both
 * lists follow the object's own key order; a bank whose keys changed in between (a
 * getter that adds or removes words) is read again key by key.
 */
export function recordsOfKeys(bank, keys) {
  const records = Object.values(bank);
  if (records.length !== keys.length) return keys.map((key) => bank[key]);
  return records;
}
