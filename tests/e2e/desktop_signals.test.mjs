// A termination signal (what a logout, a shutdown or a terminal sends) closes the window
// the ordinary way: the page writes its data and confirms, the lock file goes, the process
// ends normally, and every word added before the signal is there at the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay } from './program.mjs';
import { OK_TEXT, closeAndTime, desktopHome, requireKeyringTools } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

test('SIGTERM, SIGHUP and SIGINT close through the page, which writes its data first', async (t) => {
  const { folder, keyring, drive } = desktopHome(t);
  const session = await keyring();
  const lock = join(folder, '.instance.lock');
  const cases = [['SIGTERM', 'apple'], ['SIGHUP', 'teacher'], ['SIGINT', 'constructor']];
  for (const [signal, word] of cases) {
    const run = drive(session, [{ add: word }], signal);
    const seen = await run.result();
    assert.equal(seen?.banner, OK_TEXT, `${signal}: ${JSON.stringify(seen)}`);
    assert.ok(existsSync(lock), `${signal}: the page holds the instance`);
    run.program.noteHelpers();
    // At once, before the page's own timed write could have stored the word.
    run.program.child.kill(signal);
    const ended = await run.program.waitExit(30000);
    assert.deepEqual(ended, { code: 0, signal: null }, `${signal}: a normal end, not death by the signal`);
    assert.equal(existsSync(lock), false, `${signal}: the page confirmed the close (the lock file went)`);
  }
  const last = drive(session, [{ library: true }], 'last');
  const shown = await last.result();
  assert.deepEqual([...(shown?.library ?? [])].sort(), cases.map(([, w]) => w).sort(), JSON.stringify(shown));
  await closeAndTime(last.program);
});
