// The test observer's report when the page goes while its script still runs: the program
// closed (here by a termination signal, as when the session ends) before the script
// answered, and the report says that, not the engine's own "Unsupported result type",
// which read as a fault in what the script returned.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { readReport, requireDisplay, sleep, startObserved } from './program.mjs';

requireDisplay();

test('a page script cut short by the close is reported as cut by the close', { timeout: 110000 }, async (t) => {
  const { home, program, report } = startObserved(t, { script: 'hold.js' });
  const holding = join(home.appData, 'lumorel', 'holding');
  const end = Date.now() + 60000;
  while (!existsSync(holding) && Date.now() < end && !program.exited()) await sleep(50);
  assert.ok(existsSync(holding), 'the page script runs');

  program.child.kill('SIGTERM');
  const r = await readReport(report, 30000);
  assert.ok(r, 'a report was written');
  assert.match(r.probeError, /^the window was destroyed \(the program closed\) before the page script answered/);
  assert.deepEqual(await program.waitExit(30000), { code: 0, signal: null });
});
