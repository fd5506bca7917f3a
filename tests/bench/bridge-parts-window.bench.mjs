// Where the page's event loop is held while long texts cross the bridge, in the real
// window with an empty store. Each step sends PARTS texts of PART_MIB MiB of Base64
// letters, one at a time, twice (the first round warms up), and prints its time, the
// longest hold of the page's event loop, and the CPU time the host's main thread and the
// web process used meanwhile (sampled from /proc every 50 ms):
//   stringify  the calls' messages made (JSON.stringify), nothing sent
//   refused    each text posted without the window's token: the host copies it and refuses it
//   unknown    whole calls the host parses and refuses (an unknown file command)
//   write      the file plug-in's writes (FileIoAdapter.writeTextParts, its parts in flight)
// With JSC_logGC=true in the environment the engine logs each collection; the bench then
// prints, for each of the engine's heaps in either process, how many collections it made
// and their longest and total pauses.
//   BENCH_PARTS=32 BENCH_PART_MIB=1 BENCH_STEPS=refused,write JSC_logGC=true \
//   xvfb-run -a node tests/bench/bridge-parts-window.bench.mjs   (after `make build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON`)
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { descendants, makeHome } from '../e2e/program.mjs';
import { closeAndTime, startScripted } from '../e2e/support/desktop.mjs';
import { BLOCK_WATCH } from './window/block-watch.mjs';

const PARTS = Number(process.env.BENCH_PARTS ?? 32);
const PART_MIB = Number(process.env.BENCH_PART_MIB ?? 1);
const STEPS = (process.env.BENCH_STEPS ?? 'stringify,refused,unknown,write').split(',');

const SCRIPT = String.raw`
const fs = await import('/src/shell/fs.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const { FileIoAdapter } = await import('/src/data/file-io-adapter.js');
const io = new FileIoAdapter(fs, BaseDirectory);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
${BLOCK_WATCH}
const held = async (step) => {
  const stop = blockWatch();
  const t0 = performance.now();
  const from = Date.now();
  await step();
  const ms = performance.now() - t0;
  const to = Date.now();
  await sleep(20);
  return { ms, longest: stop(), from, to };
};
const chars = PART_MIB * (1 << 20);
const parts = [];
for (let i = 0; i < PARTS; i++) {
  const bytes = crypto.getRandomValues(new Uint8Array(3 * 16384));
  let text = '';
  for (let k = 0; k < 4; k++) text += btoa(String.fromCharCode.apply(null, bytes.subarray(k * 12288, (k + 1) * 12288)));
  while (text.length < chars) text += text;
  parts.push(text.slice(0, chars - 1) + String.fromCharCode(65 + (i % 26)));
}
await sleep(3000);
const channel = window.webkit.messageHandlers.shell_ipc;
const steps = {
  stringify: async () => {
    for (const data of parts) { JSON.stringify({ id: 1, cmd: 'plugin:fs|write_text_file', args: { path: 'x', data, options: {} } }); await sleep(0); }
  },
  refused: async () => { for (const data of parts) await channel.postMessage(data).catch(() => null); },
  unknown: async () => { for (const data of parts) await window.__SHELL_IPC__.invoke('plugin:fs|write_nothing', { path: 'x', data }).catch(() => null); },
  write: () => io.writeTextParts('lumorel/parts.txt', parts, {}),
};
const out = {};
for (let round = 0; round < 2; round++) for (const name of STEPS) out[name + round] = await held(steps[name]);
return JSON.stringify(out);
`;

// CPU time in ms of one thread or process, from its stat line (utime + stime, 100 ticks a second).
const cpuMs = (path) => {
  try {
    const f = readFileSync(path, 'utf8').split(') ')[1].split(' ');
    return (Number(f[11]) + Number(f[12])) * 10;
  } catch {
    return 0;
  }
};
const isWebProcess = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc');
  } catch {
    return false;
  }
};

/** Collections per engine heap in the engine's log: { heap: { n, longest, total } }. */
function collections(log) {
  const heaps = {};
  for (const m of log.matchAll(/\[GC<(0x[0-9a-f]+)>: START[^\]]*?p=([\d.]+)ms/g)) {
    const h = (heaps[m[1]] ??= { n: 0, longest: 0, total: 0 });
    h.n++;
    h.longest = Math.max(h.longest, Number(m[2]));
    h.total += Number(m[2]);
  }
  return heaps;
}

const home = makeHome();
const file = join(home.home, 'parts.js');
writeFileSync(file, `const PARTS = ${PARTS}, PART_MIB = ${PART_MIB}, STEPS = ${JSON.stringify(STEPS)};\n${SCRIPT}`);
const run = startScripted(home.env, file);
const samples = [];
const sampler = setInterval(() => {
  const host = run.program.child.pid;
  const web = descendants(host).find(isWebProcess);
  samples.push({ at: Date.now(), host: cpuMs(`/proc/${host}/task/${host}/stat`), web: web ? cpuMs(`/proc/${web}/stat`) : 0 });
}, 50);
const r = await run.result(600000);
clearInterval(sampler);
await closeAndTime(run.program).catch(() => null);
await run.program.stop();
if (!r || r.scriptError || r.probeError) throw new Error(JSON.stringify(r));
const cpu = (from, to) => {
  const a = samples.filter((s) => s.at <= from).at(-1);
  const b = samples.find((s) => s.at >= to);
  return a && b ? `${String(b.host - a.host).padStart(6)} ms ${String(b.web - a.web).padStart(8)} ms` : 'n/a';
};
console.log(`${PARTS} parts of ${PART_MIB} MiB through the bridge, real window, empty store`);
console.log('  step            time      longest hold   CPU: host main   web process');
for (const [step, { ms, longest, from, to }] of Object.entries(r)) {
  console.log(`  ${step.padEnd(12)} ${ms.toFixed(0).padStart(7)} ms ${longest.toFixed(0).padStart(9)} ms   ${cpu(from, to)}`);
}
const heaps = Object.entries(collections(run.program.stderr()));
if (heaps.length) {
  console.log('  engine heaps (JSC_logGC): collections, longest pause, total pause');
  for (const [heap, h] of heaps) console.log(`    ${heap}  ${String(h.n).padStart(4)}  ${h.longest.toFixed(0).padStart(6)} ms  ${h.total.toFixed(0).padStart(7)} ms`);
}
home.dispose();
