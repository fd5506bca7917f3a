// A page that never confirms the close: the host's time limit closes the window by force
// five seconds after the close request's event (lock file removed, window destroyed,
// normal exit), long before the stuck page could have answered. A page whose close-time
// write is still sending its parts at that point is waited for, and its data lands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { descendants, requireDisplay, sleep } from './program.mjs';
import { OK_TEXT, closeAndTime, desktopHome, mainWindow, requireKeyringTools, wmClose } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

test('a page that never confirms is closed by force after five seconds', async (t) => {
  const { folder, cleanup, keyring, drive } = desktopHome(t);
  const session = await keyring();
  let helpers = [];
  // The stuck page's process outlives the program that started it.
  cleanup(() => {
    for (const pid of helpers) {
      // Only while that id is still the page's process: ids are reused, and one of a
      // process long gone may name another program by now.
      let command = '';
      try { command = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { /* gone */ }
      if (!command.includes('WebKit')) continue;
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  });
  const run = drive(session, [{ hangOnClose: true }], 'hang');
  const seen = await run.result();
  assert.ok(seen && seen.hanging, JSON.stringify(seen));
  const lock = join(folder, '.instance.lock');
  assert.ok(existsSync(lock), 'the page holds the instance');

  const window = await mainWindow(run.program);
  run.program.noteHelpers();
  helpers = descendants(run.program.child.pid);
  const sent = Date.now();
  wmClose(window);
  // Cheap checks only, so the moment the lock file goes is seen to a few milliseconds.
  let lockGoneAt = null;
  while (Date.now() - sent < 20000 && lockGoneAt === null) {
    if (!existsSync(lock)) lockGoneAt = Date.now();
    else await sleep(2);
  }
  const ended = await run.program.waitExit(20000);
  assert.ok(lockGoneAt, 'the lock file was removed');
  assert.deepEqual(ended, { code: 0, signal: null }, 'the window went and the program ended normally');
  const ms = lockGoneAt - sent;
  console.log(`close request -> forced close: ${ms} ms`);
  // The host's five seconds start when it sends the event, after the request left here.
  // Above: the request's way to the program on a loaded machine, and nowhere near the
  // 12 s that the stuck page would have taken. (The 50 ms checks and the limit itself
  // are timed exactly on a fake clock in the host's unit tests.)
  assert.ok(ms >= 5000, `not before the limit (${ms} ms)`);
  assert.ok(ms < 8000, `at the limit, not when the page came unstuck (${ms} ms)`);
});

test('a page still writing when the limit comes is waited for, and its data is written', async (t) => {
  const { folder, keyring, drive } = desktopHome(t);
  const session = await keyring();
  // Parts every 200 ms for 7 s: well past the limit, each well within a second of the last.
  const run = drive(session, [{ slowCloseWrite: { every: 200, for: 7000 } }], 'slow');
  const seen = await run.result();
  assert.ok(seen && seen.slow, JSON.stringify(seen));
  const ms = await closeAndTime(run.program, 60000);
  console.log(`close request -> window gone after a 7 s close-time write: ${Math.round(ms)} ms`);
  assert.ok(ms >= 7000, `the window stayed for the whole write (${ms} ms)`);
  // 35 parts on a quiet machine; each is a round trip, so a loaded one sends fewer.
  const parts = statSync(join(folder, 'slow-parts')).size;
  assert.ok(parts >= 10, `the parts kept coming (${parts})`);

  const next = drive(session, [{ readItem: 'lmrl_e2e_unsaved' }], 'next');
  const after = await next.result();
  assert.equal(after?.banner, OK_TEXT, JSON.stringify(after));
  assert.equal(after.item, 'written at the close', 'the change made before the close was written');
  await closeAndTime(next.program);
});
