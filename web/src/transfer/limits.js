// The sizes the import accepts, shared with the export so that it can say before writing
// when a file would be too large to be read back. A realistic bank holds about 1,300
// bytes a word in its stored form and about 2,200 in the export's indented JSON: 100,000
// words export as about 210 MiB plain JSON, 280 MiB encrypted ("LMEX1:" text, Base64)
// and 20 MiB compressed, so both caps leave room for half as much again, stay under the
// longest text an engine makes, and still stop a decompression bomb long before it fills
// the memory.
const MIB = 1024 * 1024;

/** The largest file accepted; a larger one is refused before it is read. */
export const MAX_IMPORT_BYTES = 448 * MIB;
/** The most bytes a gzip file may inflate to. */
export const MAX_INFLATE_BYTES = 448 * MIB;

/** Whole MiB of a byte count, as the messages name the caps. */
export const wholeMiB = (bytes) => Math.floor(bytes / MIB);
