// `make host` and `make run` stop before building when the built-in data files are not
// in the data folder, naming the folder and LUMOREL_DATA_DIR; with both files there the
// check passes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

function make(target, dataDir, buildDir) {
  const env = { ...process.env, LUMOREL_DATA_DIR: dataDir };
  for (const v of ['MAKEFLAGS', 'MFLAGS', 'MAKELEVEL', 'MAKEOVERRIDES']) delete env[v];
  return spawnSync('make', ['--no-print-directory', target, `BUILD_DIR=${buildDir}`], { cwd: ROOT, env, encoding: 'utf8' });
}

test('a build without the data files stops with a message naming the folder', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'lumorel-data-check-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const data = join(dir, 'data');
  const build = join(dir, 'build');

  for (const target of ['host', 'run', 'check-data']) {
    const r = make(target, data, build);
    assert.notEqual(r.status, 0, `make ${target} fails`);
    assert.ok(r.stderr.includes(`the built-in data files are not all in ${data} ` +
      '(missing: lumorel_grade_merged.json, lumorel_ecdict_subset.json)\n'), `${target}: ${r.stderr}`);
    assert.match(r.stderr, /set LUMOREL_DATA_DIR to the folder that holds them/, target);
    assert.equal(existsSync(build), false, `make ${target} built nothing`);
  }

  // One of the two is not enough.
  mkdirSync(data);
  writeFileSync(join(data, 'lumorel_grade_merged.json'), '{}');
  const one = make('check-data', data, build);
  assert.notEqual(one.status, 0);
  assert.ok(one.stderr.includes('(missing: lumorel_ecdict_subset.json)'), one.stderr);

  writeFileSync(join(data, 'lumorel_ecdict_subset.json'), '{}');
  const both = make('check-data', data, build);
  assert.equal(both.status, 0, both.stderr);
  assert.equal(both.stderr, '');
});
