// Start-up record repairs over the shipped data files on a 10,000-word bank: the first
// start of a bank of older records (every repair runs), a later start on the repaired
// bank, and, for scale, one offline resolution per word. Prints figures only.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { dataDir } from '../../tools/page-files.mjs';
import { makeEcdictLookup, resolveWord } from '../src/dict/resolve.js';
import { hydrateBank } from '../src/frame/repairs.js';
import * as store from '../src/data/store.js';
import { MemoryStorage, installLocalStorage } from '../test/support/fake-storage.mjs';
import { initStorage, resetBackend } from '../src/data/storage.js';

const N = 10_000;
const dir = dataDir();
const overlay = Object.assign(Object.create(null), JSON.parse(readFileSync(join(dir, 'lumorel_grade_merged.json'), 'utf8')));
const base = JSON.parse(readFileSync(join(dir, 'lumorel_ecdict_subset.json'), 'utf8'));
const words = [];
for (let i = 0; words.length < N; i++) words.push(base[(i * 7919) % base.length].sw);
const unique = [...new Set(words)];

// Older records: full part-of-speech names, bracketed translations, tiers without exam,
// exchange codes as forms, no vclass or count.
function olderBank() {
  const bank = {};
  unique.forEach((w, i) => {
    bank[w] = {
      word: w, addedAt: '2025-01-01T00:00:00.000Z', updatedAt: 1735689600000 + i, userOrder: i,
      familiarity: i % 6, introduced: true, nextReview: '2025-02-01T00:00:00.000Z', history: [],
      pos: i % 3 === 0 ? 'Noun' : 'n', tr: i % 4 === 0 ? '释义 [口]' : '释义', tier: ['cet4'], exam: '',
      forms: i % 5 === 0 ? { plural: 's:x' } : { plural: `${w}s` }, ex: [], syn: [], ant: [],
    };
  });
  return bank;
}

const ctx = () => ({
  BOOT_OVERLAY: overlay,
  BOOT_ECDICT: base,
  // Every word already has an (empty) enrichment entry, so the prefetch loads nothing.
  dictApi: Object.fromEntries(unique.map((w) => [w, {}])),
  fns: { loadDict: async () => {} },
});

const storage = new MemoryStorage({ lmrl_u_local_bank_v1: JSON.stringify(olderBank()) });
installLocalStorage(storage);
resetBackend();
await initStorage();
store.reloadAll();
console.log(`bank: ${Object.keys(store.bank).length} words; data: ${base.length} base entries`);

let t0 = performance.now();
const first = await hydrateBank(ctx());
console.log(`hydrateBank, first start (all repairs)   ${(performance.now() - t0).toFixed(1)} ms  changed=${first.changed}`);

const laterRuns = [];
let laterChanged = false;
for (let run = 0; run < 7; run++) {
  store.reloadAll();
  const c = ctx();
  t0 = performance.now();
  laterChanged ||= (await hydrateBank(c)).changed;
  laterRuns.push(performance.now() - t0);
}
laterRuns.sort((a, b) => a - b);
console.log(`hydrateBank, later start (repaired)      median ${laterRuns[3].toFixed(1)} ms  min ${laterRuns[0].toFixed(1)} ms  changed=${laterChanged}`);

const lookup = makeEcdictLookup(base);
t0 = performance.now();
for (const w of unique) await resolveWord(w, { overlay, ecdict: lookup, useOnline: false });
console.log(`offline resolveWord, once per word       ${(performance.now() - t0).toFixed(1)} ms`);
