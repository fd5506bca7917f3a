// Export and import of a 10,000-word bank, step by step, next to JSON stringify and
// parse of the same data, and the password key derivation alone. In Node the store is
// the encrypted file back end over a temporary folder, as inside the desktop host; the
// same steps then run in headless Chromium, whose crypto, Base64 and compression
// streams are native like the webview's (there the write is left out: browser storage
// cannot hold a bank of this size). Prints figures only.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cipherFromKeyBytes, deriveExportKey } from '../src/data/cipher.js';
import { configureFileBackend, resetBackend, flushBackend } from '../src/data/storage.js';
import * as store from '../src/data/store.js';
import {
  buildExportJson, encryptBundleText, decryptBundleText, gzipIfAvailable, EXPORT_KDF_ITERATIONS,
} from '../src/transfer/export.js';
import { gunzipText, parseBundle } from '../src/transfer/import.js';
import { nodeFileIo } from '../test/support/node-file-io.mjs';
import { startHarness } from '../e2e/support/browser.mjs';

const WORDS = 10000;
const RUNS = 5;
const PASSWORD = 'bench-password-1';

/**
 * A bank of n records shaped as the add flow and the review rules leave them, the same
 * on every run. Self-contained: its source is also run inside the browser.
 */
function makeBank(n) {
  let seed = n >>> 0;
  const rand = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);
  const day = () => new Date(Date.UTC(2025, 0, 1) + Math.floor(rand() * 365) * 86400000);
  const bank = Object.create(null);
  for (let i = 0; i < n; i++) {
    let word = '';
    for (let k = 4 + Math.floor(rand() * 7); k > 0; k--) word += 'abcdefghijklmnopqrstuvwxyz'[Math.floor(rand() * 26)];
    word += i;
    const history = [];
    for (let k = Math.floor(rand() * 8); k > 0; k--) history.push([day(), ['recall', 'hesitant', 'forgotten'][Math.floor(rand() * 3)]]);
    bank[word] = {
      word, addedAt: day(), updatedAt: 1735689600000 + Math.floor(rand() * 3e10), userOrder: i,
      familiarity: Math.floor(rand() * 6), lastReview: day(), nextReview: day(),
      struggleCount: Math.floor(rand() * 4), consecutiveCorrect: Math.floor(rand() * 5), consecutiveForgotten: 0,
      introduced: true, history, wordLevel: 1 + Math.floor(rand() * 6), bookStage: 3, gap: 0, escalated: false,
      lastFb: 'recall', ph: `/ˈ${word.slice(0, 4)}ən/`, pos: 'n/v', tr: '苹果；苹果树；采摘，收获',
      en: `n. a common word used when talking about ${word}\nv. to ${word} something`,
      grade: '初中', exam: 'zk gk cet4', tier: ['zk', 'gk'], vclass: '', count: 'C',
      ex: [`She picked up the ${word} from the table.`], syn: ['fruit'], ant: [], phrase: false, exchange: '',
      forms: { plural: `${word}s` },
    };
  }
  return bank;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

async function time(fn) {
  const times = [];
  let result;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    result = await fn();
    times.push(performance.now() - t0);
  }
  return { median: median(times), min: Math.min(...times), result };
}

// The file back end traces every write on the console; the figures are printed at the end.
const print = console.log.bind(console);
const out = [];
const say = (text) => out.push(text);
function line(label, t) {
  say(`  ${label.padEnd(52)} ${t.median.toFixed(1).padStart(8)} ms (${t.min.toFixed(1)})`);
}
console.log = () => {};
console.debug = () => {};

const root = await mkdtemp(join(tmpdir(), 'lumorel-bench-'));
try {
  const cipher = await cipherFromKeyBytes(crypto.getRandomValues(new Uint8Array(32)));
  configureFileBackend(nodeFileIo(root), cipher, 'lumorel/store.json');
  resetBackend();
  await store.initStore();
  const bank = makeBank(WORDS);
  for (const word of Object.keys(bank)) store.bank[word] = bank[word];
  store.saveState();
  await flushBackend();

  say(`export and import of a ${WORDS}-word bank, ${RUNS} runs each, median (min); node ${process.version}`);

  const build = await time(() => buildExportJson());
  const json = build.result;
  const bundleObject = JSON.parse(json);
  const stringify = await time(() => JSON.stringify(bundleObject, null, 2));
  const gzip = await time(() => gzipIfAvailable(json));
  const gz = gzip.result.bytes;
  const encrypt = await time(() => encryptBundleText(json, PASSWORD));
  const sealed = encrypt.result;
  say(`\nbundle ${mb(Buffer.byteLength(json))}, gzip ${mb(gz.length)}, encrypted text ${mb(sealed.length)}`);
  say('export');
  line('build the bundle JSON (buildExportJson)', build);
  line('  next to: JSON.stringify of the same data, pretty', stringify);
  line('gzip the JSON (compression stream)', gzip);
  line('encrypt: PBKDF2 + AES-256-GCM + Base64', encrypt);

  const decrypt = await time(() => decryptBundleText(sealed, PASSWORD));
  const inflate = await time(() => gunzipText(gz));
  const parse = await time(() => JSON.parse(json));
  const validate = await time(() => parseBundle(json));
  const parsed = validate.result.bundle;
  let flushed = true;
  const write = await time(async () => {
    store.applyImportedBundle(parsed);
    flushed = (await flushBackend()) && flushed;
  });
  say('import');
  line('decrypt: PBKDF2 + Base64 + AES-256-GCM', decrypt);
  line('inflate the gzip (decompression stream, capped)', inflate);
  line('parse and validate (parseBundle)', validate);
  line('  next to: JSON.parse of the same text', parse);
  line(`write: overwrite + store file flush${flushed ? '' : ' (FAILED)'}`, write);

  const salt = crypto.getRandomValues(new Uint8Array(16));
  const kdf = await time(() => deriveExportKey(PASSWORD, salt, EXPORT_KDF_ITERATIONS));
  line(`PBKDF2-SHA-256 alone, ${EXPORT_KDF_ITERATIONS} iterations`, kdf);
} finally {
  console.log = print;
  await rm(root, { recursive: true, force: true });
}
print(out.join('\n'));

// The same steps inside the page, with the page's own modules.
async function stepsInPage({ bankSource, words, runs, password }) {
  const exp = await import('/src/transfer/export.js');
  const imp = await import('/src/transfer/import.js');
  const store = await import('/src/data/store.js');
  const { deriveExportKey } = await import('/src/data/cipher.js');
  const bank = (0, eval)(`(${bankSource})`)(words);
  for (const word of Object.keys(store.bank)) delete store.bank[word];
  Object.assign(store.bank, bank);
  const time = async (fn) => {
    const times = [];
    let result;
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      result = await fn();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], min: times[0], result };
  };
  const figures = {};
  const build = await time(() => exp.buildExportJson());
  const json = build.result;
  const data = JSON.parse(json);
  figures.build = build;
  figures.stringify = await time(() => JSON.stringify(data, null, 2));
  figures.gzip = await time(() => exp.gzipIfAvailable(json));
  const gz = figures.gzip.result.bytes;
  figures.encrypt = await time(() => exp.encryptBundleText(json, password));
  const sealed = figures.encrypt.result;
  figures.decrypt = await time(() => exp.decryptBundleText(sealed, password));
  figures.inflate = await time(() => imp.gunzipText(gz));
  figures.validate = await time(() => imp.parseBundle(json));
  figures.parse = await time(() => JSON.parse(json));
  const salt = crypto.getRandomValues(new Uint8Array(16));
  figures.kdf = await time(() => deriveExportKey(password, salt, exp.EXPORT_KDF_ITERATIONS));
  for (const f of Object.values(figures)) delete f.result;
  figures.version = navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0] ?? navigator.userAgent;
  return figures;
}

const h = await startHarness();
try {
  const page = await h.openApp();
  const f = await page.evaluate(stepsInPage, { bankSource: makeBank.toString(), words: WORDS, runs: RUNS, password: PASSWORD });
  out.length = 0;
  say(`\nthe same in headless Chromium (${f.version}), ${RUNS} runs each, median (min)`);
  say('export');
  line('build the bundle JSON (buildExportJson)', f.build);
  line('  next to: JSON.stringify of the same data, pretty', f.stringify);
  line('gzip the JSON (compression stream)', f.gzip);
  line('encrypt: PBKDF2 + AES-256-GCM + Base64', f.encrypt);
  say('import');
  line('decrypt: PBKDF2 + Base64 + AES-256-GCM', f.decrypt);
  line('inflate the gzip (decompression stream, capped)', f.inflate);
  line('parse and validate (parseBundle)', f.validate);
  line('  next to: JSON.parse of the same text', f.parse);
  line(`PBKDF2-SHA-256 alone, ${EXPORT_KDF_ITERATIONS} iterations`, f.kdf);
  print(out.join('\n'));
} finally {
  await h.close();
}
