// The end of the desktop session: the session manager is answered only once the close
// handshake has written the page's data, so nothing is lost when it then ends the
// process. A stand-in session manager copies the store's change journal at the moment the
// answer arrives; the page writes the word only at its close here, so the copy holds it
// only when the answer came after the write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { built, requireDisplay, sleep } from './program.mjs';
import { OK_TEXT, closeAndTime, desktopHome, envFor, requireKeyringTools } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

const MANAGER = built('lumorel_session_manager', 'LUMOREL_SESSION_MANAGER');

/** Starts the stand-in on `session`'s bus; gives { lines(), send(), stop() }. */
function startManager(session, file, copy) {
  const child = spawn(MANAGER, [file, copy], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: session.address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  return {
    lines: () => out.split('\n').filter(Boolean),
    send: () => child.stdin.write('end\n'),
    stop: () => { try { child.kill('SIGKILL'); } catch { /* gone */ } },
  };
}

async function until(test, ms = 150000) {
  const end = Date.now() + ms;
  while (!test() && Date.now() < end) await sleep(50);
  return test();
}

test('the session manager is answered after the close has written the data', async (t) => {
  const { home, folder, cleanup, keyring, drive } = desktopHome(t);
  const session = await keyring();
  // The close writes the word into the change journal beside the store file.
  const store = join(folder, 'store.json.journal.1');
  const copy = join(home.home, 'store-at-answer');
  const manager = startManager(session, store, copy);
  cleanup(() => manager.stop());
  assert.ok(await until(() => manager.lines().includes('ready')), 'the stand-in owns its name');

  const run = drive(session, [{ holdWrites: true }, { add: 'constructor' }], 'ending');
  const seen = await run.result();
  assert.equal(seen?.banner, OK_TEXT, JSON.stringify(seen));
  assert.ok(await until(() => manager.lines().includes('registered')), 'the program registered with the session manager');
  // On a slow machine the boot's own delayed write (the day streak) may have come before
  // the hold, or not: the journal may not be there yet.
  const beforeClose = existsSync(store) ? readFileSync(store) : Buffer.alloc(0);

  manager.send();
  assert.ok(await until(() => manager.lines().some((l) => l.startsWith('response'))), manager.lines().join());
  assert.ok(manager.lines().includes('response 1'));
  assert.deepEqual(await run.program.waitExit(30000), { code: 0, signal: null });
  assert.ok(existsSync(copy), 'the journal existed when the answer came');
  assert.deepEqual(readFileSync(copy), readFileSync(store), 'it was the journal as the close wrote it');
  assert.ok(readFileSync(store).length > beforeClose.length, 'the close appended the word');

  const next = drive(session, [{ library: true }], 'next');
  assert.deepEqual((await next.result())?.library, ['constructor']);
  await closeAndTime(next.program);
});

test('a close still writing past the session manager\'s limit is answered for in time, and goes on writing', async (t) => {
  const { home, folder, cleanup, keyring, drive } = desktopHome(t);
  const session = await keyring();
  const manager = startManager(session, join(folder, 'store.json'), join(home.home, 'store-at-answer'));
  cleanup(() => manager.stop());
  assert.ok(await until(() => manager.lines().includes('ready')), 'the stand-in owns its name');

  // A close-time write of 12 s, its parts coming every 200 ms: longer than the 10 s the
  // session manager waits for an answer.
  const run = drive(session, [{ slowCloseWrite: { every: 200, for: 12000 } }], 'ending');
  const seen = await run.result();
  assert.ok(seen?.slow, JSON.stringify(seen));
  assert.ok(await until(() => manager.lines().includes('registered')), 'the program registered with the session manager');

  const sent = Date.now();
  manager.send();
  assert.ok(await until(() => manager.lines().some((l) => l.startsWith('response'))), manager.lines().join());
  const answeredMs = Date.now() - sent;
  console.log(`end of session -> answer while the close still writes: ${answeredMs} ms`);
  assert.ok(manager.lines().includes('response 1'));
  assert.ok(answeredMs < 10000, `answered within the session manager's 10 s (${answeredMs} ms)`);
  assert.deepEqual(await run.program.waitExit(60000), { code: 0, signal: null });
  assert.ok(Date.now() - sent >= 12000, 'the close waited for the whole write');

  const next = drive(session, [{ readItem: 'lmrl_e2e_unsaved' }], 'next');
  assert.equal((await next.result())?.item, 'written at the close');
  await closeAndTime(next.program);
});
