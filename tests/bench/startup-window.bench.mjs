// Start-up and memory of the real window with the encrypted store file, at banks of 0,
// 10,000 and 50,000 real words built by the page's own resolution, add and review code
// (about 1,300 bytes a word), next to floors measured in the same run:
//   start -> today usable    against the program at 0 words plus the parse of the bank's
//                            text (JSON.parse, timed in the same window)
//   resident memory          host and webview processes, against a bare WebKitGTK window
//                            on the same page plus 3x the bank's JSON
//   built-in dictionary      what one more copy of it, loaded and indexed as the page
//                            does, adds to the web process, against its JSON size
// The window runs without network (inside `unshare -n`, or wherever the online
// dictionaries cannot be reached), which is also the offline start. Prints figures only.
//   xvfb-run -a node tests/bench/startup-window.bench.mjs [runs] [sizes...]   (after `make host`)
import { createServer } from 'node:http';
import { cpSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { descendants, makeHome, sleep, startProgram } from '../e2e/program.mjs';
import { closeAndTime, envFor, startKeyringSession, startScripted } from '../e2e/support/desktop.mjs';
import { buildBare } from './window/bare.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const DATA_DIR = process.env.LUMOREL_DATA_DIR ?? join(ROOT, '..', 'shared', 'data');
const RUNS = Number(process.argv[2] ?? 3);
const SIZES = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [0, 10000, 50000];
const SETTLE_MS = 8000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const MiB = 1024 * 1024;

// ---- page scripts ------------------------------------------------------------------

// Seeds a bank of WORDS real words: each resolved offline through the built-in data,
// added as the add screen does, enriched with examples and synonyms, placed and then
// answered on a dozen later days. Written through the storage back end and flushed.
const SEED_SCRIPT = String.raw`
const { loadDataFiles } = await import('/src/frame/boot-tasks.js');
const { resolveWord, sharedEcdictLookup } = await import('/src/dict/resolve.js');
const { buildNewWordRecord, enrichedRecord } = await import('/src/bank/new-word.js');
const { applyInitialFamiliarity, applyFeedback, Feedback } = await import('/src/learn/srs.js');
const { today, addDays, bankJson } = await import('/src/data/records.js');
const storage = await import('/src/data/storage.js');
const { overlay, ecdict } = await loadDataFiles();
const lookup = sharedEcdictLookup(ecdict);
const words = [];
const entryAt = (i) => (typeof ecdict.entryAt === 'function' ? ecdict.entryAt(i) : ecdict[i]);
for (let i = 0; i < ecdict.length && words.length < WORDS; i++) {
  const e = entryAt(i);
  if (typeof e.sw === 'string' && /^[a-z]{3,}$/.test(e.sw) && e.tr) words.push(e.sw);
}
const first = addDays(today(), -60);
const answers = [Feedback.RECALL, Feedback.HESITANT, Feedback.RECALL, Feedback.FORGOTTEN, Feedback.RECALL];
const bank = {};
for (let i = 0; i < words.length; i++) {
  const result = await resolveWord(words[i], { overlay, ecdict: lookup, useOnline: false });
  let record = buildNewWordRecord(result, [], { now: first.getTime(), day: first });
  record.userOrder = i;
  record = enrichedRecord(record, {
    examples: ['The ' + words[i] + ' was mentioned twice in the morning paper.', 'She wrote ' + words[i] + ' on the board / 她把它写在黑板上。'],
    syn: ['term', 'expression', 'usage'], ant: [], forms: {},
  }, first.getTime());
  applyInitialFamiliarity(record, answers[i % 5], first);
  for (let k = 1; k <= 12; k++) applyFeedback(record, answers[(i + k) % 5], addDays(first, k * 4 + (i % 3)));
  bank[words[i]] = record;
}
const text = bankJson(bank);
await storage.getBackend().ready();
storage.getBackend().setItem('lmrl_u_local_bank_v1', text);
const seeded = await storage.flushBackend();
return JSON.stringify({ seeded, words: words.length, chars: text.length, bytes: new TextEncoder().encode(text).length });
`;

// Waits until the today screen is drawn over the loaded bank, notes the moment, then
// times the parse of the bank's text in this same window.
const MEASURE_SCRIPT = String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(10);
  }
};
const usable = () => document.documentElement.getAttribute('data-mounted') === 'true'
  && document.querySelector('#scr-today.is-active #todayQueue')?.children.length > 0;
const mountedAt = (await until(() => document.documentElement.getAttribute('data-mounted') === 'true')) && Date.now();
await until(usable);
const usableAt = performance.timeOrigin + performance.now();
const storage = await import('/src/data/storage.js');
const text = storage.getBackend().getItem('lmrl_u_local_bank_v1') ?? '';
const parses = [];
for (let i = 0; i < 3; i++) {
  const t0 = performance.now();
  JSON.parse(text || '{}');
  parses.push(performance.now() - t0);
}
parses.sort((a, b) => a - b);
return JSON.stringify({ usableAt, mountedAt, loadedAt: performance.timeOrigin, parse: parses[1], chars: text.length, bytes: new TextEncoder().encode(text).length,
  rows: document.querySelectorAll('#todayQueue .q-card').length });
`;

// The first start after seeding: once the today screen is drawn, waits until the store
// has been quiet for ten seconds (the start-up repairs store the bank when they changed
// it), then writes whatever is left.
const WARM_SCRIPT = String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
while (!document.querySelector('#scr-today.is-active #todayQueue')?.children.length) await sleep(100);
const storage = await import('/src/data/storage.js');
const backend = storage.getBackend();
for (let quiet = 0; quiet < 20; quiet = backend.dirty ? 0 : quiet + 1) await sleep(500);
const flushed = await storage.flushBackend();
return JSON.stringify({ flushed: flushed !== false });
`;

// One more copy of the built-in dictionary, loaded and indexed the way the page does and
// kept alive while the host samples the web process; gives the moments it began and ended.
const DICT_SCRIPT = String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
while (document.documentElement.getAttribute('data-mounted') !== 'true') await sleep(50);
// The page's own copy first: its file is in, and then it has had ample time to be read.
while (!performance.getEntriesByType('resource').some((e) => e.name.endsWith('/lumorel_ecdict_subset.json') && e.responseEnd > 0)) await sleep(100);
await sleep(3 * SETTLE);
const loadAt = Date.now();
const { loadDataFiles } = await import('/src/frame/boot-tasks.js');
const { sharedEcdictLookup } = await import('/src/dict/resolve.js');
const { tierIndexFor } = await import('/src/dict/exchange.js');
const { ecdict } = await loadDataFiles();
const lookup = sharedEcdictLookup(ecdict);
await lookup('apple');
tierIndexFor({ BOOT_ECDICT: ecdict });
globalThis.__keptDictionary = { ecdict, lookup };
const loadedAt = Date.now();
await sleep(SETTLE);
return JSON.stringify({ loadAt, loadedAt, endAt: Date.now() });
`;

// ---- the host side -------------------------------------------------------------------

const kib = (pid) => {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
};
const processesOf = (pid) => [pid, ...descendants(pid)];
const rssMiB = (pid) => processesOf(pid).reduce((s, p) => s + kib(p), 0) / 1024;
// The web process: the largest helper (the page's own JavaScript heap lives there).
const webProcessMiB = (pid) => Math.max(0, ...descendants(pid).map(kib)) / 1024;

async function seedHome(words) {
  const home = makeHome();
  const session = await startKeyringSession(join(home.home, 'keyring'), home.env.XDG_RUNTIME_DIR);
  const env = envFor(home, session);
  const first = startScripted(env, script(home, 'first', MEASURE_SCRIPT));
  await first.result();
  await closeAndTime(first.program);
  let seeded = { words: 0, chars: 0, bytes: 0, seeded: true };
  if (words > 0) {
    const seed = startScripted(env, script(home, 'seed', `const WORDS = ${words};\n${SEED_SCRIPT}`));
    seeded = await seed.result(600000);
    await closeAndTime(seed.program, 120000);
    if (!seeded?.seeded) throw new Error(`seeding ${words} words failed: ${JSON.stringify(seeded)}`);
  }
  const warm = startScripted(env, script(home, 'warm', WARM_SCRIPT));
  const warmed = await warm.result(700000);
  await closeAndTime(warm.program, 120000);
  if (!warmed?.flushed) throw new Error(`the first start at ${words} words: ${JSON.stringify(warmed)}`);
  // Every measured start begins from this store, as the next start after that first one.
  const folder = join(home.appData, 'lumorel');
  const stored = join(home.home, 'stored');
  cpSync(folder, stored, { recursive: true });
  const restore = () => {
    rmSync(folder, { recursive: true, force: true });
    cpSync(stored, folder, { recursive: true });
  };
  return { home, session, env, seeded, restore };
}

function script(home, name, body) {
  const file = join(home.home, `${name}.js`);
  writeFileSync(file, body);
  return file;
}

/** One start of the program in a seeded home: start -> today usable, the parse, resident memory. */
async function measureOnce(seeded, i, into) {
  seeded.restore();
  const run = startScripted(seeded.env, script(seeded.home, `run${i}`, MEASURE_SCRIPT));
  const r = await run.result(300000);
  if (!r || r.scriptError || r.probeError) throw new Error(`run ${i} at ${seeded.words} words: ${JSON.stringify(r)}`);
  if (seeded.words > 0 && !(r.rows > 0 && r.bytes > 0)) throw new Error(`run ${i} at ${seeded.words} words saw no bank: ${JSON.stringify(r)}`);
  into.usable.push(r.usableAt - run.program.started);
  into.parse.push(r.parse);
  into.bytes = r.bytes;
  into.rows = r.rows;
  if (process.env.BENCH_VERBOSE) {
    console.log(`    ${seeded.words} words, run ${i}: page from ${(r.loadedAt - run.program.started).toFixed(0)} ms, `
      + `mounted ${(r.mountedAt - run.program.started).toFixed(0)} ms, usable ${(r.usableAt - run.program.started).toFixed(0)} ms`);
  }
  await sleep(SETTLE_MS);
  into.rss.push(rssMiB(run.program.child.pid));
  await closeAndTime(run.program, 120000);
}

// Every size is seeded first; the runs then take the sizes in turn, so that a machine
// busy with other work weighs on each size and on the floor alike.
async function measureSizes(sizes) {
  const homes = [];
  try {
    for (const words of sizes) homes.push({ words, ...(await seedHome(words)) });
    const rows = homes.map((h) => ({ words: h.words, seeded: h.seeded, usable: [], parse: [], rss: [], bytes: 0, rows: 0 }));
    for (let i = 0; i < RUNS; i++) {
      for (let k = 0; k < homes.length; k++) await measureOnce(homes[k], i, rows[k]);
    }
    return rows.map((r) => ({ ...r, usable: median(r.usable), parse: median(r.parse), rss: median(r.rss) }));
  } finally {
    for (const h of homes) {
      await h.session.stop();
      h.home.dispose();
    }
  }
}

// The page, served to a bare window from the worktree with the data files beside it.
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml' };
function servePage() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = path.startsWith('/lumorel_') ? join(DATA_DIR, path) : join(ROOT, 'web', path === '/' ? 'index.html' : path);
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

async function bareWindowMiB() {
  const server = await servePage();
  const home = makeHome();
  try {
    const bare = startProgram(home.env, buildBare(), [`http://127.0.0.1:${server.address().port}/`]);
    await sleep(SETTLE_MS * 2);
    const mib = rssMiB(bare.child.pid);
    await bare.stop();
    return mib;
  } finally {
    server.close();
    home.dispose();
  }
}

// What one more copy of the dictionary adds to the web process: the last sample before
// its load began against the last one before the script ended.
async function dictionaryMiB() {
  const home = makeHome();
  const run = startScripted(home.env, script(home, 'dict', DICT_SCRIPT.replaceAll('SETTLE', String(SETTLE_MS))));
  const samples = [];
  let result = null;
  const answer = run.result(180000).then((r) => { result = r; });
  try {
    while (result === null && !run.program.exited()) {
      samples.push([Date.now(), webProcessMiB(run.program.child.pid)]);
      await Promise.race([answer, sleep(200)]);
    }
    if (!result || result.scriptError) throw new Error(`dictionary run: ${JSON.stringify(result)}`);
    const last = (t) => samples.filter(([at]) => at < t).at(-1)?.[1] ?? 0;
    return last(result.loadAt) === 0 ? NaN : last(result.endAt) - last(result.loadAt);
  } finally {
    await run.program.stop();
    home.dispose();
  }
}

const ms = (x) => `${x.toFixed(0).padStart(6)} ms`;
const mib = (x) => `${x.toFixed(0).padStart(6)} MiB`;

console.log(`real window, encrypted store file, no network; ${RUNS} runs a size, median`);
const rows = await measureSizes(SIZES);
for (const r of rows) {
  console.log(`  ${String(r.words).padStart(6)} words: bank ${(r.bytes / MiB).toFixed(1)} MiB (${r.words ? (r.bytes / r.words).toFixed(0) : 0} B a word), `
    + `today rows ${r.rows}, usable ${ms(r.usable)}, parse ${ms(r.parse)}, resident ${mib(r.rss)}`);
}
const zero = rows.find((r) => r.words === 0);
const bare = await bareWindowMiB();
console.log(`\nbare window on the same page: resident ${mib(bare)}`);
console.log('\nstart -> today usable            measured    floor (0 words + parse)   ratio (goal <= 1.5)');
for (const r of rows) {
  if (!zero) break;
  const floor = zero.usable + r.parse;
  console.log(`  ${String(r.words).padStart(6)} words              ${ms(r.usable)}   ${ms(floor)}                ${(r.usable / floor).toFixed(2)}`);
}
console.log('\nresident memory, all processes  measured    floor (bare + 3x JSON)    ratio (goal <= 1)');
for (const r of rows) {
  const floor = bare + (3 * r.bytes) / MiB;
  console.log(`  ${String(r.words).padStart(6)} words              ${mib(r.rss)}   ${mib(floor)}                ${(r.rss / floor).toFixed(2)}`);
}
const dictJson = statSync(join(DATA_DIR, 'lumorel_ecdict_subset.json')).size / MiB;
const dict = await dictionaryMiB();
console.log(`\nbuilt-in dictionary in the web process: ${dict.toFixed(1)} MiB for ${dictJson.toFixed(1)} MiB of JSON: ${(dict / dictJson).toFixed(2)}x (goal <= 2)`);
