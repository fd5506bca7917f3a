// A second start of the program while the first runs: it brings the first one's window
// to the front (visible, before the first one's own 3 s show task would) and ends at
// once with exit code 0, without a window of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mainWindowsOf, makeHome, requireDisplay, sleep, startProgram, windowsOf, x, TITLE } from './program.mjs';

requireDisplay();

// The hand-over can be told from the first program's own show task only when the second
// start comes well before that task. On a busy machine the first window may be found too
// late for that (each look at the display takes a while there): then the attempt is made
// again with a fresh first program, a few times.
const ATTEMPTS = 4;
const LEFT_FOR_HANDOVER_MS = 1500;

/** One first program and one second start; gives what was seen, or { late } when the second start came too late to judge. */
async function attempt(t) {
  const home = makeHome();
  const first = startProgram(home.env);
  let second = null;
  t.after(async () => {
    if (second) await second.stop();
    await first.stop();
    home.dispose();
  });

  // The first window exists, hidden, soon after start. `absentAt` is the last moment at
  // which it did not exist yet: the first program made it and started its 3 s show task
  // only after that, so its own show cannot come before absentAt + 3000 ms (less a
  // little for the drawing requests it has not sent yet). Measuring from there, not
  // from the start, keeps the test meaningful on a loaded machine.
  let hidden = [];
  let absentAt = first.started;
  while (Date.now() - first.started < 20000 && !first.exited() && !hidden.length) {
    const asked = Date.now();
    hidden = mainWindowsOf(first.child.pid, false);
    if (!hidden.length) {
      absentAt = asked;
      await sleep(50);
    }
  }
  assert.equal(first.exited(), null, 'the first program runs');
  assert.ok(hidden.length, 'the first window exists');
  assert.equal(mainWindowsOf(first.child.pid, true).length, 0, 'and is still hidden');
  const ownShowAt = absentAt + 2800;
  const secondAt = Date.now();
  if (ownShowAt - secondAt < LEFT_FOR_HANDOVER_MS) return { late: secondAt - absentAt };

  second = startProgram(home.env);
  first.noteHelpers();
  const ended = await second.waitExit(10000);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the second start ends with code 0');
  assert.equal(windowsOf(second.child.pid, false).length, 0, 'the second start made no window');

  let shownAt = null;
  while (Date.now() < ownShowAt) {
    if (mainWindowsOf(first.child.pid, true).length) {
      shownAt = Date.now();
      break;
    }
    await sleep(25);
  }
  assert.ok(shownAt !== null,
    `the first window became visible before its own show task (second start ${secondAt - absentAt} ms after the window appeared)`);
  // It stays visible (the toolkit does not hide it again).
  await sleep(300);
  const [win] = mainWindowsOf(first.child.pid, true);
  assert.ok(win, 'the first window is still visible');
  assert.equal(x('xdotool', 'getwindowname', win), TITLE);
  assert.equal(first.exited(), null, 'the first program still runs');
  console.log(`second start ${secondAt - first.started} ms after start, first window visible ${shownAt - secondAt} ms later`);
  return { late: null };
}

test('a second start hands over to the running window and exits 0', async (t) => {
  const late = [];
  for (let i = 0; i < ATTEMPTS; i++) {
    const r = await attempt(t);
    if (r.late === null) return;
    late.push(r.late);
    console.log(`the first window was found too late to judge (${r.late} ms after it appeared): again`);
  }
  assert.fail(`in ${ATTEMPTS} attempts the first window was never found early enough to judge the hand-over (${late.join(', ')} ms after it appeared)`);
});
