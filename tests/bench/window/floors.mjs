// The floors measured in Node for the window's figures: the least any program must do
// for the same bytes, with nothing of the program's own. Each is the median of a few runs.
import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { closeSync, fsyncSync, mkdtempSync, openSync, renameSync, rmSync, writeSync } from 'node:fs';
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

function timed(runs, fn, prepare) {
  const dir = mkdtempSync(join(tmpdir(), 'lumorel-floor-'));
  try {
    const state = prepare?.(dir);
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn(dir, state);
      times.push(performance.now() - t0);
    }
    return median(times);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** IV, AES-256-GCM cipher text and tag of `plain` under `key`, as one buffer. */
export function seal(key, plain) {
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  return Buffer.concat([iv, cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

/**
 * A bare store write of `bank` (an object): serialise, AES-256-GCM, Base64 (the store
 * file is text), write, fsync, rename, fsync of the folder.
 */
export function storeWriteFloor(bank, runs = 3) {
  const key = randomBytes(32);
  return timed(runs, (dir) => {
    const sealed = seal(key, Buffer.from(JSON.stringify(bank), 'utf8'));
    writeDurably(dir, 'store.json', sealed.toString('base64'));
  });
}

/**
 * One changed record made durable the least costly way: serialised, sealed with
 * AES-256-GCM (its own IV), appended length-framed to an open file and flushed to disk.
 * Gives { ms, bytes } (bytes: what one change puts on the disk).
 */
export function recordAppendFloor(record, runs = 21) {
  const key = randomBytes(32);
  let bytes = 0;
  const ms = timed(runs, (dir, fd) => {
    const sealed = seal(key, Buffer.from(JSON.stringify(record), 'utf8'));
    const frame = Buffer.alloc(4);
    frame.writeUInt32BE(sealed.length);
    writeSync(fd, Buffer.concat([frame, sealed]));
    fsyncSync(fd);
    bytes = frame.length + sealed.length;
  }, (dir) => openSync(join(dir, 'journal'), 'a', 0o600));
  return { ms, bytes };
}

/**
 * A bare encrypted export of `bundle` (the object the program exported): the indented
 * JSON text, the password key (PBKDF2-SHA-256, `iterations`), AES-256-GCM, Base64 and a
 * durable write of the "LMEX1:" text.
 */
export function exportFloor(bundle, iterations, runs = 3) {
  return timed(runs, (dir) => {
    const plain = Buffer.from(JSON.stringify(bundle, null, 2), 'utf8');
    const salt = randomBytes(16);
    const key = pbkdf2Sync('bench-window-password', salt, iterations, 32, 'sha256');
    const sealed = seal(key, plain);
    writeDurably(dir, 'export.lmx', `LMEX1:${salt.toString('base64')}.${sealed.toString('base64')}`);
  });
}

/** The text of an "LMEX1:" export file, decrypted with `password` (not timed). */
export function decryptExport(text, password, iterations) {
  const m = /^LMEX1:([^.]+)\.(.+)$/s.exec(text.trim());
  if (!m) throw new Error('not an encrypted export');
  const key = pbkdf2Sync(password, Buffer.from(m[1], 'base64'), iterations, 32, 'sha256');
  const sealed = Buffer.from(m[2], 'base64');
  const decipher = createDecipheriv('aes-256-gcm', key, sealed.subarray(0, 12));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(12, sealed.length - 16)), decipher.final()]).toString('utf8');
}
