// A close whose write fails is not silent. From the window: the window stays open and
// the page says what was not saved and why; the second close request closes. From a
// signal (nobody to answer): the failure goes to standard error and the program ends.
// The store's temporary file is a folder here, so every write of the store fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowsOf, requireDisplay, sleep } from './program.mjs';
import { desktopHome, mainWindow, requireKeyringTools, wmClose } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

async function until(test, ms = 150000) {
  const end = Date.now() + ms;
  while (!test() && Date.now() < end) await sleep(50);
  return test();
}

test('a failed write at close keeps the window open and says so; a signal reports it on standard error', async (t) => {
  const { folder, keyring, drive } = desktopHome(t);
  const session = await keyring();
  mkdirSync(join(folder, 'store.json.tmp'), { recursive: true });

  // ---- a close from the window
  const run = drive(session, [{ add: 'apple' }, { mark: 'ready' }, { awaitDialog: true }], 'window');
  assert.ok(await until(() => existsSync(join(folder, 'ready'))), 'the page added its word');
  const window = await mainWindow(run.program);
  wmClose(window);
  const seen = await run.result();
  assert.ok(seen?.dialog, JSON.stringify(seen));
  assert.match(seen.dialog, /关闭前未能保存/);
  assert.match(seen.dialog, /未保存：词库/);
  assert.match(seen.dialog, /原因：\S+/);
  assert.match(seen.dialog, /仍然关闭/);
  assert.equal(run.program.exited(), null, 'the program runs on');
  assert.ok(mainWindowsOf(run.program.child.pid, false).includes(window), 'the window is still there');
  // The second request closes.
  wmClose(window);
  assert.deepEqual(await run.program.waitExit(30000), { code: 0, signal: null });

  // ---- a close the system asks for
  const signalled = drive(session, [{ add: 'teacher' }, { mark: 'ready-2' }], 'signal');
  await signalled.result();
  assert.ok(existsSync(join(folder, 'ready-2')));
  signalled.program.child.kill('SIGTERM');
  assert.deepEqual(await signalled.program.waitExit(30000), { code: 0, signal: null });
  assert.match(signalled.program.stderr(), /关闭时未能保存词库[^\n]*：\S+/);
});
