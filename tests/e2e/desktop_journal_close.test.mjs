// Closing never loses a confirmed change, however large the bank and however busy the
// machine: the close writes only what the change journal does not hold yet.
//
// A bank of 50,000 realistic words, the program pinned to two cores with two CPU hogs
// beside it: each round makes one change (an answer on the review card, or a word added)
// that the journal has not taken yet, closes the window at once through the window
// manager, and the next start finds it. And after a termination signal nothing the page
// was told it stored is lost, whatever keys come in while it closes.
//
// Rounds: LUMOREL_JOURNAL_CLOSE_ROUNDS (10 in `make test-journal-full`).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { requireDisplay } from './program.mjs';
import { closeAndTime, desktopHome } from './support/desktop.mjs';
import {
  BANK_KEY, canPin, expectMarks, leftovers, putStore, startHogs, startJournalPage, storeFiles, yearBankText,
} from './support/journal-store.mjs';

requireDisplay();

const ROUNDS = Number(process.env.LUMOREL_JOURNAL_CLOSE_ROUNDS ?? 2);
const WORDS = Number(process.env.LUMOREL_JOURNAL_CLOSE_WORDS ?? 50000);

test(`a close at ${WORDS} words on two cores with CPU hogs, a change pending, ${ROUNDS} rounds: every change is kept`, { timeout: 1500000 }, async (t) => {
  const d = desktopHome(t);
  const { text } = yearBankText(WORDS);
  putStore(d.folder, await storeFiles([[BANK_KEY, text]]));
  const stopHogs = startHogs(2);
  d.cleanup(stopHogs);
  const expect = { adds: [], answers: [] };
  const closes = [];
  for (let round = 0; round <= ROUNDS; round++) {
    const last = round === ROUNDS;
    const plan = last ? [] : [round % 2 ? { add: `closeword${round}` } : { answer: '3' }];
    const run = startJournalPage(d.home.env, d.home, `close-${round}`, { expect, plan, holdLast: true }, { pin: true });
    d.cleanup(() => run.program.stop());
    const seen = await run.result();
    assert.ok(seen, `round ${round}: the page answered`);
    assert.equal(seen.loadError, null, `round ${round}: ${seen.loadError}`);
    assert.equal(seen.words, WORDS + expect.adds.length, `round ${round}`);
    assert.deepEqual(seen.missing, [], `round ${round}: words added before the close are there`);
    assert.deepEqual(seen.stale, [], `round ${round}: answers given before the close are there`);
    assert.deepEqual(leftovers(run.folder), [], `round ${round}`);
    if (!last) {
      assert.deepEqual(seen.errors, []);
      assert.deepEqual(seen.unsaved, [BANK_KEY], `round ${round}: the change waits for the close`);
      // The changes the page made (its notes that the store wrote one are left aside).
      const marks = run.marks().filter((m) => !m.durable);
      assert.equal(marks.length, 1, `round ${round}: ${JSON.stringify(marks)}`);
      expectMarks(expect, marks);
    }
    closes.push(Math.round(await closeAndTime(run.program, 120000)));
    assert.deepEqual(run.program.exited(), { code: 0, signal: null }, `round ${round}: a normal end`);
  }
  console.log(`close request -> window gone at ${WORDS} words${canPin ? ' on 2 cores' : ''} with 2 hogs: ${closes.join(', ')} ms`);
});

test('after a termination signal the window takes no input; every answer the page stored is kept', { timeout: 900000 }, async (t) => {
  const d = desktopHome(t);
  const { text } = yearBankText(10000);
  putStore(d.folder, await storeFiles([[BANK_KEY, text]]));
  const expect = { adds: [], answers: [] };
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const run = startJournalPage(d.home.env, d.home, `signal-${signal}`, { expect, plan: [{ answer: '3' }], afterClose: 40 });
    d.cleanup(() => run.program.stop());
    assert.ok(await run.result());
    run.program.noteHelpers();
    run.program.child.kill(signal);
    assert.deepEqual(await run.program.waitExit(60000), { code: 0, signal: null }, `${signal}: a normal end`);
    const marks = run.marks().filter((m) => !m.durable);
    assert.equal(marks.filter((m) => !m.afterClose).length, 1);
    console.log(`${signal}: ${marks.filter((m) => m.afterClose).length} answers taken after the close request`);
    expectMarks(expect, marks);
  }
  const check = startJournalPage(d.home.env, d.home, 'signal-check', { expect });
  d.cleanup(() => check.program.stop());
  const seen = await check.result();
  assert.equal(seen?.loadError, null);
  assert.deepEqual(seen.stale, [], 'every answer the page stored, before the signal or after it');
  await closeAndTime(check.program);
});
