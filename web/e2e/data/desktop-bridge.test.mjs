// Where the page keeps its data, as a person meets it: in an ordinary browser the
// settings screen says browser mode and the data sits in local storage; in a stand-in
// desktop host the page keeps it in the encrypted store file, writes it when the window
// is to close and finds it again at the next start, and leaves a key file it cannot
// read, and the store under it, untouched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cipherFromKeyBytes, base64ToBytes } from '../../src/data/cipher.js';
import { FileBackend } from '../../src/data/file-backend.js';
import { MemoryFileIo } from '../../test/support/memory-file-io.mjs';
import { APP_DATA_CODE, createFakeHost, fakeProtected } from '../../test/support/fake-host.mjs';
import { BANK_KEY, startBankHarness, toastText } from '../bank/helpers.mjs';
import { STATS_KEY } from '../support/page-state.mjs';
import { connectPageHost } from '../support/page-host.mjs';

const KEY_PATH = 'lumorel/.key';
const STORE_PATH = 'lumorel/store.json';
const OK_TEXT = '✅ 文件后端已启用 · 数据加密落盘到本机';

let env;
before(async () => { env = await startBankHarness(); });
after(async () => { await env?.close(); });

const globals = () => ({ __LUMOREL_DICT_URLS: env.dict.urls, __LUMOREL_SERVER_URL: env.dict.serverUrl });

async function openInHost(host) {
  const page = await env.h.newPage({ globals: globals() });
  await connectPageHost(page, host);
  await page.goto(env.h.url);
  await env.h.waitForMount(page);
  return page;
}

/** The storage banner as the settings screen shows it. */
async function readBanner(page) {
  await page.click('.tab[data-scr="mine"]');
  await page.waitForSelector('#scr-mine.is-active');
  return page.evaluate(() => {
    const el = document.getElementById('backendStatus');
    return { text: el.textContent, kinds: [...el.classList].filter((c) => c.startsWith('bs-')), visible: el.checkVisibility() };
  });
}

const ourLocalKeys = (page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('lmrl_')));

/** The key map of the store on `disk` (the store file and its change journal), decrypted with the key of its key file. */
async function readStoreFile(host, disk = host.disk) {
  const b64 = await host.invoke('unprotect_machine_key', { stored: disk.get(KEY_PATH, APP_DATA_CODE) });
  // The back end names the application-data folder by the plug-in's code; the disk keeps it under the fake host's.
  const io = {};
  for (const name of ['readTextFile', 'writeTextFile', 'exists', 'mkdir', 'readDir', 'removeFile', 'rename']) {
    io[name] = (...args) => disk[name](...args.slice(0, -1), { ...args.at(-1), dir: APP_DATA_CODE });
  }
  const backend = new FileBackend(io, STORE_PATH, await cipherFromKeyBytes(base64ToBytes(b64)), { console: { log() {}, debug() {}, warn() {}, error() {} } });
  await backend.ready();
  assert.equal(backend.loadError, null);
  return new Map(backend.keys().map((k) => [k, backend.getItem(k)]));
}

async function addWord(page, word) {
  await page.click('#fabAdd');
  await page.waitForSelector('#scr-add.is-active');
  await page.fill('#addInput', word);
  await page.click('#resolveBtn');
  await page.waitForFunction((w) => document.querySelector('#previewWrap .w')?.textContent === w, word);
  await page.click('#confirmAdd');
  assert.match(await toastText(page), new RegExp(`「${word}」已加入`));
}

test('in an ordinary browser the settings screen says browser mode and the data stays in local storage', async () => {
  const page = await env.h.openApp({ globals: globals() });
  assert.equal(await page.evaluate(() => '__SHELL_IPC__' in window), false);
  assert.deepEqual(await readBanner(page), { text: '🌐 浏览器模式 · 数据存于浏览器存储（未加密）', kinds: ['bs-info'], visible: true });
  await addWord(page, 'apple');
  const keys = await ourLocalKeys(page);
  assert.ok(keys.includes(BANK_KEY) && keys.includes(STATS_KEY), keys.join());
  assert.ok(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), BANK_KEY)).apple);
  assert.deepEqual(env.h.errors(page), []);
});

test('in the host a word added is in the encrypted store file once the window is to close, and the next start shows it', async () => {
  const host = createFakeHost();
  const page = await openInHost(host);
  assert.match(host.disk.get(KEY_PATH, APP_DATA_CODE), /^DP1:/);
  assert.deepEqual(await readBanner(page), { text: OK_TEXT, kinds: ['bs-ok'], visible: true });
  await addWord(page, 'apple');

  // The close request comes at once, while the add's write is under way. What the disk
  // holds when the page confirms the close is what the next start finds, should the
  // window go then (a late answer, such as the word's dictionary entry, may still write).
  let atConfirm = null;
  host.on('confirm_close', (args, next) => {
    atConfirm ??= host.disk.clone();
    return next(args);
  });
  host.emit('flush-before-close');
  await host.waitFor('confirm_close');
  const text = atConfirm.get(STORE_PATH, APP_DATA_CODE);
  assert.match(text, /^LM2:/);
  for (const path of atConfirm.paths(APP_DATA_CODE)) assert.ok(!atConfirm.get(path, APP_DATA_CODE).includes('apple'), `no plain text of the word in ${path}`);
  assert.ok(JSON.parse((await readStoreFile(host, atConfirm)).get(BANK_KEY)).apple);
  assert.deepEqual(await ourLocalKeys(page), [], 'nothing of the data in browser storage');
  await page.context().close();

  const next = createFakeHost({ disk: host.disk });
  const again = await openInHost(next);
  await again.click('.tab[data-scr="library"]');
  await again.waitForSelector('#scr-library.is-active');
  assert.deepEqual(await again.$$eval('#libList .lib-row .lr-w', (els) => els.map((e) => e.textContent)), ['apple']);
  assert.ok(!next.names().includes('protect_machine_key'), 'the key file is used as it is');
});

test('a key file the host cannot unprotect: key and store files stay as they were, browser storage serves, the banner says why', async () => {
  const disk = new MemoryFileIo();
  disk.put(KEY_PATH, fakeProtected(Buffer.alloc(32, 3).toString('base64'), 'another-user'), APP_DATA_CODE);
  disk.put(STORE_PATH, 'LM2:aGVhZGVy:c3lzdGVt:dXNlcg==', APP_DATA_CODE);
  const before = new Map(disk.files);
  const host = createFakeHost({ disk });
  const page = await openInHost(host);
  const banner = await readBanner(page);
  assert.match(banner.text, /^⚠️ 机器密钥无法读取/);
  assert.deepEqual(banner.kinds, ['bs-warn']);
  await addWord(page, 'apple');
  host.emit('flush-before-close');
  await host.waitFor('confirm_close');
  assert.deepEqual(new Map(disk.files), before);
  assert.ok((await ourLocalKeys(page)).includes(BANK_KEY), 'the session runs on browser storage');
});

test('a host with no secret store: the key file holds the unprotected form and the banner warns', async () => {
  const host = createFakeHost({ secretStore: false });
  const page = await openInHost(host);
  assert.match(host.disk.get(KEY_PATH, APP_DATA_CODE), /^RAW:/);
  const banner = await readBanner(page);
  assert.match(banner.text, /^⚠️ 机器密钥未受系统密钥库保护/);
  assert.deepEqual(banner.kinds, ['bs-warn']);
});
