// The program users run carries no test hook: the page observer and its variables are
// only in the end-to-end test build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { BIN, RELEASE_BIN } from './program.mjs';

test('the page observer is in the test build only', () => {
  const release = readFileSync(RELEASE_BIN);
  const testBuild = readFileSync(BIN);
  for (const mark of ['LUMOREL_E2E_REPORT', 'LUMOREL_E2E_SCRIPT', 'LUMOREL_E2E_EVERY_LOAD', '__probeMarker']) {
    assert.ok(testBuild.includes(mark), `the test build has ${mark} (the check can see it)`);
    assert.equal(release.includes(mark), false, `the program has no ${mark}`);
  }
});
