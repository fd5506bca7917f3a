// The encrypted export alone in the real window, at sizes past the full run's (100,000
// words by default, BENCH_WINDOW_EXPORT_SIZES): the bank of real entries built by the
// page's own add and review code (past the dictionary's 75,000 words, two-word phrases of
// real words carry real entries), the export timed in the page, its floor measured in the
// same run (tests/bench/window/floors.mjs), and the rise of resident memory against the
// file's size. Used by run.mjs; on its own:
//   xvfb-run -a -s "-screen 0 1280x1024x24" node tests/bench/window/export.mjs [words ...]
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, requireDisplay, sleep } from '../../e2e/program.mjs';
import { envFor, requireKeyringTools, startKeyringSession } from '../../e2e/support/desktop.mjs';
import { runSession, seedBank } from '../../e2e/support/window-session.mjs';
import { realResolutionsBeyond } from '../../../web/bench/support/real-words.mjs';
import { buildYearBank } from '../../../web/bench/support/year-bank.mjs';
import { bankJson } from '../../../web/src/data/records.js';
import { EXPORT_KDF_ITERATIONS } from '../../../web/src/transfer/export.js';
import { exportFloor } from './floors.mjs';
import { between, sampleMemory } from './processes.mjs';

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[xs.length >> 1] : NaN);

/** The export of a `size`-word bank in the window: { size, ms, fileBytes, floor, riseMiB, errors }. */
export async function measureExport(size) {
  const { bank } = buildYearBank(size, { resolutions: await realResolutionsBeyond(size) });
  const text = bankJson(bank);
  const home = makeHome();
  const session = await startKeyringSession(join(home.home, 'keyring'), home.env.XDG_RUNTIME_DIR);
  const env = envFor(home, session);
  try {
    await seedBank(env, home, text);
    const r = await runSession(env, home, 'export', { phases: ['start', 'export'] },
      { watch: (program) => sampleMemory(program.child.pid).stop });
    const m = r.marks;
    const before = between(r.watched, m.exportStart - 1500, m.exportStart);
    const during = between(r.watched, m.exportStart, m.exportEnd + 500);
    const file = r.export?.path ? join(home.appData, 'lumorel', 'exports', r.export.path.split('/').pop()) : null;
    const fileBytes = file && existsSync(file) ? statSync(file).size : 0;
    // The floor stringifies a bundle of the export's shape over the same records.
    const bundle = { version: 1, exportedAt: new Date().toISOString(), bank: JSON.parse(text), settings: {}, stats: {}, dictCache: {}, user: {} };
    return {
      size, words: r.words, bankBytes: Buffer.byteLength(text), errors: r.errors ?? [],
      ms: r.export?.ms, fileBytes,
      floor: fileBytes > 0 ? exportFloor(bundle, fileBytes, EXPORT_KDF_ITERATIONS) : NaN,
      riseMiB: during.length && before.length
        ? (Math.max(...during.map((s) => s.total)) - median(before.map((s) => s.total))) / 1024 : NaN,
    };
  } finally {
    await session.stop();
    await sleep(500);
    home.dispose();
  }
}

/** The two lines of the export's figures, as run.mjs prints its goals. */
export function printExport(e, line) {
  console.log(`\n${e.size.toLocaleString('en')} words, the export alone: ${(e.bankBytes / e.size).toFixed(0)} bytes a word; ${e.words} in the window`);
  for (const err of e.errors) console.log(`  ! ${err}`);
  const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : 'n/a');
  const mib = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} MiB` : 'n/a');
  const limit = (e.fileBytes / 1048576) * 3;
  line('encrypted export', ms(e.ms), ms(e.floor), e.ms / e.floor, '≤ ×3',
    `(${(e.fileBytes / 1e6).toFixed(1)} MB ${e.fileBytes ? 'written' : 'NOT written'}; floor: stringify + PBKDF2 + write)`);
  line('  memory rise while exporting', mib(e.riseMiB), mib(limit), e.riseMiB / limit, '≤ ×1', '(limit: 3× the file)');
}

if (import.meta.url === `file://${process.argv[1]}`) {
  requireDisplay();
  requireKeyringTools();
  const sizes = process.argv.slice(2).map(Number).filter(Boolean);
  const line = (goal, figure, floor, ratio, target, note = '') => {
    const r = Number.isFinite(ratio) ? `×${ratio.toFixed(2)}` : 'n/a';
    console.log(`  ${goal.padEnd(38)} ${figure.padStart(12)} ${floor.padStart(12)} ${r.padStart(8)}   ${target.padEnd(8)} ${note}`);
  };
  for (const size of sizes.length ? sizes : [100000]) printExport(await measureExport(size), line);
}
