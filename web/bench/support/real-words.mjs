// Real words for the benchmark banks: headwords of the built-in dictionary (the data
// folder's files, LUMOREL_DATA_DIR), each resolved as the add screen resolves a typed
// word offline (the grade list, then the dictionary base), and a year-bank of them.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { resolveTypedWord, isHit } from '../../src/bank/new-word.js';
import { makeEcdictLookup } from '../../src/dict/resolve.js';
import { buildYearBank, rng } from './year-bank.mjs';

export const DATA_DIR = process.env.LUMOREL_DATA_DIR ?? join(process.cwd(), '..', 'shared', 'data');

const readJson = (name) => JSON.parse(readFileSync(join(DATA_DIR, name), 'utf8'));

/**
 * The add screen's lookup results for `size` distinct dictionary words that it would
 * accept, in a fixed shuffled order (a learner meets words in no alphabetical order).
 */
export async function realResolutions(size, options) {
  const out = await realResolutionsUpTo(size, options);
  if (out.length < size) throw new Error(`the dictionary gives only ${out.length} words`);
  return out;
}

/** As realResolutions, but as many as the dictionary gives when that is fewer than `size`. */
export async function realResolutionsUpTo(size, { seed = 7 } = {}) {
  const overlay = Object.assign(Object.create(null), readJson('lumorel_grade_merged.json'));
  const entries = readJson('lumorel_ecdict_subset.json');
  const ecdict = makeEcdictLookup(entries);
  const words = [...new Set(entries.filter((e) => typeof e.tr === 'string' && e.tr !== '' && /^[a-z][a-z' -]*$/.test(e.sw)).map((e) => e.sw))];
  const rand = rng(seed);
  for (let i = words.length - 1; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [words[i], words[j]] = [words[j], words[i]];
  }
  const out = [];
  const seen = new Set();
  for (const word of words) {
    if (out.length === size) break;
    const result = await resolveTypedWord(word, { overlay, ecdict, serverLookup: null }, (w, options) =>
      import('../../src/dict/resolve.js').then((m) => m.resolveWord(w, { ...options, useOnline: false })));
    if (!isHit(result) || seen.has(result.w)) continue;
    seen.add(result.w);
    out.push(result);
  }
  return out;
}

/**
 * `size` lookup results of real entries, also past the number of words the dictionary
 * gives: after every real word come two-word phrases of them ("word other"), each with
 * the first word's entry, so that a bank larger than the dictionary still holds entries
 * of the real kind and size.
 */
export async function realResolutionsBeyond(size, options) {
  const out = await realResolutionsUpTo(size, options);
  const real = out.length;
  const taken = new Set(out.map((r) => r.w));
  for (let i = 0, step = 1; out.length < size; i++) {
    const first = out[i % real];
    const w = `${first.w} ${out[(i * 7919 + step) % real].w}`;
    if (taken.has(w)) {
      step++;
      continue;
    }
    taken.add(w);
    out.push({ ...first, w });
  }
  return out;
}

/** A year-bank (see year-bank.mjs) of `size` real words. Gives { bank, answers }. */
export async function buildRealWordBank(size) {
  return buildYearBank(size, { resolutions: await realResolutions(size) });
}
