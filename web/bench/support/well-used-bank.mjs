// A well-used bank as stored text, quick to build at any size: a fifth of the words new,
// the rest introduced with a short review history around today. Deterministic.
import { today } from '../../src/data/records.js';

const DAY_MS = 86_400_000;
const iso = (ms) => new Date(ms).toISOString();

/**
 * The bank of `size` words as JSON text. `updatedFrom` is the first word's change stamp
 * (each next word one later); `extra()` gives fields added to every record.
 */
export function wellUsedBankText(size, { updatedFrom = 1_700_000_000_000, extra = () => ({}) } = {}) {
  const day = today().getTime();
  let seed = 4242;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const bank = {};
  for (let i = 0; i < size; i++) {
    const word = `word${i}`;
    const introduced = rand() >= 0.2;
    const history = [];
    if (introduced) for (let k = 0; k < 3; k++) history.push([iso(day - (k + 1) * 3 * DAY_MS), ['recall', 'hesitant', 'forgotten'][k]]);
    bank[word] = {
      word, addedAt: iso(day - Math.floor(rand() * 200) * DAY_MS), updatedAt: updatedFrom + i, userOrder: i,
      familiarity: introduced ? Math.floor(rand() * 6) : 0, introduced,
      lastReview: introduced ? iso(day - 3 * DAY_MS) : null,
      nextReview: introduced ? iso(day + (Math.floor(rand() * 40) - 10) * DAY_MS) : null,
      lastFb: introduced ? 'recall' : null, history, struggleCount: 0, consecutiveCorrect: 1, consecutiveForgotten: 0,
      escalated: introduced && rand() < 0.1, wordLevel: 1 + Math.floor(rand() * 6), pos: 'n', tr: '单词；话语', grade: '初中',
      ...extra(),
    };
  }
  return JSON.stringify(bank);
}
