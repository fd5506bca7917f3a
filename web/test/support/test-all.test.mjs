// The whole test run's scheduler and summary (scripts/test-all.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PARTS, choose, formatDuration, heavySlots, processorMs, runAll, schedule, summary } from '../../../scripts/test-all.mjs';

const PLAN = [
  { id: 'build', label: 'build', heavy: true },
  { id: 'unit', label: 'unit tests' },
  { id: 'pages', label: 'page tests', heavy: true },
  { id: 'run', label: 'program tests', needs: ['build'] },
  { id: 'other-build', label: 'other build', heavy: true },
  { id: 'other-run', label: 'other tests', needs: ['other-build'] },
];

/**
 * A run of `plan` whose parts end when the test says: gives the parts running now, and
 * end(id, code) ends one.
 */
function controlled(plan, slots) {
  const ends = new Map();
  const log = [];
  let clock = 0;
  const done = schedule(plan, {
    slots,
    now: () => clock,
    start: (part) => new Promise((resolve) => {
      log.push(part.id);
      ends.set(part.id, resolve);
    }),
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    done,
    log,
    running: async () => {
      await settle();
      return [...ends.keys()];
    },
    end: async (id, code = 0, ms = 0) => {
      await settle();
      clock += ms;
      const resolve = ends.get(id);
      assert.ok(resolve, `${id} is running`);
      ends.delete(id);
      resolve(code);
      await settle();
    },
  };
}

test('parts start once what they need has passed, and no more heavy parts than there is room for', async () => {
  const run = controlled(PLAN, 2);
  assert.deepEqual(await run.running(), ['build', 'unit', 'pages'], 'two heavy parts and the light one');
  await run.end('unit');
  assert.deepEqual(await run.running(), ['build', 'pages'], 'a light part frees no room for a heavy one');
  await run.end('build', 0, 5000);
  assert.deepEqual(await run.running(), ['pages', 'run', 'other-build'], 'the build passed: its tests, and the next heavy part');
  await run.end('other-build');
  await run.end('pages');
  await run.end('run');
  assert.deepEqual(await run.running(), ['other-run']);
  await run.end('other-run');
  const results = await run.done;
  assert.deepEqual(results.map((r) => [r.id, r.status]), PLAN.map((p) => [p.id, 'passed']), 'in table order');
  assert.equal(results.find((r) => r.id === 'build').ms, 5000);
});

test('a part whose needed part failed does not run, and the others still do', async () => {
  const run = controlled(PLAN, 2);
  assert.deepEqual(await run.running(), ['build', 'unit', 'pages']);
  await run.end('build', 2);
  assert.deepEqual(await run.running(), ['unit', 'pages', 'other-build']);
  for (const id of ['unit', 'pages', 'other-build', 'other-run']) await run.end(id);
  const results = await run.done;
  const byId = Object.fromEntries(results.map((r) => [r.id, r]));
  assert.equal(byId.build.status, 'failed');
  assert.equal(byId.build.code, 2);
  assert.equal(byId.run.status, 'skipped');
  assert.equal(byId.run.reason, 'build did not pass');
  assert.equal(byId.run.ms, null);
  assert.equal(byId['other-run'].status, 'passed');
});

test('a part that cannot start counts as failed; a chain of needs that never passes ends the run', async () => {
  const plan = [
    { id: 'a', label: 'a' },
    { id: 'b', label: 'b', needs: ['a'] },
    { id: 'c', label: 'c', needs: ['b'] },
    { id: 'loop1', label: 'loop1', needs: ['loop2'] },
    { id: 'loop2', label: 'loop2', needs: ['loop1'] },
  ];
  const results = await schedule(plan, { slots: 1, start: (part) => { if (part.id === 'a') throw new Error('no make'); return 0; } });
  assert.deepEqual(results.map((r) => [r.id, r.status, r.reason]), [
    ['a', 'failed', ''],
    ['b', 'skipped', 'a did not pass'],
    ['c', 'skipped', 'b did not pass'],
    ['loop1', 'skipped', 'its needs form a cycle'],
    ['loop2', 'skipped', 'its needs form a cycle'],
  ]);
});

test('one heavy part per two processors, at least one and at most three', () => {
  assert.deepEqual([1, 2, 3, 4, 5, 6, 8, 64].map(heavySlots), [1, 1, 1, 2, 2, 3, 3, 3]);
});

test('parts chosen by name bring the parts they need; an unknown name is refused', () => {
  assert.deepEqual(choose(PLAN, []).map((p) => p.id), PLAN.map((p) => p.id));
  assert.deepEqual(choose(PLAN, ['run', 'unit']).map((p) => p.id), ['build', 'unit', 'run']);
  assert.throws(() => choose(PLAN, ['lint']), /unknown part "lint"; choose among: build, unit/);
  // The real table: every need names a part of it.
  const ids = new Set(PARTS.map((p) => p.id));
  for (const p of PARTS) for (const n of p.needs ?? []) assert.ok(ids.has(n), `${p.id} needs ${n}`);
});

test('the summary gives each part its time and processor time or why it did not run, the totals, and the failed parts', () => {
  assert.deepEqual([0, 999, 59_499, 60_000, 61_000, 3_725_000].map(formatDuration), ['0s', '1s', '59s', '1m 00s', '1m 01s', '62m 05s']);
  const text = summary([
    { label: 'unit tests', status: 'passed', ms: 137_000, cpuMs: 200_000 },
    { label: 'host build', status: 'failed', ms: 61_000, cpuMs: 100_000, code: 2 },
    { label: 'host tests', status: 'skipped', ms: null, cpuMs: null, reason: 'host build did not pass' },
  ], 200_000, 2);
  assert.equal(text, [
    'Test times (2 processors; parts overlap, so the total is less than their sum):',
    '                  time  processor time',
    '  unit tests    2m 17s          3m 20s  passed',
    '  host build    1m 01s          1m 40s  FAILED (exit 2)',
    '  host tests         -               -  not run (host build did not pass)',
    '  total         3m 20s          5m 00s  FAILED: host build, host tests',
  ].join('\n'));
  assert.match(summary([{ label: 'unit tests', status: 'passed', ms: 1000, cpuMs: null }], 1000, 1), /\(1 processor;[^]*total +1s +-  all passed$/);
});

test('the processor time of a part is read from the second line of times', () => {
  assert.equal(processorMs('0m0.000000s 0m0.001000s\n1m30.500000s 0m2.25s\n'), 92_750);
  assert.equal(processorMs('0m0.00s 0m0.00s\n0m0.00s 0m0.00s'), 0);
  for (const broken of ['', '0m0.00s 0m0.00s\n', 'nonsense\nmore nonsense']) assert.equal(processorMs(broken), null);
});

// What a failing part prints among other lines: a node test case with its error, a
// passing case, a GoogleTest case, CTest's list of failed tests and a test file killed.
const FAILED_OUTPUT = [
  '    not ok 2 - a case', '      ---', '      duration_ms: 3', '      error: |-', '        Expected 1 to be 2', '      ...',
  'ok 3 - fine', '[  FAILED  ] Host.Case (12 ms)', '\t 7 - e2e.window (Failed)',
  'not ok 4 - web/test/big.test.mjs', '  ---', "  signal: 'SIGKILL'", "  error: 'test failed'", '  ...',
];

test('a run of real make targets: every line under its part, a log per part, the exit code and the failed part named', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'test-all-'));
  try {
    const makefile = join(dir, 'Makefile');
    writeFileSync(makefile, [
      'first:', '\t@echo one; echo "two $(JOBS)" >&2; i=0; while [ $$i -lt 100000 ]; do i=$$((i+1)); done',
      'broken:', `\t@echo half-way; printf '%s\\n' ${FAILED_OUTPUT.map((l) => `'${l.replaceAll("'", "'\\''")}'`).join(' ')}; exit 3`,
      'after-broken:', '\t@echo never',
      '',
    ].join('\n'));
    const parts = [
      { id: 'first', label: 'first part', target: 'first' },
      { id: 'broken', label: 'broken part', target: 'broken' },
      { id: 'after', label: 'after it', target: 'after-broken', needs: ['broken'] },
    ];
    let text = '';
    const code = await runAll(parts, { cores: 2, logDir: join(dir, 'logs'), makefile, out: (t) => { text += t; } });
    assert.equal(code, 1);
    const lines = text.split('\n');
    for (const line of ['[first] one', '[first] two 2', '[broken] half-way']) assert.ok(lines.includes(line), `${line} in:\n${text}`);
    assert.ok(lines.some((l) => /^\[first\] passed after \d+s$/.test(l)) && lines.some((l) => /^\[broken\] failed \(exit 2\) after \d+s$/.test(l)), text);
    assert.ok(lines.includes(`[broken] started: make --no-print-directory -f ${makefile} broken JOBS=2`), 'the make target, told the processors');
    const first = lines.find((l) => l.startsWith('  first part'));
    assert.match(first, /^  first part +\d+s +\d+s  passed$/, 'its processor time, measured');
    assert.ok(!text.includes('never'));
    assert.match(text, /first part +\d+s +\d+s  passed\n +broken part +\d+s +\d+s  FAILED \(exit 2\)\n +after it +- +-  not run \(broken part did not pass\)\n +total +\d+s +\d+s  FAILED: broken part, after it\n/);
    assert.ok(text.includes('What failed in the broken part:\n  not ok 2 - a case\n      Expected 1 to be 2\n  [  FAILED  ] Host.Case (12 ms)\n  7 - e2e.window (Failed)\n  not ok 4 - web/test/big.test.mjs\n      test failed, ended by SIGKILL\nLogs'), text);
    assert.ok(!text.includes('What failed in the first part'));
    assert.match(text, new RegExp(`Logs of the failed parts: ${join(dir, 'logs', 'broken.log')}\n$`));
    assert.equal(readFileSync(join(dir, 'logs', 'first.log'), 'utf8').split('\n').sort().join('|'), '|one|two 2');
    assert.equal(await runAll(parts.slice(0, 1), { cores: 1, logDir: join(dir, 'logs'), makefile, out: () => {} }), 0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
