// The library of a 50,000-word bank in the real window, with the encrypted store file:
// scrolled from the first row to the last at a steady pace, the window and its page
// process live through it and the last row is drawn at the end. Then the same bank is
// exported encrypted in the window, and the file read back by the page's own import
// code (decryption and the bundle's checks) holds every word. The
// bank is a year of adding and answering words through the page's own code, with real
// dictionary words where the data files are at hand (about 1,300 bytes a word).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay } from './program.mjs';
import { desktopHome, envFor, requireKeyringTools } from './support/desktop.mjs';
import { runSession, seedBank } from './support/window-session.mjs';
import { buildYearBank } from '../../web/bench/support/year-bank.mjs';
import { DATA_DIR, realResolutions } from '../../web/bench/support/real-words.mjs';
import { bankJson } from '../../web/src/data/records.js';
import { decryptBundleText } from '../../web/src/transfer/export.js';
import { parseBundle } from '../../web/src/transfer/import.js';

requireDisplay();
requireKeyringTools();

const WORDS = 50_000;

test('a 50,000-word library scrolls end to end in the window, the page survives, and its encrypted export reads back', async (t) => {
  const real = existsSync(join(DATA_DIR, 'lumorel_ecdict_subset.json'));
  const { bank } = buildYearBank(WORDS, real ? { resolutions: await realResolutions(WORDS) } : {});
  const text = bankJson(bank);
  assert.ok(Buffer.byteLength(text) / WORDS > 1000, 'records of a realistic size');

  const d = desktopHome(t);
  const session = await d.keyring();
  const env = envFor(d.home, session);
  await seedBank(env, d.home, text);

  const r = await runSession(env, d.home, 'scroll', { phases: ['start', 'scroll', 'export'], scrollFrames: 300, scrollLimitMs: 400_000 });
  assert.equal(r.ended, null, 'the program was still running');
  assert.equal(r.errors, undefined);
  assert.equal(r.words, WORDS);
  assert.equal(r.scroll.listed, WORDS);
  assert.ok(r.scroll.reachedEnd, 'the scroll reached the end of the list');
  assert.equal(r.scroll.lastRowPos, WORDS - 1, 'the last row is drawn at the end');
  console.log(`${r.scroll.frames} frames, ${(r.scroll.onTime * 100).toFixed(1)} % on time`);

  // The export phase uses the password of tests/e2e/support/page-session.js.
  assert.equal(r.export?.form, 'encrypted');
  const file = join(d.folder, 'exports', r.export.path.split('/').pop());
  const parsed = parseBundle(await decryptBundleText(readFileSync(file, 'utf8'), 'bench-window-password'));
  assert.ok(parsed.ok, parsed.message);
  assert.deepEqual(Object.keys(parsed.bundle.bank).sort(), Object.keys(bank).sort(), 'every word in the export');
  console.log(`export of ${WORDS} words: ${(r.export.ms / 1000).toFixed(1)} s`);
});
