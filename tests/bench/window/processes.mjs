// The program's processes and their resident memory: the program, the webview's helper
// processes below it, sampled from /proc while a run goes on.
import { readFileSync } from 'node:fs';
import { descendants } from '../../e2e/program.mjs';

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};

/** Resident memory of one process in KiB (0 once it is gone). */
export function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(read(`/proc/${pid}/status`));
  return m ? Number(m[1]) : 0;
}

/** The name the process runs under ("WebKitWebProcess" for the page's process). */
export const commandName = (pid) => read(`/proc/${pid}/comm`).trim();

/**
 * Samples the resident memory of `pid` and every process below it each `everyMs`:
 * { stop() -> samples }, each sample { at (Date.now()), total, host, web } in KiB, `host`
 * the program's own process and `web` the page's process alone.
 */
export function sampleMemory(pid, everyMs = 100) {
  const samples = [];
  let helpers = [];
  let n = 0;
  const timer = setInterval(() => {
    // The process tree changes rarely; it is walked again once a second.
    if (n++ % 10 === 0) helpers = descendants(pid);
    const host = rssKiB(pid);
    let total = host;
    let web = 0;
    for (const p of helpers) {
      const kib = rssKiB(p);
      total += kib;
      if (commandName(p).startsWith('WebKitWebProc')) web += kib;
    }
    samples.push({ at: Date.now(), total, host, web });
  }, everyMs);
  return { stop: () => { clearInterval(timer); return samples; } };
}

/** The samples taken between two moments (Date.now() values). */
export const between = (samples, from, to) => samples.filter((s) => s.at >= from && s.at <= to);
