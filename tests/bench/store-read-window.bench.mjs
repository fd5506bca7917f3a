// The start-up read of a 50,000-word store in the real window, next to a bare read of the
// same bytes measured in the same run. A bank of WORDS words (about 1,300 bytes a word,
// built by the page's own record code; real dictionary words where the data files are at
// hand) is stored through the page's file back end, then the program starts RUNS times;
// each time the page, once mounted, reads the store's files through its FileIoAdapter the
// way the back end's load does (the main file, then every shard at once) and times it,
// median of three reads:
//   read          the store's files through the adapter, bytes to texts in the page
//   host answers  the longest round trip of a small host call made every 5 ms during the
//                 reads (a stalled host main thread shows here), against the longest one
//                 while the page does nothing else
//   page task     the longest gap between the ticks of a timer the page sets again and
//                 again during the reads (the page's own longest task, with up to a few
//                 milliseconds of the timer's own delay), against the longest while idle
//   floor         the same files read by this process straight from the disk (readFileSync,
//                 median of three), which pays for none of the bridge
// Judge it on two cores under no other load:
//   taskset -c 0,1 xvfb-run -a node tests/bench/store-read-window.bench.mjs [runs] [words] [program...]
// (inside `unshare -n`, after `make build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON`). The
// programs measured are the test builds named (LUMOREL_BIN, build/lumorel-e2e, unless
// given); with several, each start takes them in turn over the same store, so two builds
// compare under the same load (builds whose store formats differ are measured one at a
// time instead, each with LUMOREL_BIN set to it, since each would rewrite the other's store).
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, startProgram, sleep } from '../e2e/program.mjs';
import { desktopHome, envFor, requireKeyringTools } from '../e2e/support/desktop.mjs';
import { runSession, seedBank } from '../e2e/support/window-session.mjs';
import { closeAndTime } from '../e2e/support/desktop.mjs';
import { buildYearBank } from '../../web/bench/support/year-bank.mjs';
import { DATA_DIR, realResolutions } from '../../web/bench/support/real-words.mjs';
import { bankJson } from '../../web/src/data/records.js';

requireKeyringTools();
const RUNS = Number(process.argv[2] ?? 3);
const WORDS = Number(process.argv[3] ?? 50_000);
const PROGRAMS = process.argv.length > 4 ? process.argv.slice(4) : [BIN];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const MiB = 1024 * 1024;

// Once the page is mounted (its own start-up read is over), the store's files are read
// again through the adapter while a small host call goes out every 5 ms.
const READ_SCRIPT = String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
while (document.documentElement.getAttribute('data-mounted') !== 'true') await sleep(50);
await sleep(3000);
const fs = await import('/src/shell/fs.js');
const core = await import('/src/shell/core.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const { FileIoAdapter } = await import('/src/data/file-io-adapter.js');
const io = new FileIoAdapter(fs, BaseDirectory);
const entries = await io.readDir('lumorel');
const names = entries.map((e) => (typeof e === 'string' ? e : e.name));
const main = 'lumorel/store.json';
const shards = names.filter((n) => n.startsWith('store.json.user.')).sort().map((n) => 'lumorel/' + n);
// A small host call every 5 ms; the longest round trip while it runs.
const pinger = () => {
  let on = true;
  let longest = 0;
  const done = (async () => {
    while (on) {
      const t0 = performance.now();
      await core.invoke('plugin:path|resolve_directory', { directory: BaseDirectory.AppData });
      longest = Math.max(longest, performance.now() - t0);
      await sleep(5);
    }
  })();
  return async () => { on = false; await done; return longest; };
};
// A timer set again at each tick; the longest gap between two ticks (the page's thread
// busy with something else all that while).
const ticker = () => {
  let on = true;
  let longest = 0;
  let last = performance.now();
  let finish;
  const done = new Promise((resolve) => (finish = resolve));
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) setTimeout(tick, 0);
    else finish();
  };
  setTimeout(tick, 0);
  return async () => { on = false; await done; return longest; };
};
const idle = pinger();
const idleTicks = ticker();
await sleep(2000);
const idleLongest = await idle();
const idleTask = await idleTicks();
const reads = [];
const pings = [];
const tasks = [];
let chars = 0;
for (let i = 0; i < 3; i++) {
  const stop = pinger();
  const stopTicks = ticker();
  const t0 = performance.now();
  const texts = [await io.readTextFile(main)];
  texts.push(...await Promise.all(shards.map((p) => io.readTextFile(p))));
  reads.push(performance.now() - t0);
  pings.push(await stop());
  tasks.push(await stopTicks());
  chars = texts.reduce((s, t) => s + t.length, 0);
}
return JSON.stringify({ reads, pings, tasks, idleLongest, idleTask, chars, files: [main, ...shards] });
`;

const real = existsSync(join(DATA_DIR, 'lumorel_ecdict_subset.json'));
const { bank } = buildYearBank(WORDS, real ? { resolutions: await realResolutions(WORDS) } : {});
const text = bankJson(bank);

const cleanups = [];
const d = desktopHome({ after: (fn) => cleanups.push(fn) });
try {
  const session = await d.keyring();
  const env = envFor(d.home, session);
  await seedBank(env, d.home, text);
  // One start that lets the start-up work store what it changes, so the measured starts
  // read the store as a later start finds it.
  await runSession(env, d.home, 'settle', { phases: ['start', 'settle'] });

  // The store's files as they are at the moment (a start may compact the store into new
  // shards).
  const storeFiles = () => readdirSync(d.folder).filter((n) => n === 'store.json' || n.startsWith('store.json.user.')).map((n) => join(d.folder, n));
  let files = storeFiles();
  const bytes = files.reduce((s, f) => s + readFileSync(f).length, 0);
  const bare = [];
  const bareRead = () => {
    files = storeFiles();
    const t0 = performance.now();
    for (const f of files) readFileSync(f);
    bare.push(performance.now() - t0);
  };

  const figures = PROGRAMS.map(() => ({ reads: [], pings: [], idles: [], tasks: [], idleTasks: [] }));
  for (let run = 0; run < RUNS; run++) {
    for (const [k, bin] of PROGRAMS.entries()) {
      // The floor, taken beside each start under the load of the moment.
      for (let i = 0; i < 3; i++) bareRead();
      const script = join(d.home.home, `read-${run}-${k}.js`);
      writeFileSync(script, READ_SCRIPT);
      const report = `${script}.out`;
      const program = startProgram({ ...env, LUMOREL_E2E_SCRIPT: script, LUMOREL_E2E_REPORT: report }, bin);
      const end = Date.now() + 600000;
      while (!existsSync(report) && Date.now() < end && !program.exited()) await sleep(100);
      const out = existsSync(report) ? JSON.parse(readFileSync(report, 'utf8')) : null;
      await closeAndTime(program, 120000).catch(() => {});
      await program.stop();
      if (!out || out.scriptError || out.probeError) throw new Error(`${bin}, run ${run}: ${JSON.stringify(out)}`);
      figures[k].reads.push(median(out.reads));
      figures[k].pings.push(Math.max(...out.pings));
      figures[k].idles.push(out.idleLongest);
      figures[k].tasks.push(Math.max(...out.tasks));
      figures[k].idleTasks.push(out.idleTask);
    }
  }
  console.log(`start-up read of a ${WORDS}-word store (${(Buffer.byteLength(text) / WORDS).toFixed(0)} bytes a word), `
    + `${files.length} files, ${(bytes / MiB).toFixed(1)} MiB; median of ${RUNS} starts each`);
  console.log(`  floor: a bare read of the same bytes (readFileSync, median of ${bare.length}), ${median(bare).toFixed(0)} ms`);
  for (const [k, bin] of PROGRAMS.entries()) {
    const f = figures[k];
    console.log(`  ${bin}`);
    console.log(`    read through the adapter ${median(f.reads).toFixed(0).padStart(7)} ms   ${(median(f.reads) / median(bare)).toFixed(1)} x the floor`);
    console.log(`    longest host answer while reading ${median(f.pings).toFixed(0).padStart(5)} ms   `
      + `(floor: the longest while idle, ${median(f.idles).toFixed(0)} ms)`);
    console.log(`    longest page task while reading ${median(f.tasks).toFixed(0).padStart(7)} ms   `
      + `(floor: the longest while idle, ${median(f.idleTasks).toFixed(0)} ms)`);
    const each = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
    console.log(`    each start: read ${each(f.reads)}; host answer ${each(f.pings)}; page task ${each(f.tasks)} ms`);
  }
} finally {
  for (const c of cleanups.reverse()) await c();
}
