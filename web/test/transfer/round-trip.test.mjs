// What the export writes, the import reads back: a bank of 100,000 realistic words
// (about 1,300 bytes each) leaves through each export form and returns whole.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../src/data/store.js';
import { setClock } from '../../src/data/records.js';
import { exportData } from '../../src/transfer/export.js';
import { importFile, MAX_IMPORT_BYTES } from '../../src/transfer/import.js';
import { FIXED_NOW } from '../data/helpers.mjs';
import { bootStore, exportHost, realisticBankText, sleep, BANK_KEY } from './helpers.mjs';

const WORDS = 100_000;
const PASSWORD = 'round-trip 密码';

let env;
afterEach(() => { env?.restore(); env = null; setClock(null); });

let bankText = null;
const seededBank = () => (bankText ??= realisticBankText(WORDS));

/** Exports the seeded bank through a host that keeps the file's bytes; gives them. */
async function exportSeeded(options) {
  env = await bootStore({ [BANK_KEY]: seededBank() });
  assert.equal(Object.keys(store.bank).length, WORDS);
  // Inside the host: the encrypted form is sealed by the host as its parts come.
  const host = exportHost();
  const outcome = await exportData({
    ...options,
    host,
    confirmOversize: async (title, text) => assert.fail(`the export warned: ${text}`),
  });
  env.restore();
  env = null;
  return { outcome, bytes: host.files.get(outcome.name) };
}

/** Imports the bytes over an empty bank; gives the toasts and the stored bank text. */
async function importInto(bytes, name) {
  env = await bootStore({});
  let reloaded = false;
  await importFile(env.ctx, new File([bytes], name), {
    askPassword: async () => PASSWORD,
    askMode: async () => 'overwrite',
    reload: () => { reloaded = true; },
  });
  await sleep(250);
  return { toasts: env.toasts, reloaded, stored: env.storage.getItem(BANK_KEY) };
}

const forms = [
  ['encrypted', { encrypted: true, password: PASSWORD }],
  ['compressed', { encrypted: false }],
  ['plain', { encrypted: false, plain: true }],
];

for (const [form, options] of forms) {
  test(`a ${WORDS.toLocaleString('en')}-word bank exported ${form} imports whole`, async (t) => {
    setClock(() => FIXED_NOW);
    if (options.plain) {
      // The plain form is what a platform without compression streams writes.
      const saved = globalThis.CompressionStream;
      globalThis.CompressionStream = undefined;
      t.after(() => { globalThis.CompressionStream = saved; });
    }
    const { outcome, bytes } = await exportSeeded(options);
    assert.equal(outcome.form, form);
    assert.equal(outcome.words, WORDS);
    assert.ok(bytes.length <= MAX_IMPORT_BYTES, `${bytes.length} bytes fit the import`);

    const { toasts, reloaded, stored } = await importInto(bytes, outcome.name);
    assert.deepEqual(toasts, [`已导入 ${WORDS} 词，刷新中…`]);
    assert.equal(reloaded, true);
    assert.equal(stored, seededBank(), 'every record back as it was stored');
  });
}
