// Runs one suite of the page's tests with node's own test runner.
//   unit: web/test/**/*.test.mjs (pure logic, Node only)
//   e2e:  web/e2e/**/*.test.mjs  (the real page in headless Chromium)
// Extra arguments are passed to `node --test` (for example --test-name-pattern).
import { readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { spawnSync } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));

/**
 * Test files run at once on `cores` processors (JOBS, else those this process may use). A
 * browser test file spends about a third of its time on the processors (the rest waits on
 * the page), so one and a half per processor keeps them busy; more only makes each
 * page slower. Unit test files mostly wait on timers and servers of their own.
 */
function concurrencyFor(suite, cores) {
  if (suite === 'e2e') return Math.min(6, Math.max(2, Math.round(cores * 1.5)));
  return Math.max(2, cores);
}
const suites = { unit: 'web/test', e2e: 'web/e2e' };
const [suite = 'unit', ...extra] = process.argv.slice(2);
if (!suites[suite]) {
  console.error(`unknown suite "${suite}"; choose one of: ${Object.keys(suites).join(', ')}`);
  process.exit(2);
}

function findTests(dir) {
  const out = [];
  let names;
  try { names = readdirSync(dir); } catch { return out; }
  for (const name of names.sort()) {
    if (name === 'node_modules' || name === 'fixtures') continue;
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...findTests(full));
    else if (name.endsWith('.test.mjs')) out.push(full);
  }
  return out;
}

// The longest files first (their size stands in for their length), so that no long file
// starts last and runs on alone while the others are done.
const files = findTests(join(root, suites[suite]))
  .sort((a, b) => statSync(b).size - statSync(a).size)
  .map((f) => relative(root, f));
if (files.length === 0) {
  console.error(`no ${suite} tests found under ${suites[suite]}`);
  process.exit(1);
}
const cores = Number(process.env.JOBS) || availableParallelism();

// Unit test files that hold hundreds of megabytes of bank text at a time (a 100,000-word
// bank exported and imported, a file at the import's size cap): 3 to 3.5 GB each at their
// peak. They run one at a time after the others, so that beside the builds and browsers
// of a whole test run (scripts/test-all.mjs) they never take twice that.
const RUN_ALONE = ['web/test/transfer/round-trip.test.mjs', 'web/test/transfer/import.test.mjs'];
const alone = suite === 'unit' ? RUN_ALONE : [];
const missingAlone = alone.filter((f) => !files.includes(f));
if (missingAlone.length) {
  console.error(`listed to run alone but not found: ${missingAlone.join(', ')}`);
  process.exit(1);
}
const runTests = (list, concurrency) => spawnSync(process.execPath, ['--test', `--test-concurrency=${concurrency}`, ...extra, ...list], {
  cwd: root,
  stdio: 'inherit',
}).status ?? 1;
const together = files.filter((f) => !alone.includes(f));
const codes = [runTests(together, concurrencyFor(suite, cores))];
if (alone.length) codes.push(runTests(alone, 1));
process.exit(codes.find((c) => c !== 0) ?? 0);
