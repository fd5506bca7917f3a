// The start-up probes against the local account server (the version veil, a failing or
// silent server) and the last write and push when the page goes away.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';
import { FIXTURE_DATA_DIR, storedRecord } from '../bank/helpers.mjs';
import { startAccountServer } from '../../test/support/account-server.mjs';
import { EMAIL, signedInStorage } from '../account/helpers.mjs';


let h;
let srv;
before(async () => {
  srv = await startAccountServer();
  h = await startHarness({ dataDir: FIXTURE_DATA_DIR });
});
after(async () => {
  await h?.close();
  await srv?.close();
});

/**
 * Runs in the page before its scripts: counts in window.__answersHandled, by path, the
 * answers to the page's own requests that it has handled: the response and, when the page
 * reads it, its body are in, and the task after that has run, so whatever the page does
 * with the answer is done.
 */
function countHandledAnswers() {
  const own = window.fetch;
  const handled = (window.__answersHandled = {});
  window.fetch = function (input, init) {
    const path = new URL(input instanceof Request ? input.url : String(input), location.href).pathname;
    let open = 1;
    const done = () => setTimeout(() => {
      if (--open === 0) handled[path] = (handled[path] || 0) + 1;
    }, 0);
    return own.call(this, input, init).then((res) => {
      const text = res.text;
      res.text = function () {
        open++;
        const body = text.call(this);
        body.then(done, done);
        return body;
      };
      done();
      return res;
    }, (err) => {
      done();
      throw err;
    });
  };
}

const open = (localStorage = {}) => h.openApp({ globals: { __LUMOREL_SERVER_URL: srv.url }, localStorage, init: countHandledAnswers });

/** Waits until the page has handled the server's answer to its request for `path`. */
function handled(page, path) {
  return page.waitForFunction((p) => window.__answersHandled[p] >= 1, path);
}

const veilOf = (page) => page.evaluate(() => {
  const v = document.getElementById('versionBlockVeil');
  if (!v) return null;
  const top = document.elementFromPoint(innerWidth / 2, innerHeight - 5);
  return { lines: [...v.children].map((c) => c.textContent), onTop: v.contains(top), last: document.body.lastElementChild === v };
});

describe('the version veil', () => {
  const cases = [
    ['0.3.4', null],
    ['0.3.10', 'v0.3.10'],
    ['0.4', 'v0.4'],
    ['0.3', null],
    ['0.3.4.0', null],
    [' V0.3.10 ', 'v0.3.10'],
    [4, null],
    ['', null],
    ['0.4.beta', null],
    ['0.4.', null],
  ];
  for (const [minimum, shown] of cases) {
    test(`minimum ${JSON.stringify(minimum)}: ${shown ? 'blocked' : 'runs'}`, async () => {
      srv.reset();
      srv.configure({ minSupportedClient: minimum });
      const page = await open();
      if (shown) {
        await page.waitForSelector('#versionBlockVeil');
        const veil = await veilOf(page);
        assert.deepEqual(veil.lines, ['应用版本过旧', `当前 v0.3.4 低于服务端要求的最低版本 ${shown}，请升级后继续使用。`]);
        assert.ok(veil.onTop && veil.last, 'the veil covers the page and takes the pointer');
        assert.ok(h.console(page).some((l) => l.text.startsWith('[boot] client version below server contract:')));
      } else {
        await handled(page, '/api/version');
        assert.equal(await veilOf(page), null);
      }
    });
  }

  test('a 404 or a body that is not JSON lets the program run without a message', async () => {
    for (const fault of [{ kind: 'error', status: 404, body: { minSupportedClient: '9.9' } }, { kind: 'html' }]) {
      srv.reset();
      srv.fail('GET /api/version', fault);
      const page = await open();
      await handled(page, '/api/version');
      assert.equal(await veilOf(page), null);
      assert.deepEqual(h.console(page).filter((l) => l.text.includes('version')), []);
    }
  });
});

describe('the health probe', () => {
  test('no answer within 2 s: one warning, and the page works on', async () => {
    srv.reset();
    srv.fail('GET /api/ok', { kind: 'slow', ms: 4000 });
    const page = await open();
    await page.waitForFunction(() => true);
    const warned = () => h.console(page).filter((l) => l.text.includes('server unreachable at boot'));
    const deadline = Date.now() + 30_000;
    while (warned().length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(warned().map((l) => l.text), ['[boot] server unreachable at boot — account/sync features offline']);
    await page.click('.tab[data-scr="mine"]');
    assert.ok(await page.$eval('#scr-mine', (e) => e.classList.contains('is-active')));
  });

  test('an unhealthy status is named in the warning', async () => {
    srv.reset();
    srv.fail('GET /api/ok', { kind: 'error', status: 503, body: {} });
    const page = await open();
    await handled(page, '/api/ok');
    assert.ok(h.console(page).some((l) => l.text.startsWith('[boot] server /api/ok unhealthy:') && l.text.includes('503')));
  });
});

describe('leaving the page', () => {
  /** A signed-in storage for the stand-in's account, with a stored sync time. */
  async function signedIn() {
    const { user, storage } = await signedInStorage(srv);
    storage[`lmrl_u_${user.id}_bank_v1`] = JSON.stringify({ apple: storedRecord('apple', { updatedAt: 1000 }) });
    storage[`lmrl_u_${user.id}_mine_v1`] = JSON.stringify({ lastSyncAt: 5000 });
    return { user, storage };
  }

  /** Changes the live bank in memory only, so only the unload handler can store it. */
  const changeInMemory = (page, word) => page.evaluate(async (w) => {
    const store = await import('/src/data/store.js');
    store.bank[w] = { ...store.bank.apple, word: w, updatedAt: Date.now() };
  }, word);

  const storedBankAfterClose = async (page, key) => {
    const context = page.context();
    await page.close({ runBeforeUnload: true });
    const again = await context.newPage();
    await again.goto(h.url);
    return again.evaluate((k) => JSON.parse(localStorage.getItem(k) || '{}'), key);
  };

  test('signed in: the bank is stored and the changed words are pushed once', async () => {
    srv.reset();
    const { user, storage } = await signedIn();
    const page = await open(storage);
    await changeInMemory(page, 'cherry');
    const bank = await storedBankAfterClose(page, `lmrl_u_${user.id}_bank_v1`);
    assert.ok(bank.cherry, 'the unload handler stored the bank');

    const deadline = Date.now() + 30_000;
    while (srv.count('POST', '/api/v1/sync') === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(srv.count('POST', '/api/v1/sync'), 1, 'beforeunload and pagehide push once');
    const pushed = srv.requests.find((r) => r.method === 'POST' && r.path === '/api/v1/sync');
    assert.deepEqual(pushed.body.words.map((w) => w.word), ['cherry'], 'only words changed since the last sync');
    assert.ok(srv.syncStore(EMAIL).has('cherry'));
  });

  test('signed in with a token about to expire: nothing is refreshed or pushed, and the session still refreshes later', async () => {
    srv.reset();
    const { user, storage } = await signedIn();
    const session = JSON.parse(storage.lmrl_srv_v1);
    storage.lmrl_srv_v1 = JSON.stringify({ ...session, accessExpiresAt: Date.now() + 60_000 });
    const page = await open(storage);
    await changeInMemory(page, 'cherry');
    const bank = await storedBankAfterClose(page, `lmrl_u_${user.id}_bank_v1`);
    assert.ok(bank.cherry, 'the bank is still stored');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(srv.count('POST', '/api/v1/refresh'), 0, 'no refresh the page could not keep');
    assert.equal(srv.count('POST', '/api/v1/sync'), 0);
    const res = await fetch(`${srv.url}/api/v1/refresh`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ refresh_token: session.refreshToken }),
    });
    assert.equal(res.status, 200, 'the stored refresh token is unspent');
  });

  test('signed out: the bank is stored and nothing goes to the server', async () => {
    srv.reset();
    const page = await open({ lmrl_u_local_bank_v1: JSON.stringify({ apple: storedRecord('apple') }) });
    await changeInMemory(page, 'cherry');
    const bank = await storedBankAfterClose(page, 'lmrl_u_local_bank_v1');
    assert.ok(bank.cherry);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(srv.requests.filter((r) => r.method === 'POST').length, 0);
  });
});
