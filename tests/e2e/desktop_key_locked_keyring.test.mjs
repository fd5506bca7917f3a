// Words added while the keyring is locked live in the webview's local storage (the key
// cannot be opened, so the store is left alone); the fallback banner says they will be
// carried over, and the next start with the keyring unlocked takes them into the store
// and removes them from local storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay, x } from './program.mjs';
import {
  OK_TEXT, UNREADABLE_PREFIX, closeAndTime, desktopHome, requireKeyringTools,
} from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

const WORDS = ['apple', 'teacher', 'river'];

test('words added under a locked keyring are in the store after a start with it unlocked, and gone from local storage', async (t) => {
  const { folder, keyring, drive } = desktopHome(t);

  // A protected key and a store with one word.
  const unlocked = await keyring('keyring');
  const first = drive(unlocked, [{ add: 'constructor' }], 'first');
  assert.equal((await first.result())?.banner, OK_TEXT);
  await closeAndTime(first.program);
  await unlocked.stop();
  const key = readFileSync(join(folder, '.key'));
  const store = readFileSync(join(folder, 'store.json'));

  // The same keyring, locked: three words go to local storage.
  const locked = await keyring('keyring', { locked: true });
  const second = drive(locked, [...WORDS.map((add) => ({ add })), { localKeys: true }], 'locked');
  const fallback = await second.result();
  assert.ok(fallback?.banner?.startsWith(UNREADABLE_PREFIX), JSON.stringify(fallback));
  assert.match(fallback.banner, /并入数据文件/, 'the banner says the words will be carried over');
  assert.ok(fallback.localKeys.includes('lmrl_u_local_bank_v1'), JSON.stringify(fallback));
  await closeAndTime(second.program);
  await locked.stop();
  assert.deepEqual(readFileSync(join(folder, '.key')), key, 'the key file is as it was');
  assert.deepEqual(readFileSync(join(folder, 'store.json')), store, 'the store file is as it was');

  // Unlocked again: the words are carried in, local storage is emptied.
  const again = await keyring('keyring');
  const third = drive(again, [{ library: true }, { localKeys: true }], 'unlocked');
  const carried = await third.result();
  assert.equal(carried?.banner, OK_TEXT, JSON.stringify(carried));
  assert.deepEqual([...carried.library].sort(), ['constructor', ...WORDS].sort());
  assert.deepEqual(carried.localKeys, [], 'nothing left in local storage');
  await closeAndTime(third.program);

  // And they are in the store file itself.
  const fourth = drive(again, [{ library: true }, { localKeys: true }], 'after');
  const stored = await fourth.result();
  assert.deepEqual([...stored.library].sort(), ['constructor', ...WORDS].sort(), JSON.stringify(stored));
  assert.deepEqual(stored.localKeys, []);
  await closeAndTime(fourth.program);
});

// Rounds: LUMOREL_LOCKED_KEYRING_ROUNDS (20 in `make test-journal-full`).
const ROUNDS = Number(process.env.LUMOREL_LOCKED_KEYRING_ROUNDS ?? 4);

test(`a start with the keyring locked, ${ROUNDS} rounds: the key file and the store stay byte for byte every time`, { timeout: 900000 }, async (t) => {
  const { folder, keyring, drive } = desktopHome(t);
  const unlocked = await keyring('keyring');
  const first = drive(unlocked, [{ add: 'apple' }], 'first');
  assert.equal((await first.result())?.banner, OK_TEXT);
  await closeAndTime(first.program);
  await unlocked.stop();
  const stored = () => Object.fromEntries(readdirSync(folder).filter((n) => n === '.key' || n.startsWith('store.json'))
    .map((n) => [n, readFileSync(join(folder, n)).toString('base64')]));
  const before = stored();
  assert.ok(before['.key'] && before['store.json']);
  for (let round = 0; round < ROUNDS; round++) {
    const locked = await keyring('keyring', { locked: true });
    const run = drive(locked, [], `locked-${round}`);
    const seen = await run.result();
    assert.ok(seen?.banner?.startsWith(UNREADABLE_PREFIX), `round ${round}: ${JSON.stringify(seen)}`);
    await closeAndTime(run.program);
    await locked.stop();
    assert.deepEqual(stored(), before, `round ${round}: key and store as they were, nothing set aside`);
  }
});

// The first start makes the key while the secret store does not answer (its daemon
// stopped: the host's key command runs into its time limit). The key file must hold a
// key the next start can use, or the store written under it is lost to that start.
test('a key made while the secret store does not answer opens the store at the next start, keyring locked', { timeout: 600000 }, async (t) => {
  const { folder, cleanup, keyring, drive } = desktopHome(t);
  const session = await keyring('keyring');
  const daemons = x('pgrep', '-g', String(session.pgid), 'gnome-keyring').split('\n').filter(Boolean);
  const signal = (name) => { for (const pid of daemons) { try { process.kill(Number(pid), name); } catch { /* gone */ } } };
  signal('SIGSTOP');
  cleanup(() => signal('SIGCONT'));
  const first = drive(session, [{ add: 'apple' }], 'silent');
  const seen = await first.result(300000);
  assert.ok(seen?.toast?.includes('已加入'), JSON.stringify(seen));
  await closeAndTime(first.program);
  signal('SIGCONT');
  await session.stop();

  const locked = await keyring('keyring', { locked: true });
  const next = drive(locked, [{ library: true }], 'next');
  const shown = await next.result();
  assert.deepEqual(shown?.library, ['apple'], JSON.stringify(shown));
  assert.ok(!readdirSync(folder).some((n) => n.includes('corrupt')), 'nothing set aside as damaged');
  await closeAndTime(next.program);
});
