// `make bench-window` runs the programs of the build folder it builds (BUILD_DIR), through
// the tests' program finder, and with CORES=n pins the whole run to the first n cores of
// those it may use (a make itself run under taskset keeps to its cores).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

function cleanEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const v of ['MAKEFLAGS', 'MFLAGS', 'MAKELEVEL', 'MAKEOVERRIDES', 'LUMOREL_BIN', 'LUMOREL_RELEASE_BIN', 'LUMOREL_BUILD_DIR']) {
    if (!(v in extra)) delete env[v];
  }
  return env;
}

// The processors this process may use, in order ("0-2,5" is 0, 1, 2, 5).
function allowedCpus() {
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1];
  return list.split(',').flatMap((range) => {
    const [a, b = a] = range.split('-').map(Number);
    return Array.from({ length: b - a + 1 }, (_, i) => a + i);
  });
}

// The command lines `make bench-window` would run, not run; `cpus`, make's own processors.
function planned(args, cpus = null) {
  const make = ['make', '-n', '--no-print-directory', 'bench-window', ...args];
  const [cmd, ...rest] = cpus ? ['taskset', '-c', cpus.join(','), ...make] : make;
  const r = spawnSync(cmd, rest, { cwd: ROOT, env: cleanEnv(), encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter((l) => l.includes('tests/bench/window/run.mjs'));
}

test('the benchmark is told the build folder it was given, and CORES pins it', () => {
  const cpus = allowedCpus();
  const [pinned] = planned(['BUILD_DIR=out/bench-x', 'CORES=2']);
  assert.ok(pinned.includes(`LUMOREL_BUILD_DIR=${join(ROOT, 'out/bench-x')} `), pinned);
  assert.ok(pinned.includes(`exec taskset -c ${cpus.slice(0, 2).join(',')} env `), pinned);
  if (cpus.length >= 3) {
    // Under an outer pin to the last processors, the run keeps to the first two of them.
    const last = cpus.slice(-3);
    const [inner] = planned(['CORES=2'], last);
    assert.ok(inner.includes(`exec taskset -c ${last.slice(0, 2).join(',')} env `), inner);
  }
  const [plain] = planned([]);
  assert.ok(plain.includes(`LUMOREL_BUILD_DIR=${join(ROOT, 'build')} `), plain);
  assert.doesNotMatch(plain, /taskset/);
});

test('the program finder runs the programs of that folder', () => {
  const script = "const m = await import('./tests/e2e/program.mjs'); console.log(JSON.stringify([m.BIN, m.RELEASE_BIN]));";
  const run = (extra) => {
    const r = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: ROOT, env: cleanEnv(extra), encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  assert.deepEqual(run({ LUMOREL_BUILD_DIR: 'out/bench-x' }), [join(ROOT, 'out/bench-x/lumorel-e2e'), join(ROOT, 'out/bench-x/lumorel')]);
  assert.deepEqual(run({}), [join(ROOT, 'build/lumorel-e2e'), join(ROOT, 'build/lumorel')]);
  // A variable naming the program itself (as CTest sets) still wins.
  assert.deepEqual(run({ LUMOREL_BUILD_DIR: 'out/bench-x', LUMOREL_BIN: '/opt/e2e' })[0], '/opt/e2e');
});
