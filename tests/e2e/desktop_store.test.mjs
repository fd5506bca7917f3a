// The learner's data in the encrypted store file, in the real program with a real secret
// store: the first start writes a protected key (owner-only) and the store, a word added
// in the window is on disk once a window manager's close request has closed the window,
// with none of it in plain text, and the next start shows it. A second start meanwhile
// hands over to the running window and writes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay, sleep, startProgram } from './program.mjs';
import {
  OK_TEXT, closeAndTime, desktopHome, envFor, modeOf, requireKeyringTools, snapshot,
} from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

const WORD = 'constructor';

/** Waits until nothing in `dir` has changed for two seconds. */
async function settled(dir, ms = 30000) {
  const end = Date.now() + ms;
  let last = JSON.stringify(snapshot(dir));
  let stableSince = Date.now();
  while (Date.now() < end && Date.now() - stableSince < 2000) {
    await sleep(200);
    const now = JSON.stringify(snapshot(dir));
    if (now !== last) {
      last = now;
      stableSince = Date.now();
    }
  }
}

test('words survive close and restart through the store file under a protected key', async (t) => {
  const { home, folder, cleanup, keyring, drive } = desktopHome(t);
  const session = await keyring();
  const env = envFor(home, session);
  const keyFile = join(folder, '.key');
  const storeFile = join(folder, 'store.json');

  // ---- first start: key and store, then a word added in the window.
  const first = drive(session, [{ add: WORD }], 'first');
  const seen = await first.result();
  assert.ok(seen && !seen.scriptError, JSON.stringify(seen));
  assert.equal(seen.banner, OK_TEXT);
  assert.equal(seen.bannerKind, 'bs-ok');
  assert.match(seen.toast ?? '', new RegExp(`「${WORD}」已加入`));

  const keyText = readFileSync(keyFile, 'utf8');
  assert.match(keyText, /^DP1:[A-Za-z0-9+/]+=*$/, 'a protected key');
  assert.equal(modeOf(keyFile), 0o600, 'the key file is owner-only');

  // ---- a second start meanwhile: hands over, exits 0, writes nothing. (First let the
  // page's own timed write of the new word end, so only the second start could change
  // anything.)
  await settled(home.appData);
  const before = snapshot(home.appData);
  const second = startProgram(env);
  cleanup(() => second.stop());
  const ended = await second.waitExit(20000);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the second start ends at once');
  assert.deepEqual(snapshot(home.appData), before, 'the second start wrote nothing');

  // ---- a window manager's close: the page writes the store, then the window goes.
  const closeMs = await closeAndTime(first.program);
  console.log(`close request -> window gone: ${closeMs.toFixed(0)} ms`);
  assert.deepEqual(first.program.exited(), { code: 0, signal: null }, 'the program ended normally');
  assert.ok(closeMs < 5000, `closed by the page's confirmation, not the time limit (${closeMs} ms)`);
  assert.ok(existsSync(storeFile), 'the store file was written');
  const store = readFileSync(storeFile);
  assert.ok(store.length > 0);
  assert.equal(store.includes(WORD), false, 'the word is not in the store file in plain text');
  for (const name of Object.keys(snapshot(folder)))
    assert.equal(readFileSync(join(folder, name)).includes(WORD), false, `${name} holds no plain text of the word`);
  assert.equal(existsSync(join(folder, '.instance.lock')), false, 'the lock file went with the close');
  assert.equal(readFileSync(keyFile, 'utf8'), keyText, 'the key file is unchanged');

  // ---- next start: the word is there.
  const next = drive(session, [{ library: true }], 'next');
  const again = await next.result();
  assert.ok(again && !again.scriptError, JSON.stringify(again));
  assert.equal(again.banner, OK_TEXT);
  assert.deepEqual(again.library, [WORD], JSON.stringify(again));
  assert.equal(readFileSync(keyFile, 'utf8'), keyText, 'an existing key is used as it is');
  await closeAndTime(next.program);
});
