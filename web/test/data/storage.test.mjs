import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, FullStorage, installLocalStorage } from '../support/fake-storage.mjs';
import { freshBrowserStorage, captureConsole } from './helpers.mjs';
import {
  LocalStorageBackend, LOCAL_USER_ID, getBackend, createBackend, configureFileBackend,
  resetBackend, initStorage, flushBackend, cancelPendingFlush, getStorageLoadError, clearAllStorage,
  userKey, setUserNamespace, getCurrentUserId, initUserNamespace, migrateLegacyKeys,
} from '../../src/data/storage.js';
import { FileBackend } from '../../src/data/file-backend.js';

const SESSION = JSON.stringify({ accessToken: 'a', refreshToken: 'r', userId: '42' });
const LEGACY = {
  lmrl_bank_v1: '{"apple":{"word":"apple"}}',
  lmrl_dictcache_v1: '{"apple":{}}',
  lmrl_stats_v1: '{"streak":2}',
  lmrl_mine_v1: '{"daily":7}',
  lmrl_user_v1: '{"name":"x"}',
};

describe('LocalStorageBackend', () => {
  test('reads, writes, removes and lists keys of the storage it is given', async () => {
    const storage = new MemoryStorage({ a: '1' });
    const b = new LocalStorageBackend(storage);
    assert.equal(b.loadError, null);
    assert.equal(b.getItem('a'), '1');
    assert.equal(b.getItem('missing'), null);
    assert.equal(b.setItem('b', '2'), true);
    assert.deepEqual(b.keys(), ['a', 'b']);
    assert.equal(b.removeItem('a'), true);
    assert.deepEqual(storage.toObject(), { b: '2' });
    await b.ready();
    assert.equal(await b.flush(), true);
    b.cancelFlush();
  });

  test('defaults to globalThis.localStorage, looked up at each call', () => {
    const first = new MemoryStorage({ k: 'first' });
    const restore = installLocalStorage(first);
    try {
      const b = new LocalStorageBackend();
      assert.equal(b.getItem('k'), 'first');
      globalThis.localStorage = new MemoryStorage({ k: 'second' });
      assert.equal(b.getItem('k'), 'second');
    } finally {
      restore();
    }
  });

  test('a full storage: writes report false and log, reads give what was there, flush reports the loss', async () => {
    const b = new LocalStorageBackend(new FullStorage({ kept: 'old' }));
    const lines = await captureConsole(async () => {
      assert.equal(b.setItem('kept', 'new'), false);
      assert.equal(b.setItem('other', 'x'), false);
    });
    assert.equal(lines.length, 2);
    assert.ok(lines.every((l) => l === '[LocalStorageBackend] setItem 失败（配额满/隐私模式）：'));
    assert.equal(b.getItem('kept'), 'old');
    assert.equal(b.getItem('other'), null);
    assert.equal(await b.flush(), false);
    // removing the key that failed leaves nothing unpersisted for it
    b.removeItem('other');
    b.removeItem('kept');
    assert.equal(await b.flush(), true);
  });

  test('a later successful write of the same key clears the failure', async () => {
    const storage = new FullStorage();
    const b = new LocalStorageBackend(storage);
    await captureConsole(() => b.setItem('k', 'v'));
    assert.equal(await b.flush(), false);
    storage.setItem = MemoryStorage.prototype.setItem; // room again
    assert.equal(b.setItem('k', 'v'), true);
    assert.equal(await b.flush(), true);
  });

  test('a storage that throws on every call gives null, [] and false without throwing', async () => {
    const broken = {
      get length() { throw new Error('denied'); },
      key() { throw new Error('denied'); },
      getItem() { throw new Error('denied'); },
      setItem() { throw new Error('denied'); },
      removeItem() { throw new Error('denied'); },
    };
    const b = new LocalStorageBackend(broken);
    const lines = await captureConsole(() => {
      assert.equal(b.getItem('x'), null);
      assert.deepEqual(b.keys(), []);
      assert.equal(b.setItem('x', '1'), false);
      assert.equal(b.removeItem('x'), false);
    });
    assert.deepEqual(lines, ['[LocalStorageBackend] setItem 失败（配额满/隐私模式）：', '[LocalStorageBackend] removeItem 失败：']);
    // no localStorage at all (Node, a refused browser storage)
    const restore = installLocalStorage(undefined);
    try {
      assert.equal(new LocalStorageBackend().getItem('x'), null);
    } finally {
      restore();
    }
  });

  test('keys skips empty results', () => {
    const odd = { length: 3, key: (i) => ['a', null, 'c'][i] };
    assert.deepEqual(new LocalStorageBackend(odd).keys(), ['a', 'c']);
  });
});

describe('back-end selection', () => {
  let env;
  afterEach(() => { env?.restore(); configureFileBackend(null); resetBackend(); });

  test('one instance until reset', async () => {
    env = await freshBrowserStorage(undefined, { init: false });
    const b = getBackend();
    assert.ok(b instanceof LocalStorageBackend);
    assert.equal(getBackend(), b);
    resetBackend();
    assert.notEqual(getBackend(), b);
  });

  test('a configured file back end is created over the given io, path and cipher', async () => {
    env = await freshBrowserStorage(undefined, { init: false });
    const io = { exists: async () => false, readTextFile: async () => '', writeTextFile: async () => {}, mkdir: async () => {}, removeFile: async () => {} };
    const cipher = { encrypt: async (t) => t, decrypt: async (t) => t };
    configureFileBackend(io, cipher, 'lumorel/store.json');
    resetBackend();
    await initStorage();
    const b = getBackend();
    assert.ok(b instanceof FileBackend);
    assert.equal(b.fileIo, io);
    assert.equal(b.mkCipher, cipher);
    assert.equal(b.storePath, 'lumorel/store.json');
    assert.equal(getCurrentUserId(), 'local', 'a first start: empty store, signed out');
  });

  test('a locked store leaves the namespace unset and the bank key global', async () => {
    env = await freshBrowserStorage(undefined, { init: false });
    const calls = [];
    const b = getBackend();
    b.loadError = 'NEEDS_PASSWORD_UNLOCK:9';
    b.flush = async () => { calls.push('flush'); return false; };
    b.cancelFlush = () => calls.push('cancel');
    initUserNamespace();
    assert.equal(getStorageLoadError(), 'NEEDS_PASSWORD_UNLOCK:9');
    assert.equal(getCurrentUserId(), null);
    assert.equal(userKey('bank_v1'), 'lmrl_bank_v1');
    assert.equal(await flushBackend(), false);
    cancelPendingFlush();
    assert.deepEqual(calls, ['flush', 'cancel']);
  });

  test('configureFileBackend without io clears the configuration', async () => {
    env = await freshBrowserStorage(undefined, { init: false });
    configureFileBackend({}, {}, 'x');
    configureFileBackend(null);
    assert.ok(createBackend() instanceof LocalStorageBackend);
  });

  test('flushBackend resolves false when flush rejects', async () => {
    env = await freshBrowserStorage(undefined, { init: false });
    getBackend().flush = async () => { throw new Error('boom'); };
    let ok;
    await captureConsole(async () => { ok = await flushBackend(); });
    assert.equal(ok, false);
  });
});

describe('key namespace', () => {
  let env;
  afterEach(() => env.restore());

  test('userKey before initialisation uses the global form', async () => {
    env = await freshBrowserStorage(undefined, { init: false });
    assert.equal(userKey('bank_v1'), 'lmrl_bank_v1');
    setUserNamespace('u1');
    assert.equal(userKey('bank_v1'), 'lmrl_u_u1_bank_v1');
    setUserNamespace(LOCAL_USER_ID);
    assert.equal(userKey('mine_v1'), 'lmrl_u_local_mine_v1');
  });

  const cases = [
    { name: 'no session: local', entries: {}, uid: 'local' },
    { name: 'session with user id 42', entries: { lmrl_srv_v1: SESSION }, uid: '42' },
    { name: 'numeric user id', entries: { lmrl_srv_v1: JSON.stringify({ accessToken: 'a', refreshToken: 'r', userId: 42 }) }, uid: '42' },
    { name: 'session lacking the refresh token', entries: { lmrl_srv_v1: '{"accessToken":"a","userId":"42"}' }, uid: 'local' },
    { name: 'session lacking the access token', entries: { lmrl_srv_v1: '{"refreshToken":"r","userId":"42"}' }, uid: 'local' },
    { name: 'session with empty tokens', entries: { lmrl_srv_v1: '{"accessToken":"","refreshToken":"","userId":"42"}' }, uid: 'local' },
    { name: 'session without user id', entries: { lmrl_srv_v1: '{"accessToken":"a","refreshToken":"r"}' }, uid: 'local' },
    { name: 'unparsable session', entries: { lmrl_srv_v1: '{' }, uid: 'local' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      env = await freshBrowserStorage(new MemoryStorage(c.entries));
      assert.equal(getCurrentUserId(), c.uid);
      assert.equal(userKey('bank_v1'), `lmrl_u_${c.uid}_bank_v1`);
    });
  }

  test('initUserNamespace runs once until resetBackend', async () => {
    env = await freshBrowserStorage();
    assert.equal(getCurrentUserId(), 'local');
    env.storage.setItem('lmrl_srv_v1', SESSION);
    initUserNamespace();
    assert.equal(getCurrentUserId(), 'local', 'already decided');
    resetBackend();
    await initStorage();
    assert.equal(getCurrentUserId(), '42');
  });
});

describe('legacy key migration', () => {
  let env;
  afterEach(() => env.restore());

  test('signed out: every legacy record moves under local, legacy keys go', async () => {
    env = await freshBrowserStorage(new MemoryStorage({ ...LEGACY, other_app: 'x' }));
    assert.deepEqual(env.storage.toObject(), {
      other_app: 'x',
      lmrl_u_local_bank_v1: LEGACY.lmrl_bank_v1,
      lmrl_u_local_dictcache_v1: LEGACY.lmrl_dictcache_v1,
      lmrl_u_local_stats_v1: LEGACY.lmrl_stats_v1,
      lmrl_u_local_mine_v1: LEGACY.lmrl_mine_v1,
      lmrl_u_local_user_v1: LEGACY.lmrl_user_v1,
    });
  });

  test('an existing per-user record wins and the legacy key stays', async () => {
    env = await freshBrowserStorage(new MemoryStorage({ lmrl_bank_v1: 'legacy', lmrl_u_local_bank_v1: 'current', lmrl_stats_v1: 's' }));
    const s = env.storage.toObject();
    assert.equal(s.lmrl_bank_v1, 'legacy');
    assert.equal(s.lmrl_u_local_bank_v1, 'current');
    assert.equal(s.lmrl_u_local_stats_v1, 's');
    assert.equal(s.lmrl_stats_v1, undefined);
  });

  test('signed in: nothing is moved', async () => {
    env = await freshBrowserStorage(new MemoryStorage({ ...LEGACY, lmrl_srv_v1: SESSION }));
    assert.deepEqual(env.storage.toObject(), { ...LEGACY, lmrl_srv_v1: SESSION });
    migrateLegacyKeys();
    assert.deepEqual(env.storage.toObject(), { ...LEGACY, lmrl_srv_v1: SESSION });
  });

  test('a full storage keeps every legacy record where it was', async () => {
    let storage;
    await captureConsole(async () => {
      env = await freshBrowserStorage(new FullStorage(LEGACY));
      storage = env.storage;
    });
    assert.deepEqual(storage.toObject(), LEGACY);
    assert.equal(storage.refusedWrites, 5);
  });

  test('a copy that reads back different keeps the legacy record', async () => {
    const storage = new MemoryStorage({ lmrl_bank_v1: 'original' });
    storage.setItem = function (k, v) { MemoryStorage.prototype.setItem.call(this, k, v.slice(0, 3)); };
    env = await freshBrowserStorage(storage);
    assert.equal(storage.getItem('lmrl_bank_v1'), 'original');
  });

  test('a failure on one name does not stop the others', async () => {
    const storage = new MemoryStorage(LEGACY);
    const realGet = storage.getItem.bind(storage);
    storage.getItem = (k) => { if (k === 'lmrl_dictcache_v1') throw new Error('bad'); return realGet(k); };
    env = await freshBrowserStorage(storage);
    const s = storage.toObject();
    assert.equal(s.lmrl_dictcache_v1, LEGACY.lmrl_dictcache_v1, 'unreadable legacy key stays');
    assert.equal(s.lmrl_u_local_user_v1, LEGACY.lmrl_user_v1);
    assert.equal(s.lmrl_bank_v1, undefined);
  });
});

describe('clearAllStorage', () => {
  let env;
  afterEach(() => env.restore());

  test('removes every lmrl_ key of every user and every global record; other keys survive', async () => {
    env = await freshBrowserStorage(new MemoryStorage({
      lmrl_srv_v1: SESSION, lmrl_ldk_v1: 'k', lmrl_mig_v1: '{}', lmrl_merge_log_v1: '[]', lmrl_device_flags_v1: '{}',
      lmrl_u_42_bank_v1: '{}', lmrl_u_local_bank_v1: '{}', lmrl_u_7_mine_v1: '{}', theme: 'dark', other: '1',
    }));
    assert.equal(clearAllStorage(), true);
    assert.deepEqual(env.storage.toObject(), { theme: 'dark', other: '1' });
  });

  test('reports false when a key could not be removed', async () => {
    const storage = new MemoryStorage({ lmrl_a: '1', lmrl_b: '2' });
    storage.removeItem = (k) => { if (k === 'lmrl_b') throw new Error('locked'); MemoryStorage.prototype.removeItem.call(storage, k); };
    let ok;
    await captureConsole(async () => {
      env = await freshBrowserStorage(storage);
      ok = clearAllStorage();
    });
    assert.equal(ok, false);
    assert.deepEqual(storage.toObject(), { lmrl_b: '2' });
  });
});
