// A start that cannot run its window (no display to open) ends with exit code 101 and
// one line on standard error, after having claimed the single instance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, startProgram } from './program.mjs';

test('a failure to run the application ends with 101 and one line on standard error', async (t) => {
  const home = makeHome();
  t.after(() => home.dispose());
  const env = { ...home.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const program = startProgram(env);
  const ended = await program.waitExit(20000);
  assert.deepEqual(ended, { code: 101, signal: null });
  const lines = program.stderr().split('\n').filter((l) => l.startsWith('lumorel:'));
  assert.equal(lines.length, 1, program.stderr());
  assert.match(lines[0], /^lumorel: running the application failed: /);
});
