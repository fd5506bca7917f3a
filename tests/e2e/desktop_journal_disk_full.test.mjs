// A full disk, for real: the data folder on a small tmpfs of its own (a mount namespace
// held open for the test), filled up while the learner adds words in the window. Once a
// write has failed, every word added says that it was not saved (the add screen's
// failed-write form) until a write succeeds again; a compaction on the full disk fails
// and leaves the store as it was; once space is freed, nothing confirmed or not is lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, renameSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, makeHome, requireDisplay, sleep, startProgram } from './program.mjs';
import { closeAndTime } from './support/desktop.mjs';

requireDisplay();

// The tmpfs is mounted in a mount namespace of its own, which needs the right to make one.
try {
  execFileSync('unshare', ['-m', 'sh', '-c', 'd=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs "$d" && umount "$d" && rmdir "$d"'], { stdio: 'ignore' });
} catch {
  console.log('no mount namespace for a tmpfs here: skipped');
  process.exit(77);
}

const FAILED_FORM = '已加入本次会话，但未能写入本地存储';
const WORDS = ['apple', 'river', 'garden', 'window', 'teacher', 'orange', 'pencil', 'summer', 'bridge', 'doctor', 'flower', 'letter'];

// Runs in the page: adds words through the add screen; between stages it waits for a file
// the test moves into place (a move needs no space on a full disk) and moves one of its own.
const PAGE = String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) { const v = await test(); if (v) return v; if (Date.now() > end) return null; await sleep(25); }
};
const $ = (s) => document.querySelector(s);
const fsm = await import('/src/shell/fs.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const storage = await import('/src/data/storage.js');
const store = await import('/src/data/store.js');
const baseDir = BaseDirectory.AppData;
const out = { toasts: [], stages: {} };
const banner = $('#backendStatus');
await until(() => document.documentElement.dataset.mounted === 'true' && !banner.classList.contains('hidden'));
const stage = async (n) => {
  await fsm.rename('lumorel/page-' + n, 'lumorel/page-' + n + '.done', { oldPathBaseDir: baseDir, newPathBaseDir: baseDir });
  await until(() => fsm.exists('lumorel/test-' + n + '.done', { baseDir }), 300000);
};
const failing = () => banner.textContent.includes('未能写入存储文件');
let next = 0;
async function add() {
  const word = WORDS[next++];
  $('#fabAdd').click();
  await until(() => $('#scr-add.is-active'));
  const input = $('#addInput');
  input.value = word;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  $('#resolveBtn').click();
  await until(() => $('#previewWrap .preview .tier') && $('#previewWrap .w')?.textContent === word);
  const toast = $('#toast');
  toast.classList.remove('show');
  $('#confirmAdd').click();
  const text = await until(() => toast.classList.contains('show') && toast.querySelector('.toast-msg').textContent);
  // What the write made of it, once it has been tried.
  await storage.flushBackend();
  out.toasts.push({ word, text, failingBefore: out.failingNow ?? false, failingAfter: failing() });
  out.failingNow = failing();
  return text;
}
store.patchSettings({ daily: 0 });
await add();
await stage(1);                      // the test fills the disk
for (let i = 0; i < 6 && !failing(); i++) await add();
out.stages.failedAt = out.toasts.length;
await add();
await add();
out.compactFull = await storage.getBackend().compact?.() ?? null;
await stage(2);                      // the test frees the space
await add();
out.recovered = !failing();
await add();
out.compactFreed = await storage.getBackend().compact?.() ?? null;
out.words = WORDS.slice(0, next);
out.unsaved = storage.getBackend().unsavedKeys();
return JSON.stringify(out);
`;

test('a full disk: every add says it was not saved until a write succeeds; a compaction fails cleanly; nothing is lost once space is freed', { timeout: 600000 }, async (t) => {
  const home = makeHome();
  const dataDir = join(home.home, 'data');
  mkdirSync(dataDir, { recursive: true });
  // A process that holds the mount namespace with the tmpfs for as long as the test runs.
  const holder = spawn('unshare', ['-m', 'sh', '-c', 'mount -t tmpfs -o size=6m,mode=0755 tmpfs "$1" && echo mounted && exec sleep 3600', 'sh', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(async () => {
    holder.kill('SIGKILL');
    await sleep(200);
    home.dispose();
  });
  await new Promise((done) => holder.stdout.once('data', done));
  // The tmpfs as the program sees it.
  const inside = (...parts) => join(`/proc/${holder.pid}/root`, dataDir, 'com.lumorel', 'lumorel', ...parts);
  const script = join(home.home, 'disk-full.js');
  writeFileSync(script, `const WORDS = ${JSON.stringify(WORDS)};\n${PAGE}`);
  const report = `${script}.out`;
  const env = { ...home.env, LUMOREL_E2E_SCRIPT: script, LUMOREL_E2E_REPORT: report };
  mkdirSync(inside(), { recursive: true, mode: 0o700 });
  for (const n of [1, 2]) writeFileSync(inside(`page-${n}`), '');
  for (const n of [1, 2]) writeFileSync(inside(`test-${n}`), '');
  const program = startProgram(env, 'nsenter', ['-t', String(holder.pid), '-m', BIN]);
  t.after(() => program.stop());
  const reached = async (n) => {
    const end = Date.now() + 300000;
    while (!existsSync(inside(`page-${n}.done`)) && Date.now() < end && !program.exited()) await sleep(50);
    assert.ok(existsSync(inside(`page-${n}.done`)), `the page reached stage ${n}`);
  };

  await reached(1);
  // Fill the disk to its last byte.
  const fd = openSync(inside('filler'), 'w');
  for (const size of [1 << 20, 1 << 16, 1 << 12, 1 << 8, 1]) {
    const chunk = Buffer.alloc(size);
    for (;;) {
      try { writeSync(fd, chunk); } catch { break; }
    }
  }
  closeSync(fd);
  renameSync(inside('test-1'), inside('test-1.done'));

  await reached(2);
  rmSync(inside('filler'));
  renameSync(inside('test-2'), inside('test-2.done'));

  const end = Date.now() + 300000;
  while (!existsSync(report) && Date.now() < end && !program.exited()) await sleep(100);
  const { readFileSync } = await import('node:fs');
  const seen = JSON.parse(readFileSync(report, 'utf8'));
  console.log(JSON.stringify(seen.toasts.map((x) => [x.word, x.text.includes(FAILED_FORM) ? 'failed form' : 'saved', x.failingAfter])));
  assert.match(seen.toasts[0].text, /已加入 ·/, 'before the disk fills: saved');
  const failedAt = seen.stages.failedAt;
  assert.ok(failedAt > 1 && failedAt <= 7, `a write failed once the disk was full (after ${failedAt} words)`);
  // From the first add after a failed write until one succeeded again, every add says so.
  for (const toast of seen.toasts.slice(failedAt, -1)) {
    assert.ok(toast.text.includes(FAILED_FORM), `${toast.word}: "${toast.text}"`);
  }
  for (const toast of seen.toasts.slice(1, failedAt)) {
    if (toast.failingBefore) assert.ok(toast.text.includes(FAILED_FORM), `${toast.word}: "${toast.text}"`);
  }
  assert.equal(seen.compactFull, false, 'a compaction on the full disk fails');
  assert.equal(seen.recovered, true, 'the first write after space was freed succeeded');
  assert.match(seen.toasts.at(-1).text, /已加入 ·/, 'after a good write: saved again');
  assert.equal(seen.compactFreed, true);
  assert.deepEqual(seen.unsaved, []);
  assert.ok(!readdirSync(inside()).some((n) => n.endsWith('.tmp')), 'nothing of the failed compaction is left');
  await closeAndTime(program);

  // The store, copied off the tmpfs, read by the next start: every word added.
  const folder = join(home.appData, 'lumorel');
  const copy = join(home.home, 'copy');
  mkdirSync(copy, { recursive: true });
  for (const name of readdirSync(inside())) if (name.startsWith('store.json') || name === '.key') writeFileSync(join(copy, name), readFileSync(inside(name)));
  holder.kill('SIGKILL');
  await sleep(300);
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  for (const name of readdirSync(copy)) writeFileSync(join(folder, name), readFileSync(join(copy, name)), { mode: 0o600 });
  const checkScript = join(home.home, 'check.js');
  writeFileSync(checkScript, String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const banner = document.getElementById('backendStatus');
while (!(document.documentElement.dataset.mounted === 'true' && !banner.classList.contains('hidden'))) await sleep(25);
const store = await import('/src/data/store.js');
const storage = await import('/src/data/storage.js');
return JSON.stringify({ words: Object.keys(store.bank), loadError: storage.getStorageLoadError() });
`);
  const check = startProgram({ ...home.env, LUMOREL_E2E_SCRIPT: checkScript, LUMOREL_E2E_REPORT: `${checkScript}.out` });
  t.after(() => check.stop());
  const checkEnd = Date.now() + 120000;
  while (!existsSync(`${checkScript}.out`) && Date.now() < checkEnd && !check.exited()) await sleep(100);
  const after = JSON.parse(readFileSync(`${checkScript}.out`, 'utf8'));
  assert.equal(after.loadError, null);
  assert.deepEqual(after.words.sort(), [...seen.words].sort(), 'every word, saved at once or after the space was freed');
  await closeAndTime(check);
});
