// What the change-journal tests share: a large store written straight to disk with the
// page's own store format (a bank of a year of realistic words, under a key file of the
// test's own key), the program started on it with the journal page script
// (journal-page.js), pinned to two cores when asked, with CPU hogs beside it, and the
// page's marks of the changes it confirmed.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN, sleep, startProgram } from '../program.mjs';
import { cipherFromKeyBytes, bytesToBase64 } from '../../../web/src/data/cipher.js';
import { buildStoreContents, shardPath } from '../../../web/src/data/store-format.js';
import { buildYearBank } from '../../../web/bench/support/year-bank.mjs';
import { bankJson } from '../../../web/src/data/records.js';

const PAGE = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'journal-page.js'), 'utf8');
export const BANK_KEY = 'lmrl_u_local_bank_v1';
/** The test's machine key: kept unprotected in the key file ("RAW:"), as where no secret store runs. */
export const TEST_KEY = Uint8Array.from({ length: 32 }, (_, i) => (i * 37 + 11) & 255);

/** The text of a bank of `words` realistic records (about 1,300 bytes a word), and its words. */
export function yearBankText(words) {
  const { bank } = buildYearBank(words);
  return { text: bankJson(bank), words: Object.keys(bank) };
}

/**
 * The files of a store holding `entries` ([key, text] pairs) as the program writes them
 * (snapshot of generation 1, no journal yet), with the key file: { name: text }.
 */
export async function storeFiles(entries) {
  const cipher = await cipherFromKeyBytes(TEST_KEY);
  const { main, shards, header } = await buildStoreContents(entries, cipher, { gen: 1, log() {} });
  const files = { 'store.json': main, '.key': 'RAW:' + bytesToBase64(TEST_KEY) };
  shards.forEach((text, i) => { files[shardPath('store.json', i, header.shardId)] = text; });
  return files;
}

/** Puts the files of storeFiles into the data folder `folder` (owner-only, as the program makes them). */
export function putStore(folder, files) {
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text, { mode: 0o600 });
}

/**
 * Two of the cores this process may run on (the first two of its affinity list, so a
 * whole run pinned elsewhere keeps its windows there too), as taskset's list; null where
 * they cannot be pinned.
 */
export const PIN_CPUS = (() => {
  try {
    const list = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '';
    const cpus = list.split(',').flatMap((range) => {
      const [from, to = from] = range.split('-').map(Number);
      return Array.from({ length: to - from + 1 }, (_, i) => from + i);
    }).filter(Number.isInteger);
    if (cpus.length < 2) return null;
    const pin = cpus.slice(0, 2).join(',');
    execFileSync('taskset', ['-c', pin, 'true'], { stdio: 'ignore' });
    return pin;
  } catch {
    return null;
  }
})();

/** Whether the processes can be pinned to two cores here. */
export const canPin = PIN_CPUS !== null;

/**
 * Two busy loops on the cores the program is pinned to; gives stop(). Each ends by itself
 * once the test that started it is gone, so a test cut off by its runner leaves no loop
 * behind to slow whatever runs next on those cores.
 */
export function startHogs(n = 2) {
  const hogs = [];
  const loop = ['sh', '-c', 'while kill -0 $PPID 2>/dev/null; do :; done'];
  const cmd = canPin ? ['taskset', '-c', PIN_CPUS, ...loop] : loop;
  for (let i = 0; i < n; i++) hogs.push(spawn(cmd[0], cmd.slice(1), { stdio: 'ignore' }));
  return () => { for (const h of hogs) { try { h.kill('SIGKILL'); } catch { /* gone */ } } };
}

/**
 * Starts the program with the journal page script doing `params` (see journal-page.js);
 * `pin` runs it on two cores. Gives { program, result(), verified(), marks() }.
 */
export function startJournalPage(env, home, name, params, { pin = false } = {}) {
  const folder = join(home.appData, 'lumorel');
  const files = { verified: `lumorel/${name}-verified.json`, marks: `lumorel/${name}-marks.jsonl` };
  const script = join(home.home, `${name}.js`);
  writeFileSync(script, `const PARAMS = ${JSON.stringify({ ...params, ...files })};\n${PAGE}`);
  const report = `${script}.out`;
  const programEnv = { ...env, LUMOREL_E2E_SCRIPT: script, LUMOREL_E2E_REPORT: report };
  const program = pin && canPin ? startProgram(programEnv, 'taskset', ['-c', PIN_CPUS, BIN]) : startProgram(programEnv);
  const at = (p) => join(home.appData, p);
  // The JSON file `path` once it is there whole (the page may be caught writing it).
  const whole = async (path, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      if (existsSync(path)) {
        try {
          return JSON.parse(readFileSync(path, 'utf8'));
        } catch {
          // still being written
        }
      }
      if (Date.now() >= end || program.exited()) return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
      await sleep(50);
    }
  };
  return {
    program,
    /** What the page found at start (see journal-page.js), once it has written it; null if it never did. */
    verified(ms = 600000) {
      return whole(at(files.verified), ms);
    },
    result(ms = 600000) {
      return whole(report, ms);
    },
    /** The changes the page confirmed, each with its time on the page's clock. */
    marks() {
      if (!existsSync(at(files.marks))) return [];
      return readFileSync(at(files.marks), 'utf8').split('\n').filter(Boolean).flatMap((line) => {
        try { return [JSON.parse(line)]; } catch { return []; }
      });
    },
    folder,
  };
}

/** Adds the confirmed changes of `marks` made before `before` (ms) to `expect`, newest answer per word. */
/**
 * Adds to `expect` the changes of `marks` that the store had said were on disk (the page's
 * durable marks): a kill after that must not lose them, however slow the machine.
 */
export function expectDurable(expect, marks) {
  return expectMarks(expect, marks.filter((m) => m.durable).map((m) => ({ ...m.durable, t: m.t })));
}

export function expectMarks(expect, marks, before = Infinity) {
  const answers = new Map(expect.answers);
  for (const m of marks) {
    if (m.t >= before) continue;
    if (m.add) expect.adds.push(m.add);
    if (m.answer) answers.set(m.answer, Math.max(answers.get(m.answer) ?? 0, m.updatedAt));
  }
  expect.answers = [...answers];
  return expect;
}

/** The store's files in `folder` that belong to no loadable store once the program has loaded it. */
export function leftovers(folder) {
  const names = readdirSync(folder).filter((n) => n.startsWith('store.json') && !n.startsWith('store.json.corrupt'));
  const journals = names.filter((n) => /^store\.json\.journal\.\d+$/.test(n));
  const shardIds = new Set(names.map((n) => /^store\.json\.user\.([0-9a-z]+)\.\d+$/.exec(n)?.[1]).filter(Boolean));
  const out = names.filter((n) => n.endsWith('.tmp') || /^store\.json\.user\.\d+$/.test(n));
  if (journals.length > 1) out.push(...journals);
  if (shardIds.size > 1) out.push(...[...shardIds].map((id) => `shards ${id}`));
  return out;
}
