// A whole bank read in two native passes. Looking each word up by name (bank[key]) in a
// bank of tens of thousands of words costs several times more than the pass over the
// records itself, so passes over the whole bank take the keys and the records as two
// lists, which come in the same order.

/** The bank's keys and their records, as two lists of the same order and length. */
export function bankEntries(bank) {
  const keys = Object.keys(bank);
  const records = Object.values(bank);
  // Both lists follow the object's own key order; a bank whose keys changed while it was
  // read (a getter that adds or removes words) is read again key by key.
  if (records.length !== keys.length) return { keys, records: keys.map((key) => bank[key]) };
  return { keys, records };
}
