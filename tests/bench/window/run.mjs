// The real window at 10,000, 50,000 and 100,000 words (BENCH_WINDOW_SIZES): the program's
// test build under the X display, the encrypted store file under a keyring-protected key,
// and a bank of real dictionary words built by the page's own add and review code
// (web/bench/support/real-words.mjs). Every figure is printed next to its floor, measured
// in the same run, their ratio and the goal. Prints figures only; asserts nothing.
//
//   make bench-window [CORES=2] [BUILD_DIR=build]
//   (or, after `make test-host`'s build:
//    xvfb-run -a -s "-screen 0 1280x1024x24" node tests/bench/window/run.mjs)
//
// BENCH_WINDOW_SIZES (default 10000,50000,100000), BENCH_WINDOW_PHASES (some of the
// phases below by name; the start always runs), BENCH_WINDOW_LONG (the bank size of the
// long session, default 50000; 0 leaves it out), BENCH_WINDOW_LONG_STEPS (its answers,
// adds and deletes, default 500,200,200).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, requireDisplay, sleep } from '../../e2e/program.mjs';
import { envFor, requireKeyringTools, startKeyringSession } from '../../e2e/support/desktop.mjs';
import { runSession, seedBank } from '../../e2e/support/window-session.mjs';
import { realResolutionsBeyond } from '../../../web/bench/support/real-words.mjs';
import { buildYearBank } from '../../../web/bench/support/year-bank.mjs';
import { bankJson } from '../../../web/src/data/records.js';
import { EXPORT_KDF_ITERATIONS } from '../../../web/src/transfer/export.js';
import { bareCloseMs, bareMemoryKiB, bareStarts, startBarePages } from './bare.mjs';
import { decryptExport, exportFloor, recordAppendFloor, storeWriteFloor } from './floors.mjs';
import { between, sampleMemory, spread, webProcessesSeen, writtenBetween } from './processes.mjs';
import { JOURNAL_SIZES, measureJournal, printJournal } from './journal.mjs';

requireDisplay();
requireKeyringTools();

const SIZES = (process.env.BENCH_WINDOW_SIZES ?? '10000,50000,100000').split(',').map(Number).filter(Boolean);
const LONG_SIZE = Number(process.env.BENCH_WINDOW_LONG ?? 50000);
const CHOSEN = process.env.BENCH_WINDOW_PHASES?.split(',').map((s) => s.trim()).filter(Boolean) ?? null;
const NEW_WORDS = 5;
const [longAnswers, longAdds, longDeletes] = (process.env.BENCH_WINDOW_LONG_STEPS ?? '500,200,200').split(',').map(Number);
const LONG = { answers: longAnswers, adds: longAdds, deletes: longDeletes };
const EXPORT_PASSWORD = 'bench-window-password';
const GOAL_CHANGE_MS = 50;
const GOAL_BLOCK_MS = 50;
const GOAL_CLOSE_MS = 1000;
const GOAL_BYTES_PER_CHANGE = 64 * 1024;

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[xs.length >> 1] : NaN);
const MIB = 1048576;

// ---- the table ------------------------------------------------------------------------

const fmt = (x, unit, digits = 0) => (Number.isFinite(x) ? `${x.toFixed(digits)} ${unit}` : 'n/a');
const ms = (x) => fmt(x, 'ms');
const mib = (kib) => fmt(kib / 1024, 'MiB');
const kb = (bytes) => fmt(bytes / 1024, 'KiB', 1);
const pct = (x) => fmt(x * 100, '%', 1);

/** One line of the table: what, the figure, its floor, figure ÷ floor, the goal and a note. */
function line(goal, figure, floor, ratio, target, note = '') {
  const r = Number.isFinite(ratio) ? `×${ratio.toFixed(2)}` : 'n/a';
  console.log(`  ${goal.padEnd(40)} ${figure.padStart(11)} ${floor.padStart(11)} ${r.padStart(8)}   ${target.padEnd(24)} ${note}`);
}
const note = (text) => console.log(`  ${''.padEnd(40)} ${text}`);

// ---- the phases -----------------------------------------------------------------------
//
// A phase is { name, page, params, before(ctx), after(ctx), lines(ctx) }: `page` names
// what the page does for it in the size's measured session (tests/e2e/support/page-session.js,
// run in the order of this list; "pending" always last), `params` what that needs;
// `before` and `after` (optional) measure what goes beside that session (the bare window,
// other runs of the program, floors in Node), one phase at a time, and keep it on
// `ctx[name]`; `lines` prints the phase's figures. ctx: { size, text, bankBytes, bank,
// env, home, pages (the bare window's pages), run (the measured session: what the page
// gave, its `marks`, `watched` samples, `close`, `started`), session(name, params,
// options) (another run of the program in this home) }.

const start = {
  name: 'start',
  page: ['start', 'rest', 'hydrate'],
  params: { restMs: 8000 },
  async before(ctx) {
    // The program at 0 words: a first start in a home of its own.
    const empty = await freshRun('empty', { phases: ['start'] });
    const keyHex = ctx.pages.setStore(ctx.text);
    const loaded = await bareStarts(ctx.pages, keyHex, 3);
    const bare = await bareStarts(ctx.pages, null, 3);
    ctx.start = { empty, loaded, bare };
  },
  lines(ctx) {
    const r = ctx.run;
    const { empty, loaded, bare } = ctx.start;
    const floor = median(loaded.map((b) => b.ms));
    const part = (k) => median(loaded.map((b) => b[k]));
    const usable = r.usableAt == null ? NaN : r.usableAt - r.started;
    // The floor: the bare window and the parse of the bank's text; beside it, the same
    // with the work of reading the stored bank (read, Base64, AES-GCM, UTF-8) added.
    const parseFloor = part('windowMs') + part('parseMs');
    line('start -> today usable', ms(usable), ms(parseFloor), usable / parseFloor, '≤ ×1.5',
      `(floor: bare window ${ms(part('windowMs'))} + JSON.parse ${ms(part('parseMs'))} of the bank, in its engine, median of ${loaded.length})`);
    line('  the same, against the stored read too', ms(usable), ms(floor), usable / floor, '',
      `(floor: also read ${ms(part('readMs'))} + Base64 ${ms(part('decodeMs'))} + AES-GCM ${ms(part('decryptMs'))} + UTF-8 ${ms(part('utf8Ms'))} of the stored bank)`);
    note(`(today drawn at ${ms(r.drawnAt - r.started)}; from there to usable the thread was taken ${ms(r.toUsable?.busy)}, ${r.toUsable?.longTasks ?? 'n/a'} tasks over 50 ms; usable: drawn and a whole second with no task over 50 ms)`);
    const emptyUsable = empty.usableAt == null ? NaN : empty.usableAt - empty.started;
    const bareWindow = median(bare.map((b) => b.windowMs));
    line('  the program at 0 words', ms(emptyUsable), ms(bareWindow), emptyUsable / bareWindow, '(its fixed cost)',
      `(floor: the bare window on an empty page, median of ${bare.length}; drawn at ${ms(empty.drawnAt - empty.started)})`);
    note(`(at the start: the bank filled from the data ${r.filledFrom ?? 'never'}; ${r.withoutTier} records without a tier list)`);
    if (r.rest) {
      line('  main thread taken at rest', ms(r.rest.busy), ms(0), NaN, '≈ 0',
        `(the ${ms(8000)} after the start phase, timer delays past 4 ms; longest ${ms(r.rest.longest)}, ${r.rest.longTasks} over 50 ms)`);
    }
    if (r.hydrate) {
      line('  record repairs of a later start', ms(r.hydrate.ms), ms(0), NaN, '≈ 0',
        `(run again on the started bank; the thread taken ${ms(r.hydrate.busy)}, longest ${ms(r.hydrate.longest)}; changed: ${r.hydrate.changed})`);
    }
  },
};

const library = {
  name: 'library',
  page: ['frame', 'library', 'settings'],
  lines(ctx) {
    const r = ctx.run;
    const lib = r.library ?? {};
    line('library first draw', ms(lib.first), ms(r.frame), lib.first / r.frame, '≤ ×2 (2 frames)',
      `(floor: a frame; later visits ${ms(lib.again)})`);
    line('library -> settings', ms(r.settings), ms(r.frame), r.settings / r.frame, '≤ ×2 (2 frames)', '(floor: a frame)');
  },
};

const scroll = {
  name: 'scroll',
  page: ['scroll', 'scrollBare'],
  params: { scrollLimitMs: 60 * 60_000, bareRows: 4000 },
  lines(ctx) {
    const sc = ctx.run.scroll ?? {};
    const bare = ctx.run.scrollBare ?? {};
    line('library scroll, frames on time', pct(sc.onTime), pct(bare.onTime), sc.onTime / bare.onTime, '≥ 95 % or ≥ ×1',
      `(one view a frame over every row: ${sc.frames} frames, median ${ms(sc.median)}, worst ${ms(sc.worst)}, idle frame ${ms(sc.idle)}; ${sc.reachedEnd ? 'reached the end' : 'DID NOT reach the end'}, last row ${sc.lastRowPos + 1} of ${sc.listed})`);
    note(`(floor: a plain list of the library's own rows in the same window, no program code, scrolled the same way as far: ${bare.rows} rows${bare.rows < bare.of ? ` gone round for ${bare.of}` : ''} (laid out in ${ms(bare.layoutMs)}), ${bare.frames} frames; on time: within 1.5 idle frames, for both; ${bare.reachedEnd ? 'came as far' : 'DID NOT come as far'})`);
    line('  frame time while scrolling, median', ms(sc.median), ms(bare.median), sc.median / bare.median, '≤ ×1 (no worse)',
      `(worst ${ms(sc.worst)}, the plain list's ${ms(bare.worst)})`);
  },
};

// A word added or deleted against a painted frame and the record's own work.
function recordChangeLine(goal, r, m) {
  const floor = r.paintNoop + m.own;
  line(goal, ms(m.ms), ms(floor), m.ms / floor, `≤ ${ms(2 * r.frame + m.own)} (2 frames + own)`,
    `(floor: a painted frame + the record's own work; each: ${(m.all ?? []).map((t) => t.toFixed(0)).join(', ')} ms)`);
}

const add = {
  name: 'add',
  page: ['frame', 'add'],
  lines: (ctx) => recordChangeLine('add one word', ctx.run, ctx.run.add ?? {}),
};

const remove = {
  name: 'delete',
  page: ['frame', 'delete'],
  params: { deletes: 5 },
  lines: (ctx) => recordChangeLine('delete one word', ctx.run, ctx.run.delete ?? {}),
};

const write = {
  name: 'write',
  page: ['write'],
  params: { writes: 5 },
  after(ctx) {
    const record = ctx.bank[Object.keys(ctx.bank)[0]];
    ctx.write = { append: recordAppendFloor(record), store: storeWriteFloor(ctx.bank) };
  },
  lines(ctx) {
    const w = ctx.run.write ?? {};
    const { append, store } = ctx.write;
    const m = ctx.run.marks;
    const bytes = writtenBetween(ctx.run.watched, m.write, m.writeEnd) / (w.all?.length || NaN);
    line('confirmed change -> on disk', ms(w.ms), ms(append.ms), w.ms / append.ms, `≤ ${ms(GOAL_CHANGE_MS)}`,
      `(floor: the record sealed, appended and fsynced, Node; the whole store written as the floor of that: ${ms(store)}; each: ${(w.all ?? []).map((t) => t.toFixed(0)).join(', ')} ms)`);
    line('  bytes to disk per change', kb(bytes), kb(append.bytes), bytes / append.bytes, `≤ ${kb(GOAL_BYTES_PER_CHANGE)}`,
      '(the program\'s own process, /proc io; floor: the sealed record with its frame)');
    line('  longest main-thread block in it', ms(w.block), ms(GOAL_BLOCK_MS), w.block / GOAL_BLOCK_MS, '≤ ×1',
      `(limit 50 ms; each write: ${(w.all ?? []).map((t, i) => `${t.toFixed(0)}/${w.blocks?.[i]?.toFixed(0)}`).join(', ')} ms, time/block)`);
  },
};

const answers = {
  name: 'answers',
  page: ['answers'],
  params: { answers: 50 },
  lines(ctx) {
    const a = ctx.run.answers ?? {};
    const m = ctx.run.marks;
    const bytes = writtenBetween(ctx.run.watched, m.answers, m.answersEnd) / (a.n || NaN);
    line('answer -> next card, 1 a second', ms(a.ms), ms(a.floor), a.ms / a.floor, '≤ ×1.25',
      `(median of ${a.n}; worst ${ms(a.worst)}; floor: the ${a.delay} ms delay + a painted frame)`);
    line('  bytes to disk per answer', kb(bytes), kb(ctx.write?.append.bytes), bytes / ctx.write?.append.bytes, `≤ ${kb(GOAL_BYTES_PER_CHANGE)}`,
      '(the program\'s own process, /proc io; floor: one sealed record with its frame)');
    line('  longest main-thread block in them', ms(a.block), ms(GOAL_BLOCK_MS), a.block / GOAL_BLOCK_MS, '≤ ×1', '(limit 50 ms)');
  },
};

const exporting = {
  name: 'export',
  page: ['export'],
  params: { exportPassword: EXPORT_PASSWORD },
  after(ctx) {
    const e = ctx.run.export;
    const file = e?.name ? join(ctx.home.appData, 'lumorel', 'exports', e.name) : null;
    let text = '';
    try {
      text = file ? readFileSync(file, 'utf8') : '';
    } catch {
      text = '';
    }
    if (!text) {
      ctx.export = { fileBytes: 0, floor: NaN };
      return;
    }
    // The floor works on the very bundle the program wrote, read back here.
    const bundle = JSON.parse(decryptExport(text, EXPORT_PASSWORD, EXPORT_KDF_ITERATIONS));
    ctx.export = { fileBytes: Buffer.byteLength(text), words: Object.keys(bundle.bank).length,
      floor: exportFloor(bundle, EXPORT_KDF_ITERATIONS) };
  },
  lines(ctx) {
    const e = ctx.run.export ?? {};
    const { fileBytes, floor, words } = ctx.export;
    const back = e.readBack ?? {};
    line('encrypted export', ms(e.ms), ms(floor), e.ms / floor, '≤ ×3',
      `(${(fileBytes / 1e6).toFixed(1)} MB ${fileBytes ? 'written' : 'NOT written'}; floor: indented JSON + PBKDF2 + AES-GCM + Base64 + durable write of the same bundle, Node)`);
    note(`(read back by the page's own decryption and import check: ${back.words ?? 'NO'} words of ${e.words}${back.words === e.words ? '' : ' — NOT ALL'}${back.toasts?.length ? `; it said: ${back.toasts.join(' / ')}` : ''}; in Node: ${words ?? 'n/a'} words)`);
    const m = ctx.run.marks;
    const samples = ctx.run.watched;
    const before = between(samples, m.exportStart - 1500, m.exportStart);
    const during = between(samples, m.exportStart, m.exportEnd + 500);
    const rise = during.length && before.length ? Math.max(...during.map((s) => s.total)) - median(before.map((s) => s.total)) : NaN;
    const limit = (3 * fileBytes) / 1024;
    line('  memory rise while exporting', mib(rise), mib(limit), rise / limit, '≤ ×1', '(limit: 3× the file)');
  },
};

const memory = {
  name: 'memory',
  page: ['rest'],
  async before(ctx) {
    ctx.memory = { bareKiB: await bareMemoryKiB(ctx.pages) };
  },
  lines(ctx) {
    const m = ctx.run.marks;
    const rest = between(ctx.run.watched, m.rest, m.restEnd);
    const total = median(rest.map((s) => s.total));
    const floor = ctx.memory.bareKiB + (3 * ctx.bankBytes) / 1024;
    line('resident memory at rest, all processes', mib(total), mib(floor), total / floor, '≤ ×1',
      `(floor: the bare window on an empty page ${mib(ctx.memory.bareKiB)} + 3× the bank's JSON; host ${mib(median(rest.map((s) => s.host)))}, page ${mib(median(rest.map((s) => s.web)))})`);
  },
};

const dict = {
  name: 'dict',
  page: ['dict'],
  lines(ctx) {
    const m = ctx.run.marks;
    const samples = ctx.run.watched;
    const before = between(samples, m.dictBefore - 1500, m.dictBefore);
    const after = between(samples, m.dictAfter - 1500, m.dictAfter);
    const grew = after.length && before.length ? median(after.map((s) => s.web)) - median(before.map((s) => s.web)) : NaN;
    const dataDir = process.env.LUMOREL_DATA_DIR;
    let jsonKiB = NaN;
    try {
      jsonKiB = ['lumorel_ecdict_subset.json', 'lumorel_grade_merged.json']
        .reduce((n, f) => n + readFileSync(join(dataDir, f)).length, 0) / 1024;
    } catch {
      jsonKiB = NaN;
    }
    line('dictionary in the web process', grew >= 0 ? mib(grew) : 'n/a', mib(2 * jsonKiB), grew >= 0 ? grew / (2 * jsonKiB) : NaN, '≤ ×1',
      `(limit: 2× its ${mib(jsonKiB)} of JSON${grew < 0 ? `; the web process shrank by ${mib(-grew)} meanwhile, its earlier garbage collected` : ''})`);
  },
};

const close = {
  name: 'close',
  page: ['pending'],
  async before(ctx) {
    ctx.close = { bare: await bareCloseMs(ctx.pages) };
  },
  async after(ctx) {
    // The close wrote the change the session left unsaved, or the host's limit cut it.
    const p = ctx.run.pending;
    ctx.close.kept = null;
    if (!p?.ok) return;
    try {
      const again = await ctx.session('after-close', { phases: ['start', 'read'], readKey: p.key });
      ctx.close.kept = again.read?.updatedAt === p.updatedAt;
    } catch (err) {
      ctx.close.error = err.message;
    }
  },
  lines(ctx) {
    const c = ctx.close;
    const kept = c.kept === null ? `not checked${c.error ? ` (${c.error})` : ''}` : c.kept ? 'kept' : 'LOST';
    line('close request -> window gone', ms(ctx.run.close), ms(c.bare), ctx.run.close / c.bare, `≤ ${ms(GOAL_CLOSE_MS)}, kept`,
      `(one change unsaved at the close: ${kept}; floor: the bare window's close)`);
  },
};

const long = {
  name: 'long',
  page: [],
  async after(ctx) {
    if (ctx.size !== LONG_SIZE) return;
    const r = await ctx.session('long', {
      phases: ['start', 'long'], longAnswers: LONG.answers, longWords: ctx.longWords, longDeletes: LONG.deletes,
    }, { watch: (program) => sampleMemory(program.child.pid, 1000).stop, limitMs: 120 * 60_000 });
    const samples = between(r.watched, r.marks.long, r.marks.longEnd);
    ctx.long = { r, samples, bareKiB: ctx.memory?.bareKiB ?? (await bareMemoryKiB(ctx.pages)) };
  },
  lines(ctx) {
    if (!ctx.long) return;
    const { r, samples, bareKiB } = ctx.long;
    const l = r.long ?? {};
    const host = spread(samples.map((s) => s.host));
    const web = spread(samples.map((s) => s.web));
    const total = spread(samples.map((s) => s.total));
    const floor = bareKiB + (3 * ctx.bankBytes) / 1024;
    const webPids = webProcessesSeen(samples);
    console.log(`\n  the long session at ${ctx.size.toLocaleString('en')} words: ${l.answered} answers one a second, ${l.added} adds, ${l.deleted} deletes, ${((r.marks.longEnd - r.marks.long) / 60000).toFixed(1)} min; sampled every second`);
    line('  resident memory, most, all processes', mib(total.max), mib(floor), total.max / floor, '≤ ×1, no swing past it',
      `(least ${mib(total.min)}, median ${mib(total.median)}; floor: bare window + 3× the bank's JSON)`);
    note(`(host: least ${mib(host.min)}, median ${mib(host.median)}, most ${mib(host.max)}; page: least ${mib(web.min)}, median ${mib(web.median)}, most ${mib(web.max)})`);
    line('  longest main-thread block', ms(l.block), ms(GOAL_BLOCK_MS), l.block / GOAL_BLOCK_MS, '≤ ×1',
      `(${l.longTasks} tasks over 50 ms; answer median ${ms(l.answerMs)}, worst ${ms(l.answerWorst)}; add ${ms(l.addMs)}, delete ${ms(l.deleteMs)})`);
    note(`(the page's process ${webPids.length > 1 ? `WAS REPLACED: pids ${webPids.join(', ')}` : `was never replaced (pid ${webPids[0] ?? 'none seen'})`}; ${l.words} words at the end)`);
  },
};

// The dictionary's second copy is measured early, before phases that leave much garbage
// behind (the export's), whose collection would show as the web process shrinking.
const PHASES = [start, dict, library, scroll, add, remove, write, answers, exporting, memory, close, long];

// ---- one size -------------------------------------------------------------------------

// A first start of the program in a home and keyring of its own.
async function freshRun(name, params) {
  const home = makeHome();
  const session = await startKeyringSession(join(home.home, 'keyring'), home.env.XDG_RUNTIME_DIR);
  try {
    return await runSession(envFor(home, session), home, name, params);
  } finally {
    await session.stop();
    await sleep(500);
    home.dispose();
  }
}

// The page phases of the chosen phases, each once, in the order of the list; the close's
// "pending" last, since the session ends with that change unsaved.
function pagePlan(phases) {
  const names = [...new Set(phases.flatMap((p) => p.page))].filter((n) => n !== 'pending');
  if (names.includes('start')) names.splice(names.indexOf('start'), 1);
  return ['start', ...names, ...(phases.some((p) => p.page.includes('pending')) ? ['pending'] : [])];
}

// A phase's measurement beside the session; one that fails leaves the others' figures.
async function beside(ctx, phase, stage) {
  try {
    await phase[stage]?.(ctx);
  } catch (err) {
    ctx.failed[phase.name] = `${stage}: ${err.message}${err.partial ? `; measured until then: ${JSON.stringify({ ...err.partial, marks: undefined }).slice(0, 600)}` : ''}`;
  }
}

async function measureSize(size, pages, phases) {
  const longAdds = size === LONG_SIZE && phases.includes(long) ? LONG.adds : 0;
  // The words the add phases type are real words kept out of the bank: past the
  // dictionary's own words the bank holds made-up phrases, which the add screen finds
  // nothing for.
  const adds = NEW_WORDS + longAdds;
  const resolutions = await realResolutionsBeyond(size + adds);
  const toAdd = resolutions.slice(0, adds).map((r) => r.w);
  const { bank } = buildYearBank(size, { resolutions: resolutions.slice(adds) });
  const text = bankJson(bank);
  const home = makeHome();
  const keyring = await startKeyringSession(join(home.home, 'keyring'), home.env.XDG_RUNTIME_DIR);
  const env = envFor(home, keyring);
  const ctx = {
    size, text, bankBytes: Buffer.byteLength(text), bank: JSON.parse(text), env, home, pages,
    newWords: toAdd.slice(0, NEW_WORDS),
    longWords: toAdd.slice(NEW_WORDS),
    session: (name, params, options) => runSession(env, home, name, params, options),
    failed: {},
  };
  try {
    await seedBank(env, home, text);
    // One start that brings the seeded bank up to the built-in data, as every start after
    // the first finds it: the measured start is the usual one.
    // At 100,000 words on two loaded cores that first filling and its write take long.
    await ctx.session('settle', { phases: ['start', 'settle'] }, { limitMs: 60 * 60_000 });
    for (const p of phases) await beside(ctx, p, 'before');
    const params = Object.assign({ newWords: ctx.newWords }, ...phases.map((p) => p.params ?? {}));
    ctx.run = await ctx.session('measure', { ...params, phases: pagePlan(phases) },
      { watch: (program) => sampleMemory(program.child.pid).stop, limitMs: 240 * 60_000 });
    for (const p of phases) await beside(ctx, p, 'after');
    return ctx;
  } finally {
    await keyring.stop();
    await sleep(500);
    try {
      home.dispose();
    } catch (err) {
      console.error(`could not remove ${home.home}: ${err.message}`);
    }
  }
}

function print(ctx, phases) {
  const r = ctx.run;
  console.log(`\n${ctx.size.toLocaleString('en')} words: ${(ctx.text.length / 1e6).toFixed(1)} M chars, ${(ctx.bankBytes / ctx.size).toFixed(0)} bytes a word; ${r.words} in the window; took ${((ctx.tookMs ?? NaN) / 60000).toFixed(1)} min`);
  for (const e of [...(r.loadError ? [`store: ${r.loadError}`] : []), ...(r.errors ?? [])]) console.log(`  ! ${e}`);
  console.log(`  ${'figure'.padEnd(40)} ${'measured'.padStart(11)} ${'floor'.padStart(11)} ${'ratio'.padStart(8)}   ${'goal'.padEnd(24)}`);
  for (const p of phases) {
    if (ctx.failed[p.name]) {
      console.log(`  ! ${p.name} FAILED: ${ctx.failed[p.name]}`);
      continue;
    }
    try {
      p.lines(ctx);
    } catch (err) {
      console.log(`  ! ${p.name}: could not print: ${err.message}`);
    }
  }
}

// ---- the run --------------------------------------------------------------------------

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const cpus = () => /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '?';

const phases = PHASES.filter((p) => p === start || !CHOSEN || CHOSEN.includes(p.name));
const began = Date.now();
console.log(`real window benchmark: ${SIZES.map((s) => s.toLocaleString('en')).join(', ')} words; on cpus ${cpus()} (${process.env.BENCH_WINDOW_CORES ? `pinned to ${process.env.BENCH_WINDOW_CORES} cores` : 'not pinned'}); load before: ${load()}`);
console.log('(the machine may be shared: figures taken while other work runs are not final)');
const pages = await startBarePages();
try {
  for (const size of SIZES) {
    const t0 = Date.now();
    try {
      const ctx = await measureSize(size, pages, phases);
      ctx.tookMs = Date.now() - t0;
      print(ctx, phases);
    } catch (err) {
      console.log(`\n${size.toLocaleString('en')} words: FAILED after ${((Date.now() - t0) / 60000).toFixed(1)} min: ${err.message}`);
      // What the page measured before it went, as it noted it.
      if (err.partial) console.log(`  measured until then: ${JSON.stringify({ ...err.partial, marks: undefined })}`);
    }
    console.log(`  (load now: ${load()})`);
  }
  // The change journal's own figures (one change to disk, answers, a compaction, a close)
  // at BENCH_JOURNAL_SIZES.
  const bareMiB = JOURNAL_SIZES.length ? (await bareMemoryKiB(pages)) / 1024 : NaN;
  for (const size of JOURNAL_SIZES) {
    try {
      printJournal(await measureJournal(size, bareMiB), line);
    } catch (err) {
      console.log(`\n${size.toLocaleString('en')} words, the change journal: FAILED: ${err.message}`);
    }
    console.log(`  (load now: ${load()})`);
  }
} finally {
  await pages.close();
}
console.log(`\n(${((Date.now() - began) / 60000).toFixed(1)} min; load after: ${load()})`);
