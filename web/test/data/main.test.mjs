// The entry module runs its boot at import, so each case runs it in its own Node
// process with the page globals stubbed.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const mainUrl = new URL('../../src/main.js', import.meta.url).href;
const configUrl = new URL('../../src/data/server-config.js', import.meta.url).href;
const fakeStorageUrl = new URL('../support/fake-storage.mjs', import.meta.url).href;

function bootWith(presetJson) {
  const script = `
    const { MemoryStorage, installLocalStorage } = await import(${JSON.stringify(fakeStorageUrl)});
    installLocalStorage(new MemoryStorage());
    globalThis.window = globalThis;
    ${presetJson === undefined ? '' : `globalThis.__LUMOREL_SERVER_URL = ${presetJson};`}
    console.error = console.warn = console.log = () => {};
    await import(${JSON.stringify(mainUrl)});
    const { getServerBaseUrl, DEFAULT_SERVER_URL } = await import(${JSON.stringify(configUrl)});
    process.stdout.write(JSON.stringify({ global: globalThis.__LUMOREL_SERVER_URL, base: getServerBaseUrl(), def: DEFAULT_SERVER_URL }));
    setTimeout(() => process.exit(0), 50);
  `;
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', script], {
    cwd: fileURLToPath(new URL('.', import.meta.url)),
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

describe('entry module: account-server address', () => {
  test('no preset: the default build address', () => {
    const r = bootWith(undefined);
    assert.equal(r.global, r.def);
    assert.equal(r.base, r.def);
    assert.match(r.def, /^https:\/\/[^/]+$/);
  });

  test('a preset address wins', () => {
    const r = bootWith('"http://127.0.0.1:9999"');
    assert.equal(r.global, 'http://127.0.0.1:9999');
    assert.equal(r.base, 'http://127.0.0.1:9999');
  });

  test('an empty preset is replaced by the default', () => {
    const r = bootWith('""');
    assert.equal(r.global, r.def);
  });

  test('a preset of spaces stays and gives the loopback development server', () => {
    const r = bootWith('"   "');
    assert.equal(r.global, '   ');
    assert.equal(r.base, 'http://127.0.0.1:8787');
  });
});

const hooksUrl = new URL('./fixtures/redirect-app-hooks.mjs', import.meta.url).href;
const probeAppUrl = new URL('./fixtures/probe-app.mjs', import.meta.url).href;

// Boots with a stubbed page (banner element, local storage holding legacy records)
// and the application module replaced; gives what the boot did.
function bootSequence(appModuleUrl, extraEnv = {}) {
  const script = `
    import { register } from 'node:module';
    register(${JSON.stringify(hooksUrl)});
    const { MemoryStorage, installLocalStorage } = await import(${JSON.stringify(fakeStorageUrl)});
    const storage = new MemoryStorage({ lmrl_bank_v1: '{"apple":{"word":"apple"}}', lmrl_mine_v1: '{"daily":7}' });
    installLocalStorage(storage);
    const banner = { textContent: '', classes: new Set(['hidden']) };
    banner.classList = { add: (...c) => c.forEach((x) => banner.classes.add(x)), remove: (...c) => c.forEach((x) => banner.classes.delete(x)) };
    globalThis.document = { getElementById: (id) => (id === 'backendStatus' ? banner : null) };
    globalThis.window = globalThis;
    globalThis.__bootLog = [];
    const lines = [];
    console.error = console.warn = console.log = (...a) => lines.push(String(a[0]));
    const timers = { armed: [], cleared: 0 };
    const realSet = setTimeout, realClear = clearTimeout;
    globalThis.setTimeout = (fn, ms) => { timers.armed.push(ms); return realSet(fn, ms); };
    globalThis.clearTimeout = (t) => { timers.cleared++; return realClear(t); };
    await import(${JSON.stringify(mainUrl)});
    realSet(() => {
      process.stdout.write(JSON.stringify({ log: globalThis.__bootLog, lines, timers, banner: { text: banner.textContent, classes: [...banner.classes] }, storage: storage.toObject() }));
      process.exit(0);
    }, 300);
  `;
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', script], {
    cwd: fileURLToPath(new URL('.', import.meta.url)),
    encoding: 'utf8',
    timeout: 20000,
    env: { ...process.env, APP_MODULE_URL: appModuleUrl, ...extraEnv },
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

describe('entry module: boot sequence in a browser', () => {
  test('banner, store ready before mountApp, show timer armed and cancelled', () => {
    const r = bootSequence(probeAppUrl);
    assert.deepEqual(r.banner, { text: '🌐 浏览器模式 · 数据存于浏览器存储（未加密）', classes: ['bs-info'] });
    assert.deepEqual(r.log, [{ step: 'mountApp', args: 0, words: ['apple'], daily: 7 }]);
    assert.ok(r.storage.lmrl_u_local_bank_v1, 'legacy records moved by initStore');
    // The show timer, and the store's timer that prepares the loaded bank's text for its first save.
    assert.deepEqual(r.timers.armed.sort((a, b) => a - b), [1200, 3000]);
    assert.equal(r.timers.cleared, 1);
    assert.deepEqual(r.lines, []);
  });

  test('a failing mountApp still ends the chain and cancels the timer', () => {
    const r = bootSequence(probeAppUrl, { MOUNT_FAILS: '1' });
    assert.equal(r.log.length, 1);
    assert.equal(r.timers.cleared, 1);
    assert.equal(r.lines.length, 1);
  });

  test('an application module that cannot load stops the boot before the store starts', () => {
    const r = bootSequence(new URL('./fixtures/no-such-app.mjs', import.meta.url).href);
    assert.deepEqual(r.log, []);
    assert.deepEqual(r.timers.armed, []);
    assert.equal(r.lines.length, 1);
    assert.match(r.lines[0], /^\[boot\]/);
    assert.equal(r.storage.lmrl_bank_v1, '{"apple":{"word":"apple"}}', 'storage untouched');
  });
});
