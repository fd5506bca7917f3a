// An answer that comes after its page has gone (the page reloaded while a call waited on
// a slow disk) never reaches the next page, whose own calls count from 1 again: each call
// of the new page gets its own answer. The waiting calls are reads of named pipes that
// the test writes into.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { constants, existsSync, mkdirSync, promises as fsp, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay, sleep, startObserved } from './program.mjs';

requireDisplay();

/** Writes `text` into the pipe once, if a reader is there; gives whether one was. */
async function feed(fifo, text) {
  let pipe;
  try {
    pipe = await fsp.open(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  } catch (err) {
    if (err.code === 'ENXIO') return false;
    throw err;
  }
  try {
    await pipe.write(text);
  } finally {
    await pipe.close();
  }
  return true;
}

const readJson = (path) => {
  try { return JSON.parse(readFileSync(path, 'utf8')); } catch { return null; }
};

test('an answer for a page that has gone does not settle a call of the next page', { timeout: 280000 }, async (t) => {
  let first;
  let second;
  const { home, program, report } = startObserved(t, {
    script: 'stale-answer.js',
    prepare(h) {
      h.env.LUMOREL_E2E_EVERY_LOAD = '1';
      const folder = join(h.appData, 'lumorel');
      mkdirSync(folder, { recursive: true });
      first = join(folder, 'first.fifo');
      second = join(folder, 'second.fifo');
      execFileSync('mkfifo', [first, second]);
    },
  });

  const held = join(home.appData, 'lumorel', 'first-held');
  const deadline = Date.now() + 30000;
  while (!existsSync(held) && Date.now() < deadline && !program.exited()) await sleep(100);
  assert.ok(existsSync(held), 'the first page started its held read');
  // The reload, the next page's start and its reads.
  await sleep(10000);
  assert.ok(await feed(first, 'STALE'), 'the first page\'s read still waits');

  let r = null;
  const until = Date.now() + 60000;
  while (Date.now() < until && !program.exited()) {
    r = readJson(report);
    if (r?.stage === 'second') break;
    if (!(await feed(second, 'FRESH'))) await sleep(50);
  }
  assert.equal(program.exited(), null, `the program still runs: ${program.stderr().slice(-2000)}`);
  assert.equal(r?.stage, 'second', `the second page reported: ${JSON.stringify(r)}`);
  assert.equal(r.answers.length, 60);
  const stale = r.answers.filter((a) => a.includes('STALE')).length;
  assert.equal(stale, 0, 'no call of the second page got the first page\'s answer');
  // Sixty readers share one pipe, so a reader may take the bytes of several of the
  // test's writes, or none; all that matters is that every byte came from this page.
  assert.ok(r.answers.every((a) => /^(FRESH)*$/.test(a)), JSON.stringify(r.answers));
});
