// The whole test run (`make test`): every part of the tests, the parts that share nothing
// side by side, and at the end how long each part took and which failed.
//
//   node scripts/test-all.mjs              every part
//   node scripts/test-all.mjs unit host-tests
//                                          those parts and the parts they need
//
// Each part is a make target (PARTS below). A part starts once the parts it needs have
// passed and, when it keeps the processors busy (`heavy`), once fewer heavy parts than the
// machine has room for are running (heavySlots: one on two processors). Parts that mostly
// wait (the unit tests, the host tests, which start one program at a time, the Windows
// tests) start as soon as they may, beside whatever runs. Every part is told how many
// processors there are (JOBS) and chooses its own concurrency from it. Builds run at the
// same priority as the tests: at a lower one, any other load on the machine (two busy
// loops on two processors) would hold them back many times over.
//
// Parts run side by side only where they share neither a display nor a port: the page
// tests use headless browsers and servers on ports the system picks, the desktop tests
// and the Windows tests each start a virtual display of their own, and the desktop tests
// run in a network namespace of their own.
//
// Every line a part prints is shown prefixed with the part's name, and kept whole in
// build/test-logs/<part>.log. The exit code is 0 only when every part chosen passed.
//
// A new suite is a make target and a row in PARTS.
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync, readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));

/**
 * The parts of the test run:
 *   id:     the part's name on the command line and in the log
 *   label:  its name in the summary
 *   target: the make target that runs it
 *   needs:  parts that must have passed before it starts
 *   heavy:  it keeps the processors busy for most of its run
 * In table order, heavy parts take the room that frees first: on a small machine the host
 * build (beside the unit tests), then the Windows build (beside the host tests), then the
 * browser tests (beside the host and Windows tests), which run longest, then the host's
 * unit tests built with the sanitizers.
 */
export const PARTS = [
  { id: 'host-build', label: 'host build', target: 'build-host-e2e', heavy: true },
  { id: 'unit', label: 'unit tests', target: 'test-unit' },
  { id: 'win32-build', label: 'Windows build', target: 'win32', heavy: true },
  { id: 'browser', label: 'browser tests', target: 'test-e2e', heavy: true },
  { id: 'host-tests', label: 'host tests', target: 'run-host-tests', needs: ['host-build'] },
  { id: 'win32-tests', label: 'Windows tests', target: 'run-win32-tests', needs: ['win32-build'] },
  { id: 'asan', label: 'sanitizer tests', target: 'test-asan', heavy: true },
];

/** How many heavy parts run at once on a machine of `cores` processors: one per two, at most three. */
export const heavySlots = (cores) => Math.min(3, Math.max(1, Math.floor(cores / 2)));

/** The parts named (with the parts they need, in table order), or all. */
export function choose(parts, names) {
  if (names.length === 0) return parts;
  const byId = new Map(parts.map((p) => [p.id, p]));
  const wanted = new Set();
  const add = (id) => {
    const part = byId.get(id);
    if (!part) throw new Error(`unknown part "${id}"; choose among: ${parts.map((p) => p.id).join(', ')}`);
    if (wanted.has(id)) return;
    wanted.add(id);
    for (const need of part.needs ?? []) add(need);
  };
  names.forEach(add);
  return parts.filter((p) => wanted.has(p.id));
}

/** "1m 05s" */
export function formatDuration(ms) {
  const s = Math.round(ms / 1000);
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`;
}

/**
 * The summary printed at the end: one row per part (its time and processor time, or why
 * it did not run) and the total, with the failed parts named. The processor time shows
 * how much of the machine a part had: on a machine that others share too, a part takes
 * longer for the same processor time.
 */
export function summary(results, totalMs, cores) {
  const width = Math.max(...results.map((r) => r.label.length), 'total'.length);
  const cpu = (ms) => (ms === null || ms === undefined ? '-' : formatDuration(ms));
  const row = (label, time, processor, outcome) => `  ${label.padEnd(width)}  ${time.padStart(8)}  ${processor.padStart(14)}  ${outcome}`;
  const lines = [
    `Test times (${cores} processor${cores === 1 ? '' : 's'}; parts overlap, so the total is less than their sum):`,
    row('', 'time', 'processor time', ''),
  ];
  for (const r of results) {
    const outcome = r.status === 'passed' ? 'passed'
      : r.status === 'failed' ? `FAILED (exit ${r.code})`
        : `not run (${r.reason})`;
    lines.push(row(r.label, r.ms === null ? '-' : formatDuration(r.ms), cpu(r.cpuMs), outcome));
  }
  const failed = results.filter((r) => r.status !== 'passed');
  const measured = results.filter((r) => typeof r.cpuMs === 'number');
  const cpuTotal = measured.length ? measured.reduce((sum, r) => sum + r.cpuMs, 0) : null;
  lines.push(row('total', formatDuration(totalMs), cpu(cpuTotal),
    failed.length === 0 ? 'all passed' : `FAILED: ${failed.map((r) => r.label).join(', ')}`));
  return lines.map((l) => l.trimEnd()).join('\n');
}

/**
 * Runs `parts`: `start(part)` starts one and gives a promise of its exit code, or of
 * { code, cpuMs } (the processor time it took); at most `slots` heavy parts run at once.
 * Gives the results in table order.
 */
export function schedule(parts, { slots, start, now = Date.now }) {
  const state = new Map(parts.map((p) => [p.id, { status: 'waiting', ms: null, cpuMs: null, code: null, reason: '' }]));
  const labelOf = new Map(parts.map((p) => [p.id, p.label]));
  let heavyRunning = 0;
  let running = 0;
  return new Promise((resolve) => {
    const launch = (part, s) => {
      s.status = 'running';
      running++;
      if (part.heavy) heavyRunning++;
      const began = now();
      Promise.resolve()
        .then(() => start(part))
        .catch(() => 1)
        .then((outcome) => {
          const { code, cpuMs = null } = typeof outcome === 'number' ? { code: outcome } : outcome;
          s.ms = now() - began;
          s.code = code;
          s.cpuMs = cpuMs;
          s.status = code === 0 ? 'passed' : 'failed';
          running--;
          if (part.heavy) heavyRunning--;
          pump();
        });
    };
    const pump = () => {
      // A part skipped may settle the parts that need it: go round until nothing changes.
      for (let changed = true; changed;) {
        changed = false;
        for (const part of parts) {
          const s = state.get(part.id);
          if (s.status !== 'waiting') continue;
          const needs = (part.needs ?? []).filter((n) => state.has(n));
          const broken = needs.find((n) => ['failed', 'skipped'].includes(state.get(n).status));
          if (broken) {
            s.status = 'skipped';
            s.reason = `${labelOf.get(broken)} did not pass`;
            changed = true;
          } else if (needs.every((n) => state.get(n).status === 'passed') && !(part.heavy && heavyRunning >= slots)) {
            launch(part, s);
          }
        }
      }
      if (running > 0) return;
      // Nothing runs: whatever still waits needs itself, round about.
      for (const s of state.values()) {
        if (s.status === 'waiting') Object.assign(s, { status: 'skipped', reason: 'its needs form a cycle' });
      }
      resolve(parts.map((p) => ({ id: p.id, label: p.label, ...state.get(p.id) })));
    };
    pump();
  });
}

/** The children's user and system time from the output of `times` (null when absent). */
export function processorMs(times) {
  const line = times.trim().split('\n')[1];
  const parts = [...(line ?? '').matchAll(/(\d+)m([\d.]+)s/g)];
  if (parts.length !== 2) return null;
  return Math.round(parts.reduce((sum, [, m, sec]) => sum + Number(m) * 60_000 + Number(sec) * 1000, 0));
}

/**
 * What a failed part's log says failed, in a few lines, for the end of the run (a CI page
 * that shows only the last lines of the run still shows why): the failing node test cases
 * with the first line of their errors (or the signal that ended a test file), the failing
 * GoogleTest cases and the failing CTest tests. At most `limit` lines.
 */
export function failureLines(logText, limit = 16) {
  const lines = logText.split('\n');
  const out = [];
  for (let i = 0; i < lines.length && out.length < limit; i++) {
    const line = lines[i];
    if (/^\s*not ok \d+ - /.test(line)) {
      out.push(line.trim());
      // The YAML block after it: the first line of its error, and the signal that ended a
      // test file (a file the kernel killed for memory says 'test failed', signal SIGKILL).
      let error = null;
      let signal = null;
      for (let j = i + 1; j < lines.length && !/^\s*(ok|not ok) \d+|^\s*# Subtest/.test(lines[j]) && !/^\s*\.\.\.$/.test(lines[j]); j++) {
        const e = /^\s*error: (.*)$/.exec(lines[j]);
        if (e && error === null) error = e[1] === '|-' || e[1] === '|' ? (lines[j + 1] ?? '').trim() : e[1].trim().replace(/^'(.*)'$/, '$1');
        const sig = /^\s*signal: '(\w+)'$/.exec(lines[j]);
        if (sig) signal = sig[1];
      }
      if (error !== null || signal) out.push(`    ${[error, signal && `ended by ${signal}`].filter(Boolean).join(', ').slice(0, 200)}`);
    } else if (/^\[  FAILED  \] \S+\.\S+ \(\d+ ms\)$/.test(line) || /^\s*\d+ - \S+ \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)/.test(line)) {
      out.push(line.trim());
    }
  }
  return out.slice(0, limit);
}

function runPart(part, { logDir, cores, children, makefile, out }) {
  const log = createWriteStream(join(logDir, `${part.id}.log`));
  const prefix = `[${part.id}] `;
  const args = ['--no-print-directory', ...(makefile ? ['-f', makefile] : []), part.target, `JOBS=${cores}`];
  const began = Date.now();
  out(`${prefix}started: make ${args.join(' ')}\n`);
  // make under a shell that then writes the processor time of everything it ran (the
  // second line of `times`) to descriptor 3.
  const child = spawn('sh', ['-c', 'make "$@"; rc=$?; times >&3; exit $rc', 'sh', ...args], {
    cwd: root,
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    // A group of its own, so an interrupted run stops the part's every process.
    detached: true,
  });
  children.add(child);
  let times = '';
  child.stdio[3].setEncoding('utf8');
  child.stdio[3].on('data', (chunk) => { times += chunk; });
  for (const stream of [child.stdout, child.stderr]) {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      log.write(chunk);
      const lines = (rest + chunk).split('\n');
      rest = lines.pop();
      if (lines.length) out(lines.map((l) => prefix + l).join('\n') + '\n');
    });
    stream.on('end', () => {
      if (rest) out(prefix + rest + '\n');
      rest = '';
    });
  }
  return new Promise((done) => {
    child.on('error', (err) => {
      out(`${prefix}could not start: ${err.message}\n`);
      children.delete(child);
      log.end(() => done(127));
    });
    child.on('close', (code, signal) => {
      children.delete(child);
      const took = formatDuration(Date.now() - began);
      out(`${prefix}${code === 0 ? 'passed' : `failed (${signal ?? `exit ${code}`})`} after ${took}\n`);
      log.end(() => done({ code: code ?? 1, cpuMs: processorMs(times) }));
    });
  });
}

/**
 * Runs `parts` (make targets of `makefile`, the repository's by default), printing through
 * `out`; gives the exit code: 0 when every part passed.
 */
export async function runAll(parts, { cores, logDir, makefile, out = (text) => process.stdout.write(text), children = new Set() }) {
  mkdirSync(logDir, { recursive: true });
  const began = Date.now();
  const results = await schedule(parts, {
    slots: heavySlots(cores),
    start: (part) => runPart(part, { logDir, cores, children, makefile, out }),
  });
  out(`\n${summary(results, Date.now() - began, cores)}\n`);
  const failed = results.filter((r) => r.status === 'failed');
  for (const r of failed) {
    let text = '';
    try { text = readFileSync(join(logDir, `${r.id}.log`), 'utf8'); } catch { /* no log */ }
    const why = failureLines(text);
    if (why.length) out(`What failed in the ${r.label}:\n${why.map((l) => `  ${l}`).join('\n')}\n`);
  }
  if (failed.length) out(`Logs of the failed parts: ${failed.map((r) => join(logDir, `${r.id}.log`)).join(' ')}\n`);
  return results.every((r) => r.status === 'passed') ? 0 : 1;
}

async function main(argv) {
  let parts;
  try {
    parts = choose(PARTS, argv);
  } catch (err) {
    console.error(err.message);
    return 2;
  }
  // What this process may use (a run pinned with taskset counts the processors it was given).
  const cores = Number(process.env.JOBS) || availableParallelism();
  const children = new Set();
  const stopAll = (signal) => {
    for (const child of children) {
      try { process.kill(-child.pid, signal); } catch { /* gone */ }
    }
    process.exit(130);
  };
  process.on('SIGINT', () => stopAll('SIGINT'));
  process.on('SIGTERM', () => stopAll('SIGTERM'));
  return runAll(parts, { cores, children, logDir: join(root, process.env.BUILD_DIR || 'build', 'test-logs') });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  process.exitCode = await main(process.argv.slice(2));
}
