// Inflection data in the dictionary base's exchange-code notation ("p:went/d:gone"),
// and the ranking that cuts long word lists (synonyms, antonyms) down to the words
// that matter most for an exam learner.

/** Exam key -> rank; a lower rank comes first. Unknown keys and untiered words rank 8. */
export const TIER_RANK = Object.freeze(Object.assign(Object.create(null), {
  zk: 0, gk: 1, cet4: 2, cet6: 3, ky: 4, ielts: 5, toefl: 6, gre: 7,
}));
const UNRANKED = 8;

const CODES = '(?:s|p|d|done|3|3s|i|ing|er|est|t|r)';
const EXCHANGE_CODE = new RegExp(`\\/\\d*${CODES}:|^${CODES}:`, 'i');

/** True for a non-empty text written in exchange codes rather than as a plain word form. */
export function isExchangeCode(value) {
  return typeof value === 'string' && value !== '' && EXCHANGE_CODE.test(value);
}

/** True when forms is an object and any of its values is an exchange code. */
export function formsHaveExchangeCodes(forms) {
  if (!forms || typeof forms !== 'object') return false;
  return Object.values(forms).some(isExchangeCode);
}

/**
 * The tier index of one dictionary base: the lower-cased `sw` of every entry that has one,
 * and the first exam key of each entry's non-empty `tier` (first entry wins).
 */
export function buildTierIndex(entries) {
  const known = new Set();
  const firstTier = new Map();
  if (!Array.isArray(entries)) return { known, firstTier };
  for (const entry of entries) {
    if (!entry || typeof entry !== 'object') continue;
    const sw = entry.sw;
    if (typeof sw !== 'string' || sw === '') continue;
    const key = sw.toLowerCase();
    known.add(key);
    if (!firstTier.has(key) && Array.isArray(entry.tier) && entry.tier.length > 0) {
      firstTier.set(key, entry.tier[0]);
    }
  }
  return { known, firstTier };
}

// One index per loaded base array. The base arrives asynchronously at start-up; an index
// built before that would be empty for ever, so an empty base is never cached, and a base
// that was replaced (or filled in place) gets a fresh index.
const indexes = new WeakMap();
const EMPTY_INDEX = Object.freeze({ known: new Set(), firstTier: new Map() });

/** The tier index for the context's current `BOOT_ECDICT`. */
export function tierIndexFor(context) {
  const base = context ? context.BOOT_ECDICT : null;
  // A compact base (ecdict-base.js) built its tier index while it was read.
  if (base !== null && typeof base === 'object' && typeof base.tierIndex === 'function') return base.tierIndex();
  if (!Array.isArray(base) || base.length === 0) return EMPTY_INDEX;
  const cached = indexes.get(base);
  if (cached && cached.size === base.length) return cached.index;
  const index = buildTierIndex(base);
  indexes.set(base, { size: base.length, index });
  return index;
}

function rankOf(firstTierKey) {
  return typeof firstTierKey === 'string' && Object.hasOwn(TIER_RANK, firstTierKey)
    ? TIER_RANK[firstTierKey]
    : UNRANKED;
}

/**
 * At most n of the words: those known to the dictionary base first, by the rank of their
 * first exam key (stable), then the others in input order. A list of n or fewer words is
 * given back unchanged.
 */
export function rankByTier(context, words, n = 5) {
  if (!Array.isArray(words)) return [];
  if (words.length <= n) return words;
  const { known, firstTier } = tierIndexFor(context);
  const ranked = [];
  const others = [];
  words.forEach((word, pos) => {
    const key = typeof word === 'string' ? word.toLowerCase() : null;
    if (key !== null && known.has(key)) ranked.push({ word, pos, rank: rankOf(firstTier.get(key)) });
    else others.push(word);
  });
  ranked.sort((a, b) => a.rank - b.rank || a.pos - b.pos);
  return ranked.map((r) => r.word).concat(others).slice(0, Math.max(0, n));
}
