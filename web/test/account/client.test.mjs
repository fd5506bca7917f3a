// The account client against the local account server, over real HTTP.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServerForPage, freshPage, until, EMAIL, PASSWORD, RefusingStorage } from './helpers.mjs';
import * as client from '../../src/account/client.js';
import { loadServerSession, saveServerSession, setClock, LOCAL_DATA_KEY_KEY } from '../../src/data/records.js';
import { getCurrentUserId, setUserNamespace, userKey } from '../../src/data/storage.js';
import { captureConsole } from '../data/helpers.mjs';

let srv;
let env;
before(async () => { srv = await startServerForPage(); });
after(() => srv.close());
beforeEach(async () => {
  srv.reset();
  env = await freshPage();
});
afterEach(() => {
  env.restore();
  setClock(null);
});

async function signedIn({ name = 'Ann' } = {}) {
  await srv.createUser({ email: EMAIL, password: PASSWORD, name });
  return client.login(EMAIL, PASSWORD);
}

/** Fixes the page's clock so the stored access token has `ms` left. */
function leaveOnToken(ms) {
  const exp = loadServerSession().accessExpiresAt;
  setClock(() => exp - ms);
}

const rejectsWith = (promise, message) => assert.rejects(promise, (err) => {
  assert.equal(err.message, message);
  return true;
});

describe('sign-in and registration', () => {
  test('login stores the session from the answer and switches the namespace to the user', async () => {
    const user = await srv.createUser({ email: EMAIL, password: PASSWORD, name: 'Ann', image: '🦊' });
    const before = Date.now();
    const s = await client.login(EMAIL, PASSWORD);
    const after = Date.now();
    assert.deepEqual(loadServerSession(), s);
    assert.equal(s.userId, user.id);
    assert.equal(s.email, EMAIL);
    assert.equal(s.name, 'Ann');
    assert.equal(s.avatar, '🦊');
    assert.equal(s.ldk, env.storage.getItem(LOCAL_DATA_KEY_KEY));
    assert.equal(s.ldk.length, 44);
    // Seconds from the server, milliseconds in the session.
    assert.ok(s.accessExpiresAt > before + 3600_000 - 1000 && s.accessExpiresAt <= after + 3600_000);
    assert.equal(s.accessExpiresAt % 1000, 0);
    assert.equal(getCurrentUserId(), String(user.id));
    assert.equal(userKey('bank_v1'), `lmrl_u_${user.id}_bank_v1`);
    assert.equal(client.isLoggedIn(), true);
    assert.equal(client.getEmail(), EMAIL);
    assert.equal(client.getUserId(), user.id);
    assert.equal(client.getUserName(), 'Ann');
    assert.equal(client.getAvatar(), '🦊');
    const req = srv.requests.find((r) => r.path === '/api/v1/login');
    assert.deepEqual(req.body, { email: EMAIL, password: PASSWORD });
    assert.equal(req.auth, null);
    assert.equal(req.contentType, 'application/json');
  });

  test('a user without a name or picture gets null for both; the same data key is reused', async () => {
    await srv.createUser({ email: EMAIL, password: PASSWORD });
    const first = await client.login(EMAIL, PASSWORD);
    const second = await client.login(EMAIL, PASSWORD);
    assert.equal(first.name, null);
    assert.equal(first.avatar, null);
    assert.equal(second.ldk, first.ldk);
  });

  test('a wrong password fails with the table message and stores nothing', async () => {
    await srv.createUser({ email: EMAIL, password: PASSWORD });
    await rejectsWith(client.login(EMAIL, 'wrong password'), '邮箱或密码错误');
    assert.equal(loadServerSession(), null);
    assert.equal(getCurrentUserId(), 'local');
  });

  test('register signs in; a blank nickname sends no name field, a padded one is trimmed', async () => {
    const s = await client.register(EMAIL, PASSWORD, '   ');
    assert.equal(s.email, EMAIL);
    assert.equal(client.isLoggedIn(), true);
    const blank = srv.requests.find((r) => r.path === '/api/v1/register');
    assert.deepEqual(Object.keys(blank.body), ['email', 'password']);

    await client.register('other@example.test', PASSWORD, '  Bo  ');
    const named = srv.requests.filter((r) => r.path === '/api/v1/register')[1];
    assert.equal(named.body.name, 'Bo');
    assert.equal(client.getUserName(), 'Bo');
  });

  test('a registration awaiting verification fails with its own kind and stores no session', async () => {
    srv.configure({ requireVerification: true });
    await assert.rejects(client.register(EMAIL, PASSWORD, 'Ann'), (err) => {
      assert.ok(err instanceof client.EmailVerificationRequiredError);
      assert.ok(!(err instanceof client.ApiError));
      assert.equal(err.name, 'EmailVerificationRequiredError');
      assert.equal(err.message, '注册成功！请先到邮箱点击验证链接，再回来登录。');
      assert.equal(err.email, EMAIL);
      return true;
    });
    assert.equal(loadServerSession(), null);
    assert.equal(getCurrentUserId(), 'local');
    await rejectsWith(client.login(EMAIL, PASSWORD), '邮箱尚未验证，请先完成验证');
    srv.verify(EMAIL);
    await client.login(EMAIL, PASSWORD);
    assert.equal(client.isLoggedIn(), true);
  });

  test('registration errors of the server come through the table', async () => {
    await rejectsWith(client.register(EMAIL, 'short'), '密码太短（至少 8 位）');
    await rejectsWith(client.register(EMAIL, 'x'.repeat(200)), '密码太长');
    await client.register(EMAIL, PASSWORD);
    await rejectsWith(client.register(EMAIL, PASSWORD), '该邮箱已注册，请直接登录');
  });

  test('a success answer that cannot make a session is refused and the namespace stays', async () => {
    for (const body of [{ access_token: 'a', refresh_token: 'r', user: {} }, { access_token: 'a', user: { id: 7 } }, null]) {
      srv.clearFaults();
      srv.fail('POST /api/v1/login', body === null ? { kind: 'empty' } : { kind: 'error', status: 200, body });
      await rejectsWith(client.login(EMAIL, PASSWORD), '登录失败，请稍后重试');
      assert.equal(loadServerSession(), null);
      assert.equal(getCurrentUserId(), 'local');
    }
  });
});

describe('a session that cannot be stored', () => {
  test('login fails with its message, stores nothing and stays in the local namespace', async () => {
    const storage = new RefusingStorage();
    env.restore();
    env = await freshPage({}, storage);
    storage.refuse = (key) => key === 'lmrl_srv_v1';
    await srv.createUser({ email: EMAIL, password: PASSWORD });
    let outcome;
    await captureConsole(async () => {
      outcome = await client.login(EMAIL, PASSWORD).then(() => 'signed in', (err) => err.message);
    });
    assert.equal(outcome, client.MSG_SESSION_NOT_STORED);
    assert.equal(client.isLoggedIn(), false);
    assert.equal(getCurrentUserId(), 'local');
  });
});

describe('error answers', () => {
  // Every entry of the table, sent as the answer's `error` text with a failure status.
  for (const [code, message] of client.AUTH_ERROR_MESSAGES) {
    test(`"${code}" shows "${message}"`, async () => {
      srv.fail('POST /api/v1/login', { kind: 'code', code, status: 400 });
      await rejectsWith(client.login(EMAIL, PASSWORD), message);
    });
  }

  const shapes = [
    ['an error object with a known code', 400, { error: { code: 'INVALID_TOKEN', message: 'whatever' } }, '链接无效，请重新获取'],
    ['an error object with an unknown code and no message', 400, { error: { code: 'RATE_LIMITED' } }, 'RATE_LIMITED'],
    ['an error object whose trimmed message is known', 400, { error: { code: 'X', message: '  Invalid password ' } }, '密码错误'],
    ['an error object with an unknown message', 400, { error: { message: ' Too many tries ' } }, 'Too many tries'],
    ['an error object naming nothing', 400, { error: {} }, 'auth failed'],
    ['a padded known text', 400, { error: '  Invalid password  ' }, '密码错误'],
    ['an unknown text, shown as received', 409, { error: '  服务器维护中  ' }, '服务器维护中'],
    ['message when error is absent', 400, { message: 'User not found' }, '未找到该邮箱对应的账号'],
    ['code when error and message are empty', 400, { error: '', message: '', code: 'USER_NOT_FOUND' }, '未找到该邮箱对应的账号'],
    ['a numeric code', 400, { code: 42 }, '42'],
    ['an empty 503', 503, undefined, '请求失败（503）'],
    ['a JSON list', 500, ['INVALID_PASSWORD'], '请求失败（500）'],
    ['an error of false and a zero code', 400, { error: false, code: 0 }, '请求失败（400）'],
  ];
  for (const [name, status, body, message] of shapes) {
    test(name, async () => {
      srv.fail('POST /api/v1/login', { kind: 'error', status, body });
      await rejectsWith(client.login(EMAIL, PASSWORD), message);
    });
  }

  test('an HTML error page gives the status text', async () => {
    srv.fail('POST /api/v1/login', { kind: 'html', status: 502 });
    await rejectsWith(client.login(EMAIL, PASSWORD), '请求失败（502）');
  });

  test('authErrorMessage of values that are not objects or texts', () => {
    assert.equal(client.authErrorMessage(undefined), 'auth failed');
    assert.equal(client.authErrorMessage(null), 'auth failed');
    assert.equal(client.authErrorMessage(503), '503');
    assert.equal(client.authErrorMessage(true), 'true');
    assert.equal(client.authErrorMessage('   '), '   ');
    // Inherited names are not table entries.
    assert.equal(client.authErrorMessage('constructor'), 'constructor');
    assert.equal(client.authErrorMessage({ code: 'toString' }), 'toString');
  });

  test('every failure is an ApiError that carries only its message', async () => {
    srv.fail('*', { kind: 'code', code: 'SESSION_EXPIRED', status: 401 });
    await assert.rejects(client.login(EMAIL, PASSWORD), (err) => {
      assert.ok(err instanceof client.ApiError);
      assert.equal(err.name, 'ApiError');
      assert.deepEqual(Object.keys(err), []);
      return true;
    });
  });
});

describe('apiFetch', () => {
  test('an empty or non-JSON success answer gives null', async () => {
    srv.fail('/api/ok', { kind: 'empty' }, { times: 1 });
    srv.fail('/api/ok', { kind: 'html' }, { times: 1 });
    assert.equal(await client.apiFetch('/api/ok'), null);
    assert.equal(await client.apiFetch('/api/ok'), null);
    assert.deepEqual(await client.apiFetch('/api/ok'), { ok: true });
  });

  test('the query is form-encoded in its order and appended after an existing query', async () => {
    await client.apiFetch('/api/v1/dictionary/lookup', { query: { word: 'ice cream&co/é', online: true } });
    await client.apiFetch('/api/v1/dictionary/lookup?x=1', { query: { word: 'a+b' } });
    await client.apiFetch('/api/v1/dictionary/lookup', { query: {} });
    const [a, b, c] = srv.requests.map((r) => r.rawUrl);
    assert.equal(a, '/api/v1/dictionary/lookup?word=ice+cream%26co%2F%C3%A9&online=true');
    assert.equal(b, '/api/v1/dictionary/lookup?x=1&word=a%2Bb');
    assert.equal(c, '/api/v1/dictionary/lookup');
  });

  test('JSON bodies, the method and the content type on every request', async () => {
    await client.apiFetch('/api/v1/reset/request', { method: 'POST', body: { email: 'a@b.c', n: [1, null] } });
    await client.apiFetch('/api/ok');
    const [post, get] = srv.requests;
    assert.equal(post.method, 'POST');
    assert.deepEqual(post.body, { email: 'a@b.c', n: [1, null] });
    assert.equal(get.method, 'GET');
    assert.equal(get.body, undefined);
    assert.equal(get.contentType, 'application/json');
  });

  test('headers that do not arrive in time abort with the time-out message', async () => {
    client.setRequestTimeout(2000);
    srv.fail('/api/ok', { kind: 'slow', ms: 6000 });
    await rejectsWith(client.apiFetch('/api/ok'), '网络超时，服务端不可达，请检查网络后重试');
  });

  test('a body that stalls after timely headers is waited for', async () => {
    client.setRequestTimeout(2000);
    srv.fail('/api/ok', { kind: 'stall-body', ms: 5000 });
    assert.deepEqual(await client.apiFetch('/api/ok'), { ok: true });
  });

  test('the time-out is 8 s by default', () => {
    assert.equal(client.REQUEST_TIMEOUT_MS, 8000);
    assert.equal(client.TOKEN_REFRESH_MARGIN_MS, 300000);
  });

  test('a dropped connection gives the network message', async () => {
    srv.fail('/api/ok', { kind: 'drop' });
    await rejectsWith(client.apiFetch('/api/ok'), '网络异常，服务端不可达，请检查网络后重试');
  });

  test('the keep-alive flag reaches fetch', async () => {
    const seen = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (url, init) => {
      seen.push(init.keepalive);
      return realFetch(url, init);
    };
    try {
      await client.apiFetch('/api/ok', { keepalive: true });
      await client.apiFetch('/api/ok');
    } finally {
      globalThis.fetch = realFetch;
    }
    assert.deepEqual(seen, [true, false]);
  });

  test('an authenticated request without a session is refused before anything is sent', async () => {
    await rejectsWith(client.apiFetch('/api/v1/me', { auth: true }), '未登录或令牌已失效，请重新登录');
    assert.equal(srv.requests.length, 0);
  });

  test('only authenticated requests carry the bearer', async () => {
    const s = await signedIn();
    srv.requests.length = 0;
    await client.apiFetch('/api/v1/me', { auth: true });
    await client.apiFetch('/api/ok');
    assert.equal(srv.requests[0].auth, `Bearer ${s.accessToken}`);
    assert.equal(srv.requests[1].auth, null);
  });
});

describe('access token', () => {
  const refreshes = () => srv.count('POST', '/api/v1/refresh');

  test('exactly 300,000 ms left refreshes first; 300,001 ms left uses the token unchanged', async () => {
    const s = await signedIn();
    leaveOnToken(300_001);
    assert.equal(await client.getValidAccessToken(), s.accessToken);
    assert.equal(refreshes(), 0);

    leaveOnToken(300_000);
    const fresh = await client.getValidAccessToken();
    assert.equal(refreshes(), 1);
    assert.notEqual(fresh, s.accessToken);
    const now = loadServerSession();
    assert.equal(now.accessToken, fresh);
    assert.notEqual(now.refreshToken, s.refreshToken, 'the server rotated the refresh token');
    assert.equal(srv.requests.at(-1).body.refresh_token, s.refreshToken);
    assert.equal(srv.requests.at(-1).auth, null);
    // The namespace stays on the user; the rest of the session is kept.
    assert.equal(getCurrentUserId(), String(s.userId));
    assert.equal(now.email, EMAIL);
    assert.equal(now.ldk, s.ldk);
  });

  test('an expired token or a missing expiry refreshes before the request', async () => {
    const s = await signedIn();
    leaveOnToken(-60_000);
    await client.apiFetch('/api/v1/me', { auth: true });
    assert.equal(refreshes(), 1);
    setClock(null);
    saveServerSession({ ...loadServerSession(), accessExpiresAt: undefined });
    await client.apiFetch('/api/v1/me', { auth: true });
    assert.equal(refreshes(), 2);
    assert.notEqual(loadServerSession().accessToken, s.accessToken);
  });

  test('a refresh answer without a refresh token keeps the old one', async () => {
    srv.configure({ rotateRefresh: false });
    const s = await signedIn();
    leaveOnToken(1000);
    await client.refreshAccessToken();
    assert.equal(loadServerSession().refreshToken, s.refreshToken);
    assert.notEqual(loadServerSession().accessToken, s.accessToken);
  });

  test('requests in the margin at the same time share one refresh and the session survives', async () => {
    await signedIn();
    leaveOnToken(60_000);
    const results = await Promise.all([
      client.apiFetch('/api/v1/me', { auth: true }),
      client.apiFetch('/api/v1/me', { auth: true }),
      client.refreshProfile(),
      client.updateUserName('Cy'),
    ]);
    assert.equal(refreshes(), 1);
    assert.equal(results[0].email, EMAIL);
    assert.equal(results[3], 'Cy');
    // Both the server and the page still hold a live session.
    assert.equal(srv.sessionCount(EMAIL), 1);
    setClock(null);
    assert.equal((await client.apiFetch('/api/v1/me', { auth: true })).name, 'Cy');
  });

  test('a spent refresh token presented again ends the session on the server', async () => {
    // The reason refreshes are shared: the stand-in ends a session whose refresh token is reused.
    const s = await signedIn();
    const body = { refresh_token: s.refreshToken };
    await client.apiFetch('/api/v1/refresh', { method: 'POST', body });
    await rejectsWith(client.apiFetch('/api/v1/refresh', { method: 'POST', body }), '会话已过期，请重新登录');
    assert.equal(srv.sessionCount(EMAIL), 0);
  });

  test('a failed refresh gives the signed-out message and leaves the session as it was', async () => {
    const s = await signedIn();
    leaveOnToken(1000);
    for (const fault of [{ kind: 'code', code: 'SESSION_EXPIRED', status: 401 }, { kind: 'drop' }, { kind: 'html' }]) {
      srv.clearFaults();
      srv.fail('POST /api/v1/refresh', fault);
      await rejectsWith(client.apiFetch('/api/v1/me', { auth: true }), '未登录或令牌已失效，请重新登录');
      assert.deepEqual(loadServerSession(), s);
    }
    assert.equal(srv.count('GET', '/api/v1/me'), 0, 'the request itself was never sent');
  });

  test('network down: a token with time left gives the network message, one in the margin the signed-out one', async () => {
    await signedIn();
    srv.fail('*', { kind: 'drop' });
    await rejectsWith(client.apiFetch('/api/v1/me', { auth: true }), '网络异常，服务端不可达，请检查网络后重试');
    leaveOnToken(300_000);
    await rejectsWith(client.apiFetch('/api/v1/me', { auth: true }), '未登录或令牌已失效，请重新登录');
    assert.equal(client.isLoggedIn(), true);
  });

  test('a 401 keeps the session and the next request tries the same token again', async () => {
    const s = await signedIn();
    srv.expireAccessTokens();
    await rejectsWith(client.apiFetch('/api/v1/me', { auth: true }), '会话已过期，请重新登录');
    assert.deepEqual(loadServerSession(), s);
    await assert.rejects(client.apiFetch('/api/v1/me', { auth: true }));
    const sent = srv.requests.filter((r) => r.path === '/api/v1/me').map((r) => r.auth);
    assert.deepEqual(sent, [`Bearer ${s.accessToken}`, `Bearer ${s.accessToken}`]);
    assert.equal(refreshes(), 0);
    // Once the margin is reached the token is refreshed and requests work again.
    leaveOnToken(299_000);
    assert.equal((await client.apiFetch('/api/v1/me', { auth: true })).email, EMAIL);
  });

  test('a refresh answered after a sign-out and a new sign-in does not touch the new session', async () => {
    await signedIn();
    leaveOnToken(1000);
    // The server issues the new tokens at once; their answer arrives after the sign-out.
    srv.fail('POST /api/v1/refresh', { kind: 'stall-body', ms: 1500 });
    const pending = client.getValidAccessToken();
    await until(() => srv.count('POST', '/api/v1/refresh') === 1);
    await client.logout();
    const again = await client.login(EMAIL, PASSWORD);
    assert.equal(await pending, null);
    // The new session keeps its own tokens; the ended one's answer is dropped.
    assert.deepEqual(loadServerSession(), again);
    setClock(null);
    assert.equal((await client.apiFetch('/api/v1/me', { auth: true })).email, EMAIL);
  });

  test('without a session there is nothing to refresh and no token', async () => {
    assert.equal(await client.refreshAccessToken(), null);
    assert.equal(await client.getValidAccessToken(), null);
    assert.equal(srv.requests.length, 0);
    assert.equal(client.isLoggedIn(), false);
    for (const get of [client.getEmail, client.getUserId, client.getUserName, client.getAvatar]) assert.equal(get(), null);
  });

  test('a session with an empty access token is not signed in', async () => {
    saveServerSession({ accessToken: '', refreshToken: 'r', userId: 1 });
    assert.equal(client.isLoggedIn(), false);
  });
});

describe('logout', () => {
  test('tells the server, clears the session and returns to the local namespace', async () => {
    const s = await signedIn();
    await client.logout();
    assert.equal(loadServerSession(), null);
    assert.equal(getCurrentUserId(), 'local');
    assert.deepEqual(srv.requests.at(-1).body, { refresh_token: s.refreshToken });
    assert.equal(srv.sessionCount(EMAIL), 0);
  });

  test('a server that cannot be reached or refuses still signs out locally', async () => {
    for (const fault of [{ kind: 'drop' }, { kind: 'code', code: 'SESSION_EXPIRED', status: 401 }]) {
      srv.clearFaults();
      await signedIn().catch(() => client.login(EMAIL, PASSWORD));
      srv.fail('POST /api/v1/logout', fault);
      await client.logout();
      assert.equal(loadServerSession(), null);
      assert.equal(getCurrentUserId(), 'local');
    }
  });

  test('the signed-in user\'s records stay under their keys', async () => {
    const s = await signedIn();
    env.storage.setItem(`lmrl_u_${s.userId}_bank_v1`, '{"apple":{}}');
    await client.logout();
    assert.equal(env.storage.getItem(`lmrl_u_${s.userId}_bank_v1`), '{"apple":{}}');
  });

  test('without a refresh token nothing is sent', async () => {
    saveServerSession({ accessToken: 'a', refreshToken: '', userId: 3 });
    setUserNamespace('3');
    await client.logout();
    assert.equal(srv.requests.length, 0);
    assert.equal(getCurrentUserId(), 'local');
  });
});

describe('password and mail', () => {
  test('changePassword sends the session\'s refresh token and keeps this device signed in', async () => {
    const s = await signedIn();
    await srv.createUser({ email: 'x@example.test', password: PASSWORD });
    const other = await client.apiFetch('/api/v1/login', { method: 'POST', body: { email: EMAIL, password: PASSWORD } });
    await client.changePassword(PASSWORD, 'new password 2');
    const req = srv.requests.at(-1);
    assert.deepEqual(req.body, { current_password: PASSWORD, new_password: 'new password 2', refresh_token: s.refreshToken });
    assert.equal(req.auth, null);
    assert.deepEqual(loadServerSession(), s);
    assert.equal((await client.apiFetch('/api/v1/me', { auth: true })).email, EMAIL);
    // The other device's session ended; the new password signs in.
    await rejectsWith(
      client.apiFetch('/api/v1/refresh', { method: 'POST', body: { refresh_token: other.refresh_token } }),
      '会话已过期，请重新登录',
    );
    await rejectsWith(client.login(EMAIL, PASSWORD), '邮箱或密码错误');
    await client.login(EMAIL, 'new password 2');
  });

  test('changePassword errors: no session, wrong current password, short new one', async () => {
    await rejectsWith(client.changePassword(PASSWORD, 'new password 2'), '未登录');
    assert.equal(srv.requests.length, 0);
    await signedIn();
    await rejectsWith(client.changePassword('not it at all', 'new password 2'), '密码错误');
    await rejectsWith(client.changePassword(PASSWORD, 'short'), '密码太短（至少 8 位）');
  });

  test('reset and verification mails post the address without a bearer', async () => {
    await srv.createUser({ email: EMAIL, password: PASSWORD, verified: false });
    await client.requestPasswordReset(EMAIL);
    await client.requestPasswordReset('nobody@example.test');
    await client.resendVerificationEmail(EMAIL);
    assert.deepEqual(srv.requests.map((r) => [r.method, r.path, r.body, r.auth]), [
      ['POST', '/api/v1/reset/request', { email: EMAIL }, null],
      ['POST', '/api/v1/reset/request', { email: 'nobody@example.test' }, null],
      ['POST', '/api/auth/send-verification-email', { email: EMAIL }, null],
    ]);
    assert.deepEqual(srv.mails, [{ kind: 'reset', email: EMAIL }, { kind: 'verify', email: EMAIL }]);
    assert.equal(loadServerSession(), null);
  });
});

describe('profile', () => {
  test('refreshProfile takes a changed name and picture from the server', async () => {
    await signedIn({ name: 'Ann' });
    Object.assign(srv.user(EMAIL), { name: 'Annie', image: 'data:image/jpeg;base64,AAAA' });
    assert.deepEqual(await client.refreshProfile(), { name: 'Annie', avatar: 'data:image/jpeg;base64,AAAA' });
    assert.equal(loadServerSession().name, 'Annie');
    // An empty name on the server keeps the stored one; a dropped picture becomes null.
    Object.assign(srv.user(EMAIL), { name: '', image: null });
    assert.deepEqual(await client.refreshProfile(), { name: 'Annie', avatar: null });
  });

  test('refreshProfile never fails and gives null when signed out', async () => {
    assert.equal(await client.refreshProfile(), null);
    assert.equal(srv.requests.length, 0);
    await signedIn({ name: 'Ann' });
    for (const fault of [{ kind: 'drop' }, { kind: 'html' }, { kind: 'code', code: 'SESSION_EXPIRED', status: 401 }]) {
      srv.clearFaults();
      srv.fail('GET /api/v1/me', fault);
      assert.deepEqual(await client.refreshProfile(), { name: 'Ann', avatar: null });
    }
  });

  test('updateUserName trims, stores the answer\'s name and refuses without a session', async () => {
    await rejectsWith(client.updateUserName('x'), '未登录');
    await signedIn();
    assert.equal(await client.updateUserName('  Dee  '), 'Dee');
    assert.deepEqual(srv.requests.at(-1).body, { name: 'Dee' });
    assert.equal(srv.requests.at(-1).method, 'PATCH');
    assert.equal(loadServerSession().name, 'Dee');
    assert.equal(srv.user(EMAIL).name, 'Dee');
    // An answer without a name keeps the name sent.
    srv.fail('PATCH /api/v1/me', { kind: 'empty' });
    assert.equal(await client.updateUserName(' Eve '), 'Eve');
    assert.equal(loadServerSession().name, 'Eve');
  });

  test('setAvatar sends the picture or null and stores it', async () => {
    await rejectsWith(client.setAvatar('🐼'), '未登录');
    await signedIn();
    await client.setAvatar('🐼');
    assert.deepEqual(srv.requests.at(-1).body, { image: '🐼' });
    assert.equal(srv.requests.at(-1).method, 'PUT');
    assert.equal(loadServerSession().avatar, '🐼');
    await client.setAvatar(null);
    assert.deepEqual(srv.requests.at(-1).body, { image: null });
    assert.equal(loadServerSession().avatar, null);
    assert.equal(srv.user(EMAIL).image, null);
  });

  test('a failed profile update changes nothing stored', async () => {
    const s = await signedIn({ name: 'Ann' });
    srv.fail('PATCH /api/v1/me', { kind: 'code', code: 'NAME_TOO_LONG' });
    await rejectsWith(client.updateUserName('x'), 'NAME_TOO_LONG');
    assert.deepEqual(loadServerSession(), s);
  });

  test('profile updates keep tokens that a refresh stored while they waited', async () => {
    await signedIn({ name: 'Ann' });
    // Both updates are taken by the server at once; their answers arrive after the refresh.
    srv.fail('PATCH /api/v1/me', { kind: 'stall-body', ms: 1500 });
    srv.fail('PUT /api/v1/me/avatar', { kind: 'stall-body', ms: 1500 });
    const naming = client.updateUserName('Flo');
    const picturing = client.setAvatar('🐧');
    await until(() => srv.count('PATCH', '/api/v1/me') === 1 && srv.count('PUT', '/api/v1/me/avatar') === 1);
    const fresh = await client.refreshAccessToken();
    await Promise.all([naming, picturing]);
    const s = loadServerSession();
    assert.equal(s.accessToken, fresh);
    assert.equal(s.name, 'Flo');
    assert.equal(s.avatar, '🐧');
    // The stored tokens are the live ones.
    assert.equal((await client.apiFetch('/api/v1/me', { auth: true })).name, 'Flo');
    leaveOnToken(1000);
    assert.ok(await client.refreshAccessToken());
  });
});

test('no secret reaches the console', async () => {
  const lines = await captureConsole(async () => {
    const s = await signedIn();
    leaveOnToken(1000);
    await client.getValidAccessToken();
    srv.fail('*', { kind: 'drop' });
    await client.refreshProfile();
    await client.logout();
  });
  for (const line of lines) assert.ok(!line.includes(PASSWORD), line);
  assert.ok(!lines.some((l) => /Bearer|token/i.test(l)), lines.join('\n'));
});
