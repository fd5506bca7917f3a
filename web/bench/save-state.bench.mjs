// saveState (the whole bank as one JSON text into browser storage) for banks of 1,000,
// 10,000 and 50,000 words, in Node over an in-memory Storage, next to plain
// JSON.stringify of the same bank. The banks are loaded through the store, so their
// days are day values as on the page. Prints figures only.
import { MemoryStorage, installLocalStorage } from '../test/support/fake-storage.mjs';
import { configureFileBackend, resetBackend, setUserNamespace } from '../src/data/storage.js';
import * as store from '../src/data/store.js';
import { today } from '../src/data/records.js';

const SIZES = [1_000, 10_000, 50_000];
const RUNS = 21;
const DAY_MS = 86_400_000;
const DAY = today().getTime();
const iso = (ms) => new Date(ms).toISOString();

// A well-used bank: a fifth new, the rest introduced with a short review history.
function bankText(size) {
  let seed = 4242;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const bank = {};
  for (let i = 0; i < size; i++) {
    const word = `word${i}`;
    const introduced = rand() >= 0.2;
    const history = [];
    if (introduced) for (let k = 0; k < 3; k++) history.push([iso(DAY - (k + 1) * 3 * DAY_MS), ['recall', 'hesitant', 'forgotten'][k]]);
    bank[word] = {
      word, addedAt: iso(DAY - Math.floor(rand() * 200) * DAY_MS), updatedAt: 1_700_000_000_000 + i, userOrder: i,
      familiarity: introduced ? Math.floor(rand() * 6) : 0, introduced,
      lastReview: introduced ? iso(DAY - 3 * DAY_MS) : null,
      nextReview: introduced ? iso(DAY + (Math.floor(rand() * 40) - 10) * DAY_MS) : null,
      lastFb: introduced ? 'recall' : null, history, struggleCount: 0, consecutiveCorrect: 1, consecutiveForgotten: 0,
      escalated: introduced && rand() < 0.1, wordLevel: 1 + Math.floor(rand() * 6), pos: 'n', tr: '单词；话语', grade: '初中',
    };
  }
  return JSON.stringify(bank);
}

function time(fn) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return `median ${times[RUNS >> 1].toFixed(1).padStart(6)} ms, min ${times[0].toFixed(1).padStart(6)} ms`;
}

console.log(`saveState over an in-memory Storage, ${RUNS} runs each; node ${process.version}`);
for (const size of SIZES) {
  const storage = new MemoryStorage({ lmrl_u_local_bank_v1: bankText(size) });
  const restore = installLocalStorage(storage);
  configureFileBackend(null);
  resetBackend();
  setUserNamespace(null);
  await store.initStore();
  const chars = storage.getItem('lmrl_u_local_bank_v1').length;
  console.log(`\n${size} words (${(chars / 1e6).toFixed(2)} M chars)`);
  console.log(`  saveState                      ${time(() => { if (!store.saveState()) throw new Error('not stored'); })}`);
  console.log(`  JSON.stringify(bank) alone     ${time(() => JSON.stringify(store.bank))}`);
  if (storage.getItem('lmrl_u_local_bank_v1') !== JSON.stringify(store.bank)) throw new Error('the stored text differs');
  restore();
}
