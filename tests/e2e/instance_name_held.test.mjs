// The instance name in the real program, held by a process that is not Lumorel. The name is
// the user's own (the user's id follows it): a process of this user holding it gets a
// hand-over attempt and, finding no Lumorel window, one line on standard error and exit 0;
// a process of another user holding it is never handed over to, and the start says so
// (standard error and a dialog) and ends with the failure code; another user's processes
// holding their own name, or the name without a user, do not stop this user's start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { makeHome, mainWindowsOf, requireDisplay, sleep, startProgram, windowsOf, x } from './program.mjs';
import { wmClose } from './support/desktop.mjs';

requireDisplay();

const NAME = 'Global\\com.lumorel.instance';
const ownName = (uid) => `${NAME}.${uid}`;
const NOBODY = 65534;
// A socket bound to the name as the program binds it (an abstract-namespace socket of
// exactly these bytes), by a process of user `uid` (its own user unless given).
const HOLDER = `import os, socket, sys
if len(sys.argv) > 2:
    os.setgid(int(sys.argv[2])); os.setuid(int(sys.argv[2]))
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b'\\0' + sys.argv[1].encode())
print('held', flush=True)
sys.stdin.read()`;

async function hold(t, name, uid) {
  const holder = spawn('python3', ['-c', HOLDER, name, ...(uid === undefined ? [] : [String(uid)])], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(async () => {
    holder.stdin.end();
    if (holder.exitCode === null) await once(holder, 'exit');
  });
  const [line] = await once(holder.stdout, 'data');
  assert.equal(String(line).trim(), 'held');
}

function run(t) {
  const home = makeHome();
  const program = startProgram(home.env);
  t.after(async () => {
    await program.stop();
    home.dispose();
  });
  return program;
}

test('a process of this user holding the name: one line on standard error, exit 0', async (t) => {
  await hold(t, ownName(process.getuid()));
  const program = run(t);
  const ended = await program.waitExit(30000);
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.equal(windowsOf(program.child.pid, false).length, 0, 'no window of its own');
  const lines = program.stderr().split('\n').filter(Boolean);
  assert.deepEqual(lines, [
    `lumorel: another process holds the instance name ${NAME} and no Lumorel window was found; this start ends`,
  ]);
});

test('a process of another user holding this user\'s name: no hand-over, the start says so and fails', { skip: process.getuid() !== 0 && 'needs root, to run a holder as another user' }, async (t) => {
  await hold(t, ownName(process.getuid()), NOBODY);
  const program = run(t);
  // The dialog that says so, and nothing of the program's own window.
  let dialog = null;
  for (let i = 0; i < 600 && !dialog && !program.exited(); i++) {
    dialog = windowsOf(program.child.pid, true).find((w) => x('xdotool', 'getwindowname', w) === 'Lumorel') ?? null;
    if (!dialog) await sleep(50);
  }
  assert.ok(dialog, `a dialog was shown: ${program.stderr()}`);
  assert.deepEqual(mainWindowsOf(program.child.pid, false), [], 'no main window');
  assert.deepEqual(program.stderr().split('\n').filter(Boolean), [
    `lumorel: a process of another user (uid ${NOBODY}) holds this user's instance name ${NAME}; this start ends without handing over to it`,
  ]);
  wmClose(dialog);
  assert.deepEqual(await program.waitExit(30000), { code: 101, signal: null });
});

test('another user\'s own instance, or a holder of the name without a user, does not stop this user\'s start', { skip: process.getuid() !== 0 && 'needs root, to run a holder as another user' }, async (t) => {
  await hold(t, ownName(NOBODY), NOBODY);
  await hold(t, NAME, NOBODY);
  const program = run(t);
  let shown = [];
  for (let i = 0; i < 600 && !shown.length && !program.exited(); i++) {
    shown = mainWindowsOf(program.child.pid, true);
    if (!shown.length) await sleep(50);
  }
  assert.equal(program.exited(), null, `the program runs: ${program.stderr()}`);
  assert.equal(shown.length, 1, 'its window is shown');
});
