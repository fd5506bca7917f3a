// A start while a process that is not Lumorel holds the instance name (no Lumorel window
// to bring forward): the program ends at once with code 0 and says so in one line on
// standard error, naming the instance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { makeHome, startProgram, windowsOf } from './program.mjs';

// The instance name as the program binds it: an abstract-namespace socket.
const INSTANCE = 'Global\\com.lumorel.instance';

test('another process holding the instance name: one line on standard error, exit 0', async (t) => {
  const holder = createServer();
  await new Promise((done, fail) => {
    holder.once('error', fail);
    holder.listen(`\0${INSTANCE}`, done);
  });
  const home = makeHome();
  const program = startProgram(home.env);
  t.after(async () => {
    await program.stop();
    holder.close();
    home.dispose();
  });

  const ended = await program.waitExit(15000);
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.equal(windowsOf(program.child.pid, false).length, 0, 'no window of its own');
  const lines = program.stderr().split('\n').filter(Boolean);
  assert.deepEqual(lines, [
    `lumorel: another process holds the instance name ${INSTANCE} and no Lumorel window was found; this start ends`,
  ]);
});
