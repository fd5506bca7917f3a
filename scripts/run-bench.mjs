// Runs every page benchmark (web/bench/*.bench.mjs) one after the other. Benchmarks
// print figures; they assert nothing about time.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const dir = join(root, 'web/bench');
const only = process.argv[2];
let failed = 0;
for (const name of readdirSync(dir).filter((n) => n.endsWith('.bench.mjs')).sort()) {
  if (only && !name.includes(only)) continue;
  console.log(`\n== ${name}`);
  const r = spawnSync(process.execPath, [join(dir, name)], { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) failed++;
}
process.exit(failed ? 1 : 0);
