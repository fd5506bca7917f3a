// A key file that holds no usable key, with no store, shard or corrupt copy beside it:
// nothing is encrypted under whatever key it held, so the start moves it aside under a
// time-stamped name (its bytes kept, never removed), makes a new key and opens the store
// on it, and the banner says so at that start only; the next start opens the same store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay } from './program.mjs';
import { OK_TEXT, closeAndTime, desktopHome, modeOf, requireKeyringTools } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

const REPLACED_PREFIX = '⚠️ 机器密钥文件已损坏，且数据文件夹中没有用它加密的数据';

test('a damaged key file with nothing under it is moved aside and a new key opens the store', async (t) => {
  const { folder, keyring, drive } = desktopHome(t);
  const keyFile = join(folder, '.key');
  // A key cut in half, as an interrupted copy leaves it; nothing else in the folder.
  const damaged = 'RAW:' + Buffer.alloc(32, 5).toString('base64').slice(0, 20);
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(keyFile, damaged, { mode: 0o600 });
  const session = await keyring();

  const first = drive(session, [{ add: 'constructor' }], 'first');
  const seen = await first.result();
  assert.ok(seen?.banner?.startsWith(REPLACED_PREFIX), JSON.stringify(seen));
  assert.equal(seen.bannerKind, 'bs-warn');
  assert.match(seen.toast ?? '', /constructor/);
  await closeAndTime(first.program);

  const aside = readdirSync(folder).filter((name) => name.startsWith('.key.damaged-'));
  assert.equal(aside.length, 1, readdirSync(folder).join());
  assert.match(aside[0], /^\.key\.damaged-\d{8}-\d{6}Z$/);
  assert.ok(seen.banner.includes(aside[0]), 'the banner names where the old key file went');
  assert.equal(readFileSync(join(folder, aside[0]), 'utf8'), damaged, 'the damaged key file is kept byte for byte');
  assert.equal(modeOf(join(folder, aside[0])), 0o600);
  assert.match(readFileSync(keyFile, 'utf8'), /^DP1:/, 'a new protected key');
  assert.equal(readFileSync(join(folder, 'store.json')).includes('constructor'), false, 'the store is encrypted');

  // The next start: the same store opens on the new key, and the banner is the usual one.
  const second = drive(session, [{ library: true }], 'second');
  const again = await second.result();
  assert.equal(again?.banner, OK_TEXT, JSON.stringify(again));
  assert.deepEqual(again.library, ['constructor']);
  await closeAndTime(second.program);
  assert.deepEqual(readdirSync(folder).filter((name) => name.startsWith('.key.damaged-')), aside);
});
