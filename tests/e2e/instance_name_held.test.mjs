// A start while a process that is not Lumorel holds the instance name (no Lumorel window
// to bring forward): the program ends at once with code 0 and says so in one line on
// standard error, naming the instance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { makeHome, startProgram, windowsOf } from './program.mjs';

// The instance name as the program binds it: an abstract-namespace socket of exactly
// these bytes (a socket that binds it is all the program can see of the holder).
const INSTANCE = 'Global\\com.lumorel.instance';
const HOLDER = `import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b'\\0' + sys.argv[1].encode())
print('held', flush=True)
sys.stdin.read()`;

test('another process holding the instance name: one line on standard error, exit 0', async (t) => {
  const holder = spawn('python3', ['-c', HOLDER, INSTANCE], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [line] = await once(holder.stdout, 'data');
  assert.equal(String(line).trim(), 'held');
  const home = makeHome();
  const program = startProgram(home.env);
  t.after(async () => {
    await program.stop();
    holder.stdin.end();
    if (holder.exitCode === null) await once(holder, 'exit');
    home.dispose();
  });

  const ended = await program.waitExit(30000);
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.equal(windowsOf(program.child.pid, false).length, 0, 'no window of its own');
  const lines = program.stderr().split('\n').filter(Boolean);
  assert.deepEqual(lines, [
    `lumorel: another process holds the instance name ${INSTANCE} and no Lumorel window was found; this start ends`,
  ]);
});
