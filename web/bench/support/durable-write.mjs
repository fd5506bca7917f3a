// Writes a whole file and flushes it to disk before returning, as the host's file plug-in
// does: the benchmarks' floors and Node-side writes pay the same flush as the program.
import { closeSync, fsyncSync, openSync, writeSync } from 'node:fs';

export function writeDurably(path, text) {
  const fd = openSync(path, 'w', 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}
