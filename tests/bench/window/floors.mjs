// The floors measured in Node for the window's figures: the least any program must do
// for the same bytes, with nothing of the program's own.
import { createCipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { closeSync, fsyncSync, mkdtempSync, openSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writeDurably as writeFileDurably } from '../../../web/bench/support/durable-write.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// The new file flushed, moved into place and the folder flushed: the replace the host does.
function writeDurably(dir, name, bytes) {
  const tmp = join(dir, `${name}.tmp`);
  writeFileDurably(tmp, bytes);
  renameSync(tmp, join(dir, name));
  const folder = openSync(dir, 'r');
  try {
    fsyncSync(folder);
  } finally {
    closeSync(folder);
  }
}

function timed(runs, fn) {
  const dir = mkdtempSync(join(tmpdir(), 'lumorel-floor-'));
  try {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn(dir);
      times.push(performance.now() - t0);
    }
    return median(times);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** A bare store write of `bank` (an object): serialise, AES-256-GCM, write, fsync, rename. */
export function storeWriteFloor(bank, runs = 3) {
  const key = randomBytes(32);
  return timed(runs, (dir) => {
    const plain = Buffer.from(JSON.stringify(bank), 'utf8');
    const iv = randomBytes(12);
    const cipher = createCipheriv('aes-256-gcm', key, iv);
    const sealed = Buffer.concat([iv, cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
    writeDurably(dir, 'store.json', sealed);
  });
}

/**
 * A bare encrypted export of `bundle` whose file has `fileBytes` bytes: the indented
 * JSON text, the password key (PBKDF2-SHA-256, `iterations`) and a durable write of as
 * many bytes.
 */
export function exportFloor(bundle, fileBytes, iterations, runs = 3) {
  const bytes = Buffer.alloc(fileBytes, 0x41);
  return timed(runs, (dir) => {
    const text = JSON.stringify(bundle, null, 2);
    if (text.length === 0) throw new Error('empty export');
    pbkdf2Sync('bench-window-password', randomBytes(16), iterations, 32, 'sha256');
    writeDurably(dir, 'export.lmx', bytes);
  });
}
