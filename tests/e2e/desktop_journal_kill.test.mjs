// A kill at any moment loses nothing the store said it had written. The program is killed
// (SIGKILL, nothing of it runs on) at random moments while words are added and cards
// answered on banks of 10,000 and 50,000 realistic words, and during compactions of the
// store: every change the store had reported on disk before the kill is there at the next
// start, every start loads, and no file of a cut write is left once the next start has
// loaded. How many changes confirmed to the learner more than 50 ms before a kill were
// not on disk yet is printed (how soon a change reaches the disk is the benchmark's to
// measure, not a test's).
//
// Rounds per size: LUMOREL_JOURNAL_KILL_ROUNDS (25 in `make test-journal-full`).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { requireDisplay, sleep } from './program.mjs';
import { closeAndTime, desktopHome } from './support/desktop.mjs';
import {
  BANK_KEY, expectDurable, leftovers, putStore, startJournalPage, storeFiles, yearBankText,
} from './support/journal-store.mjs';

requireDisplay();

const ROUNDS = Number(process.env.LUMOREL_JOURNAL_KILL_ROUNDS ?? 3);
const SIZES = (process.env.LUMOREL_JOURNAL_KILL_SIZES ?? '10000,50000').split(',').map(Number);
// Confirmed this long before the kill, a change is counted when it was not on disk yet.
const MARGIN_MS = 50;

function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

for (const words of SIZES) {
  test(`kill -9 at random moments while adding and answering, ${ROUNDS} rounds at ${words} words, compactions among them`, { timeout: 2400000 }, async (t) => {
    const d = desktopHome(t);
    const { text } = yearBankText(words);
    putStore(d.folder, await storeFiles([[BANK_KEY, text]]));
    const rand = rng(words);
    const expect = { adds: [], answers: [] };
    // The changes confirmed more than MARGIN_MS before a kill: those lost are counted.
    const counted = { adds: [], answers: [] };
    let lost = 0;
    const tally = { confirmed: 0, inCompaction: 0, compactions: 0 };
    // The marks of the last kill, to tell in a failure when a change lost was confirmed.
    let lastKill = null;
    const when = (words) => words.map((w) => {
      const m = lastKill?.marks.filter((x) => x.add === w || x.answer === w).at(-1);
      return m ? `${w} confirmed ${lastKill.at - m.t} ms before the kill, ${m.unwritten} changes unwritten then` : w;
    }).join(', ');
    for (let round = 0; round <= ROUNDS; round++) {
      const last = round === ROUNDS;
      // Every third round starts compactions beside its changes, and is killed during one.
      const compacting = round % 3 === 1;
      const churn = { seed: words + round, prefix: `k${round}w`, compactEvery: compacting ? 4 : 0 };
      const run = startJournalPage(d.home.env, d.home, `kill-${round}`, { expect, counted, churn: last ? undefined : churn, pauseMs: 150 });
      d.cleanup(() => run.program.stop());
      const seen = await run.verified();
      assert.ok(seen, `round ${round}: the page started`);
      assert.equal(seen.loadError, null, `round ${round}: every start loads`);
      assert.deepEqual(seen.missing, [], `round ${round}: every word added and written before the kill (${when(seen.missing)})`);
      assert.deepEqual(seen.stale, [], `round ${round}: every answer given and written before the kill (${when(seen.stale)})`);
      // Changes not yet written at the kill may be there too.
      assert.ok(seen.words >= words + expect.adds.length, `round ${round}: ${seen.words} words, ${expect.adds.length} added`);
      assert.deepEqual(leftovers(run.folder), [], `round ${round}: no file of a cut write is left`);
      // Counted once: what the next start finds missing of them is lost for good.
      lost += seen.countedMissing.length + seen.countedStale.length;
      if (seen.countedMissing.length || seen.countedStale.length) {
        console.log(`round ${round}: confirmed more than ${MARGIN_MS} ms before the kill and lost: ${when([...seen.countedMissing, ...seen.countedStale])}`);
      }
      counted.adds.length = 0;
      counted.answers.length = 0;
      if (last) break;

      if (compacting) {
        // Killed shortly after a compaction has begun.
        while (!run.marks().some((m) => m.compact) && !run.program.exited()) await sleep(20);
        await sleep(Math.floor(rand() * 200));
      } else {
        await sleep(300 + Math.floor(rand() * 2500));
      }
      assert.equal(run.program.exited(), null, `round ${round}: the program ran until the kill`);
      run.program.noteHelpers();
      const killedAt = Date.now();
      run.program.child.kill('SIGKILL');
      await run.program.stop();
      const marks = run.marks();
      lastKill = { at: killedAt, marks };
      const confirmed = marks.filter((m) => m.t < killedAt - MARGIN_MS && (m.add || m.answer));
      const written = new Set(marks.filter((m) => m.durable).map((m) => JSON.stringify(m.durable)));
      tally.confirmed += confirmed.length;
      for (const { add, answer, updatedAt } of confirmed) {
        if (written.has(JSON.stringify(add ? { add } : { answer, updatedAt }))) continue;
        if (add) counted.adds.push(add);
        else counted.answers.push([answer, updatedAt]);
      }
      tally.compactions += marks.filter((m) => m.compact).length;
      const open = marks.filter((m) => m.compact).length - marks.filter((m) => 'compacted' in m).length;
      if (open > 0) tally.inCompaction++;
      expectDurable(expect, marks);
    }
    console.log(`${words} words: ${ROUNDS} kills, ${expect.adds.length} adds and ${expect.answers.length} answers written and kept, `
      + `${tally.compactions} compactions begun, ${tally.inCompaction} kills during one; of ${tally.confirmed} changes confirmed `
      + `more than ${MARGIN_MS} ms before a kill, ${lost} were lost`);
    if (ROUNDS >= 2) assert.ok(tally.inCompaction >= 1, 'at least one kill came during a compaction');
  });
}
