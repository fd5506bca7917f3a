import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { captureConsole } from './helpers.mjs';

// A stand-in for the #backendStatus element.
function fakeBanner(initial = ['hidden', 'bs-warn']) {
  const classes = new Set(initial);
  return {
    textContent: '',
    classes,
    classList: { add: (...c) => c.forEach((x) => classes.add(x)), remove: (...c) => c.forEach((x) => classes.delete(x)) },
  };
}

// Each case gets its own copy of the module (its state lives for one page).
let n = 0;
async function freshBridge({ host = false, banner = fakeBanner() } = {}) {
  globalThis.window = host ? { __SHELL_IPC__: { invoke: () => Promise.reject(new Error('unexpected command')) } } : {};
  globalThis.document = { getElementById: (id) => (id === 'backendStatus' ? banner : null) };
  const bridge = await import(`../../src/data/desktop-bridge.js?case=${n++}`);
  return { bridge, banner };
}

afterEach(() => { delete globalThis.window; delete globalThis.document; });

describe('desktop bridge in an ordinary browser', () => {
  test('isDesktopHost looks for the bridge global', async () => {
    const { bridge } = await freshBridge();
    assert.equal(bridge.isDesktopHost(), false);
    globalThis.window.__SHELL_IPC__ = {};
    assert.equal(bridge.isDesktopHost(), true);
    delete globalThis.window;
    assert.equal(bridge.isDesktopHost(), false, 'no window at all (Node)');
  });

  test('initFileBackend sets the browser-mode banner and nothing else', async () => {
    const { bridge, banner } = await freshBridge();
    const lines = await captureConsole(() => bridge.initFileBackend());
    assert.equal(banner.textContent, '🌐 浏览器模式 · 数据存于浏览器存储（未加密）');
    assert.deepEqual([...banner.classes], ['bs-info']);
    assert.deepEqual(lines, []);
  });

  test('host services give their browser answers', async () => {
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

describe('inside the host, before the desktop set-up is wired', () => {
  test('initFileBackend takes the fall-back: browser storage and the failure banner', async () => {
    const { bridge, banner } = await freshBridge({ host: true });
    const lines = await captureConsole(() => bridge.initFileBackend());
    assert.ok(banner.textContent.startsWith('⚠️ 文件后端不可用，已回退浏览器存储（数据未加密）：'));
    assert.deepEqual([...banner.classes], ['bs-warn']);
    assert.equal(lines.length, 1);
  });

  test('showMainWindow acts once: one warning for the failed show', async () => {
    const { bridge } = await freshBridge({ host: true });
    const lines = await captureConsole(async () => {
      await bridge.showMainWindow();
      await bridge.showMainWindow();
    });
    assert.equal(lines.length, 1);
  });
});
