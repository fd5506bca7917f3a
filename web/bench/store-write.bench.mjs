// One whole store write (serialise, encrypt, write, move into place) for word banks of
// 1,000, 10,000 and 50,000 words, next to the floor for the same bytes: AES-GCM alone
// over the payload, and a plain file write of the store file's size. Prints figures only.
import { mkdtemp, readdir, rm, writeFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bytesToBase64, cipherFromKeyBytes } from '../src/data/cipher.js';
import { FileBackend } from '../src/data/file-backend.js';
import { payloadJson } from '../src/data/store-format.js';
import { nodeFileIo } from '../test/support/node-file-io.mjs';

const SIZES = [1000, 10000, 50000];
const RUNS = 5;
const silent = { log() {}, debug() {}, warn() {}, error() {} };

/** A deterministic pseudo-random source, so every run builds the same bank. */
function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

function makeWord(rand, i) {
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  let w = '';
  for (let n = 4 + Math.floor(rand() * 7); n > 0; n--) w += letters[Math.floor(rand() * 26)];
  return `${w}${i}`;
}

function dayIso(rand) {
  return new Date(Date.UTC(2025, 0, 1) + Math.floor(rand() * 365) * 86400000).toISOString();
}

function wordRecord(rand, word, order) {
  const fam = Math.floor(rand() * 6);
  const history = [];
  for (let n = Math.floor(rand() * 8); n > 0; n--) {
    history.push({ d: dayIso(rand).slice(0, 10), fb: ['recall', 'hesitant', 'forgotten'][Math.floor(rand() * 3)], fam });
  }
  return {
    word, addedAt: dayIso(rand), updatedAt: 1735689600000 + Math.floor(rand() * 3e10), userOrder: order,
    familiarity: fam, introduced: true, lastReview: dayIso(rand), nextReview: dayIso(rand),
    lastFb: 'recall', history, struggleCount: Math.floor(rand() * 4), consecutiveCorrect: Math.floor(rand() * 5),
    consecutiveForgotten: 0, escalated: rand() < 0.1, wordLevel: 1 + Math.floor(rand() * 6), bookStage: 'cet4',
    gap: Math.floor(rand() * 30), ph: `/ˈ${word.slice(0, 4)}ən/`, pos: 'n. v.',
    tr: 'n. 苹果；苹果树\nv. 采摘，收获', en: `a common word used when talking about ${word} in everyday English`,
    grade: 'G8', exam: 'CET4 CET6 KY', tier: 2, vclass: 'core', count: Math.floor(rand() * 5000),
    ex: [{ en: `She picked up the ${word} from the table.`, zh: `她从桌上拿起了那个${word}。` }],
    syn: ['fruit', 'produce'], ant: [], phrase: [`${word} of one's eye`, `bad ${word}`],
    exchange: `p:${word}ed/d:${word}ed/i:${word}ing/3:${word}s`,
    forms: { past: `${word}ed`, ing: `${word}ing`, third: `${word}s` },
  };
}

function keyMap(words) {
  const rand = rng(words);
  const bank = {};
  for (let i = 0; i < words; i++) {
    const word = makeWord(rand, i);
    bank[word] = wordRecord(rand, word, i);
  }
  return [
    ['lmrl_srv_v1', JSON.stringify({ accessToken: 'a'.repeat(200), refreshToken: 'r'.repeat(64), email: 'u@example.com', userId: '42' })],
    ['lmrl_mig_v1', '{"v1":true}'],
    ['lmrl_u_42_bank_v1', JSON.stringify(bank)],
    ['lmrl_u_42_mine_v1', '{"daily":20,"dueCap":30,"reminder":false,"quizDefault":"zh"}'],
    ['lmrl_u_42_stats_v1', '{"streak":12,"lastActiveDate":"2025-12-16"}'],
  ];
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1).padStart(8)} ms`;
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

async function time(fn) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await fn();
    times.push(performance.now() - t0);
  }
  return { median: median(times), min: Math.min(...times) };
}

const cipher = await cipherFromKeyBytes(crypto.getRandomValues(new Uint8Array(32)));
const key = await crypto.subtle.importKey('raw', crypto.getRandomValues(new Uint8Array(32)), 'AES-GCM', false, ['encrypt']);
const root = await mkdtemp(join(tmpdir(), 'lumorel-bench-'));
console.log(`store write, ${RUNS} runs each, median (min); node ${process.version}`);
try {
  for (const words of SIZES) {
    const entries = keyMap(words);
    const io = nodeFileIo(join(root, String(words)));
    const backend = new FileBackend(io, 'lumorel/store.json', cipher, { console: silent });
    await backend.ready();
    for (const [k, v] of entries) backend.setItem(k, v);
    backend.cancelFlush();

    const whole = await time(async () => {
      backend.setItem('lmrl_u_42_stats_v1', `{"streak":${Math.random()}}`);
      backend.cancelFlush();
      if (!(await backend.flush())) throw new Error('write failed');
    });
    const folder = join(root, String(words), 'lumorel');
    let fileBytes = 0;
    for (const name of await readdir(folder)) fileBytes += (await stat(join(folder, name))).size;
    const payloadBytes = new TextEncoder().encode(payloadJson(entries)).length;

    const serialise = await time(async () => payloadJson(entries));
    const plain = new Uint8Array(payloadBytes);
    const aes = await time(() => crypto.subtle.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, key, plain));
    const sealed = new Uint8Array(payloadBytes + 28);
    const base64 = await time(async () => bytesToBase64(sealed));
    const filler = 'x'.repeat(fileBytes);
    const floorPath = join(root, `floor-${words}.txt`);
    const write = await time(() => writeFile(floorPath, filler, 'utf8'));

    console.log(`\n${words} words: payload ${mb(payloadBytes)}, store files ${mb(fileBytes)}, shards ${backend.lastShardCount}`);
    console.log(`  whole write (serialise+encrypt+write+move) ${ms(whole.median)} (${whole.min.toFixed(1)})`);
    console.log(`  serialise payload JSON alone               ${ms(serialise.median)} (${serialise.min.toFixed(1)})`);
    console.log(`  Base64 of the encrypted bytes alone        ${ms(base64.median)} (${base64.min.toFixed(1)})`);
    console.log(`  floor: AES-GCM alone over the payload      ${ms(aes.median)} (${aes.min.toFixed(1)})`);
    console.log(`  floor: plain file write of the file size   ${ms(write.median)} (${write.min.toFixed(1)})`);
  }
} finally {
  await rm(root, { recursive: true, force: true });
}
