// The shared browser harness itself: storage seeding, globals, the off-machine block
// and a clear failure when the app does not mount.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { startHarness, leavesMachine } from './browser.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

describe('harness', () => {
  test('seeds local storage once per page: a reload keeps what the page changed', async () => {
    const page = await h.openApp({ localStorage: { lmrl_probe: 'seeded' } });
    assert.equal(await page.evaluate(() => localStorage.getItem('lmrl_probe')), 'seeded');
    await page.evaluate(() => localStorage.setItem('lmrl_probe', 'changed'));
    await page.reload();
    await h.waitForMount(page);
    assert.equal(await page.evaluate(() => localStorage.getItem('lmrl_probe')), 'changed');
  });

  test('pages do not share storage', async () => {
    const a = await h.openApp({ localStorage: { lmrl_probe: 'a' } });
    const b = await h.openApp();
    assert.equal(await a.evaluate(() => localStorage.getItem('lmrl_probe')), 'a');
    assert.equal(await b.evaluate(() => localStorage.getItem('lmrl_probe')), null);
  });

  test('globals and init scripts are in place before the page scripts run', async () => {
    const page = await h.openApp({
      globals: { __LUMOREL_SERVER_URL: 'http://127.0.0.1:9/' },
      init: [(v) => { window.__initArg = v; }, 42],
    });
    assert.deepEqual(await page.evaluate(() => [window.__LUMOREL_SERVER_URL, window.__initArg]), ['http://127.0.0.1:9/', 42]);
  });

  test('requests that would leave the machine are refused and recorded', async () => {
    const page = await h.openApp();
    const outcome = await page.evaluate(() => fetch('https://example.invalid/x').then(() => 'answered', () => 'refused'));
    assert.equal(outcome, 'refused');
    // The page's own start-up requests to its default account server are refused too.
    const blocked = h.blocked(page);
    assert.ok(blocked.includes('https://example.invalid/x'), blocked.join());
    assert.ok(blocked.every((u) => leavesMachine(u)), blocked.join());
  });

  test('a page that never mounts fails with its errors and a screenshot', async () => {
    const page = await h.newPage();
    await page.route('**/src/main.js', (route) => route.fulfill({ contentType: 'text/javascript', body: 'throw new Error("broken boot")' }));
    await page.goto(h.url);
    await assert.rejects(h.waitForMount(page, { timeout: 1500 }), (err) => {
      assert.match(err.message, /did not mount within 1500 ms/);
      assert.match(err.message, /broken boot/);
      const shot = err.message.match(/screenshot: (.+)$/m)?.[1];
      assert.ok(shot && existsSync(shot), 'the screenshot is written');
      return true;
    });
  });
});

describe('leavesMachine', () => {
  const cases = [
    ['http://127.0.0.1:8787/api/ok', false],
    ['http://localhost:5173/', false],
    ['http://[::1]:80/', false],
    ['https://example.com/', true],
    ['http://10.0.0.1/', true],
    ['wss://example.com/socket', true],
    ['data:text/plain,hi', false],
    ['blob:http://127.0.0.1:5173/abc', false],
  ];
  for (const [url, want] of cases) test(url, () => assert.equal(leavesMachine(url), want));
});
