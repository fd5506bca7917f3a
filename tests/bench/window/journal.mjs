// The change journal in the real window, on two cores (taskset) where it may: what one
// change costs until it is on disk, answers one a second, memory over a long session, a
// compaction of the whole store, and a close with a change pending. Every figure next to
// its floor from the same run. Called from run.mjs for each of BENCH_JOURNAL_SIZES.
import { appendFileSync, closeSync, fsyncSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, makeHome, sleep, startProgram } from '../../e2e/program.mjs';
import { closeAndTime } from '../../e2e/support/desktop.mjs';
import { BANK_KEY, PIN_CPUS, canPin, putStore, storeFiles, yearBankText } from '../../e2e/support/journal-store.mjs';
import { BLOCK_WATCH } from './block-watch.mjs';
import { storeWriteFloor } from './floors.mjs';
import { between, sampleMemory } from './processes.mjs';

// The learner's answer loop of the page scripts, put after the page's own script.
const ANSWER_CARDS = readFileSync(new URL('../../e2e/support/answer-cards.js', import.meta.url), 'utf8');

export const JOURNAL_SIZES = (process.env.BENCH_JOURNAL_SIZES ?? '10000,50000,100000').split(',').map(Number).filter(Boolean);

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[xs.length >> 1] : NaN);

// Runs in the page (the body of an async function after `const PARAMS = {...}`).
const PAGE = String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms = 600000) => {
  const end = Date.now() + ms;
  for (;;) { const v = test(); if (v) return v; if (Date.now() > end) return null; await sleep(10); }
};
const $ = (s) => document.querySelector(s);
const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[s.length >> 1] : null; };
const storage = await import('/src/data/storage.js');
const store = await import('/src/data/store.js');
const out = { marks: {}, errors: [] };
const mark = (name) => { out.marks[name] = Date.now(); };
${BLOCK_WATCH}
const banner = $('#backendStatus');
await until(() => document.documentElement.dataset.mounted === 'true' && !banner.classList.contains('hidden') && $('#todayQueue')?.children.length > 0);
out.loadError = storage.getStorageLoadError();
out.words = Object.keys(store.bank).length;
if (PARAMS.readKey) {
  out.read = store.bank[PARAMS.readKey]?.updatedAt ?? null;
  return JSON.stringify(out);
}
// The start-up work after "usable" (record repairs, priming the bank's text) is let end.
await sleep(PARAMS.settleMs);
const backend = storage.getBackend();
const keys = Object.keys(store.bank);

// ---- one change until it is on disk
{
  const times = [];
  const chars = [];
  for (let i = 0; i < PARAMS.durable; i++) {
    const key = keys[(i * 7919) % keys.length];
    await sleep(100);
    const before = backend.journalChars;
    const t0 = performance.now();
    store.upsertWord(key, { ...store.bank[key], updatedAt: Date.now() });
    const ok = await storage.flushBackend();
    times.push(performance.now() - t0);
    if (!backend.compacting) chars.push(backend.journalChars - before);
    if (!ok) out.errors.push('a change was not written');
  }
  out.durable = { ms: median(times), worst: Math.max(...times), bytes: Math.max(...chars), record: JSON.stringify(store.bank[keys[0]]).length };
}

// ---- answers by key, the answer until the next card is painted (answer-cards.js)
async function answers(n, everyMs) {
  const { NEXT_CARD_DELAY_MS } = await import('/src/learn/review.js');
  const stop = blockWatch();
  const times = await answerCards(n, everyMs);
  const block = stop();
  await storage.flushBackend();
  const floorTimes = [];
  for (let i = 0; i < 7; i++) {
    await sleep(50);
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, NEXT_CARD_DELAY_MS));
    await painted();
    floorTimes.push(performance.now() - t0);
  }
  return { ms: median(times), worst: Math.max(...times), n: times.length, block, floor: median(floorTimes), delay: NEXT_CARD_DELAY_MS };
}
out.answers = await answers(PARAMS.answers, 1000);
mark('session');
out.session = await answers(PARAMS.sessionAnswers, PARAMS.sessionEveryMs);
mark('sessionEnd');
if ($('#rvClose')) $('#rvClose').click();

// ---- a compaction of the whole store
{
  await sleep(1000);
  const stop = blockWatch();
  const t0 = performance.now();
  const ok = (await backend.compact?.()) ?? null;
  out.compact = { ms: performance.now() - t0, ok, block: stop() };
}

// ---- one change left for the close
await storage.flushBackend();
const pendingKey = keys[keys.length >> 1];
const updatedAt = Date.now();
backend.scheduleFlush = function () { this.dirty = true; };
out.pending = { key: pendingKey, updatedAt, ok: store.upsertWord(pendingKey, { ...store.bank[pendingKey], updatedAt }) };
return JSON.stringify(out);
`;

function runPage(home, name, params, pin) {
  const script = join(home.home, `${name}.js`);
  writeFileSync(script, `const PARAMS = ${JSON.stringify(params)};\n${PAGE}\n${ANSWER_CARDS}`);
  const report = `${script}.out`;
  const env = { ...home.env, LUMOREL_E2E_SCRIPT: script, LUMOREL_E2E_REPORT: report };
  const program = pin ? startProgram(env, 'taskset', ['-c', PIN_CPUS, BIN]) : startProgram(env);
  return {
    program,
    async result(ms = 30 * 60_000) {
      const end = Date.now() + ms;
      while (!existsSync(report) && Date.now() < end && !program.exited()) await sleep(200);
      return existsSync(report) ? JSON.parse(readFileSync(report, 'utf8')) : null;
    },
  };
}

/** A bare durable append of `chars` characters: write, fsync (what one change asks of the disk). */
function appendFloor(chars, runs = 31) {
  const dir = mkdtempSync(join(tmpdir(), 'lumorel-append-'));
  try {
    const file = join(dir, 'journal');
    writeFileSync(file, '');
    const line = 'J'.repeat(chars);
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      const fd = openSync(file, 'a');
      appendFileSync(fd, line);
      fsyncSync(fd);
      closeSync(fd);
      times.push(performance.now() - t0);
    }
    return median(times);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The journal's figures at `size` words; `bareMiB` is the bare window's resident memory. */
export async function measureJournal(size, bareMiB) {
  const { text } = yearBankText(size);
  const bankBytes = Buffer.byteLength(text);
  const home = makeHome();
  try {
    putStore(join(home.appData, 'lumorel'), await storeFiles([[BANK_KEY, text]]));
    const run = runPage(home, 'journal', {
      settleMs: 15000, durable: 30, answers: 50, sessionAnswers: 500, sessionEveryMs: 250,
    }, canPin);
    const memory = sampleMemory(run.program.child.pid);
    const r = await run.result();
    const samples = memory.stop();
    if (!r) throw new Error('no answer from the page');
    const close = await closeAndTime(run.program, 120000);
    await run.program.stop();
    const check = runPage(home, 'journal-check', { readKey: r.pending.key }, canPin);
    const after = await check.result();
    await closeAndTime(check.program, 120000).catch(() => {});
    await check.program.stop();
    const session = between(samples, r.marks.session, r.marks.sessionEnd);
    const parsed = JSON.parse(text);
    return {
      size, bankBytes, words: r.words, errors: [...(r.loadError ? [`store: ${r.loadError}`] : []), ...r.errors], pinned: canPin,
      durable: r.durable, appendFloor: appendFloor(r.durable.bytes),
      answers: r.answers, session: r.session,
      sessionMiB: session.length ? Math.max(...session.map((s) => s.total)) / 1024 : NaN,
      sessionLowMiB: session.length ? Math.min(...session.map((s) => s.total)) / 1024 : NaN,
      bareMiB,
      compact: r.compact, compactFloor: storeWriteFloor(parsed),
      close, closeKept: after?.read === r.pending.updatedAt,
    };
  } finally {
    await sleep(500);
    home.dispose();
  }
}

const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : 'n/a');
const kib = (x) => (Number.isFinite(x) ? `${(x / 1024).toFixed(1)} KiB` : 'n/a');
const mib = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} MiB` : 'n/a');

/** Prints the figures of measureJournal with run.mjs's `line(goal, figure, floor, ratio, target, note)`. */
export function printJournal(s, line) {
  console.log(`\n${s.size.toLocaleString('en')} words, the change journal${s.pinned ? ' (2 cores)' : ''}: ${(s.bankBytes / 1e6).toFixed(1)} MB of bank JSON; ${s.words} in the window`);
  for (const e of s.errors) console.log(`  ! ${e}`);
  const d = s.durable;
  line('change -> on disk (fsync returned)', ms(d.ms), ms(s.appendFloor), d.ms / s.appendFloor, '≤ 50 ms', `(median of 30, worst ${ms(d.worst)}; floor: append + fsync of the same bytes, Node)`);
  line('  bytes written per answer', kib(d.bytes), kib(64 * 1024), d.bytes / (64 * 1024), '≤ ×1', `(a record of ${d.record} characters; limit 64 KiB)`);
  const a = s.answers;
  const target = 1.25 * a.floor;
  line('answer -> next card, 1 a second', ms(a.ms), ms(a.floor), a.ms / a.floor, '≤ ×1.25', `(median of ${a.n}, worst ${ms(a.worst)}; floor: ${a.delay} ms + a frame; limit ${ms(target)})`);
  line('  longest main-thread block in them', ms(a.block), ms(50), a.block / 50, '≤ ×1', '(limit 50 ms)');
  const memFloor = s.bareMiB + (3 * s.bankBytes) / 1048576;
  line(`memory, ${s.session.n} answers`, mib(s.sessionMiB), mib(memFloor), s.sessionMiB / memFloor, '≤ ×1',
    `(highest sample; lowest ${mib(s.sessionLowMiB)}; floor: bare window ${mib(s.bareMiB)} + 3× the bank's JSON; one answer every 250 ms)`);
  const c = s.compact;
  line('compaction of the whole store', ms(c.ms), ms(s.compactFloor), c.ms / s.compactFloor, '≤ ×2', `(${c.ok ? 'switched' : 'DID NOT switch'}; floor: stringify + AES-GCM + write + fsync + rename, Node)`);
  line('  longest main-thread slice in it', ms(c.block), ms(16), c.block / 16, '≤ ×1', '(limit 16 ms)');
  line('close request -> window gone', ms(s.close), ms(1000), s.close / 1000, '≤ ×1', `(one change pending; ${s.closeKept ? 'kept' : 'NOT KEPT'} at the next start)`);
}
