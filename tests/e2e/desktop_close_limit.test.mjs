// A page that never confirms the close: the host's time limit closes the window by force
// five seconds after the close request's event (lock file removed, window destroyed,
// normal exit), long before the stuck page could have answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, requireDisplay, sleep } from './program.mjs';
import { envFor, mainWindow, requireKeyringTools, startDriven, startKeyringSession, wmClose } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

test('a page that never confirms is closed by force after five seconds', async (t) => {
  const home = makeHome();
  const session = await startKeyringSession(join(home.home, 'keyring'), home.env.XDG_RUNTIME_DIR);
  const run = startDriven(envFor(home, session), home, [{ hangOnClose: true }], 'hang');
  t.after(async () => {
    await run.program.stop();
    await session.stop();
    home.dispose();
  });
  const seen = await run.result();
  assert.ok(seen && seen.hanging, JSON.stringify(seen));
  const folder = join(home.appData, 'lumorel');
  const lock = join(folder, '.instance.lock');
  const eventFile = join(folder, 'e2e-close-event.txt');
  assert.ok(existsSync(lock), 'the page holds the instance');

  const window = await mainWindow(run.program);
  run.program.noteHelpers();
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
  const eventAt = Number(readFileSync(eventFile, 'utf8'));
  console.log(`close request -> forced close: ${lockGoneAt - sent} ms; page's event -> forced close: ${lockGoneAt - eventAt} ms`);
  // The host's clock starts when it sends the event: after the request left here and no
  // later than the page received it.
  assert.ok(lockGoneAt - sent >= 5000, `not before the limit (${lockGoneAt - sent} ms after the request)`);
  assert.ok(lockGoneAt - eventAt <= 5200, `at the limit (${lockGoneAt - eventAt} ms after the event)`);
});
