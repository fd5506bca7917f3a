// A store and an export far larger than one transfer (the host takes at most 8 MiB in
// one), in the real window: the change crosses to the host in parts into the journal,
// a compaction writes the store with its user part in two shard files, and the next start
// reads every word back; the encrypted
// export crosses as the parts of one upload, and the file decrypts to the bundle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { decryptBundleText } from '../../web/src/transfer/export.js';
import { OK_TEXT, closeAndTime, desktopHome, envFor, requireKeyringTools, startScripted } from './support/desktop.mjs';

requireKeyringTools();

const WORDS = 8000;
const MESSAGE_CAP = 65 * 1048576;
const PASSWORD = 'large-store-pw';

// Runs in the page: a bank of WORDS long records through the store, written, then exported.
const SEED_AND_EXPORT = String.raw`
const until = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) { const v = test(); if (v) return v; if (Date.now() > end) return null; await new Promise((r) => setTimeout(r, 50)); }
};
const banner = document.getElementById('backendStatus');
const out = { banner: await until(() => !banner.classList.contains('hidden') && banner.textContent), errors: [] };
// What the page logs on the way, for the failure messages below.
for (const kind of ['log', 'error', 'warn']) {
  const write = console[kind].bind(console);
  console[kind] = (...a) => { out.errors.push(kind + ': ' + a.map((x) => String(x && x.message || x)).join(' ').slice(0, 300)); write(...a); };
}
const store = await import('/src/data/store.js');
const storage = await import('/src/data/storage.js');
// The banner comes when the back end is set up; the page's own start then loads the store.
await storage.getBackend().ready();
await new Promise((r) => setTimeout(r, 0));
for (let i = 0; i < WORDS; i++) {
  const word = 'word' + i;
  store.bank[word] = {
    word, addedAt: new Date(Date.UTC(2025, 2, 1)), updatedAt: 1740000000000 + i, userOrder: i, familiarity: i % 6,
    tr: 'n. 单词；话语 ' + i, en: 'a long English explanation of the word, number ' + i + ' '.repeat(8) + 'x'.repeat(8500),
    ex: [{ en: 'The ' + word + ' is here 😀.', zh: '这个词在这里。' }], history: [[new Date(Date.UTC(2025, 10, 30)), 'recall']],
  };
}
out.saved = store.saveState();
out.backend = storage.getBackend().constructor.name;
storage.cancelPendingFlush();
out.written = await storage.flushBackend();
// The change went to the journal as one large entry; a compaction makes it the store file.
out.compacted = await storage.getBackend().compact();
out.chars = storage.getBackend().getItem(storage.userKey('bank_v1')).length;
const ex = await import('/src/transfer/export.js');
try {
  const r = await ex.exportData({ encrypted: true, password: PASSWORD });
  out.export = { form: r.form, path: r.path, words: r.words };
} catch (err) {
  out.export = { error: String(err && err.message || err) };
}
return JSON.stringify(out);
`;

const COUNT = String.raw`
const until = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) { const v = test(); if (v) return v; if (Date.now() > end) return null; await new Promise((r) => setTimeout(r, 50)); }
};
const banner = document.getElementById('backendStatus');
const out = { banner: await until(() => !banner.classList.contains('hidden') && banner.textContent) };
const store = await import('/src/data/store.js');
out.words = await until(() => Object.keys(store.bank).length) ?? 0;
out.last = store.bank['word' + (WORDS - 1)]?.en?.slice(0, 60) ?? null;
return JSON.stringify(out);
`;

test('a store and an export larger than one message are written whole and read back', { timeout: 900000 }, async (t) => {
  const d = desktopHome(t);
  const session = await d.keyring();
  const script = (name, body) => {
    const path = join(d.home.home, `${name}.js`);
    return [path, `const WORDS = ${WORDS}, PASSWORD = ${JSON.stringify(PASSWORD)};\n${body}`];
  };

  const [seedPath, seedText] = script('seed', SEED_AND_EXPORT);
  writeFileSync(seedPath, seedText);
  const seed = startScripted(envFor(d.home, session), seedPath);
  d.cleanup(() => seed.program.stop());
  const r = await seed.result(600000);
  assert.equal(r?.banner, OK_TEXT, JSON.stringify(r)?.slice(0, 300));
  assert.equal(r.saved, true, `${r.backend}: ${r.errors.join('\n')}`);
  assert.equal(r.written, true, r.errors.join('\n'));
  assert.equal(r.compacted, true, r.errors.join('\n'));
  assert.ok(r.chars > MESSAGE_CAP, `a bank text of ${r.chars} characters`);
  assert.equal(r.export.form, 'encrypted', JSON.stringify(r.export));
  assert.equal(r.export.words, WORDS);
  await closeAndTime(seed.program, 120000);

  // The export: one whole file, no temporary parts left beside it, and it decrypts to the bank.
  const exports = dirname(r.export.path);
  const names = readdirSync(exports);
  assert.deepEqual(names, [basename(r.export.path)]);
  assert.ok(statSync(r.export.path).size > MESSAGE_CAP, 'an export larger than one message');
  const shards = readdirSync(d.folder).filter((n) => n.startsWith('store.json.user.'));
  assert.ok(shards.length >= 2, `the user part in shards: ${shards.join(', ')}`);
  const bundle = JSON.parse(await decryptBundleText(readFileSync(join(exports, names[0]), 'utf8'), PASSWORD));
  assert.equal(Object.keys(bundle.bank).length, WORDS);
  assert.equal(bundle.bank.word7.ex[0].en, 'The word7 is here 😀.');

  // The store: the next start reads every word back.
  const [countPath, countText] = script('count', COUNT);
  writeFileSync(countPath, countText);
  const count = startScripted(envFor(d.home, session), countPath);
  d.cleanup(() => count.program.stop());
  const c = await count.result(600000);
  assert.equal(c?.banner, OK_TEXT);
  assert.equal(c.words, WORDS);
  assert.match(c.last, /^a long English explanation of the word, number 7999/);
});
