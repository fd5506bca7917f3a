// A second start of the program while the first runs: it brings the first one's window
// to the front (visible, before the first one's own 3 s show task would) and ends at
// once with exit code 0, without a window of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, requireDisplay, sleep, startProgram, windowsOf, x, TITLE } from './program.mjs';

requireDisplay();

test('a second start hands over to the running window and exits 0', async (t) => {
  const home = makeHome();
  const first = startProgram(home.env);
  let second = null;
  t.after(async () => {
    if (second) await second.stop();
    await first.stop();
    home.dispose();
  });

  // The first window exists, hidden, soon after start.
  let hidden = [];
  while (Date.now() - first.started < 10000 && !first.exited() && !hidden.length) {
    hidden = windowsOf(first.child.pid, false);
    if (!hidden.length) await sleep(50);
  }
  assert.equal(first.exited(), null, 'the first program runs');
  assert.ok(hidden.length, 'the first window exists');
  assert.equal(windowsOf(first.child.pid, true).length, 0, 'and is still hidden');
  first.noteHelpers();

  const secondAt = Date.now() - first.started;
  assert.ok(secondAt < 2000, `the second start comes early enough (${secondAt} ms) to precede the show task`);
  second = startProgram(home.env);
  const ended = await second.waitExit(3000);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the second start ends with code 0 within 3 s');
  assert.equal(windowsOf(second.child.pid, false).length, 0, 'the second start made no window');

  let shownAt = null;
  while (Date.now() - first.started < 2900) {
    if (windowsOf(first.child.pid, true).length) {
      shownAt = Date.now() - first.started;
      break;
    }
    await sleep(25);
  }
  assert.ok(shownAt !== null, 'the first window became visible before its own show task');
  // It stays visible (the toolkit does not hide it again).
  await sleep(300);
  const [win] = windowsOf(first.child.pid, true);
  assert.ok(win, 'the first window is still visible');
  assert.equal(x('xdotool', 'getwindowname', win), TITLE);
  assert.equal(first.exited(), null, 'the first program still runs');
  console.log(`second start at ${secondAt} ms, first window visible at ${shownAt} ms`);
});
