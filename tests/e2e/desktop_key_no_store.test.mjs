// A desktop without a secret store: the key is kept in the "RAW:" form in an owner-only
// file with a warning banner (the store and the data folders owner-only too, and made so
// again at a start that finds them wider), a restart opens the same store with it, and the first start
// that finds a secret store protects the key ("DP1:") and keeps the same store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { requireDisplay } from './program.mjs';
import {
  OK_TEXT, UNPROTECTED_PREFIX, closeAndTime, desktopHome, modeOf, requireKeyringTools,
} from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

test('without a secret store the key is kept raw and owner-only, then protected once a store appears', async (t) => {
  const { home, folder, keyring, drive } = desktopHome(t);
  const keyFile = join(folder, '.key');

  const first = drive(null, [{ add: 'constructor' }], 'first');
  const seen = await first.result();
  assert.ok(seen?.banner?.startsWith(UNPROTECTED_PREFIX), JSON.stringify(seen));
  assert.equal(seen.bannerKind, 'bs-warn');
  await closeAndTime(first.program);
  const raw = readFileSync(keyFile, 'utf8');
  assert.match(raw, /^RAW:[A-Za-z0-9+/]{43}=$/, 'the key in the raw form');
  assert.equal(modeOf(keyFile), 0o600, 'owner-only');
  assert.equal(modeOf(join(folder, 'store.json')), 0o600, 'the store is owner-only');
  assert.equal(modeOf(folder), 0o700, 'the data folder is owner-only');
  assert.equal(modeOf(dirname(folder)), 0o700, 'the application-data folder is owner-only');
  assert.equal(readFileSync(join(folder, 'store.json')).includes('constructor'), false, 'the store is encrypted');
  const journal = readdirSync(folder).find((n) => /^store\.json\.journal\.\d+$/.test(n));
  assert.ok(journal, 'the change journal beside the store');
  assert.equal(modeOf(join(folder, journal)), 0o600, 'the journal is owner-only');
  // Where the window keeps the page's own storage (words among it, in clear, when the key
  // cannot be read): owner-only.
  for (const dir of [home.webviewData, dirname(home.webviewData), join(home.home, 'cache', 'com.lumorel', 'webview'), join(home.home, 'cache', 'com.lumorel')])
    assert.equal(modeOf(dir), 0o700, `${dir} is owner-only`);
  // Modes another program (or an older build) left wider: made owner-only again at the next start.
  chmodSync(keyFile, 0o644);
  chmodSync(folder, 0o755);
  chmodSync(join(folder, 'store.json'), 0o644);
  chmodSync(join(folder, journal), 0o644);
  chmodSync(home.webviewData, 0o755);

  // A restart, still without a store: the same key opens the same store.
  const second = drive(null, [{ library: true }], 'second');
  const again = await second.result();
  assert.ok(again?.banner?.startsWith(UNPROTECTED_PREFIX), JSON.stringify(again));
  assert.deepEqual(again.library, ['constructor'], JSON.stringify(again));
  assert.equal(modeOf(keyFile), 0o600, 'the key file is owner-only again');
  assert.equal(modeOf(folder), 0o700, 'the data folder is owner-only again');
  assert.equal(modeOf(join(folder, 'store.json')), 0o600, 'the store file is owner-only again, before any write');
  assert.equal(modeOf(join(folder, journal)), 0o600, 'and its journal');
  assert.equal(modeOf(home.webviewData), 0o700, 'the window\'s storage folder is owner-only again');
  assert.equal(modeOf(join(folder, '.instance.lock')), 0o600, 'the instance lock file is owner-only');
  assert.equal(readFileSync(keyFile, 'utf8'), raw, 'nothing to convert to yet');
  await closeAndTime(second.program);

  // A secret store now: the key is converted, the store still opens.
  const third = drive(await keyring(), [{ library: true }], 'third');
  const converted = await third.result();
  assert.equal(converted?.banner, OK_TEXT, JSON.stringify(converted));
  assert.deepEqual(converted.library, ['constructor']);
  const protectedText = readFileSync(keyFile, 'utf8');
  assert.match(protectedText, /^DP1:/, 'converted to the protected form');
  assert.equal(protectedText.includes(raw.slice(4)), false, 'the raw key is gone from the file');
  assert.equal(modeOf(keyFile), 0o600);
  await closeAndTime(third.program);
  // The key never reaches a log line.
  for (const run of [first, second, third])
    assert.equal(run.program.stderr().includes(raw.slice(4)), false, 'the key is not in the program\'s output');
});
