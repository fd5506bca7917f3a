// A word bank the way a student's bank comes about: words added day by day over a
// year through the add screen's own record builder (some placed at a chosen level,
// most enriched with examples, synonyms and forms), then every introduced word
// answered on (or a little after) each of its due days with the review rules, up to
// today. The result is the bank object (days as day values) of the page.
import { buildNewWordRecord, enrichedRecord } from '../../src/bank/new-word.js';
import { applyFeedback, applyInitialFamiliarity, Feedback } from '../../src/learn/srs.js';
import { addDays, setClock, today } from '../../src/data/records.js';

const DAY_MS = 86_400_000;
const YEAR_DAYS = 365;
const LAST_DAYS_MISSED = 3;
const GRADES = ['小学', '初中', '高中'];
const EXAMS = ['zk', 'gk', 'cet4', 'cet6', 'ky', 'ielts', 'toefl', 'gre'];
const POS = ['n', 'v', 'adj', 'adv', 'n/v', 'v/n', 'adj/adv'];
const MEANINGS = ['苹果；苹果树', '建议；忠告', '放弃；遗弃', '能力；才能', '接近；通路', '意外；事故', '成就；完成', '获得；取得', '适应；改编', '足够的；充分的'];
const SYLLABLES = ['ab', 'ac', 'ad', 'al', 'am', 'an', 'ap', 'ar', 'at', 'ba', 'be', 'bi', 'bo', 'ca', 'ce', 'co', 'cu', 'da', 'de', 'di', 'do', 'el', 'em', 'en', 'ex', 'fa', 'fi', 'fo', 'ga', 'ge', 'gi', 'ha', 'he', 'hi', 'im', 'in', 'ir', 'la', 'le', 'li', 'lo', 'ma', 'me', 'mi', 'mo', 'na', 'ne', 'no', 'ob', 'op', 'or', 'pa', 'pe', 'pi', 'po', 'pro', 're', 'ri', 'ro', 'sa', 'se', 'si', 'so', 'ta', 'te', 'ti', 'to', 'tra', 'un', 'ur', 'va', 've', 'vi', 'vo'];

/** A deterministic pseudo-random source, so every run builds the same bank. */
export function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

const pick = (rand, list) => list[Math.floor(rand() * list.length)];

/** A distinct, word-like headword for entry i. */
function headword(rand, i) {
  let w = '';
  for (let n = 2 + Math.floor(rand() * 3); n > 0; n--) w += pick(rand, SYLLABLES);
  return `${w}${i.toString(36)}`;
}

/** What the dictionary tiers would have resolved for the word. */
function resolution(rand, w) {
  const exams = EXAMS.filter(() => rand() < 0.3);
  return {
    w,
    src: 'ecdict',
    ph: `/ˈ${w.slice(0, 3)}ə${w.slice(3, 6)}/`,
    pos: pick(rand, POS),
    tr: `${pick(rand, MEANINGS)}\n${pick(rand, MEANINGS)}`,
    en: `to do with ${w}; used when speaking of a ${w.slice(0, 4)} in general`,
    grade: rand() < 0.6 ? pick(rand, GRADES) : '',
    exam: exams.join(' '),
    tier: exams.slice(0, 2),
    vclass: rand() < 0.3 ? 'vt' : '',
    count: rand() < 0.2 ? 'U' : 'C',
    forms: { plural: `${w}s`, third: `${w}s`, ing: `${w}ing`, past: `${w}ed` },
  };
}

/** The enrichment that arrives after the word is added. */
function enrichment(rand, w) {
  return {
    examples: [
      `She talked about the ${w} for a long time before anyone listened.`,
      `他们花了很长时间讨论这个 ${w}，最后才达成一致。`,
    ],
    syn: [`${w.slice(0, 4)}ish`, `near-${w.slice(0, 5)}`],
    ant: rand() < 0.5 ? [`un${w.slice(0, 5)}`] : [],
    forms: { done: `${w}ed`, er: `${w}er` },
  };
}

/** A learner's answer: better the more familiar the word already is. */
function answer(rand, record) {
  const x = rand();
  const recall = 0.55 + 0.07 * (record.familiarity || 0);
  if (x < recall) return Feedback.RECALL;
  if (x < recall + (1 - recall) * 0.6) return Feedback.HESITANT;
  return Feedback.FORGOTTEN;
}

/**
 * A bank of `size` words added over the last year up to `day` (a day value, default
 * today), with the review history a year of use leaves. Gives { bank, answers }.
 * `resolutions` (optional) gives the add screen's lookup results to add, in order, in
 * place of made-up words; there must be at least `size` of them.
 */
export function buildYearBank(size, { day = today(), seed = 20260301, resolutions = null } = {}) {
  const rand = rng(seed + size);
  const first = addDays(day, -YEAR_DAYS);
  // The learner has not opened the program for the last three days: a backlog waits.
  const stop = addDays(day, -LAST_DAYS_MISSED).getTime();
  const bank = Object.create(null);
  let answers = 0;
  try {
    for (let i = 0; i < size; i++) {
      // Words arrive evenly over the year, the newest last (highest userOrder).
      const added = addDays(first, Math.floor((i / size) * YEAR_DAYS));
      const at = added.getTime() + 9 * 3_600_000 + Math.floor(rand() * 12 * 3_600_000);
      setClock(() => at);
      const found = resolutions ? resolutions[i] : resolution(rand, headword(rand, i));
      const w = found.w;
      let record = buildNewWordRecord(found, [{ userOrder: i - 1 }], { now: at, day: added });
      if (rand() < 0.5) applyInitialFamiliarity(record, pick(rand, [Feedback.RECALL, Feedback.HESITANT, Feedback.FORGOTTEN]), added);
      if (rand() < 0.8) record = enrichedRecord(record, enrichment(rand, w), at + 60_000);

      // A new word waits a few days for the today queue; recent ones are still waiting.
      let next = record.introduced ? record.nextReview.getTime() : added.getTime() + Math.floor(rand() * 20) * DAY_MS;
      while (next < stop) {
        // Reviews are sometimes late by a day or two.
        const on = new Date(Math.min(stop - DAY_MS, next + Math.floor(rand() * rand() * 3) * DAY_MS));
        setClock(() => on.getTime() + 20 * 3_600_000);
        applyFeedback(record, answer(rand, record), on);
        answers++;
        next = record.nextReview.getTime();
      }
      bank[w] = record;
    }
  } finally {
    setClock(null);
  }
  return { bank, answers };
}
