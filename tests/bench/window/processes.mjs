// The program's processes, their resident memory and what they wrote to disk: the
// program, the webview's helper processes below it, sampled from /proc while a run goes on.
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

/** The bytes a process has sent to the disk so far (0 once it is gone, or where not counted). */
export function writtenBytes(pid) {
  const m = /^write_bytes:\s+(\d+)/m.exec(read(`/proc/${pid}/io`));
  return m ? Number(m[1]) : 0;
}

/** The name the process runs under ("WebKitWebProcess" for the page's process). */
export const commandName = (pid) => read(`/proc/${pid}/comm`).trim();

/**
 * Samples the resident memory of `pid` and every process below it each `everyMs`:
 * { stop() -> samples }, each sample { at (Date.now()), total, host, web } in KiB, `host`
 * the program's own process and `web` the page's process alone, with `webPids` (the
 * page's processes) and `hostWritten` (the program's own process's bytes to disk so far).
 */
export function sampleMemory(pid, everyMs = 100) {
  const samples = [];
  let helpers = [];
  let n = 0;
  const walkEvery = Math.max(1, Math.round(1000 / everyMs));
  const timer = setInterval(() => {
    // The process tree changes rarely; it is walked again once a second.
    if (n++ % walkEvery === 0) helpers = descendants(pid);
    const host = rssKiB(pid);
    let total = host;
    let web = 0;
    const webPids = [];
    for (const p of helpers) {
      const kib = rssKiB(p);
      total += kib;
      if (commandName(p).startsWith('WebKitWebProc')) {
        web += kib;
        webPids.push(p);
      }
    }
    samples.push({ at: Date.now(), total, host, web, webPids, hostWritten: writtenBytes(pid) });
  }, everyMs);
  return { stop: () => { clearInterval(timer); return samples; } };
}

/** The samples taken between two moments (Date.now() values). */
export const between = (samples, from, to) => samples.filter((s) => s.at >= from && s.at <= to);

/** The smallest, the median and the largest of `xs`. */
export function spread(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? { min: s[0], median: s[s.length >> 1], max: s[s.length - 1] } : { min: NaN, median: NaN, max: NaN };
}

/** Whether the page's process was ever replaced: more than one web process pid over the samples. */
export function webProcessesSeen(samples) {
  return [...new Set(samples.flatMap((s) => s.webPids ?? []))];
}

/** The program's bytes to disk between two moments, from the samples nearest them. */
export function writtenBetween(samples, from, to) {
  const inside = between(samples, from, to);
  if (inside.length < 2) return NaN;
  return inside[inside.length - 1].hostWritten - inside[0].hostWritten;
}
