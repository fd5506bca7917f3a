// The store's data path in the real window, on banks of real-looking words built by the
// page's own add and review code (about 1,400 characters a word), each figure next to a
// floor measured in the same run:
//   - the store write after one changed word (change -> flush resolved), and the longest
//     stretch the page's event loop was held meanwhile; floor: the bare pipeline of the
//     same bytes in Node (serialise + AES-GCM + Base64 + write + fsync + rename);
//   - close request -> window gone with one unsaved change; beside it the page's whole
//     store write in Node (FileBackend over node:fs, plus fsync) and a bare write + fsync +
//     rename of the same bytes;
//   - the encrypted export (on the largest size); floor: the page's own stringify of the
//     bundle + PBKDF2 in the window, plus a bare write + fsync of the file's bytes in
//     Node; and the rise of the program's resident memory (host and web processes)
//     while the export runs, against the file's size.
// Prints figures only.
//   xvfb-run -a node tests/bench/store-write-window.bench.mjs [words ...] [--export=words]
//   (after `make build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON`; defaults 10000 50000 --export=100000)
import { mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { writeDurably } from '../../web/bench/support/durable-write.mjs';
import { buildYearBank } from '../../web/bench/support/year-bank.mjs';
import { bankJson } from '../../web/src/data/bank-text.js';
import { cipherFromKeyBytes } from '../../web/src/data/cipher.js';
import { FileBackend } from '../../web/src/data/file-backend.js';
import { buildStoreContents, payloadJson, shardPath } from '../../web/src/data/store-format.js';
import { nodeFileIo } from '../../web/test/support/node-file-io.mjs';
import { descendants, makeHome, sleep } from '../e2e/program.mjs';
import { closeAndTime, startScripted } from '../e2e/support/desktop.mjs';
import { BLOCK_WATCH } from './window/block-watch.mjs';

const args = process.argv.slice(2);
const sizes = args.filter((a) => /^\d+$/.test(a)).map(Number);
const exportArg = args.find((a) => a.startsWith('--export='));
const SIZES = sizes.length ? sizes : [10000, 50000];
const EXPORT_WORDS = exportArg ? Number(exportArg.slice(9)) : 100000;
const WRITES = 5;
const BANK_KEY = 'lmrl_u_local_bank_v1';
const PASSWORD = 'bench-password';
const silent = { log() {}, debug() {}, warn() {}, error() {} };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];


/** A fresh home whose store holds `bankText` under a key file in the unprotected form. */
async function homeWithStore(bankText) {
  const home = makeHome();
  const folder = join(home.appData, 'lumorel');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const key = crypto.getRandomValues(new Uint8Array(32));
  writeFileSync(join(folder, '.key'), 'RAW:' + Buffer.from(key).toString('base64'), { mode: 0o600 });
  const cipher = await cipherFromKeyBytes(key);
  const entries = [[BANK_KEY, bankText]];
  const contents = await buildStoreContents(entries, cipher, { log() {} });
  contents.shards.forEach((text, i) => writeFileSync(join(home.appData, shardPath('lumorel/store.json', i, contents.header.shardId)), text));
  writeFileSync(join(folder, 'store.json'), contents.main);
  return { home, cipher, entries, fileBytes: contents.main.length + contents.shards.reduce((n, s) => n + s.length, 0) };
}

/** Node floor: serialise + AES-GCM + Base64 + write + fsync + rename of the same key map. */
async function barePipeline(entries, dir) {
  const key = await crypto.subtle.importKey('raw', crypto.getRandomValues(new Uint8Array(32)), 'AES-GCM', false, ['encrypt']);
  const t0 = performance.now();
  const plain = new TextEncoder().encode(payloadJson(entries));
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, plain);
  const text = Buffer.from(sealed).toString('base64');
  writeDurably(join(dir, 'bare.tmp'), text);
  renameSync(join(dir, 'bare.tmp'), join(dir, 'bare'));
  return performance.now() - t0;
}

/** Node floor: a bare write + fsync + rename of a text of `bytes` characters (made beforehand). */
function bareWrite(bytes, dir) {
  const text = 'x'.repeat(bytes);
  const t0 = performance.now();
  writeDurably(join(dir, 'plain.tmp'), text);
  renameSync(join(dir, 'plain.tmp'), join(dir, 'plain'));
  return performance.now() - t0;
}

/** The page's whole-store write in Node, with each file then made durable as the host does. */
async function pageWriteInNode(entries, cipher, dir) {
  const io = nodeFileIo(dir);
  const durable = { ...io, writeTextFile: async (path, text) => writeDurably(join(dir, path), text) };
  const backend = new FileBackend(durable, 'lumorel/store.json', cipher, { console: silent, sliceMs: 0 });
  await backend.ready();
  for (const [k, v] of entries) backend.setItem(k, v);
  backend.cancelFlush();
  const t0 = performance.now();
  if (!(await backend.flush())) throw new Error('the Node write failed');
  return performance.now() - t0;
}

/** Resident memory of the program and its helpers (the web process above all), in bytes. */
function residentBytes(pid) {
  let total = 0;
  for (const p of [pid, ...descendants(pid)]) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch { /* gone */ }
  }
  return total;
}

// The page side: waits for the bank, then measures store writes and (when asked) the
// export, and leaves one unsaved change for the close-time write.
const PAGE = String.raw`
const until = async (test, ms = 240000) => {
  const end = Date.now() + ms;
  for (;;) { const v = test(); if (v) return v; if (Date.now() > end) return null; await new Promise((r) => setTimeout(r, 50)); }
};
const banner = document.getElementById('backendStatus');
const out = { banner: await until(() => !banner.classList.contains('hidden') && banner.textContent) };
const store = await import('/src/data/store.js');
const storage = await import('/src/data/storage.js');
out.words = await until(() => Object.keys(store.bank).length >= WORDS && Object.keys(store.bank).length);
await storage.getBackend().flush();
${BLOCK_WATCH}
// The longest stretch between two turns of the event loop while a step runs.
const held = async (step) => {
  const stop = blockWatch();
  const t0 = performance.now();
  const result = await step();
  const ms = performance.now() - t0;
  return { ms, longest: stop(), result };
};
// Start-up work (repairs, prefetching) settles first: up to a minute for three seconds
// in which nothing holds the event loop for more than 50 ms.
const quietFrom = performance.now();
for (;;) {
  const r = await held(() => new Promise((done) => setTimeout(done, 3000)));
  if (r.longest < 50 || performance.now() - quietFrom > 60000) { out.quiet = { after: performance.now() - quietFrom, longest: r.longest }; break; }
}
const words = Object.keys(store.bank);
const change = (i) => {
  const word = words[(i * 7919) % words.length];
  store.upsertWord(word, { ...store.bank[word], familiarity: (store.bank[word].familiarity + 1) % 6, updatedAt: Date.now() });
};
out.writes = [];
for (let i = 0; i < WRITES; i++) {
  const r = await held(async () => { change(i); storage.cancelPendingFlush(); return storage.flushBackend(); });
  out.writes.push({ ms: r.ms, longest: r.longest, ok: r.result });
}
// Changes faster than writes: count the writes that start (each ends with one move into place).
const backend = storage.getBackend();
const rename = backend.fileIo.rename.bind(backend.fileIo);
let moves = 0, inFlight = 0, most = 0;
backend.fileIo.rename = async (...a) => { moves++; return rename(...a); };
const flush = backend.flush.bind(backend);
const burst = await held(async () => {
  for (let i = 0; i < 20; i++) { change(100 + i); await new Promise((r) => setTimeout(r, 50)); }
  return flush();
});
out.burst = { changes: 20, writes: moves, ms: burst.ms, longest: burst.longest };
if (EXPORT) {
  const ex = await import('/src/transfer/export.js');
  const cipher = await import('/src/data/cipher.js');
  const t0 = performance.now();
  const json = ex.buildExportJson();
  out.stringifyMs = performance.now() - t0;
  out.jsonChars = json.length;
  const t1 = performance.now();
  await cipher.deriveExportKey(PASSWORD, new Uint8Array(16), ex.EXPORT_KDF_ITERATIONS);
  out.pbkdf2Ms = performance.now() - t1;
  await new Promise((r) => setTimeout(r, 3000));
  out.exportStart = Date.now();
  const r = await held(() => ex.exportData({ encrypted: true, password: PASSWORD }).catch((e) => ({ error: String(e && e.message || e) })));
  out.exportEnd = Date.now();
  out.export = { ms: r.ms, longest: r.longest, ...r.result };
}
change(999);
storage.cancelPendingFlush();
return JSON.stringify(out);
`;

async function runWindow(size, { exportToo }) {
  const t0 = performance.now();
  const bankText = bankJson(buildYearBank(size).bank);
  const built = ((performance.now() - t0) / 1000).toFixed(0);
  const { home, cipher, entries, fileBytes } = await homeWithStore(bankText);
  const floorDir = join(home.home, 'floor');
  mkdirSync(floorDir);
  try {
    const bare = median([await barePipeline(entries, floorDir), await barePipeline(entries, floorDir), await barePipeline(entries, floorDir)]);
    const plain = median([bareWrite(fileBytes, floorDir), bareWrite(fileBytes, floorDir), bareWrite(fileBytes, floorDir)]);
    const nodeWrite = median([
      await pageWriteInNode(entries, cipher, join(floorDir, 'a')),
      await pageWriteInNode(entries, cipher, join(floorDir, 'b')),
      await pageWriteInNode(entries, cipher, join(floorDir, 'c')),
    ]);

    const script = join(home.home, 'bench.js');
    writeFileSync(script, `const WORDS = ${size}, WRITES = ${WRITES}, EXPORT = ${exportToo}, PASSWORD = ${JSON.stringify(PASSWORD)};\n${PAGE}`);
    const run = startScripted(home.env, script);
    const samples = [];
    const sampler = setInterval(() => samples.push([Date.now(), residentBytes(run.program.child.pid)]), 100);
    let r;
    let close = null;
    try {
      r = await run.result(1500000);
      if (r && !r.scriptError) close = await closeAndTime(run.program, 60000);
    } finally {
      clearInterval(sampler);
      await run.program.stop();
    }
    if (!r || r.scriptError) throw new Error(`the page script gave no answer: ${JSON.stringify(r)?.slice(0, 300)}`);

    const f = (x) => `${x.toFixed(0).padStart(7)} ms`;
    const ratio = (x, floor) => `${(x / floor).toFixed(2)}×`;
    const w = median(r.writes.map((x) => x.ms));
    console.log(`\n${size} words (${(bankText.length / size).toFixed(0)} chars a word, ${(fileBytes / 1048576).toFixed(1)} MiB of store files; bank built in ${built} s) [${r.banner}]`);
    console.log(`  (page quiet after ${(r.quiet.after / 1000).toFixed(0)} s, longest hold then ${r.quiet.longest.toFixed(0)} ms)`);
    console.log(`  store write after one change, window      ${f(w)}  ${ratio(w, bare)} the floor; all ok: ${r.writes.every((x) => x.ok)}`);
    console.log(`    longest hold of the page's event loop   ${f(Math.max(...r.writes.map((x) => x.longest)))}  (each write: ${r.writes.map((x) => `${x.ms.toFixed(0)}/${x.longest.toFixed(0)}`).join(', ')} ms, time/hold)`);
    console.log(`  floor: bare pipeline in Node              ${f(bare)}  (serialise + AES-GCM + Base64 + write + fsync + rename)`);
    console.log(`  20 changes 50 ms apart, then flush        ${r.burst.writes} writes, ${f(r.burst.ms)}, longest hold ${r.burst.longest.toFixed(0)} ms`);
    console.log(`  close request -> window gone              ${f(close)}  ${ratio(close, nodeWrite)} the page's write in Node`);
    console.log(`    page's whole-store write in Node        ${f(nodeWrite)}`);
    console.log(`    bare write + fsync + rename, same bytes ${f(plain)}`);
    if (exportToo) {
      const e = r.export;
      const files = readdirSync(join(home.appData, 'lumorel', 'exports')).filter((n) => n.endsWith('.lmx'));
      const fileSize = files.length ? statSync(join(home.appData, 'lumorel', 'exports', files[0])).size : 0;
      const before = samples.filter(([t]) => t <= r.exportStart).at(-1)?.[1] ?? 0;
      const peak = Math.max(...samples.filter(([t]) => t >= r.exportStart && t <= r.exportEnd + 200).map(([, b]) => b));
      const write = median([bareWrite(fileSize, floorDir), bareWrite(fileSize, floorDir), bareWrite(fileSize, floorDir)]);
      const floor = r.stringifyMs + r.pbkdf2Ms + write;
      console.log(`  encrypted export                          ${e.error ? 'FAILED: ' + e.error : f(e.ms) + '  ' + ratio(e.ms, floor) + ' the floor'}; file ${(fileSize / 1048576).toFixed(1)} MiB`);
      console.log(`    longest hold of the page's event loop   ${f(e.longest)}`);
      console.log(`  floor: stringify + PBKDF2 + bare write     ${f(floor)}  (${r.stringifyMs.toFixed(0)} + ${r.pbkdf2Ms.toFixed(0)} + ${write.toFixed(0)})`);
      console.log(`  resident memory while exporting           +${((peak - before) / 1048576).toFixed(0)} MiB (${ratio(peak - before, fileSize)} the file), from ${(before / 1048576).toFixed(0)} MiB`);
    }
  } finally {
    try { home.dispose(); } catch (err) { console.error(`could not remove ${home.home}: ${err.message}`); }
  }
}

console.log(`store data path in the real window; node ${process.version}`);
for (const size of SIZES) await runWindow(size, { exportToo: false });
if (EXPORT_WORDS > 0) await runWindow(EXPORT_WORDS, { exportToo: true });
await sleep(0);
