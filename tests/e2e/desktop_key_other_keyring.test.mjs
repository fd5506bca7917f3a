// A key file protected under another keyring (another user, another machine) cannot be
// opened: the key file and the store file stay byte for byte as they were, through the
// start and the close, and the page says that the key could not be read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay } from './program.mjs';
import {
  OK_TEXT, UNREADABLE_PREFIX, closeAndTime, desktopHome, requireKeyringTools,
} from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

test('a key from another keyring leaves the key and the store untouched, with a warning', async (t) => {
  const { folder, keyring, drive } = desktopHome(t);

  // Under keyring A: a key and a store with a word in it.
  const a = await keyring('keyring-a');
  const first = drive(a, [{ add: 'teacher' }], 'first');
  const seen = await first.result();
  assert.equal(seen?.banner, OK_TEXT, JSON.stringify(seen));
  await closeAndTime(first.program);
  await a.stop();
  const key = readFileSync(join(folder, '.key'));
  const store = readFileSync(join(folder, 'store.json'));
  assert.match(key.toString(), /^DP1:/);

  // Under keyring B: the key does not open.
  const second = drive(await keyring('keyring-b'), [{ add: 'apple' }], 'second');
  const warned = await second.result();
  assert.ok(warned?.banner?.startsWith(UNREADABLE_PREFIX), JSON.stringify(warned));
  assert.equal(warned.bannerKind, 'bs-warn');
  assert.deepEqual(readFileSync(join(folder, '.key')), key, 'the key file is unchanged');
  assert.deepEqual(readFileSync(join(folder, 'store.json')), store, 'the store file is unchanged');
  await closeAndTime(second.program);
  assert.deepEqual(readFileSync(join(folder, '.key')), key, 'still unchanged after the close');
  assert.deepEqual(readFileSync(join(folder, 'store.json')), store, 'still unchanged after the close');
});
