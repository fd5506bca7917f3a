// saveState (the whole bank as one JSON text into browser storage) for banks of 1,000,
// 10,000 and 50,000 words, in Node over an in-memory Storage, next to plain
// JSON.stringify of the same bank. The banks are loaded through the store, so their
// days are day values as on the page. Prints figures only.
import { MemoryStorage, installLocalStorage } from '../test/support/fake-storage.mjs';
import { configureFileBackend, resetBackend, setUserNamespace } from '../src/data/storage.js';
import * as store from '../src/data/store.js';
import { wellUsedBankText } from './support/well-used-bank.mjs';

const SIZES = [1_000, 10_000, 50_000];
const RUNS = 21;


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
  const storage = new MemoryStorage({ lmrl_u_local_bank_v1: wellUsedBankText(size) });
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
