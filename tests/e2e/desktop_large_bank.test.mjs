// A bank of 100,000 realistic words stored whole through the page (as an import of a
// large backup stores it), filled from the built-in data at the next start and loaded
// again in the real window on two cores, while the web process keeps well clear of the
// kernel's limit on memory mappings. On the engine's own heap the filling took the web
// process to the limit (65,530 by default) within a minute, and its allocator then spun
// on the failing call for good: the window froze with both cores busy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { descendants, requireDisplay } from './program.mjs';
import { desktopHome } from './support/desktop.mjs';
import { startJournalPage } from './support/journal-store.mjs';
import { runSession, seedBank } from './support/window-session.mjs';
import { buildYearBank } from '../../web/bench/support/year-bank.mjs';
import { realResolutionsBeyond } from '../../web/bench/support/real-words.mjs';
import { bankJson } from '../../web/src/data/records.js';

requireDisplay();

const WORDS = 100_000;
// The web process on the system's heap keeps about a thousand.
const MAPPINGS_AT_MOST = 20_000;

function mappingsOf(pid) {
  try {
    if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) return 0;
    return readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').length - 1;
  } catch {
    return 0; // gone
  }
}

// The most mappings any web process of the program held, sampled every half second.
function watchMappings(seen) {
  return (program) => {
    const sample = () => {
      for (const pid of descendants(program.child.pid)) seen.most = Math.max(seen.most, mappingsOf(pid));
    };
    const timer = setInterval(sample, 500);
    return () => clearInterval(timer);
  };
}

test(`a bank of ${WORDS} words stored through the page, filled from the built-in data and loaded again, the web process far below the limit on mappings`, { timeout: 560000 }, async (t) => {
  const d = desktopHome(t);
  // Real words of the built-in data, so that the filling at the next start has each one's data to lay in.
  const { bank } = buildYearBank(WORDS, { resolutions: (await realResolutionsBeyond(WORDS)).slice(0, WORDS) });
  const text = bankJson(bank);
  const seen = { most: 0 };
  await seedBank(d.home.env, d.home, text, { limitMs: 300000, watch: watchMappings(seen) });
  assert.ok(seen.most > 0, 'the web process was sampled');
  assert.ok(seen.most < MAPPINGS_AT_MOST, `storing: at most ${seen.most} mappings`);

  // The first start after it fills every record from the built-in data and stores the bank.
  await runSession(d.home.env, d.home, 'settle', { phases: ['start', 'settle'] }, { limitMs: 300000, watch: watchMappings(seen) });
  assert.ok(seen.most < MAPPINGS_AT_MOST, `filling from the built-in data: at most ${seen.most} mappings`);

  const run = startJournalPage(d.home.env, d.home, 'large', {}, { pin: true });
  d.cleanup(() => run.program.stop());
  const stopWatch = watchMappings(seen)(run.program);
  const loaded = await run.verified(200000);
  stopWatch();
  assert.ok(loaded, 'the page started again and read the bank');
  assert.equal(loaded.loadError, null);
  assert.equal(loaded.words, WORDS);
  assert.ok(seen.most < MAPPINGS_AT_MOST, `loading: at most ${seen.most} mappings`);
});
