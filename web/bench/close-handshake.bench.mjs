// The close handshake of the page in Node, for word banks of 1,000 and 10,000
// words: from the host's "flush-before-close" event to the page's confirm_close (cancel
// the write timer, write the whole store, confirm), next to the page's own whole-store
// write on the same data. The host is the test stand-in, its files on the real disk
// under a temporary folder. Prints figures only.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { flushBackend, getBackend, initStorage } from '../src/data/storage.js';
import { installFakeHost } from '../test/support/fake-host.mjs';
import { nodeFileIo } from '../test/support/node-file-io.mjs';

const SIZES = [1000, 10000];
const RUNS = 5;
const BANK_KEY = 'lmrl_u_local_bank_v1';

function bankText(size) {
  const bank = {};
  for (let i = 0; i < size; i++) {
    const word = `word${i}`;
    bank[word] = {
      word, addedAt: '2025-03-01T00:00:00.000Z', updatedAt: 1_740_000_000_000 + i, userOrder: i, familiarity: i % 6,
      introduced: true, lastReview: '2025-11-30T00:00:00.000Z', nextReview: '2025-12-20T00:00:00.000Z', lastFb: 'recall',
      history: [['2025-11-30T00:00:00.000Z', 'recall'], ['2025-11-20T00:00:00.000Z', 'hesitant']],
      struggleCount: 1, consecutiveCorrect: 2, consecutiveForgotten: 0, escalated: false, wordLevel: 3, bookStage: 3, gap: 10,
      ph: '/ˈwɜːd/', pos: 'n', tr: 'n. 单词；话语', en: `a common word, number ${i}`, grade: '初中', exam: 'zk gk cet4',
      tier: 2, vclass: '', count: '', ex: [{ en: `The ${word} is here.`, zh: '这个词在这里。' }], syn: ['term'], ant: [],
      phrase: false, exchange: '', forms: {},
    };
  }
  return JSON.stringify(bank);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1).padStart(8)} ms`;

const root = await mkdtemp(join(tmpdir(), 'lumorel-close-bench-'));
const quiet = { log: console.log, warn: console.warn, error: console.error, debug: console.debug };
try {
  const host = installFakeHost({ disk: nodeFileIo(root) });
  let confirmed = null;
  host.on('confirm_close', () => { confirmed?.(); return null; });
  for (const name of ['log', 'warn', 'error', 'debug']) console[name] = () => {};
  const bridge = await import('../src/data/desktop-bridge.js');
  await bridge.initFileBackend();
  await initStorage();
  const backend = getBackend();
  const rows = [];
  for (const words of SIZES) {
    backend.setItem(BANK_KEY, bankText(words));
    await flushBackend();
    const whole = [];
    const handshake = [];
    for (let i = 0; i < RUNS; i++) {
      backend.setItem('lmrl_u_local_stats_v1', `{"streak":${i}}`);
      backend.cancelFlush();
      let t0 = performance.now();
      if (!(await flushBackend())) throw new Error('write failed');
      whole.push(performance.now() - t0);

      backend.setItem('lmrl_u_local_stats_v1', `{"streak":${i + 0.5}}`);
      const done = new Promise((resolve) => { confirmed = resolve; });
      t0 = performance.now();
      host.emit('flush-before-close');
      await done;
      handshake.push(performance.now() - t0);
    }
    rows.push([words, median(whole), median(handshake)]);
  }
  Object.assign(console, quiet);
  console.log(`close handshake in Node, ${RUNS} runs each, median; node ${process.version}`);
  for (const [words, whole, handshake] of rows) {
    console.log(`\n${words} words`);
    console.log(`  page's whole-store write               ${ms(whole)}`);
    console.log(`  flush-before-close -> confirm_close    ${ms(handshake)}`);
  }
} finally {
  Object.assign(console, quiet);
  await rm(root, { recursive: true, force: true });
}
