// A key file that exists but holds no usable key (cut, garbled, junk after it, empty) is
// never replaced: each start leaves the key file and the store byte for byte as they
// were, the banner says the key could not be read and that the data is kept, and once
// the key file is mended the store opens with everything in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay } from './program.mjs';
import {
  UNPROTECTED_PREFIX, UNREADABLE_PREFIX, closeAndTime, desktopHome, requireKeyringTools,
} from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

test('damaged key files leave the key and the store byte for byte as they were', async (t) => {
  const { folder, drive } = desktopHome(t);
  const keyFile = join(folder, '.key');
  const storeFile = join(folder, 'store.json');

  // Without a secret store the key is kept raw, so its damaged forms can be made here.
  const first = drive(null, [{ add: 'constructor' }], 'first');
  assert.ok((await first.result())?.banner?.startsWith(UNPROTECTED_PREFIX));
  await closeAndTime(first.program);
  const good = readFileSync(keyFile, 'utf8');
  const b64 = good.slice('RAW:'.length);

  const damaged = [
    ['the bare key with one junk character after it', b64 + 'x'],
    ['the key cut in half', good.slice(0, 4 + 22)],
    ['a character that is not Base64', 'RAW:' + b64.slice(0, 9) + '*' + b64.slice(10)],
    ['the text "hello"', 'hello'],
    ['an empty file', ''],
  ];
  for (const [what, text] of damaged) {
    writeFileSync(keyFile, text);
    const key = readFileSync(keyFile);
    const store = readFileSync(storeFile);
    // The banner is all a run needs: with the key unreadable, changes go to local storage.
    const run = drive(null, [], `damaged-${damaged.findIndex(([w]) => w === what)}`);
    const seen = await run.result();
    assert.ok(seen?.banner?.startsWith(UNREADABLE_PREFIX), `${what}: ${JSON.stringify(seen)}`);
    assert.match(seen.banner, /原样/, `${what}: the banner says the data is kept`);
    await closeAndTime(run.program);
    assert.deepEqual(readFileSync(keyFile), key, `${what}: the key file is unchanged`);
    assert.deepEqual(readFileSync(storeFile), store, `${what}: the store file is unchanged`);
  }

  // The key mended (with white space around it): the store opens with its word.
  writeFileSync(keyFile, `  ${good}\r\n`);
  const mended = drive(null, [{ library: true }], 'mended');
  const shown = await mended.result();
  assert.ok(shown?.library?.includes('constructor'), JSON.stringify(shown));
  await closeAndTime(mended.program);
});
