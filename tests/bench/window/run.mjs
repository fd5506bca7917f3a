// The real window at 10,000 and 50,000 words (BENCH_WINDOW_SIZES): the program's test
// build under the X display, the encrypted store file under a keyring-protected key,
// and a bank of real dictionary words built by the page's own add and review code
// (web/bench/support/real-words.mjs). Every figure is printed next to its floor,
// measured in the same run, and their ratio. Prints figures only; asserts nothing.
//
//   make bench-window       (or, after `make test-host`'s build:
//   xvfb-run -a -s "-screen 0 1280x1024x24" node tests/bench/window/run.mjs)
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, requireDisplay, sleep, startProgram } from '../../e2e/program.mjs';
import { envFor, requireKeyringTools, startKeyringSession } from '../../e2e/support/desktop.mjs';
import { runSession, seedBank } from '../../e2e/support/window-session.mjs';
import { startStaticServer } from '../../../tools/static-server.mjs';
import { realResolutions } from '../../../web/bench/support/real-words.mjs';
import { buildYearBank } from '../../../web/bench/support/year-bank.mjs';
import { bankJson } from '../../../web/src/data/records.js';
import { EXPORT_KDF_ITERATIONS } from '../../../web/src/transfer/export.js';
import { buildBare } from './bare.mjs';
import { exportFloor, storeWriteFloor } from './floors.mjs';
import { measureExport, printExport } from './export.mjs';
import { between, sampleMemory } from './processes.mjs';

requireDisplay();
requireKeyringTools();

const SIZES = (process.env.BENCH_WINDOW_SIZES ?? '10000,50000').split(',').map(Number);
const ALL_PHASES = ['start', 'rest', 'hydrate', 'frame', 'settings', 'scroll', 'add', 'delete', 'write', 'answers', 'export', 'dict', 'pending'];
// BENCH_WINDOW_PHASES picks some of them (start always runs; pending always runs last).
const PHASES = process.env.BENCH_WINDOW_PHASES
  ? ['start', ...ALL_PHASES.filter((p) => p !== 'start' && p !== 'pending' && process.env.BENCH_WINDOW_PHASES.split(',').includes(p)), 'pending']
  : ALL_PHASES;
// The export alone at a size past the full run's.
const EXPORT_SIZES = (process.env.BENCH_WINDOW_EXPORT_SIZES ?? '100000').split(',').map(Number).filter(Boolean);
const NEW_WORDS = 5;
const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[xs.length >> 1] : NaN);
const kibToMiB = (k) => k / 1024;

async function bareWindowMiB(url) {
  const home = makeHome();
  try {
    const program = startProgram(home.env, buildBare(), [url]);
    const memory = sampleMemory(program.child.pid);
    await sleep(15000);
    const samples = memory.stop();
    await program.stop();
    return kibToMiB(median(samples.slice(-30).map((s) => s.total)));
  } finally {
    await sleep(500);
    home.dispose();
  }
}

async function measureSize(size, bareMiB) {
  const resolutions = await realResolutions(size + NEW_WORDS);
  const { bank } = buildYearBank(size, { resolutions: resolutions.slice(0, size) });
  const newWords = resolutions.slice(size).map((r) => r.w);
  const text = bankJson(bank);
  const bankBytes = Buffer.byteLength(text);
  const home = makeHome();
  const session = await startKeyringSession(join(home.home, 'keyring'), home.env.XDG_RUNTIME_DIR);
  const env = envFor(home, session);
  try {
    const empty = await runSession(env, home, 'empty', { phases: ['start'] });
    await seedBank(env, home, text);
    // One start that brings the seeded bank up to the built-in data, as every start after
    // the first finds it: the measured start is the usual one.
    await runSession(env, home, 'settle', { phases: ['start', 'settle'] });
    const r = await runSession(env, home, 'measure', {
      phases: PHASES,
      restMs: 8000, scrollFrames: 600, scrollLimitMs: 180000, newWords, deletes: 5, writes: 5, answers: 50,
    }, { watch: (program) => sampleMemory(program.child.pid).stop });
    const samples = r.watched;
    // The close wrote the change the session left unsaved, or the host's limit cut it.
    let closeKept = null;
    // A start that fails to read it back leaves that unchecked, not the run's figures unprinted.
    let closeCheckError = null;
    if (r.pending?.ok) {
      try {
        const after = await runSession(env, home, 'after-close', { phases: ['start', 'read'], readKey: r.pending.key });
        closeKept = after.read?.updatedAt === r.pending.updatedAt;
      } catch (err) {
        closeCheckError = err.message;
      }
    }

    const m = r.marks;
    const rest = between(samples, m.rest, m.restEnd);
    const beforeExport = between(samples, m.exportStart - 1500, m.exportStart);
    const duringExport = between(samples, m.exportStart, m.exportEnd + 500);
    const dictBefore = between(samples, m.dictBefore - 1500, m.dictBefore);
    const dictAfter = between(samples, m.dictAfter - 1500, m.dictAfter);
    const exportFile = r.export?.path && existsSync(join(home.appData, 'lumorel', 'exports', r.export.path.split('/').pop()))
      ? join(home.appData, 'lumorel', 'exports', r.export.path.split('/').pop()) : r.export?.path;
    const exportBytes = exportFile && existsSync(exportFile) ? statSync(exportFile).size : 0;
    const parsed = JSON.parse(text);
    const dataDir = process.env.LUMOREL_DATA_DIR;
    const dictJsonBytes = dataDir ? statSync(join(dataDir, 'lumorel_ecdict_subset.json')).size + statSync(join(dataDir, 'lumorel_grade_merged.json')).size : NaN;
    return {
      size, chars: text.length, bankBytes, errors: [...(r.loadError ? [`store: ${r.loadError}`] : []), ...(r.errors ?? []), ...(closeCheckError ? [`close check: ${closeCheckError}`] : [])], words: r.words,
      filledFrom: r.filledFrom, withoutTier: r.withoutTier,
      startUsable: r.usableAt - r.started, emptyUsable: empty.usableAt - empty.started, parse: r.parse,
      frame: r.frame, paintNoop: r.paintNoop, rest: r.rest, restMs: 8000, hydrate: r.hydrate,
      settings: r.settings, scroll: r.scroll, add: r.add, del: r.delete, write: r.write, answers: r.answers,
      storeFloor: storeWriteFloor(parsed),
      exportMs: r.export?.ms, exportBytes, exportPath: r.export?.path ?? null,
      // The floor stringifies a bundle of the export's shape over the same records.
      exportFloor: exportBytes > 0 ? exportFloor({ version: 1, exportedAt: new Date().toISOString(), bank: parsed, settings: {}, stats: {}, dictCache: {}, user: {} }, exportBytes, EXPORT_KDF_ITERATIONS) : NaN,
      exportRise: duringExport.length && beforeExport.length
        ? kibToMiB(Math.max(...duringExport.map((s) => s.total)) - median(beforeExport.map((s) => s.total))) : NaN,
      restMiB: kibToMiB(median(rest.map((s) => s.total))), bareMiB,
      restHostMiB: kibToMiB(median(rest.map((s) => s.host))), restWebMiB: kibToMiB(median(rest.map((s) => s.web))),
      dictMiB: dictAfter.length && dictBefore.length ? kibToMiB(median(dictAfter.map((s) => s.web)) - median(dictBefore.map((s) => s.web))) : NaN,
      dictJsonMiB: dictJsonBytes / 1048576,
      close: r.close, closeKept,
    };
  } finally {
    await session.stop();
    await sleep(500);
    try {
      home.dispose();
    } catch (err) {
      console.error(`could not remove ${home.home}: ${err.message}`);
    }
  }
}

// ---- the table ------------------------------------------------------------------------

const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : 'n/a');
const mib = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} MiB` : 'n/a');
const pct = (x) => (Number.isFinite(x) ? `${(x * 100).toFixed(1)} %` : 'n/a');
function line(goal, figure, floor, ratio, target, note = '') {
  const r = Number.isFinite(ratio) ? `×${ratio.toFixed(2)}` : 'n/a';
  console.log(`  ${goal.padEnd(38)} ${figure.padStart(12)} ${floor.padStart(12)} ${r.padStart(8)}   ${target.padEnd(8)} ${note}`);
}

function print(s) {
  console.log(`\n${s.size.toLocaleString('en')} words: ${(s.chars / 1e6).toFixed(1)} M chars, ${(s.bankBytes / s.size).toFixed(0)} bytes a word; ${s.words} in the window`);
  for (const e of s.errors) console.log(`  ! ${e}`);
  console.log(`  ${'goal'.padEnd(38)} ${'figure'.padStart(12)} ${'floor'.padStart(12)} ${'ratio'.padStart(8)}   target`);
  const w = s.write ?? {};
  line('store write after a change', ms(w.ms), ms(s.storeFloor), w.ms / s.storeFloor, '≤ ×2', '(floor: stringify + AES-GCM + write + fsync + rename, Node)');
  line('  longest main-thread block in it', ms(w.block), ms(50), w.block / 50, '≤ ×1',
    `(limit 50 ms; each write: ${(w.all ?? []).map((t, i) => `${t.toFixed(0)}/${w.blocks?.[i]?.toFixed(0)}`).join(', ')} ms, time/block)`);
  const a = s.answers ?? {};
  line('answer -> next card, 1 a second', ms(a.ms), ms(a.floor), a.ms / a.floor, '≤ ×1.25', `(median of ${a.n}; worst ${ms(a.worst)}; floor: ${a.delay} ms delay + a frame)`);
  line('  longest main-thread block in them', ms(a.block), ms(50), a.block / 50, '≤ ×1', '(limit 50 ms)');
  line('encrypted export', ms(s.exportMs), ms(s.exportFloor), s.exportMs / s.exportFloor, '≤ ×3',
    `(${(s.exportBytes / 1e6).toFixed(1)} MB ${s.exportBytes ? 'written' : 'NOT written'}; floor: stringify + PBKDF2 + write)`);
  line('  memory rise while exporting', mib(s.exportRise), mib(s.exportBytes / 1048576 * 3), s.exportRise / (s.exportBytes / 1048576 * 3), '≤ ×1', '(limit: 3× the file)');
  const sc = s.scroll ?? {};
  line('library scroll end to end, on time', pct(sc.onTime), pct(0.95), sc.onTime / 0.95, '≥ ×1',
    `(${sc.frames} frames, median ${ms(sc.median)}, worst ${ms(sc.worst)}, idle frame ${ms(sc.idle)}; ${sc.reachedEnd ? 'reached the end' : 'DID NOT reach the end'}, last row ${sc.lastRowPos + 1} of ${sc.listed})`);
  line('library -> settings', ms(s.settings), ms(2 * s.frame), s.settings / (2 * s.frame), '≤ ×1', '(floor: 2 frames)');
  const add = s.add ?? {}, del = s.del ?? {};
  line('add one word', ms(add.ms), ms(s.paintNoop + add.own), add.ms / (s.paintNoop + add.own), '≈ ×1', '(floor: a painted frame + the record\'s own work)');
  line('delete one word', ms(del.ms), ms(s.paintNoop + del.own), del.ms / (s.paintNoop + del.own), '≈ ×1', '(floor: a painted frame + the record\'s own work)');
  const startFloor = s.emptyUsable + s.parse;
  line('start -> today usable', ms(s.startUsable), ms(startFloor), s.startUsable / startFloor, '≤ ×1.5', `(floor: the program at 0 words ${ms(s.emptyUsable)} + the bank's parse ${ms(s.parse)})`);
  console.log(`  ${''.padEnd(38)} (at the start: the bank filled from the data ${s.filledFrom ?? 'never'}; ${s.withoutTier} records without a tier list)`);
  if (s.rest) {
    line('  main thread taken while at rest', ms(s.rest.busy), ms(0), NaN, '≈ 0',
      `(the ${ms(s.restMs)} after "usable", timer gaps past 4 ms; longest ${ms(s.rest.longest)})`);
  }
  if (s.hydrate) {
    line('  record repairs of a later start', ms(s.hydrate.ms), ms(0), NaN, '≈ 0',
      `(run again on the started bank; the thread taken ${ms(s.hydrate.busy)}, longest ${ms(s.hydrate.longest)}; changed: ${s.hydrate.changed})`);
  }
  const memFloor = s.bareMiB + (3 * s.bankBytes) / 1048576;
  line('resident memory, all processes', mib(s.restMiB), mib(memFloor), s.restMiB / memFloor, '≤ ×1', `(floor: bare window ${mib(s.bareMiB)} + 3× the bank's JSON; host ${mib(s.restHostMiB)}, page ${mib(s.restWebMiB)})`);
  line('dictionary in the web process', mib(s.dictMiB), mib(2 * s.dictJsonMiB), s.dictMiB / (2 * s.dictJsonMiB), '≤ ×1', `(limit: 2× its ${s.dictJsonMiB.toFixed(1)} MiB of JSON)`);
  line('close request -> window gone', ms(s.close), ms(4000), s.close / 4000, '≤ ×1',
    `(one change unsaved at the close; ${s.closeKept === null ? 'not checked' : s.closeKept ? 'its write reached the file' : 'its write was CUT'}; limit: the host forces the close after 4 s)`);
}

const began = Date.now();
const server = await startStaticServer({ port: 0 });
try {
  const bareMiB = await bareWindowMiB(server.url);
  console.log(`real window benchmark; bare WebKitGTK window on the same page: ${mib(bareMiB)} resident`);
  for (const size of SIZES) {
    try {
      print(await measureSize(size, bareMiB));
    } catch (err) {
      console.log(`\n${size} words: FAILED: ${err.message}`);
      // What the page measured before it went, as it noted it.
      if (err.partial) console.log(`  measured until then: ${JSON.stringify({ ...err.partial, marks: undefined })}`);
    }
  }
  for (const size of EXPORT_SIZES) {
    try {
      printExport(await measureExport(size), line);
    } catch (err) {
      console.log(`\n${size} words, the export alone: FAILED: ${err.message}`);
    }
  }
} finally {
  await server.close();
}
console.log(`\n(${((Date.now() - began) / 60000).toFixed(1)} min)`);
