// The local account server itself: what the other account tests rely on it for.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startAccountServer } from './account-server.mjs';

let srv;
before(async () => { srv = await startAccountServer({ accessTtlSeconds: 600 }); });
after(() => srv.close());
beforeEach(() => srv.reset());

async function call(method, path, { body, token } = {}) {
  const headers = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await fetch(srv.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, headers: res.headers, json: text ? JSON.parse(text) : null };
}

async function signIn(email = 'a@example.test') {
  await srv.createUser({ email, password: 'password 1' });
  return (await call('POST', '/api/v1/login', { body: { email, password: 'password 1' } })).json;
}

describe('accounts', () => {
  test('passwords are kept as scrypt hashes with their own salt', async () => {
    const a = await srv.createUser({ email: 'a@example.test', password: 'same password' });
    const b = await srv.createUser({ email: 'b@example.test', password: 'same password' });
    assert.equal(a.hash.key.length, 32);
    assert.notDeepEqual(a.hash.salt, b.hash.salt);
    assert.notDeepEqual(a.hash.key, b.hash.key);
    assert.ok(!JSON.stringify(a).includes('same password'));
  });

  test('access tokens expire after their lifetime; the answer gives the expiry in seconds', async () => {
    await srv.createUser({ email: 'a@example.test', password: 'password 1' });
    const before = Date.now();
    const auth = (await call('POST', '/api/v1/login', { body: { email: 'a@example.test', password: 'password 1' } })).json;
    const after = Date.now();
    // Whole seconds: the expiry may fall up to one second before the exact instant.
    assert.ok(auth.access_expires_at * 1000 > before + 600_000 - 1000);
    assert.ok(auth.access_expires_at * 1000 <= after + 600_000);
    assert.equal((await call('GET', '/api/v1/me', { token: auth.access_token })).status, 200);
    srv.expireAccessTokens();
    const expired = await call('GET', '/api/v1/me', { token: auth.access_token });
    assert.equal(expired.status, 401);
    assert.equal(expired.json.error, 'SESSION_EXPIRED');
  });

  test('refresh rotates; logout ends the session for access and refresh tokens', async () => {
    const auth = await signIn();
    const next = (await call('POST', '/api/v1/refresh', { body: { refresh_token: auth.refresh_token } })).json;
    assert.notEqual(next.refresh_token, auth.refresh_token);
    assert.equal((await call('POST', '/api/v1/logout', { body: { refresh_token: next.refresh_token } })).status, 200);
    assert.equal((await call('GET', '/api/v1/me', { token: next.access_token })).status, 401);
    assert.equal((await call('POST', '/api/v1/refresh', { body: { refresh_token: next.refresh_token } })).status, 401);
  });
  test('e-mail addresses are compared as sent: no trimming, no case folding', async () => {
    await srv.createUser({ email: 'a@example.test', password: 'password 1' });
    for (const email of [' a@example.test', 'a@example.test ', 'A@example.test']) {
      const r = await call('POST', '/api/v1/login', { body: { email, password: 'password 1' } });
      assert.equal(r.status, 401, JSON.stringify(email));
    }
    assert.equal((await call('POST', '/api/v1/login', { body: { email: 'a@example.test', password: 'password 1' } })).status, 200);
    const padded = await call('POST', '/api/v1/register', { body: { email: ' b@example.test', password: 'password 1' } });
    assert.deepEqual([padded.status, padded.json.error], [400, 'INVALID_EMAIL']);
  });
});

describe('sync store', () => {
  test('last writer wins by updatedAt, ties replace; malformed items are rejected', async () => {
    const { access_token: token } = await signIn();
    const rec = (n) => ({ word: 'apple', familiarity: n });
    let r = await call('POST', '/api/v1/sync', { token, body: { words: [{ word: 'apple', record: rec(1), updatedAt: 2000 }] } });
    assert.deepEqual(r.json, { accepted: 1, conflicts: 0, rejected: 0 });
    r = await call('POST', '/api/v1/sync', {
      token,
      body: {
        words: [
          { word: 'apple', record: rec(2), updatedAt: 1000 }, // older: conflict
          { word: 'apple', record: rec(3), updatedAt: 2000 }, // tie: taken
          { word: '', record: {}, updatedAt: 1 },
          { word: '__proto__', record: {}, updatedAt: 1 },
          { word: 'pear', record: 'text', updatedAt: 1 },
          { word: 'plum', record: {}, updatedAt: 'soon' },
          null,
        ],
      },
    });
    assert.deepEqual(r.json, { accepted: 1, conflicts: 1, rejected: 5 });
    assert.equal(srv.syncStore('a@example.test').get('apple').record.familiarity, 3);
    assert.equal((await call('POST', '/api/v1/sync', { token, body: { nope: 1 } })).status, 400);
  });

  test('a pull gives what the server took after `since`, whatever the records\' own stamps', async () => {
    const { access_token: token } = await signIn();
    srv.putSyncRecord('a@example.test', { word: 'old', record: { word: 'old' }, updatedAt: 5 });
    const mark = Date.now();
    await new Promise((r) => setTimeout(r, 5));
    srv.putSyncRecord('a@example.test', { word: 'late', record: { word: 'late' }, updatedAt: 7 });
    const all = (await call('GET', '/api/v1/sync?since=0', { token })).json.words.map((w) => w.word);
    const after = (await call('GET', `/api/v1/sync?since=${mark}`, { token })).json;
    assert.deepEqual(all, ['old', 'late']);
    assert.deepEqual(after, { words: [{ word: 'late', record: { word: 'late' }, updatedAt: 7 }] });
  });

  test('a device gets its own writes back on its next pull, as the server keeps them', async () => {
    const a = await signIn();
    const b = (await call('POST', '/api/v1/login', { body: { email: 'a@example.test', password: 'password 1' } })).json;
    await call('POST', '/api/v1/sync', { token: a.access_token, body: { words: [{ word: 'x', record: { n: 1 }, updatedAt: 1 }] } });
    for (const session of [a, b]) {
      assert.deepEqual((await call('GET', '/api/v1/sync?since=0', { token: session.access_token })).json.words,
        [{ word: 'x', record: { n: 1 }, updatedAt: 1 }]);
    }
  });

  test('pushed stamps more than five minutes ahead of the server\'s clock are rejected', async () => {
    const { access_token: token } = await signIn();
    const now = Date.now();
    const r = await call('POST', '/api/v1/sync', {
      token,
      body: { words: [
        { word: 'capped', record: {}, updatedAt: now + 299_000 },
        { word: 'ahead', record: {}, updatedAt: now + 3_600_000 },
      ] },
    });
    assert.deepEqual(r.json, { accepted: 1, conflicts: 0, rejected: 1 });
    assert.deepEqual([...srv.syncStore('a@example.test').keys()], ['capped']);
  });

  test('a pull without a numeric since is refused, not read as 0', async () => {
    const { access_token: token } = await signIn();
    srv.putSyncRecord('a@example.test', { word: 'x', record: {}, updatedAt: 1 });
    for (const query of ['', '?since=', '?since=soon', '?since=-1', '?since=1e3', '?other=0']) {
      const r = await call('GET', `/api/v1/sync${query}`, { token });
      assert.deepEqual([r.status, r.json.error], [400, 'INVALID_SINCE'], query);
    }
    assert.equal((await call('GET', '/api/v1/sync?since=0', { token })).json.words.length, 1);
  });

  test('a lost answer: the push is stored, the connection closes without a reply', async () => {
    const { access_token: token } = await signIn();
    srv.fail('POST /api/v1/sync', { kind: 'lose-answer' }, { times: 1 });
    await assert.rejects(call('POST', '/api/v1/sync', { token, body: { words: [{ word: 'kept', record: {}, updatedAt: 1 }] } }));
    assert.deepEqual([...srv.syncStore('a@example.test').keys()], ['kept']);
  });

  test('delete removes the word; every sync route wants a live bearer', async () => {
    const { access_token: token } = await signIn();
    srv.putSyncRecord('a@example.test', { word: 'ice cream', record: {}, updatedAt: 1 });
    await call('DELETE', '/api/v1/dict?word=ice+cream', { token });
    assert.equal(srv.syncStore('a@example.test').size, 0);
    for (const [m, p] of [['GET', '/api/v1/sync?since=0'], ['POST', '/api/v1/sync'], ['DELETE', '/api/v1/dict?word=x']]) {
      assert.equal((await call(m, p, { body: m === 'POST' ? { words: [] } : undefined })).status, 401);
    }
  });

  test('accounts do not see each other\'s words', async () => {
    const a = await signIn('a@example.test');
    const b = await signIn('b@example.test');
    await call('POST', '/api/v1/sync', { token: a.access_token, body: { words: [{ word: 'x', record: {}, updatedAt: 1 }] } });
    assert.deepEqual((await call('GET', '/api/v1/sync?since=0', { token: b.access_token })).json, { words: [] });
  });
});

describe('probes, lookup and browser access', () => {
  test('health, version and the dictionary lookup', async () => {
    srv.configure({ minSupportedClient: 'v0.4.0', dictionary: { apple: { found: true, info: { tr: '苹果' } } } });
    assert.deepEqual((await call('GET', '/api/ok')).json, { ok: true });
    assert.equal((await call('GET', '/api/version')).json.minSupportedClient, 'v0.4.0');
    assert.deepEqual((await call('GET', '/api/v1/dictionary/lookup?word=apple&online=true')).json.info, { tr: '苹果' });
    assert.deepEqual((await call('GET', '/api/v1/dictionary/lookup?word=constructor')).json, { found: false });
  });

  test('preflight and answers carry the CORS headers a page on another origin needs', async () => {
    const pre = await fetch(srv.url + '/api/v1/sync', {
      method: 'OPTIONS',
      headers: { origin: 'http://127.0.0.1:1', 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), '*');
    assert.match(pre.headers.get('access-control-allow-headers'), /Authorization/);
    assert.match(pre.headers.get('access-control-allow-methods'), /PATCH/);
    const err = await call('GET', '/api/v1/me');
    assert.equal(err.headers.get('access-control-allow-origin'), '*');
  });

  test('faults apply to their route for the given number of requests', async () => {
    srv.fail('GET /api/ok', { kind: 'code', code: 'X', status: 418 }, { times: 1 });
    assert.equal((await call('GET', '/api/ok')).status, 418);
    assert.equal((await call('GET', '/api/ok')).status, 200);
    srv.fail('/api/version', { kind: 'html', status: 502 });
    const html = await fetch(srv.url + '/api/version');
    assert.equal(html.status, 502);
    assert.match(html.headers.get('content-type'), /text\/html/);
    assert.equal(srv.count('GET', '/api/ok'), 2);
  });
});
