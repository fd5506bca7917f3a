import { test, describe, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { captureConsole } from './helpers.mjs';
import { cipherFromKeyBytes } from '../../src/data/cipher.js';
import { FileBackend } from '../../src/data/file-backend.js';
import {
  LocalStorageBackend, configureFileBackend, flushBackend, getBackend, initStorage, resetBackend, setUserNamespace,
} from '../../src/data/storage.js';
import { MemoryStorage, installLocalStorage } from '../support/fake-storage.mjs';
import { MemoryFileIo } from '../support/memory-file-io.mjs';
import {
  APP_DATA_CODE, DATA_DIR, PORTABLE_DIR, captureAllConsole, fakeProtected, gate, installFakeHost,
  BODY,
} from '../support/fake-host.mjs';

// A stand-in for the #backendStatus element.
function fakeBanner(initial = ['hidden', 'bs-warn']) {
  const classes = new Set(initial);
  return {
    textContent: '',
    classes,
    classList: { add: (...c) => c.forEach((x) => classes.add(x)), remove: (...c) => c.forEach((x) => classes.delete(x)) },
  };
}

const KEY_B64 = Buffer.alloc(32, 7).toString('base64');
const OTHER_KEY_B64 = Buffer.alloc(32, 9).toString('base64');
const KEY_PATH = 'lumorel/.key';
const BANK_KEY = 'lmrl_u_local_bank_v1';

let restoreStorage;
beforeEach(() => {
  restoreStorage = installLocalStorage(new MemoryStorage());
  configureFileBackend(null);
  resetBackend();
  setUserNamespace(null);
});
afterEach(() => {
  delete globalThis.window;
  delete globalThis.document;
  restoreStorage();
  configureFileBackend(null);
  resetBackend();
});

// Each page gets its own copy of the module (its state lives for one page).
let n = 0;
async function freshBridge(banner = fakeBanner()) {
  globalThis.document = { getElementById: (id) => (id === 'backendStatus' ? banner : null) };
  const bridge = await import(`../../src/data/desktop-bridge.js?case=${n++}`);
  return { bridge, banner };
}

const settle = () => new Promise((r) => setTimeout(r, 10));
/** Waits, a few event-loop turns at a time, until `cond` holds (or gives up after about 5 s). */
const until = async (cond) => { for (let i = 0; i < 500 && !cond(); i++) await settle(); };

/**
 * Starts a page in a fake host over `disk` (a key file text seeds lumorel/.key) and runs
 * the desktop set-up. Gives the page, the host, the console lines and the secrets that
 * no line may hold: every key text that crossed the bridge and the key file's text.
 */
async function bootInHost({ keyFile, disk = new MemoryFileIo(), prepare, toast, ...hostOptions } = {}) {
  if (keyFile !== undefined) disk.put(KEY_PATH, keyFile, APP_DATA_CODE);
  const host = installFakeHost({ ...hostOptions, disk });
  prepare?.(host);
  const page = await freshBridge();
  if (toast) page.bridge.setToastSink(toast);
  const lines = await captureAllConsole(async () => {
    await page.bridge.initFileBackend();
    await settle();
  });
  const secrets = new Set([KEY_B64, OTHER_KEY_B64]);
  for (const [cmd, args] of host.calls) {
    if (cmd === 'protect_machine_key') secrets.add(args.dataB64);
    if (cmd === 'unprotect_machine_key') secrets.add(args.stored);
  }
  const onDisk = disk.get(KEY_PATH, APP_DATA_CODE);
  // A key file too short to hold a key ("hello", blanks) has nothing secret to leak.
  if (onDisk && onDisk.trim().length >= 24) secrets.add(onDisk.trim());
  return { ...page, host, disk, lines, secrets };
}

function assertNoKeyInLogs({ lines, secrets }) {
  for (const line of lines) {
    for (const s of secrets) assert.ok(!line.includes(s) && !line.includes(s.slice(4, 24)), `a log line holds key text: ${line}`);
  }
}

/** Whether the installed back end's cipher is the one of `keyB64`. */
async function installedKeyIs(keyB64) {
  const backend = getBackend();
  if (!(backend instanceof FileBackend)) return false;
  const probe = await (await cipherFromKeyBytes(Buffer.from(keyB64, 'base64'))).encrypt('probe');
  try {
    return (await backend.mkCipher.decrypt(probe)) === 'probe';
  } catch {
    return false;
  }
}

const keyFileWrites = (host) => host.calls.filter(([c, a]) => c.startsWith('plugin:fs|')
  && c !== 'plugin:fs|exists' && c !== 'plugin:fs|read_file' && String(a.path ?? a.newPath).startsWith(KEY_PATH));

describe('desktop bridge in an ordinary browser', () => {
  test('isDesktopHost looks for the bridge global', async () => {
    const { bridge } = await freshBridge();
    globalThis.window = {};
    assert.equal(bridge.isDesktopHost(), false);
    globalThis.window.__SHELL_IPC__ = {};
    assert.equal(bridge.isDesktopHost(), true);
    delete globalThis.window;
    assert.equal(bridge.isDesktopHost(), false, 'no window at all (Node)');
  });

  test('initFileBackend sets the browser-mode banner and nothing else', async () => {
    globalThis.window = {};
    const { bridge, banner } = await freshBridge();
    const lines = await captureConsole(() => bridge.initFileBackend());
    assert.equal(banner.textContent, '🌐 浏览器模式 · 数据存于浏览器存储（未加密）');
    assert.deepEqual([...banner.classes], ['bs-info']);
    assert.deepEqual(lines, []);
    assert.ok(getBackend() instanceof LocalStorageBackend);
  });

  test('host services give their browser answers', async () => {
    globalThis.window = {};
    const { bridge } = await freshBridge();
    assert.equal(await bridge.saveExportFile('a.json', new Uint8Array([1])), null);
    await assert.rejects(bridge.revealDataDir(), { message: bridge.NOT_IN_HOST_MESSAGE });
    assert.equal(await bridge.claimSingleInstance(), false);
    const lines = await captureConsole(async () => {
      await bridge.registerCloseFlush();
      await bridge.releaseSingleInstance();
      await bridge.showMainWindow();
      await bridge.showMainWindow();
    });
    assert.deepEqual(lines, []);
  });

  test('without a banner element nothing fails', async () => {
    const { bridge } = await freshBridge();
    globalThis.document = { getElementById: () => null };
    bridge.setBackendStatus('x', 'ok');
    delete globalThis.document;
    await bridge.initFileBackend();
  });
});

describe('status banner', () => {
  test('setBackendStatus replaces the kind class and shows the banner', async () => {
    const { bridge, banner } = await freshBridge();
    bridge.setBackendStatus('one', 'warn');
    bridge.setBackendStatus('two', 'ok');
    assert.equal(banner.textContent, 'two');
    assert.deepEqual([...banner.classes], ['bs-ok']);
  });

  test('a data warning is lifted by clearDataWarning, which does nothing otherwise', async () => {
    const { bridge, banner } = await freshBridge();
    bridge.setBackendStatus('info text', 'info');
    bridge.clearDataWarning();
    assert.equal(banner.textContent, 'info text', 'no warning shown: unchanged');
    bridge.showDataWarning('数据文件损坏');
    assert.equal(banner.textContent, '⚠️ 数据文件损坏（数据恢复后本提示可忽略）');
    assert.deepEqual([...banner.classes], ['bs-warn']);
    bridge.clearDataWarning();
    assert.equal(banner.textContent, bridge.FILE_BACKEND_OK_TEXT);
    assert.deepEqual([...banner.classes], ['bs-ok']);
  });

  test('isProtectedKeyText', async () => {
    const { bridge } = await freshBridge();
    for (const [text, want] of [['DP1:abc', true], ['RAW:abc', true], ['abc', false], ['dp1:abc', false], [null, false]]) {
      assert.equal(bridge.isProtectedKeyText(text), want, String(text));
    }
  });
});

describe('set-up in the host: the machine key', () => {
  test('first start: the instance is claimed, then a new key is protected, written in one step and hidden', async () => {
    const r = await bootInHost();
    const names = r.host.names();
    assert.ok(names.indexOf('claim_single_instance') < names.indexOf('protect_machine_key'), names.join());
    assert.ok(names.indexOf('claim_single_instance') < names.findIndex((c, i) => c === 'plugin:fs|exists'
      && r.host.calls[i][1].path === KEY_PATH), 'the key file is looked at only after the claim');
    const text = r.disk.get(KEY_PATH, APP_DATA_CODE);
    assert.match(text, /^DP1:/);
    assert.deepEqual(keyFileWrites(r.host).map(([c, a]) => [c, a.path ?? `${a.oldPath} -> ${a.newPath}`]), [
      ['plugin:fs|write_file', 'lumorel/.key.tmp'],
      ['plugin:fs|rename', 'lumorel/.key.tmp -> lumorel/.key'],
    ]);
    assert.equal(r.disk.get('lumorel/.key.tmp', APP_DATA_CODE), undefined);
    assert.ok(names.indexOf('set_hidden') > names.indexOf('plugin:fs|rename'));
    const protectedKey = r.host.calls.find(([c]) => c === 'protect_machine_key')[1].dataB64;
    assert.equal(Buffer.from(protectedKey, 'base64').length, 32);
    assert.ok(await installedKeyIs(protectedKey));
    assert.equal(r.banner.textContent, r.bridge.FILE_BACKEND_OK_TEXT);
    assert.deepEqual([...r.banner.classes], ['bs-ok']);
    assert.ok(r.lines.some((l) => l.includes('文件后端注入成功（FileBackend + AES 已启用）')));
    assertNoKeyInLogs(r);
  });

  test('a word stored by one page is in the encrypted store file and read by the next start', async () => {
    const first = await bootInHost();
    await initStorage();
    getBackend().setItem(BANK_KEY, '{"serendipity":{"word":"serendipity"}}');
    assert.equal(await flushBackend(), true);
    const store = first.disk.get('lumorel/store.json', APP_DATA_CODE);
    assert.match(store, /^LM2:/);
    assert.ok(!store.includes('serendipity'));
    const keyFile = first.disk.get(KEY_PATH, APP_DATA_CODE);

    configureFileBackend(null);
    resetBackend();
    const second = await bootInHost({ disk: first.disk });
    assert.equal(second.disk.get(KEY_PATH, APP_DATA_CODE), keyFile, 'the key file is not rewritten');
    assert.deepEqual(keyFileWrites(second.host), []);
    assert.ok(!second.host.names().includes('protect_machine_key'));
    await initStorage();
    assert.equal(getBackend().getItem(BANK_KEY), '{"serendipity":{"word":"serendipity"}}');
    assertNoKeyInLogs(first);
    assertNoKeyInLogs(second);
  });

  test('a "DP1:" key file is unprotected and used; nothing is written or hidden', async () => {
    const keyFile = fakeProtected(KEY_B64) + '\n';
    const r = await bootInHost({ keyFile });
    assert.ok(await installedKeyIs(KEY_B64));
    assert.equal(r.disk.get(KEY_PATH, APP_DATA_CODE), keyFile);
    assert.deepEqual(keyFileWrites(r.host), []);
    assert.ok(!r.host.names().includes('set_hidden'));
    assert.ok(!r.host.names().includes('protect_machine_key'));
    assert.equal(r.banner.textContent, r.bridge.FILE_BACKEND_OK_TEXT);
    assertNoKeyInLogs(r);
  });

  // Unprotected key files: the older bare Base64 form and the host's "RAW:" form.
  for (const [form, keyFile] of [['bare', `  ${KEY_B64}\n`], ['RAW:', `RAW:${KEY_B64}`]]) {
    test(`a ${form} key is converted to "DP1:" and hidden when protection works`, async () => {
      const r = await bootInHost({ keyFile });
      assert.ok(await installedKeyIs(KEY_B64));
      const text = r.disk.get(KEY_PATH, APP_DATA_CODE);
      assert.equal(text, fakeProtected(KEY_B64));
      assert.ok(r.host.names().includes('set_hidden'));
      assert.ok(r.lines.some((l) => l.includes('机器密钥已迁移为 DPAPI 保护格式')));
      assert.equal(r.banner.textContent, r.bridge.FILE_BACKEND_OK_TEXT);
      assertNoKeyInLogs(r);
    });

    test(`a ${form} key stays as it is when the host has no secret store, with the unprotected-key banner`, async () => {
      const r = await bootInHost({ keyFile, secretStore: false });
      assert.ok(await installedKeyIs(KEY_B64));
      assert.equal(r.disk.get(KEY_PATH, APP_DATA_CODE), keyFile);
      assert.deepEqual(keyFileWrites(r.host), []);
      assert.equal(r.banner.textContent, r.bridge.KEY_UNPROTECTED_TEXT);
      assert.deepEqual([...r.banner.classes], ['bs-warn']);
      assertNoKeyInLogs(r);
    });

    test(`a ${form} key stays as it is when protecting fails, and is used all the same`, async () => {
      const r = await bootInHost({ keyFile, prepare: (h) => h.on('protect_machine_key', () => { throw '保护机器密钥失败：系统拒绝'; }) });
      assert.ok(await installedKeyIs(KEY_B64));
      assert.equal(r.disk.get(KEY_PATH, APP_DATA_CODE), keyFile);
      assert.ok(r.lines.some((l) => l.includes('机器密钥 DPAPI 迁移失败（保留明文，下次启动重试）：')));
      assert.equal(r.banner.textContent, r.bridge.KEY_UNPROTECTED_TEXT);
      assertNoKeyInLogs(r);
    });
  }

  test('a conversion whose move fails leaves the old key file and no temporary file', async () => {
    const r = await bootInHost({
      keyFile: KEY_B64,
      prepare: (h) => h.on('plugin:fs|rename', (a, next) => (a.newPath === KEY_PATH ? Promise.reject('rename refused') : next(a))),
    });
    assert.ok(await installedKeyIs(KEY_B64));
    assert.equal(r.disk.get(KEY_PATH, APP_DATA_CODE), KEY_B64);
    assert.equal(r.disk.get('lumorel/.key.tmp', APP_DATA_CODE), undefined);
    assertNoKeyInLogs(r);
  });

  test('no key file and no secret store: a "RAW:" key is written with the unprotected-key banner; a restart opens the store', async () => {
    const first = await bootInHost({ secretStore: false });
    const text = first.disk.get(KEY_PATH, APP_DATA_CODE);
    assert.match(text, /^RAW:/);
    assert.ok(first.host.names().includes('set_hidden'));
    assert.equal(first.banner.textContent, first.bridge.KEY_UNPROTECTED_TEXT);
    assert.ok(getBackend() instanceof FileBackend, 'the file back end serves all the same');
    await initStorage();
    getBackend().setItem(BANK_KEY, '{"a":{"word":"a"}}');
    assert.equal(await flushBackend(), true);
    assertNoKeyInLogs(first);

    // A later start that finds a secret store converts the key and opens the same store.
    configureFileBackend(null);
    resetBackend();
    const second = await bootInHost({ disk: first.disk, secretStore: true });
    assert.match(second.disk.get(KEY_PATH, APP_DATA_CODE), /^DP1:/);
    assert.ok(await installedKeyIs(text.slice(4)));
    await initStorage();
    assert.equal(getBackend().getItem(BANK_KEY), '{"a":{"word":"a"}}');
    assert.equal(second.banner.textContent, second.bridge.FILE_BACKEND_OK_TEXT);
    assertNoKeyInLogs(second);
  });

  // A key file that exists but holds no usable key may be the only trace of the key the
  // store was written under: it is never replaced, and the store under it stays too.
  for (const [what, keyFile] of [
    ['a raw key with one junk character after it', KEY_B64 + 'x'],
    ['a raw key cut in half', KEY_B64.slice(0, 22)],
    ['a raw key with a character that is not Base64', KEY_B64.slice(0, 10) + '*' + KEY_B64.slice(11)],
    ['the Base64 of 16 bytes', Buffer.alloc(16, 1).toString('base64')],
    ['the text "hello"', 'hello'],
    ['a "RAW:" text that is not Base64', 'RAW:???'],
    ['a "RAW:" key cut in half', 'RAW:' + KEY_B64.slice(0, 22)],
    ['nothing (an empty file)', ''],
    ['white space only', ' \n'],
  ]) {
    test(`a key file holding ${what}: key and store stay byte for byte, browser storage serves, with the damaged-key banner`, async () => {
      const disk = new MemoryFileIo();
      disk.put('lumorel/store.json', 'LM2:header:system:user', APP_DATA_CODE);
      disk.put(KEY_PATH, keyFile, APP_DATA_CODE);
      const before = new Map(disk.files);
      const r = await bootInHost({ disk });
      assert.deepEqual(new Map(r.disk.files), before);
      assert.ok(!r.host.names().includes('protect_machine_key'), 'no new key is made');
      assert.ok(getBackend() instanceof LocalStorageBackend);
      assert.equal(r.banner.textContent, r.bridge.KEY_DAMAGED_TEXT);
      assert.deepEqual([...r.banner.classes], ['bs-warn']);
      await initStorage();
      getBackend().setItem(BANK_KEY, '{}');
      await flushBackend();
      assert.deepEqual(new Map(r.disk.files), before, 'nothing is written there later either');
      assertNoKeyInLogs(r);
    });
  }

  // With no store, shard, corrupt copy or journal beside it, nothing is encrypted under
  // whatever key a damaged key file held: it is moved aside and a new key opens a store.
  for (const [what, keyFile] of [
    ['a raw key with one junk character after it', KEY_B64 + 'x'],
    ['a raw key cut in half', KEY_B64.slice(0, 22)],
    ['the Base64 of 16 bytes', Buffer.alloc(16, 1).toString('base64')],
    ['the text "hello"', 'hello'],
    ['nothing (an empty file)', ''],
  ]) {
    test(`a key file holding ${what} and no store beside it: moved aside, a new key, the store opens, the banner says so once`, async (t) => {
      const at = Date.UTC(2026, 2, 1, 12, 30, 5);
      t.mock.method(Date, 'now', () => at);
      const disk = new MemoryFileIo();
      disk.put(KEY_PATH, keyFile, APP_DATA_CODE);
      disk.put('lumorel/exports/lumorel-export.json', '{}', APP_DATA_CODE);
      const r = await bootInHost({ disk });
      const aside = 'lumorel/.key.damaged-20260301-123005Z';
      assert.equal(r.disk.get(aside, APP_DATA_CODE), keyFile, 'the damaged key file kept, bytes unchanged');
      assert.match(r.disk.get(KEY_PATH, APP_DATA_CODE), /^DP1:/);
      const key = r.host.calls.find(([c]) => c === 'protect_machine_key')[1].dataB64;
      assert.ok(await installedKeyIs(key));
      assert.equal(r.banner.textContent, r.bridge.keyReplacedText('.key.damaged-20260301-123005Z', false));
      assert.deepEqual([...r.banner.classes], ['bs-warn']);
      assert.ok(r.banner.textContent.includes('未删除'));
      await initStorage();
      getBackend().setItem(BANK_KEY, '{"a":{"word":"a"}}');
      assert.equal(await flushBackend(), true);
      assertNoKeyInLogs(r);

      configureFileBackend(null);
      resetBackend();
      const next = await bootInHost({ disk: r.disk });
      assert.equal(next.banner.textContent, next.bridge.FILE_BACKEND_OK_TEXT, 'the next start says nothing more');
      await initStorage();
      assert.equal(getBackend().getItem(BANK_KEY), '{"a":{"word":"a"}}');
      assert.equal(next.disk.get(aside, APP_DATA_CODE), keyFile);
    });
  }

  test('without a secret store the new key is kept raw, and the banner says that too', async () => {
    const r = await bootInHost({ keyFile: 'hello', secretStore: false });
    assert.match(r.disk.get(KEY_PATH, APP_DATA_CODE), /^RAW:/);
    assert.ok(getBackend() instanceof FileBackend);
    assert.match(r.banner.textContent, /^⚠️ 机器密钥文件已损坏.*未受系统密钥库保护/);
  });

  test('an earlier copy under the same name is never written over', async (t) => {
    const at = Date.UTC(2026, 2, 1, 12, 30, 5);
    t.mock.method(Date, 'now', () => at);
    const disk = new MemoryFileIo();
    disk.put('lumorel/.key.damaged-20260301-123005Z', 'first', APP_DATA_CODE);
    disk.put(KEY_PATH, 'second', APP_DATA_CODE);
    const r = await bootInHost({ disk });
    assert.equal(r.disk.get('lumorel/.key.damaged-20260301-123005Z', APP_DATA_CODE), 'first');
    assert.equal(r.disk.get('lumorel/.key.damaged-20260301-123005Z-2', APP_DATA_CODE), 'second');
    assert.ok(getBackend() instanceof FileBackend);
  });

  // Anything that may be encrypted under the damaged key keeps it where it is.
  for (const [what, prepare] of [
    ['a temporary store copy', (disk) => disk.put('lumorel/store.json.tmp', 'LM2:x', APP_DATA_CODE)],
    ['a shard', (disk) => disk.put('lumorel/store.json.user.0', 'x', APP_DATA_CODE)],
    ['a shard under a fresh name', (disk) => disk.put('lumorel/store.json.user.k3j9.0', 'x', APP_DATA_CODE)],
    ['a corrupt copy', (disk) => disk.put('lumorel/store.json.corrupt-20250301-120000Z', 'LM2:x', APP_DATA_CODE)],
    ['a change journal', (disk) => disk.put('lumorel/store.json.journal.3', 'x', APP_DATA_CODE)],
  ]) {
    test(`a damaged key file beside ${what} stays as it is, and so does everything else`, async () => {
      const disk = new MemoryFileIo();
      disk.put(KEY_PATH, 'hello', APP_DATA_CODE);
      prepare(disk);
      const before = new Map(disk.files);
      const r = await bootInHost({ disk });
      assert.deepEqual(new Map(r.disk.files), before);
      assert.ok(!r.host.names().includes('protect_machine_key'));
      assert.ok(getBackend() instanceof LocalStorageBackend);
      assert.equal(r.banner.textContent, r.bridge.KEY_DAMAGED_TEXT);
    });
  }

  for (const [what, prepare] of [
    ['the folder cannot be listed', (h) => h.on('plugin:fs|read_dir', () => Promise.reject('read_dir refused: EACCES'))],
    ['the move is refused', (h) => h.on('plugin:fs|rename', (a, next) => (a.oldPath === KEY_PATH ? Promise.reject('rename refused: EACCES') : next(a)))],
  ]) {
    test(`a damaged key file with no store beside it stays as it is when ${what}`, async () => {
      const disk = new MemoryFileIo();
      disk.put(KEY_PATH, 'hello', APP_DATA_CODE);
      const before = new Map(disk.files);
      const r = await bootInHost({ disk, prepare });
      assert.deepEqual(new Map(r.disk.files), before);
      assert.ok(!r.host.names().includes('protect_machine_key'));
      assert.equal(r.banner.textContent, r.bridge.KEY_DAMAGED_TEXT);
    });
  }

  // What is plainly the key is read with the white space around it.
  for (const [what, keyFile] of [
    ['a "DP1:" text between tabs, blanks and CRLF', `\t ${fakeProtected(KEY_B64)} \r\n`],
    ['a "RAW:" key followed by blank lines', `RAW:${KEY_B64}\n\n\n`],
  ]) {
    test(`a key file holding ${what} opens the store`, async () => {
      const r = await bootInHost({ keyFile, secretStore: true });
      assert.ok(await installedKeyIs(KEY_B64));
      assert.ok(getBackend() instanceof FileBackend);
    });
  }

  // A key file that exists but cannot be used must survive, and so must the store under it.
  for (const [what, options] of [
    ['protected under another keyring', { keyFile: fakeProtected(OTHER_KEY_B64, 'ring-2') }],
    ['protected while no secret store is reachable', { keyFile: fakeProtected(OTHER_KEY_B64), secretStore: false }],
    ['that cannot be read', {
      keyFile: fakeProtected(OTHER_KEY_B64),
      prepare: (h) => h.on('plugin:fs|read_file', (a, next) => (a.path === KEY_PATH ? Promise.reject('read refused: EACCES') : next(a))),
    }],
    ['whose presence cannot be checked', {
      keyFile: fakeProtected(OTHER_KEY_B64),
      prepare: (h) => h.on('plugin:fs|exists', (a, next) => (a.path === KEY_PATH ? Promise.reject('stat refused: EACCES') : next(a))),
    }],
  ]) {
    test(`a key file ${what}: key and store files stay unchanged, browser storage serves, with the unreadable-key banner`, async () => {
      const { keyFile, ...rest } = options;
      const disk = new MemoryFileIo();
      disk.put('lumorel/store.json', 'LM2:header:system:user', APP_DATA_CODE);
      disk.put(KEY_PATH, keyFile, APP_DATA_CODE);
      const before = new Map(disk.files);
      const r = await bootInHost({ disk, ...rest });
      assert.deepEqual(new Map(r.disk.files), before);
      assert.ok(!r.host.names().includes('protect_machine_key'));
      assert.ok(!r.host.names().includes('set_hidden'));
      assert.ok(getBackend() instanceof LocalStorageBackend);
      assert.equal(r.banner.textContent, r.bridge.KEY_UNREADABLE_TEXT);
      assert.deepEqual([...r.banner.classes], ['bs-warn']);
      // The page still writes nothing there for the rest of its life.
      await initStorage();
      getBackend().setItem(BANK_KEY, '{}');
      await flushBackend();
      assert.deepEqual(new Map(r.disk.files), before);
      assertNoKeyInLogs(r);
    });
  }

  // A key that cannot be stored serves from memory, with the key warning and its toast.
  for (const [what, prepare] of [
    ['the folder refuses writes', (h) => h.on('plugin:fs|write_file', (a, next) => (String(a.path).startsWith(KEY_PATH) ? Promise.reject('permission denied') : next(a)))],
    ['the written text does not read back', (h) => h.on('plugin:fs|write_file', (a, next) => next(String(a.path).startsWith(KEY_PATH) ? { ...a, [BODY]: a[BODY].subarray(0, 10) } : a))],
  ]) {
    test(`no key file and ${what}: the key serves from memory, the key warning stays, the toast is shown`, async () => {
      const toasts = [];
      const r = await bootInHost({ prepare, toast: (text, options) => toasts.push([text, options]) });
      assert.equal(r.disk.get(KEY_PATH, APP_DATA_CODE), undefined);
      assert.equal(r.disk.get('lumorel/.key.tmp', APP_DATA_CODE), undefined, 'no key text left behind');
      assert.ok(getBackend() instanceof FileBackend);
      const key = r.host.calls.find(([c]) => c === 'protect_machine_key')[1].dataB64;
      assert.ok(await installedKeyIs(key));
      assert.equal(r.banner.textContent, '⚠️ 机器密钥写入失败（仅内存可用，重启后词库将不可解）');
      assert.deepEqual([...r.banner.classes], ['bs-warn']);
      assert.deepEqual(toasts, [[r.bridge.KEY_WRITE_FAILED_TOAST, { duration: 10000, kind: 'warn' }]]);
      assert.ok(r.lines.some((l) => l.includes('写机器密钥失败（密钥未落盘，但内存密钥仍可用）：')));
      r.bridge.showDataWarning('x');
      r.bridge.clearDataWarning();
      assert.equal(r.banner.textContent, '⚠️ x（数据恢复后本提示可忽略）', 'the key failure keeps the warning up');
      assertNoKeyInLogs(r);
    });
  }

  // A new key the host cannot protect (its secret store too slow to answer, or refusing)
  // is stored unprotected, as the host stores it where no secret store is reachable: a
  // store is never written under a key that is on disk nowhere, which the next start
  // (with a locked keyring, say) could only set aside as damaged.
  for (const [what, prepare] of [
    ['the secret store does not answer in time', (h) => h.on('protect_machine_key', () => { throw '系统密钥库无响应：10 秒内未应答'; })],
    ['protecting fails', (h) => h.on('protect_machine_key', () => { throw '保护机器密钥失败'; })],
    ['the host answers no protected text', (h) => h.on('protect_machine_key', () => null)],
    ['the protected text does not give the key back', (h) => h.on('unprotect_machine_key', () => OTHER_KEY_B64)],
  ]) {
    test(`no key file and ${what}: the key file holds the key unprotected, and the next start, keyring locked, opens the store`, async () => {
      const toasts = [];
      const r = await bootInHost({ prepare, toast: (text) => toasts.push(text) });
      const key = r.host.calls.find(([c]) => c === 'protect_machine_key')[1].dataB64;
      assert.equal(r.disk.get(KEY_PATH, APP_DATA_CODE), `RAW:${key}`);
      assert.ok(await installedKeyIs(key));
      assert.equal(r.banner.textContent, r.bridge.KEY_UNPROTECTED_TEXT);
      assert.deepEqual(toasts, []);
      await initStorage();
      getBackend().setItem(BANK_KEY, '{"w":{"word":"w"}}');
      assert.equal(await flushBackend(), true);
      assertNoKeyInLogs(r);

      configureFileBackend(null);
      resetBackend();
      const next = await bootInHost({ disk: r.disk, secretStore: false });
      await initStorage();
      assert.ok(getBackend() instanceof FileBackend);
      assert.equal(getBackend().loadError, null);
      assert.equal(getBackend().getItem(BANK_KEY), '{"w":{"word":"w"}}');
      assert.equal(next.banner.textContent, next.bridge.KEY_UNPROTECTED_TEXT);
    });
  }

  test('a key write failure found before the toast sink exists is toasted when the sink is set', async () => {
    const r = await bootInHost({ prepare: (h) => h.on('plugin:fs|write_file', (a, next) => (String(a.path).startsWith(KEY_PATH) ? Promise.reject('permission denied') : next(a))) });
    const toasts = [];
    r.bridge.setToastSink((text, options) => toasts.push([text, options]));
    assert.deepEqual(toasts, [[r.bridge.KEY_WRITE_FAILED_TOAST, r.bridge.WARN_TOAST_OPTIONS]]);
  });

  test('a store sealed under another key than the key file\'s: key and store stay byte for byte, browser storage serves, and its words are carried in once the keys match', async () => {
    const disk = new MemoryFileIo();
    disk.put(KEY_PATH, fakeProtected(OTHER_KEY_B64), APP_DATA_CODE);
    const first = await bootInHost({ disk });
    await initStorage();
    getBackend().setItem(BANK_KEY, JSON.stringify({ apple: { word: 'apple', updatedAt: 1 } }));
    assert.equal(await flushBackend(), true);
    // The key file now holds another key than the store was sealed under.
    disk.put(KEY_PATH, fakeProtected(KEY_B64), APP_DATA_CODE);
    const before = new Map(disk.files);
    configureFileBackend(null);
    resetBackend();
    const r = await bootInHost({ disk });
    await initStorage();
    assert.ok(getBackend() instanceof LocalStorageBackend);
    assert.equal(r.banner.textContent, r.bridge.KEY_MISMATCH_TEXT);
    assert.match(r.banner.textContent, /原样/);
    assert.match(r.banner.textContent, /并入数据文件/);
    getBackend().setItem(BANK_KEY, JSON.stringify({ pear: { word: 'pear', updatedAt: 2 } }));
    assert.equal(await flushBackend(), true);
    assert.deepEqual(new Map(disk.files), before, 'nothing on disk changed');
    assert.ok(r.lines.some((l) => l.includes('数据文件与机器密钥不匹配')));
    void first;

    // The key that opens the store is back: the words kept meanwhile are carried in.
    disk.put(KEY_PATH, fakeProtected(OTHER_KEY_B64), APP_DATA_CODE);
    configureFileBackend(null);
    resetBackend();
    await bootInHost({ disk });
    await initStorage();
    assert.ok(getBackend() instanceof FileBackend);
    assert.deepEqual(Object.keys(JSON.parse(getBackend().getItem(BANK_KEY))).sort(), ['apple', 'pear']);
  });

  test('a toast sink set on a healthy start shows nothing; a lifted data warning puts back the set-up\'s banner', async () => {
    const healthy = await bootInHost();
    const toasts = [];
    healthy.bridge.setToastSink((t) => toasts.push(t));
    assert.deepEqual(toasts, []);
    healthy.bridge.showDataWarning('数据文件损坏');
    healthy.bridge.clearDataWarning();
    assert.equal(healthy.banner.textContent, healthy.bridge.FILE_BACKEND_OK_TEXT);

    configureFileBackend(null);
    resetBackend();
    const raw = await bootInHost({ secretStore: false });
    raw.bridge.showDataWarning('数据文件损坏');
    raw.bridge.clearDataWarning();
    assert.equal(raw.banner.textContent, raw.bridge.KEY_UNPROTECTED_TEXT);
  });
});

describe('words kept in browser storage while the key could not be read', () => {
  const RING_KEY = fakeProtected(KEY_B64, 'ring-2');
  const rec = (word, updatedAt) => ({ word, updatedAt, tr: `${word}@${updatedAt}` });

  /** A page's start with the key file readable (keyring ring-2) or not (ring-1). */
  async function start(disk, readable, options = {}) {
    configureFileBackend(null);
    resetBackend();
    const r = await bootInHost({ disk, keyringId: readable ? 'ring-2' : 'ring-1', ...options });
    await initStorage();
    return r;
  }

  async function storeThenStrand() {
    const disk = new MemoryFileIo();
    disk.put(KEY_PATH, RING_KEY, APP_DATA_CODE);
    const first = await start(disk, true);
    getBackend().setItem(BANK_KEY, JSON.stringify({ kept: rec('kept', 50), older: rec('older', 10), same: rec('same', 30) }));
    getBackend().setItem('lmrl_u_local_mine_v1', '{"daily":5}');
    assert.equal(await flushBackend(), true);

    const fallback = await start(disk, false);
    assert.ok(getBackend() instanceof LocalStorageBackend);
    assert.equal(fallback.banner.textContent, fallback.bridge.KEY_UNREADABLE_TEXT);
    assert.match(fallback.banner.textContent, /并入数据文件/, 'the banner says the words will be carried over');
    getBackend().setItem(BANK_KEY, JSON.stringify({
      kept: rec('kept', 40), older: rec('older', 20), same: rec('same', 30), a: rec('a', 1), b: rec('b', 2), c: rec('c', 3),
    }));
    getBackend().setItem('lmrl_u_local_mine_v1', '{"daily":9}');
    getBackend().setItem('lmrl_u_local_stats_v1', '{"n":1}');
    return disk;
  }

  test('the next start that opens the store takes them in (newer wins), writes them, and empties browser storage', async () => {
    const disk = await storeThenStrand();
    const next = await start(disk, true);
    assert.ok(getBackend() instanceof FileBackend);
    assert.deepEqual(globalThis.localStorage.toObject(), {}, 'nothing left in browser storage');
    assert.ok(next.lines.some((l) => l.includes('3 条记录（4 个单词）已并入数据文件')), next.lines.join('\n'));

    // What a later start reads from the file.
    await start(disk, true);
    const bank = JSON.parse(getBackend().getItem(BANK_KEY));
    assert.deepEqual(Object.keys(bank).sort(), ['a', 'b', 'c', 'kept', 'older', 'same']);
    assert.equal(bank.kept.updatedAt, 50, 'the store\'s newer copy stays');
    assert.equal(bank.older.updatedAt, 20, 'the newer copy from browser storage wins');
    assert.equal(bank.same.tr, 'same@30');
    assert.equal(getBackend().getItem('lmrl_u_local_mine_v1'), '{"daily":5}', 'a record the store holds stays as it is');
    assert.equal(getBackend().getItem('lmrl_u_local_stats_v1'), '{"n":1}', 'a record the store lacks is taken');
  });

  test('when the store cannot be written they stay in browser storage for the next start', async () => {
    const disk = await storeThenStrand();
    const kept = globalThis.localStorage.toObject();
    await start(disk, true, {
      prepare: (h) => h.on('plugin:fs|write_file', (a, next) => (String(a.path).startsWith('lumorel/store') ? Promise.reject('disk full') : next(a))),
    });
    assert.deepEqual(globalThis.localStorage.toObject(), kept);
    await start(disk, true);
    assert.deepEqual(globalThis.localStorage.toObject(), {});
    assert.equal(Object.keys(JSON.parse(getBackend().getItem(BANK_KEY))).length, 6);
  });
});

describe('set-up in the host: the single instance', () => {
  test('another instance holds the data: no key is touched, browser storage serves, and a close is still confirmed', async () => {
    const r = await bootInHost({ otherInstance: true });
    assert.ok(!r.host.calls.some(([c, a]) => c.includes('machine_key') || String(a?.path).startsWith(KEY_PATH)));
    assert.equal(r.disk.get(KEY_PATH, APP_DATA_CODE), undefined);
    assert.ok(getBackend() instanceof LocalStorageBackend);
    assert.equal(r.banner.textContent, '⚠️ 检测到另一实例占用数据文件，已降级浏览器存储（数据未加密）');
    assert.ok(r.lines.some((l) => l.includes('Named Mutex 检测到另一实例运行中，本实例降级 localStorage')));
    r.host.emit('flush-before-close');
    await r.host.waitFor('confirm_close');
  });

  test('a host without the claim command lets the set-up go on', async () => {
    const r = await bootInHost({ prepare: (h) => h.on('claim_single_instance', () => { throw 'command claim_single_instance not found'; }) });
    assert.ok(r.lines.some((l) => l.includes('claim_single_instance command 不可用，放行：')));
    assert.ok(getBackend() instanceof FileBackend);
    assert.equal(r.banner.textContent, r.bridge.FILE_BACKEND_OK_TEXT);
  });

  test('a failing step after the claim takes the failure banner with its message', async () => {
    const restore = mock.method(globalThis.crypto.subtle, 'importKey', async () => { throw new Error('key import refused'); });
    try {
      const r = await bootInHost({ keyFile: fakeProtected(KEY_B64) });
      assert.ok(getBackend() instanceof LocalStorageBackend);
      assert.equal(r.banner.textContent, '⚠️ 文件后端不可用，已回退浏览器存储（数据未加密）：key import refused');
      assert.ok(r.lines.some((l) => l.includes('文件后端初始化失败，已回退 localStorage：')));
      assertNoKeyInLogs(r);
    } finally {
      restore.mock.restore();
    }
  });
});

describe('close handshake', () => {
  async function hostWithStore(options) {
    const r = await bootInHost(options);
    await initStorage();
    return r;
  }

  test('the listener is subscribed at set-up', async () => {
    const r = await bootInHost();
    assert.equal(r.host.listenerCount('flush-before-close'), 1);
    assert.ok(r.lines.some((l) => l.includes('flush-before-close 监听已注册（方案 B · 严格零丢失）')));
  });

  test('a close writes what is unsaved to the journal, clears the instance flag and then confirms', async () => {
    const r = await hostWithStore();
    getBackend().setItem(BANK_KEY, '{"w":{"word":"w"}}');
    assert.equal(await flushBackend(), true);
    // A change not yet written when the close comes (writes held back for this test).
    getBackend().scheduleFlush = function () { this.dirty = true; };
    getBackend().setParts(BANK_KEY, [['closing', '{"word":"closing"}']]);
    const from = r.host.calls.length;
    const lines = await captureAllConsole(async () => {
      r.host.emit('flush-before-close');
      await r.host.waitFor('confirm_close');
    });
    const names = r.host.names().slice(from);
    const journalWrite = r.host.calls.slice(from).findIndex(([c, a]) => c === 'plugin:fs|write_file' && a.path === 'lumorel/store.json.journal.1' && a.options.append);
    assert.ok(journalWrite !== -1 && journalWrite < names.indexOf('confirm_close'), names.join());
    assert.ok(!names.includes('plugin:fs|rename'), 'only the journal is written at close, never a whole store');
    assert.equal(names.at(-1), 'confirm_close');
    assert.ok(lines[0].includes('flush-before-close → 开始严格落盘'));
    assert.ok(lines.some((l) => l.includes('数据已落盘，通知宿主放行关闭')));
    for (const path of r.disk.paths(APP_DATA_CODE)) assert.ok(!r.disk.get(path, APP_DATA_CODE).includes('closing'), `${path} holds no plain text`);
    configureFileBackend(null);
    resetBackend();
    await bootInHost({ disk: r.disk });
    await initStorage();
    assert.deepEqual(Object.keys(JSON.parse(getBackend().getItem(BANK_KEY))), ['w', 'closing']);
  });

  test('a close while an append is under way confirms only after that append has ended', async () => {
    const r = await hostWithStore();
    getBackend().setItem(BANK_KEY, '{}');
    assert.equal(await flushBackend(), true);
    const hold = gate();
    let writing = false;
    r.host.on('plugin:fs|write_file', async (a, next) => {
      if (a.path === 'lumorel/store.json.journal.1') {
        writing = true;
        await hold.wait();
      }
      return next(a);
    });
    getBackend().setParts(BANK_KEY, [['x', '{"word":"x"}']]);
    await captureAllConsole(async () => {
      while (!writing) await new Promise((res) => setTimeout(res, 20));
      r.host.emit('flush-before-close');
      await new Promise((res) => setTimeout(res, 50));
      assert.ok(!r.host.names().includes('confirm_close'), 'no confirmation while the append runs');
      hold.open();
      await r.host.waitFor('confirm_close');
    });
    assert.match(r.disk.get('lumorel/store.json.journal.1', APP_DATA_CODE), /^J\d+:/);
    assert.deepEqual(getBackend().unsavedKeys(), []);
  });

  test('from the close request on the window takes no input, and a change made meanwhile is written before it goes', async () => {
    const r = await hostWithStore();
    const captured = new Map();
    globalThis.window.addEventListener = (type, fn, capture) => { if (capture) captured.set(type, fn); };
    globalThis.window.removeEventListener = (type, fn) => { if (captured.get(type) === fn) captured.delete(type); };
    globalThis.document.body = { inert: false };
    getBackend().setItem(BANK_KEY, '{}');
    assert.equal(await flushBackend(), true);
    const hold = gate();
    r.host.on('plugin:fs|write_file', async (a, next) => {
      if (a.options?.append) await hold.wait();
      return next(a);
    });
    getBackend().setParts(BANK_KEY, [['first', '{}']]);
    await captureAllConsole(async () => {
      r.host.emit('flush-before-close');
      await settle();
      assert.equal(globalThis.document.body.inert, true, 'the page is inert');
      for (const type of ['keydown', 'pointerdown', 'click', 'input', 'wheel']) {
        let stopped = false;
        let prevented = false;
        captured.get(type)?.({ stopImmediatePropagation: () => { stopped = true; }, preventDefault: () => { prevented = true; }, cancelable: true });
        assert.ok(stopped && prevented, `${type} is caught before the page sees it`);
      }
      // Something the page did on its own (a lookup's answer) while the first write runs.
      getBackend().setParts(BANK_KEY, [['meanwhile', '{}']]);
      hold.open();
      await r.host.waitFor('confirm_close');
    });
    assert.deepEqual(getBackend().unsavedKeys(), [], 'written before the confirmation');
    const journal = r.disk.get('lumorel/store.json.journal.1', APP_DATA_CODE);
    assert.equal(journal.trim().split('\n').length, 3, 'the first frame and the two changes');
  });

  test('while the close-time write moves on, the page tells the host every half second; while it stands still, it does not', async (t) => {
    const r = await hostWithStore();
    getBackend().setItem(BANK_KEY, '{}');
    assert.equal(await flushBackend(), true);
    const hold = gate();
    r.host.on('plugin:fs|write_file', async (a, next) => {
      if (a.options?.append) await hold.wait();
      return next(a);
    });
    const backend = getBackend();
    let moved = 0;
    backend.writeProgress = () => moved;
    t.mock.timers.enable({ apis: ['setInterval'] });
    const beats = () => r.host.calls.filter(([c]) => c === 'close_progress').length;
    backend.setParts(BANK_KEY, [['w', '{}']]);
    await captureAllConsole(async () => {
      r.host.emit('flush-before-close');
      await settle();
      t.mock.timers.tick(r.bridge.CLOSE_HEARTBEAT_MS);
      assert.equal(beats(), 0, 'no progress, no heartbeat');
      moved++;
      t.mock.timers.tick(r.bridge.CLOSE_HEARTBEAT_MS);
      assert.equal(beats(), 1);
      moved += 3;
      t.mock.timers.tick(r.bridge.CLOSE_HEARTBEAT_MS);
      t.mock.timers.tick(r.bridge.CLOSE_HEARTBEAT_MS);
      assert.equal(beats(), 2, 'one a half second, and only when it moved');
      hold.open();
      await r.host.waitFor('confirm_close');
      moved++;
      t.mock.timers.tick(r.bridge.CLOSE_HEARTBEAT_MS * 4);
    });
    assert.equal(beats(), 2, 'none after the confirmation');
  });

  // A failed write at close: the host is told what was not saved and why. From the window
  // it stays open (the page says so, the next close request closes); when the system
  // asked for the close, the host reports it and closes.
  for (const unattended of [false, true]) {
    test(`a close whose write fails${unattended ? ', asked for by the system,' : ''} reports what was not saved and why`, async () => {
      const r = await hostWithStore({ prepare: (h) => h.on('plugin:fs|write_file', (a, next) => (a.path.startsWith('lumorel/store.json') ? Promise.reject('failed to write: No space left on device') : next(a))) });
      r.host.unattended = unattended;
      const toasts = [];
      r.bridge.setToastSink((t) => toasts.push(t));
      getBackend().setItem(BANK_KEY, '{}');
      getBackend().setItem('lmrl_u_local_mine_v1', '{}');
      const confirms = () => r.host.calls.filter(([c]) => c === 'confirm_close').map(([, a]) => a ?? {});
      const told = () => toasts.some((t) => t.includes(r.bridge.CLOSE_NOT_SAVED_TITLE));
      const lines = await captureAllConsole(async () => {
        r.host.emit('flush-before-close');
        await r.host.waitFor('confirm_close');
        // From the window the page says so once its pop-up's module has loaded (here,
        // without a page frame, a toast says it instead): a while on a busy machine.
        if (!unattended) for (const end = Date.now() + 30_000; !told() && Date.now() < end;) await settle();
        await settle();
        // The notice loads its dialog module first, which a busy machine takes a while over.
        await until(() => unattended || toasts.some((t) => t.includes(r.bridge.CLOSE_NOT_SAVED_TITLE)));
      });
      assert.ok(lines.some((l) => l.includes('flush-before-close 落盘失败')));
      const [first] = confirms();
      assert.deepEqual(first.notSaved, { what: '词库（新加入或复习过的单词）、设置', why: 'failed to write: No space left on device' });
      assert.equal(confirms().length, 1, 'nothing more is sent for this request');
      if (unattended) return;
      assert.ok(told(), 'the page says so (here without a page frame, as a toast)');

      // The second request writes once more and closes whatever that gives; the host is
      // still told what was not saved.
      await captureAllConsole(async () => {
        r.host.emit('flush-before-close');
        await r.host.waitFor('confirm_close', 2);
      });
      assert.deepEqual(confirms()[1], { notSaved: { ...first.notSaved, closeAnyway: true } });
    });
  }

  test('a close with nothing unsaved in a read-only session confirms at once', async () => {
    const disk = new MemoryFileIo();
    disk.put('lumorel/store.json', 'LM2:header:system:user', APP_DATA_CODE);
    disk.put(KEY_PATH, fakeProtected(KEY_B64), APP_DATA_CODE);
    // The damaged store cannot be copied, so this session never writes.
    const r = await hostWithStore({ disk, prepare: (h) => h.on('plugin:fs|write_file', () => Promise.reject('EACCES')) });
    assert.equal(getBackend().readOnly, 'corrupt store not backed up');
    await captureAllConsole(async () => {
      r.host.emit('flush-before-close');
      await r.host.waitFor('confirm_close');
    });
    assert.deepEqual(r.host.calls.filter(([c]) => c === 'confirm_close').map(([, a]) => a ?? {}), [{}]);
  });

  test('every close event is answered, and a failing confirm_close is only logged', async () => {
    const r = await hostWithStore({ prepare: (h) => h.on('confirm_close', () => { throw 'window already gone'; }) });
    const lines = await captureAllConsole(async () => {
      r.host.emit('flush-before-close');
      r.host.emit('flush-before-close');
      await r.host.waitFor('confirm_close', 2);
      await settle();
    });
    assert.ok(lines.some((l) => l.includes('window already gone')));
  });

  test('a refused subscription is logged and the set-up goes on', async () => {
    const r = await bootInHost({ prepare: (h) => h.on('plugin:event|listen', () => { throw 'Command plugin:event|listen not allowed by ACL'; }) });
    assert.ok(r.lines.some((l) => l.includes('注册 flush-before-close 监听失败（关窗落盘降级为 beforeunload/pagehide）：')));
    assert.ok(getBackend() instanceof FileBackend);
  });
});

describe('host services inside the host', () => {
  test('revealDataDir opens the host\'s data directory; a host failure reaches the caller with its text', async () => {
    const r = await bootInHost();
    await r.bridge.revealDataDir();
    assert.deepEqual(r.host.calls.find(([c]) => c === 'reveal_in_explorer')[1], { absolutePath: DATA_DIR });
    r.host.on('reveal_in_explorer', () => { throw '越界路径：仅允许打开应用数据目录'; });
    await assert.rejects(r.bridge.revealDataDir(), { message: '越界路径：仅允许打开应用数据目录' });
    r.host.on('get-data-dir', () => { throw '数据目录不存在'; });
    await assert.rejects(r.bridge.revealDataDir(), (e) => e instanceof Error && e.message === '数据目录不存在');
  });

  test('portable mode: the page keeps its files in the application-data folder, set_hidden only warns, reveal opens the portable folder', async () => {
    const r = await bootInHost({ portable: true });
    assert.match(r.disk.get(KEY_PATH, APP_DATA_CODE), /^DP1:/);
    assert.ok(r.lines.some((l) => l.includes('设置 .key 隐藏属性失败（非致命）：') && l.includes(PORTABLE_DIR)));
    assert.ok(getBackend() instanceof FileBackend);
    assert.equal(r.banner.textContent, r.bridge.FILE_BACKEND_OK_TEXT);
    await r.bridge.revealDataDir();
    assert.deepEqual(r.host.calls.find(([c]) => c === 'reveal_in_explorer')[1], { absolutePath: PORTABLE_DIR });
  });

  test('saveExportFile sends the name and the bytes and gives the saved path; a failure gives null', async () => {
    const r = await bootInHost();
    const bytes = new TextEncoder().encode('{"version":1}');
    assert.equal(await r.bridge.saveExportFile('lumorel-export.json', bytes), `${DATA_DIR}/exports/lumorel-export.json`);
    const [, args, body] = r.host.calls.find(([c]) => c === 'save-export');
    assert.equal(args.filename, 'lumorel-export.json');
    assert.deepEqual([args.part.index, args.part.last], [0, true], 'one part, the whole file');
    assert.equal(args.bytes, undefined, 'the bytes are the body of the transfer, not an argument');
    assert.deepEqual([...body], [...bytes]);
    assert.equal(await r.bridge.saveExportFile('a.bin', [0, 255, 7]), `${DATA_DIR}/exports/a.bin`);
    assert.deepEqual([...r.host.calls.at(-1)[2]], [0, 255, 7]);

    r.host.on('save-export', () => { throw '非法文件名'; });
    const lines = await captureAllConsole(async () => {
      assert.equal(await r.bridge.saveExportFile('..', bytes), null);
      assert.equal(await r.bridge.saveExportFile('a.bin', [256]), null, 'no byte array');
    });
    assert.equal(lines.length, 2);
    // The export fails then; no line may claim a download that never comes.
    assert.ok(lines.every((l) => l.includes('导出写盘失败，本次导出未完成：') && !l.includes('回退')), lines.join('\n'));
  });

  test('a large export goes as the parts of one upload, in order, the path coming with the last', async () => {
    const r = await bootInHost();
    const size = r.bridge.EXPORT_PART_BYTES;
    const cases = [
      { name: 'texts', content: ['LMEX1:c2FsdA==.', 'A'.repeat(size * 2 - 10), 'B'.repeat(20)], lengths: [size, size, 15 + 10] },
      { name: 'bytes', content: new Uint8Array(size + 3).fill(7), lengths: [size, 3] },
      // Texts are the file's UTF-8, never cut inside a character.
      { name: 'texts of three-byte characters', content: ['词'.repeat(Math.floor(size / 3) + 1)], lengths: [size - (size % 3), 3 * (Math.floor(size / 3) + 1) - (size - (size % 3))] },
    ];
    for (const c of cases) {
      r.host.calls.length = 0;
      assert.equal(await r.bridge.saveExportFile('big.lmx', c.content), `${DATA_DIR}/exports/big.lmx`, c.name);
      const calls = r.host.calls.filter(([cmd]) => cmd === 'save-export');
      assert.deepEqual(calls.map(([, , body]) => body.length), c.lengths, c.name);
      assert.deepEqual(calls.map(([, a]) => [a.part.index, a.part.last]), c.lengths.map((_, i) => [i, i === c.lengths.length - 1]), c.name);
      assert.equal(new Set(calls.map(([, a]) => a.part.upload)).size, 1, c.name);
      assert.match(calls[0][1].part.upload, /^[0-9a-z]{1,32}$/);
      const file = Buffer.concat(calls.map(([, , body]) => Buffer.from(body)));
      assert.deepEqual(file, Array.isArray(c.content) ? Buffer.from(c.content.join(''), 'utf8') : Buffer.from(c.content), c.name);
    }

    // A part the host refuses ends the upload: nothing more is sent and the save fails.
    r.host.calls.length = 0;
    r.host.on('save-export', (a) => { if (a.part?.index === 1) throw 'No space left on device'; return null; });
    await captureAllConsole(async () => {
      assert.equal(await r.bridge.saveExportFile('big.lmx', ['x'.repeat(size * 3)]), null);
    });
    assert.deepEqual(r.host.calls.filter(([cmd]) => cmd === 'save-export').map(([, a]) => [a.part.index, a.part.abort === true]),
      [[0, false], [1, false], [1, true]], 'the host is told to let the upload go');
  });

  test('a sealed export: the key and head with the first part, a few parts unanswered at most, kept only when asked', async () => {
    const r = await bootInHost();
    const rawKey = new Uint8Array(32).fill(5);
    const keyB64 = Buffer.from(rawKey).toString('base64');
    const head = 'LMEX1:c2FsdHNhbHRzYWx0c2FsdA==.';
    // Every chunk a view of one reused buffer, as the page's encoder gives them.
    async function* chunksOf(texts, failAt = -1) {
      const buffer = new Uint8Array(64);
      for (const [i, text] of texts.entries()) {
        if (i === failAt) throw new Error('the bank changed');
        const { written } = new TextEncoder().encodeInto(text, buffer);
        yield buffer.subarray(0, written);
      }
    }
    let open = 0;
    let most = 0;
    r.host.on('save-export', async (a, next) => {
      open++;
      most = Math.max(most, open);
      await settle();
      open--;
      return next(a);
    });
    const calls = () => r.host.calls.filter(([c]) => c === 'save-export').map(([, a]) => a);
    const asked = [];
    const texts = ['ab', 'c', '词', 'd', 'e', 'f'];
    const lines = await captureAllConsole(async () => {
      const saved = await r.bridge.saveSealedExport('a.lmx', { head, rawKey }, chunksOf(texts), async (n) => { asked.push(n); return true; });
      assert.deepEqual(saved, { path: `${DATA_DIR}/exports/a.lmx` });
    });
    assert.deepEqual(asked, [Buffer.byteLength(texts.join(''))]);
    const sent = calls();
    assert.deepEqual(sent.map((a) => [a.part.index, a.part.last]), [...texts.map((_, i) => [i, false]), [texts.length, true]]);
    assert.deepEqual(sent[0].part.seal, { key: keyB64, head });
    assert.ok(sent.slice(1).every((a) => a.filename === 'a.lmx' && a.part.upload === sent[0].part.upload && !('seal' in a.part)));
    assert.equal(Buffer.concat(r.host.calls.filter(([c]) => c === 'save-export').map(([, , body]) => Buffer.from(body))).toString(), texts.join(''));
    assert.ok(most > 1 && most <= r.bridge.SEALED_PARTS_IN_FLIGHT, `${most} calls unanswered at once`);
    assertNoKeyInLogs({ lines, secrets: new Set([keyB64]) });

    // Not kept, a refused part, an error of the chunks: the host is told to drop the upload.
    const cases = [
      { name: 'not kept', keep: false, outcome: { cancelled: true } },
      { name: 'a part refused', refuse: 2, outcome: null },
      { name: 'the chunks fail', failAt: 3, error: /the bank changed/ },
    ];
    for (const c of cases) {
      r.host.calls.length = 0;
      r.host.on('save-export', (a, next) => {
        if (a.part.index === c.refuse) throw 'No space left on device';
        return next(a);
      });
      const failing = await captureAllConsole(async () => {
        const run = r.bridge.saveSealedExport('b.lmx', { head, rawKey }, chunksOf(texts, c.failAt), async () => c.keep ?? true);
        if (c.error) await assert.rejects(run, c.error, c.name);
        else assert.deepEqual(await run, c.outcome, c.name);
      });
      const last = calls().at(-1);
      assert.deepEqual([last.part.last, last.part.abort], [true, true], c.name);
      assert.ok(!calls().some((a) => a.part.last && !a.part.abort), `${c.name}: never finished`);
      assertNoKeyInLogs({ lines: failing, secrets: new Set([keyB64]) });
    }
  });

  test('showMainWindow asks once; the refused show is one warning', async () => {
    const r = await bootInHost();
    const lines = await captureAllConsole(async () => {
      await r.bridge.showMainWindow();
      await r.bridge.showMainWindow();
    });
    assert.equal(r.host.names().filter((c) => c === 'plugin:window|show').length, 1);
    assert.equal(lines.length, 1);
    assert.ok(lines[0].includes('显示主窗口失败'));
  });
});

describe('a store file that cannot be written', () => {
  test('the first failed write puts up the warning banner and a warning toast', async () => {
    const toasts = [];
    const r = await bootInHost({ keyFile: `RAW:${KEY_B64}`, toast: (text, options) => toasts.push([text, options]) });
    r.host.on('plugin:fs|write_file', (a, next) => {
      if (String(a.path).startsWith('lumorel/store')) throw new Error('磁盘已满');
      return next(a);
    });
    await getBackend().ready();
    getBackend().setItem(BANK_KEY, '{}');
    await captureAllConsole(async () => {
      assert.equal(await getBackend().flush(), false);
      assert.equal(await getBackend().flush(), false);
    });
    assert.equal(r.banner.textContent, `⚠️ ${r.bridge.STORE_WRITE_FAILED_TEXT}（数据恢复后本提示可忽略）`);
    assert.deepEqual(r.banner.classes.has('bs-warn'), true);
    assert.deepEqual(toasts.filter(([t]) => t.includes(r.bridge.STORE_WRITE_FAILED_TEXT)), [[`⚠ ${r.bridge.STORE_WRITE_FAILED_TEXT}`, r.bridge.WARN_TOAST_OPTIONS]]);
  });

  // The write warning goes at the next good write; what the banner said before comes back.
  for (const [what, options, shownBefore, expected] of [
    ['a healthy start', {}, null, (b) => b.FILE_BACKEND_OK_TEXT],
    ['a start with an unprotected key', { secretStore: false }, null, (b) => b.KEY_UNPROTECTED_TEXT],
    ['a start with a key that could not be stored', { prepare: (h) => h.on('plugin:fs|write_file', (a, next) => (String(a.path).startsWith(KEY_PATH) ? Promise.reject('permission denied') : next(a))) }, null,
      (b) => b.KEY_WRITE_FAILED_TEXT],
    ['a damaged-store warning', {}, '数据文件损坏（JSON 解析失败）', () => '⚠️ 数据文件损坏（JSON 解析失败）（数据恢复后本提示可忽略）'],
  ]) {
    test(`after ${what}, the write warning is lifted by the next good write`, async () => {
      const r = await bootInHost(options);
      if (shownBefore) r.bridge.showDataWarning(shownBefore);
      let full = true;
      r.host.on('plugin:fs|write_file', (a, next) => {
        if (full && String(a.path).startsWith('lumorel/store')) throw new Error('磁盘已满');
        return next(a);
      });
      await getBackend().ready();
      getBackend().setItem(BANK_KEY, '{}');
      await captureAllConsole(async () => {
        assert.equal(await getBackend().flush(), false);
      });
      assert.ok(r.banner.textContent.includes(r.bridge.STORE_WRITE_FAILED_TEXT));
      full = false;
      getBackend().setItem(BANK_KEY, '{"a":{}}');
      await captureAllConsole(async () => {
        assert.equal(await getBackend().flush(), true);
      });
      assert.equal(r.banner.textContent, expected(r.bridge));
    });
  }
});
