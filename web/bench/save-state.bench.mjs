// saveState after one answer and the store write that follows it, with the file back end
// the desktop page uses (AES-GCM, files made durable as the host makes them), for banks
// of 1,000, 10,000 and 50,000 well-used words. Next to it, in the same run, the floor of
// the same bytes: JSON.stringify of the bank, then the bare pipeline (serialise the key
// map + AES-GCM + Base64 + write + fsync + rename). Prints figures only.
import { mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MemoryStorage, installLocalStorage } from '../test/support/fake-storage.mjs';
import { nodeFileIo } from '../test/support/node-file-io.mjs';
import { cipherFromKeyBytes } from '../src/data/cipher.js';
import { configureFileBackend, flushBackend, getBackend, resetBackend, setUserNamespace } from '../src/data/storage.js';
import * as store from '../src/data/store.js';
import { buildStoreContents, payloadJson } from '../src/data/store-format.js';
import { writeDurably } from './support/durable-write.mjs';
import { wellUsedBankText } from './support/well-used-bank.mjs';

const SIZES = [1_000, 10_000, 50_000];
const RUNS = 7;
const BANK_KEY = 'lmrl_u_local_bank_v1';
const silent = { log() {}, debug() {}, warn() {}, error() {} };


async function time(fn) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await fn(i);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return `median ${times[RUNS >> 1].toFixed(1).padStart(7)} ms, min ${times[0].toFixed(1).padStart(7)} ms`;
}

const root = mkdtempSync(join(tmpdir(), 'lumorel-save-state-'));
const key = crypto.getRandomValues(new Uint8Array(32));
const cipher = await cipherFromKeyBytes(key);
const aes = await crypto.subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt']);
console.log(`saveState + store write over the file back end, ${RUNS} runs each; node ${process.version}`);
try {
  for (const size of SIZES) {
    const dir = join(root, String(size));
    const io = nodeFileIo(dir);
    await io.mkdir('lumorel', { recursive: true });
    // The bank is in the store file before the page starts, as on a desktop.
    const contents = await buildStoreContents([[BANK_KEY, wellUsedBankText(size)]], cipher, { log() {} });
    if (contents.shards.length) throw new Error('a sharded store is not set up here');
    writeDurably(join(dir, 'lumorel/store.json'), contents.main);
    const durable = { ...io, writeTextFile: async (path, text) => writeDurably(join(dir, path), text) };
    const restore = installLocalStorage(new MemoryStorage());
    configureFileBackend(durable, cipher, 'lumorel/store.json', { console: silent });
    resetBackend();
    setUserNamespace(null);
    await store.initStore();
    const words = Object.keys(store.bank);
    const chars = getBackend().getItem(BANK_KEY).length;
    console.log(`\n${size} words (${(chars / 1e6).toFixed(2)} M chars)`);
    console.log(`  answer: saveState + store write   ${await time(async (i) => {
      const word = words[(i * 7919) % words.length];
      store.upsertWord(word, { ...store.bank[word], familiarity: (store.bank[word].familiarity + 1) % 6 });
      if (!(await flushBackend())) throw new Error('not written');
    })}`);
    console.log(`  floor: stringify + bare pipeline  ${await time(async () => {
      const text = JSON.stringify(store.bank);
      const plain = new TextEncoder().encode(payloadJson([[BANK_KEY, text]]));
      const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, aes, plain);
      writeDurably(join(dir, 'bare.tmp'), Buffer.from(sealed).toString('base64'));
      renameSync(join(dir, 'bare.tmp'), join(dir, 'bare'));
    })}`);
    if (getBackend().getItem(BANK_KEY) !== JSON.stringify(store.bank)) throw new Error('the stored text differs');
    restore();
  }
} finally {
  rmSync(root, { recursive: true, force: true });
}
