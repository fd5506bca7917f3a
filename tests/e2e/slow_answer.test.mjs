// A page call that the host answers only after a long wait (a slow disk), followed by
// large answers and event traffic, leaves the program running and every call answered.
// The held call is a read of a named pipe that the test writes into after 15 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, promises as fsp } from 'node:fs';
import { join } from 'node:path';
import { readReport, requireDisplay, sleep, startObserved } from './program.mjs';

requireDisplay();

const HOLD_MS = 15000;

test('a call answered after 15 s, then large answers and events: the program keeps running', { timeout: 280000 }, async (t) => {
  let fifo;
  const { home, program, report } = startObserved(t, {
    script: 'slow-answer.js',
    prepare(h) {
      mkdirSync(join(h.appData, 'lumorel'), { recursive: true });
      fifo = join(h.appData, 'lumorel', 'slow.fifo');
      execFileSync('mkfifo', [fifo]);
    },
  });

  const waiting = join(home.appData, 'lumorel', 'waiting');
  const deadline = Date.now() + 30000;
  while (!existsSync(waiting) && Date.now() < deadline && !program.exited()) await sleep(100);
  assert.ok(existsSync(waiting), 'the page started the held read');
  program.noteHelpers();

  await sleep(HOLD_MS);
  assert.equal(program.exited(), null, 'the program runs while the call is held');
  const answer = 'z'.repeat(100 * 1024);
  const pipe = await fsp.open(fifo, 'w');
  await pipe.write(answer);
  await pipe.close();

  const r = await readReport(report, 40000);
  console.log(`report after ${Date.now() - program.started} ms: ${JSON.stringify(r)}`);
  assert.equal(program.exited(), null, `the program still runs: ${program.stderr().slice(-2000)}`);
  assert.ok(r, 'the page reported');
  assert.deepEqual(r.held, { ok: true, length: answer.length }, 'the held call got its whole answer');
  assert.ok(r.heldMs >= HOLD_MS, `held ${r.heldMs} ms`);
  assert.deepEqual(r.bigRounds, [true, true, true, true, true], 'large writes and reads answered whole');
  assert.equal(r.eventsReceived, 200, 'every event reached the page');

  // Well past the moment the webview lets go of its script context.
  await sleep(12000);
  assert.equal(program.exited(), null, `the program still runs after the traffic: ${program.stderr().slice(-2000)}`);
});
