// Export and import in the real window: an encrypted export through the settings row
// goes into the data folder's `exports` through the host, its toast names the full path,
// and the file read back imports by overwrite into the encrypted store, which the next
// start of the program reads. The page is driven by a script the test observer runs
// (LUMOREL_E2E_SCRIPT); the program's home is a temporary one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, requireDisplay } from './program.mjs';
import { startScripted } from './support/desktop.mjs';
import { decryptBundleText } from '../../web/src/transfer/export.js';

requireDisplay();

const PASSWORD = 'window-pass-1';

// Runs in the page (the body of an async function); gives its findings as JSON text.
const EXPORT_THEN_IMPORT = `
const out = {};
// A step that never ends gives its name back rather than nothing.
let step = 'mount';
const stuck = new Promise((r) => setTimeout(() => r(JSON.stringify({ ...out, error: 'no end to the step: ' + step })), 80000));
const wait = async (ok, ms = 30000) => {
  const until = Date.now() + ms;
  while (!ok() && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  return ok();
};
const steps = (async () => { try {
  await wait(() => document.documentElement.dataset.mounted === 'true');
  step = 'modules';
  const store = await import('/src/data/store.js');
  const { importFile } = await import('/src/transfer/import.js');
  const { readTextFile } = await import('/src/shell/fs.js');
  const record = (word, userOrder) => ({ word, userOrder, familiarity: 2, wordLevel: 3, introduced: true,
    addedAt: new Date('2026-02-01T00:00:00Z'), nextReview: new Date('2026-03-03T00:00:00Z'), history: [], tr: '词' + word });
  store.upsertWord('kiwi', record('kiwi', 0));
  store.upsertWord('fig', record('fig', 1));

  document.querySelector('.tab[data-scr="mine"]').click();
  const pass = document.getElementById('encExportPass');
  pass.value = ${JSON.stringify(PASSWORD)};
  pass.dispatchEvent(new Event('input'));
  step = 'export';
  document.getElementById('exportBtn').click();
  const msg = document.querySelector('#toast .toast-msg');
  await wait(() => msg.textContent.startsWith('已加密导出到数据文件夹：'));
  out.exportToast = msg.textContent;
  const path = out.exportToast.slice('已加密导出到数据文件夹：'.length).split('\\n')[0];
  step = 'read back';
  const text = await readTextFile(path);
  out.readBack = text;

  // Change the bank, then take the export back by overwrite.
  store.deleteWord('fig');
  store.upsertWord('pear', record('pear', 2));
  const toasts = [];
  step = 'import';
  await importFile({ toast: (t) => toasts.push(t), dictApi: Object.create(null) }, new File([text], 'x.lmx'), {
    askPassword: async () => ${JSON.stringify(PASSWORD)},
    askMode: async () => 'overwrite',
    reload: () => { out.reloaded = true; },
  });
  await new Promise((r) => setTimeout(r, 400));
  step = 'after import';
  out.importToasts = toasts;
  out.bank = Object.keys(store.bank);
} catch (err) {
  out.error = String((err && err.stack) || err);
}
return JSON.stringify(out); })();
return Promise.race([steps, stuck]);
`;

const READ_BANK = `
const until = Date.now() + 30000;
while (document.documentElement.dataset.mounted !== 'true' && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
const store = await import('/src/data/store.js');
return JSON.stringify({ bank: Object.keys(store.bank), banner: document.getElementById('backendStatus').textContent });
`;

/** Runs the program once with a page script; gives the script's answer (parsed). */
async function runWithScript(home, name, body) {
  const script = join(home.home, name);
  writeFileSync(script, body);
  const run = startScripted(home.env, script);
  try {
    const answer = await run.result(100000);
    assert.ok(answer, `the page script answered (stderr: ${run.program.stderr().slice(-800)})`);
    return answer;
  } finally {
    await run.program.stop();
  }
}

test('an encrypted export saved into exports and imported back by overwrite', async (t) => {
  const home = makeHome();
  t.after(() => home.dispose());
  const exportsDir = join(home.appData, 'lumorel', 'exports');

  const first = await runWithScript(home, 'export-import.js', EXPORT_THEN_IMPORT);
  assert.equal(first.error, undefined, first.error);

  const names = readdirSync(exportsDir);
  assert.equal(names.length, 1);
  assert.match(names[0], /^lumorel-export-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.lmx$/);
  const saved = join(exportsDir, names[0]);
  assert.equal(first.exportToast, `已加密导出到数据文件夹：${saved}\n可在「打开数据文件夹」中取走`);

  const onDisk = readFileSync(saved, 'utf8');
  assert.equal(first.readBack, onDisk, 'the page read back the file the host wrote');
  assert.ok(onDisk.startsWith('LMEX1:'));
  const bundle = JSON.parse(await decryptBundleText(onDisk, PASSWORD));
  assert.deepEqual(Object.keys(bundle.bank), ['kiwi', 'fig']);

  assert.deepEqual(first.importToasts, ['已导入 2 词，刷新中…']);
  assert.equal(first.reloaded, true);
  assert.deepEqual(first.bank, ['kiwi', 'fig']);
  const storeText = readFileSync(join(home.appData, 'lumorel', 'store.json'), 'utf8');
  assert.ok(!storeText.includes('kiwi'), 'the store file holds no word in the clear');

  // The next start reads the imported bank from the encrypted store.
  const second = await runWithScript(home, 'read-bank.js', READ_BANK);
  assert.deepEqual(second.bank, ['kiwi', 'fig']);
});
