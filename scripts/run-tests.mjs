// Runs one suite of the page's tests with node's own test runner.
//   unit: web/test/**/*.test.mjs (pure logic, Node only)
//   e2e:  web/e2e/**/*.test.mjs  (the real page in headless Chromium)
// Extra arguments are passed to `node --test` (for example --test-name-pattern).
import { readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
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

const files = findTests(join(root, suites[suite])).map((f) => relative(root, f));
if (files.length === 0) {
  console.error(`no ${suite} tests found under ${suites[suite]}`);
  process.exit(1);
}
// Browser tests each start a Chromium; keep a few at a time so a 2-core machine copes.
const concurrency = suite === 'e2e' ? ['--test-concurrency=3'] : [];
const r = spawnSync(process.execPath, ['--test', ...concurrency, ...extra, ...files], {
  cwd: root,
  stdio: 'inherit',
});
process.exit(r.status ?? 1);
