// Word resolution over the shipped data files: building the dictionary-base index
// (done once per resolution by the add screen) and offline resolveWord per call.
// Prints figures only.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { dataDir } from '../../tools/page-files.mjs';
import { makeEcdictLookup, resolveWord } from '../src/dict/resolve.js';

const dir = dataDir();
const overlay = JSON.parse(readFileSync(join(dir, 'lumorel_grade_merged.json'), 'utf8'));
const base = JSON.parse(readFileSync(join(dir, 'lumorel_ecdict_subset.json'), 'utf8'));
console.log(`data: ${Object.keys(overlay).length} grade-list words, ${base.length} base entries (${dir})`);

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = samples.reduce((s, v) => s + v, 0) / samples.length;
  return { mean, p50: pick(0.5), p95: pick(0.95), max: sorted[sorted.length - 1] };
}
const fmt = (ms) => (ms >= 1 ? `${ms.toFixed(2)} ms` : `${(ms * 1000).toFixed(1)} µs`);
const line = (label, s) => console.log(`${label.padEnd(44)} mean ${fmt(s.mean)}  p50 ${fmt(s.p50)}  p95 ${fmt(s.p95)}  max ${fmt(s.max)}`);

// 1. Index build.
for (let i = 0; i < 3; i++) makeEcdictLookup(base); // warm-up
const buildSamples = [];
for (let i = 0; i < 30; i++) {
  const t0 = performance.now();
  makeEcdictLookup(base);
  buildSamples.push(performance.now() - t0);
}
line(`makeEcdictLookup over ${base.length} entries`, stats(buildSamples));

// 2. Offline resolution: a mix of grade-list words, base-only words, typed variants and misses.
const gradeWords = Object.keys(overlay);
const baseWords = base.map((e) => e.sw);
const words = [];
for (let i = 0; i < 1500; i++) words.push(gradeWords[(i * 7919) % gradeWords.length]);
for (let i = 0; i < 1500; i++) words.push(baseWords[(i * 104729) % baseWords.length]);
for (let i = 0; i < 500; i++) words.push(` ${baseWords[(i * 31) % baseWords.length].toUpperCase()} `);
for (let i = 0; i < 500; i++) words.push(`zzq${i}x`);

const lookup = makeEcdictLookup(base);
const options = { overlay, ecdict: lookup, useOnline: false };
for (const w of words.slice(0, 500)) await resolveWord(w, options); // warm-up

const perCall = [];
let hits = 0;
const t0 = performance.now();
for (const w of words) {
  const s = performance.now();
  const r = await resolveWord(w, options);
  perCall.push(performance.now() - s);
  if (r.ph || r.pos || r.tr || r.en) hits++;
}
const total = performance.now() - t0;
line(`resolveWord offline, ${words.length} words`, stats(perCall));
console.log(`  total ${fmt(total)}, ${hits} hits, ${words.length - hits} misses`);

// 3. What the add screen pays per word: a fresh index and one resolution.
const addSamples = [];
for (let i = 0; i < 20; i++) {
  const s = performance.now();
  await resolveWord(gradeWords[i * 101], { overlay, ecdict: makeEcdictLookup(base), useOnline: false });
  addSamples.push(performance.now() - s);
}
line('fresh index + one resolution (add screen)', stats(addSamples));

const mem = process.memoryUsage();
console.log(`heap used ${(mem.heapUsed / 1048576).toFixed(1)} MiB, rss ${(mem.rss / 1048576).toFixed(1)} MiB`);
