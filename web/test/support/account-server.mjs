// A local account server on 127.0.0.1 and a free port, written from the protocol the
// page's account client speaks. Node only, no dependencies. Tests start one, point the
// page at it with __LUMOREL_SERVER_URL and steer it through the control functions.
//
//   const srv = await startAccountServer(options?)
//   srv.url                        base address ("http://127.0.0.1:PORT")
//   srv.close()
//
// options (all optional; each can also be changed later through srv.configure):
//   accessTtlSeconds     lifetime of an access token (default 3600)
//   requireVerification  registrations must verify their address before signing in
//   rotateRefresh        refresh answers carry a new refresh token (default true); the
//                        old one is spent, and presenting a spent one ends the session
//   minSupportedClient   what /api/version answers (default "0.3.0")
//   dictionary           { word: LookupResponse } answered by the dictionary lookup
//
// Accounts and data:
//   await srv.createUser({ email, password, name?, image?, verified? = true }) -> user
//   srv.user(email)                the account record ({ id, email, name, image, verified, ... })
//   srv.verify(email)              marks the address verified
//   srv.syncStore(email)           Map word -> { word, record, updatedAt, serverAt, writer }
//                                  (a pull sends what the server took after `since` by its own
//                                  clock, the asking device's own writes included: a device
//                                  gets back the copy the server keeps, capped stamps and all)
//   srv.putSyncRecord(email, { word, record, updatedAt })   as if another device pushed it
//   srv.mails                      [{ kind: "verify" | "reset", email }] sent so far
//   srv.expireAccessTokens()       every access token issued so far stops working now
//   srv.sessionCount(email)        live sessions (refresh-token families) of the account
//
// Faults, per route ("METHOD /path", "/path" for any method, or "*"):
//   srv.fail(route, fault, { times }?)   the next `times` matching requests (default: all) get:
//     { kind: 'error', status, body }    that status; body a JSON value, or text for { raw }
//     { kind: 'code', code, status? }    { error: code } with status 400 by default
//     { kind: 'html', status? }          an HTML page (status 200 by default)
//     { kind: 'empty', status? }         no body (status 200 by default)
//     { kind: 'slow', ms }               the real answer, its headers sent after ms
//     { kind: 'stall-body', ms }         the real answer, headers at once, body after ms
//     { kind: 'drop' }                   the connection closed without an answer
//     { kind: 'lose-answer' }            the request is carried out (a push is stored), then
//                                        the connection closes without an answer
//     { kind: 'hang' }                   no answer until the server closes
//   srv.clearFaults()
//
// Inspection:
//   srv.requests      [{ method, path, query (raw text), rawUrl, auth, body, at }] in arrival order
//   srv.count(method?, path?)
//   srv.reset()       forgets accounts, sessions, sync data, faults, mails and requests, and
//                     puts the options back to those given at the start
//
// The protocol as the page's client relies on it: pushed stamps more than five minutes
// ahead of the server's clock are rejected, a pull without a numeric `since` is refused,
// and e-mail addresses are compared exactly as sent (the account screens trim them; the
// server does not, so a screen that forgot would be caught).
//
// Run directly (`node web/test/support/account-server.mjs [port]`) it prints its address
// and keeps serving.
import { createServer } from 'node:http';
import { randomBytes, scrypt, timingSafeEqual } from 'node:crypto';
import { pathToFileURL } from 'node:url';

const SCRYPT_KEYLEN = 32;
const MIN_PASSWORD = 8;
const MAX_PASSWORD = 128;
const MAX_NAME = 40;
const MAX_AVATAR_CHARS = 512 * 1024;
const MAX_BODY_BYTES = 128 * 1024 * 1024;

const CORS_HEADERS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'Content-Type, Authorization',
  'access-control-max-age': '600',
};

const HTML_PAGE = '<!doctype html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>';

function hashPassword(password, salt = randomBytes(16)) {
  return new Promise((resolve, reject) => {
    scrypt(String(password), salt, SCRYPT_KEYLEN, (err, key) => (err ? reject(err) : resolve({ salt, key })));
  });
}

async function passwordMatches(password, stored) {
  const { key } = await hashPassword(password, stored.salt);
  return timingSafeEqual(key, stored.key);
}

const token = () => randomBytes(32).toString('base64url');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
/** Addresses are kept and compared as sent: no trimming, no case folding. */
const normEmail = (e) => String(e ?? '');
/** How far ahead of the server's clock a pushed stamp may be. */
const FUTURE_LIMIT_MS = 5 * 60 * 1000;
const validEmail = (e) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(e);

/** Word keys the page refuses for its word maps. */
const isReservedWord = (w) => w.startsWith('__');

class HttpError extends Error {
  constructor(status, body) {
    super(typeof body?.error === 'string' ? body.error : 'http error');
    this.status = status;
    this.body = body;
  }
}
const fail = (status, code, message) => {
  throw new HttpError(status, message ? { error: code, message } : { error: code });
};

export async function startAccountServer(options = {}) {
  const initialConfig = {
    accessTtlSeconds: 3600,
    requireVerification: false,
    rotateRefresh: true,
    minSupportedClient: '0.3.0',
    dictionary: {},
    ...options,
  };
  const config = { ...initialConfig };

  let users; // email -> user
  let usersById; // id -> user
  let accessTokens; // token -> { userId, family, expiresAt }
  let refreshTokens; // token -> { userId, family, spent }
  let families; // family -> { userId, live }
  let sync; // userId -> Map word -> item
  let faults;
  let nextId;
  const requests = [];
  const mails = [];
  const openSockets = new Set();
  const hangingResponses = new Set();

  function resetState() {
    Object.assign(config, initialConfig);
    users = new Map();
    usersById = new Map();
    accessTokens = new Map();
    refreshTokens = new Map();
    families = new Map();
    sync = new Map();
    faults = [];
    nextId = 1;
    requests.length = 0;
    mails.length = 0;
  }
  resetState();

  // ---- accounts and tokens ------------------------------------------------------

  async function createUser({ email, password, name = null, image = null, verified = true }) {
    const e = normEmail(email);
    const hash = await hashPassword(password);
    const user = { id: nextId++, email: e, name, image, verified, hash };
    users.set(e, user);
    usersById.set(user.id, user);
    sync.set(user.id, new Map());
    return user;
  }

  function issueTokens(user, family = token()) {
    if (!families.has(family)) families.set(family, { userId: user.id, live: true });
    const access = token();
    const refresh = token();
    const expiresAt = Date.now() + config.accessTtlSeconds * 1000;
    accessTokens.set(access, { userId: user.id, family, expiresAt });
    refreshTokens.set(refresh, { userId: user.id, family, spent: false });
    return { access, refresh, expiresAtSeconds: Math.floor(expiresAt / 1000) };
  }

  function endFamily(family) {
    const f = families.get(family);
    if (f) f.live = false;
  }

  const userJson = (u) => ({ id: u.id, email: u.email, name: u.name, image: u.image });

  function authAnswer(user) {
    const t = issueTokens(user);
    return { access_token: t.access, refresh_token: t.refresh, access_expires_at: t.expiresAtSeconds, user: userJson(user) };
  }

  /** The account and session (refresh-token family) of a live bearer token. */
  function bearer(req) {
    const h = req.headers.authorization || '';
    const m = /^Bearer (.+)$/.exec(h);
    const entry = m ? accessTokens.get(m[1]) : undefined;
    if (!entry || entry.expiresAt <= Date.now() || !families.get(entry.family)?.live) {
      fail(401, 'SESSION_EXPIRED', 'Session expired');
    }
    const user = usersById.get(entry.userId);
    if (!user) fail(401, 'SESSION_EXPIRED', 'Session expired');
    return { user, family: entry.family };
  }
  const bearerUser = (req) => bearer(req).user;

  function liveRefresh(refreshToken) {
    const entry = isText(refreshToken) ? refreshTokens.get(refreshToken) : undefined;
    if (!entry || !families.get(entry.family)?.live) fail(401, 'SESSION_EXPIRED', 'Session expired');
    return entry;
  }

  function checkPassword(password) {
    if (!isText(password) || password.length < MIN_PASSWORD) fail(400, 'PASSWORD_TOO_SHORT', 'Password too short');
    if (password.length > MAX_PASSWORD) fail(400, 'PASSWORD_TOO_LONG', 'Password too long');
  }

  // ---- sync store ---------------------------------------------------------------

  /**
   * Takes one pushed item by last writer (ties replace), noting the session that wrote
   * it; gives 'accepted', 'conflict' or 'rejected'.
   */
  function takeSyncItem(store, item, writer = null) {
    if (!isObject(item) || !isText(item.word)) return 'rejected';
    const word = item.word.trim();
    if (word === '' || isReservedWord(word)) return 'rejected';
    if (!isObject(item.record) || !Number.isFinite(item.updatedAt)) return 'rejected';
    if (item.updatedAt > Date.now() + FUTURE_LIMIT_MS) return 'rejected';
    const held = store.get(word);
    if (held && held.updatedAt > item.updatedAt) return 'conflict';
    store.set(word, { word, record: item.record, updatedAt: item.updatedAt, serverAt: Date.now(), writer });
    return 'accepted';
  }

  // ---- routes -------------------------------------------------------------------

  const routes = {
    'POST /api/v1/register': async ({ body }) => {
      const email = normEmail(body.email);
      if (!validEmail(email)) fail(400, 'INVALID_EMAIL', 'Invalid email');
      checkPassword(body.password);
      if (users.has(email)) fail(422, 'USER_ALREADY_EXISTS', 'User already exists.');
      const name = isText(body.name) && body.name.trim() !== '' ? body.name.trim().slice(0, MAX_NAME) : null;
      const user = await createUser({ email, password: body.password, name, verified: !config.requireVerification });
      if (config.requireVerification) {
        mails.push({ kind: 'verify', email });
        return { needs_email_verification: true, email };
      }
      return authAnswer(user);
    },

    'POST /api/v1/login': async ({ body }) => {
      const user = users.get(normEmail(body.email));
      if (!user || !isText(body.password) || !(await passwordMatches(body.password, user.hash))) {
        fail(401, 'INVALID_EMAIL_OR_PASSWORD', 'Invalid email or password');
      }
      if (!user.verified) fail(403, 'EMAIL_NOT_VERIFIED', 'Email not verified');
      return authAnswer(user);
    },

    'POST /api/v1/refresh': ({ body }) => {
      const entry = liveRefresh(body.refresh_token);
      if (entry.spent) {
        // A spent token presented again: someone holds a copy; end the whole session.
        endFamily(entry.family);
        fail(401, 'SESSION_EXPIRED', 'Refresh token reused');
      }
      const user = usersById.get(entry.userId);
      const t = issueTokens(user, entry.family);
      const answer = { access_token: t.access, access_expires_at: t.expiresAtSeconds };
      if (config.rotateRefresh) {
        entry.spent = true;
        answer.refresh_token = t.refresh;
      } else {
        refreshTokens.delete(t.refresh);
      }
      return answer;
    },

    'POST /api/v1/logout': ({ body }) => {
      const entry = isText(body.refresh_token) ? refreshTokens.get(body.refresh_token) : undefined;
      if (entry) endFamily(entry.family);
      return { ok: true };
    },

    'POST /api/v1/change-password': async ({ body }) => {
      const entry = liveRefresh(body.refresh_token);
      const user = usersById.get(entry.userId);
      if (!isText(body.current_password) || !(await passwordMatches(body.current_password, user.hash))) {
        fail(400, 'INVALID_PASSWORD', 'Invalid password');
      }
      checkPassword(body.new_password);
      user.hash = await hashPassword(body.new_password);
      // Every other session of the account ends; the one that asked stays.
      for (const [family, f] of families) if (f.userId === user.id && family !== entry.family) f.live = false;
      return { ok: true };
    },

    'POST /api/v1/reset/request': ({ body }) => {
      const email = normEmail(body.email);
      if (users.has(email)) mails.push({ kind: 'reset', email });
      return { ok: true };
    },

    'POST /api/auth/send-verification-email': ({ body }) => {
      const email = normEmail(body.email);
      const user = users.get(email);
      if (user && !user.verified) mails.push({ kind: 'verify', email });
      return { status: true };
    },

    'GET /api/v1/me': ({ req }) => {
      const user = bearerUser(req);
      return { ...userJson(user), emailVerified: user.verified };
    },

    'PATCH /api/v1/me': ({ req, body }) => {
      const user = bearerUser(req);
      if (!isText(body.name)) fail(400, 'INVALID_NAME', 'Name must be text');
      const name = body.name.trim();
      if (name.length > MAX_NAME) fail(400, 'NAME_TOO_LONG', 'Name too long');
      user.name = name === '' ? null : name;
      return { name: user.name };
    },

    'PUT /api/v1/me/avatar': ({ req, body }) => {
      const user = bearerUser(req);
      const image = body.image ?? null;
      if (image !== null && !isText(image)) fail(400, 'INVALID_IMAGE', 'Image must be text');
      if (isText(image) && image.length > MAX_AVATAR_CHARS) fail(413, 'IMAGE_TOO_LARGE', 'Image too large');
      user.image = image;
      return { ok: true };
    },

    'GET /api/v1/sync': ({ req, url }) => {
      const user = bearerUser(req);
      const text = url.searchParams.get('since');
      if (text === null || !/^\d+$/.test(text)) fail(400, 'INVALID_SINCE', 'since must be a number of milliseconds');
      const after = Number(text);
      const words = [];
      // Everything the server took after `since` (its own clock), whatever the stamps say,
      // so a record stamped long ago but pushed late still reaches the other devices; the
      // asking device's own writes come back too, as the server keeps them.
      for (const item of sync.get(user.id).values()) {
        if (item.serverAt > after) words.push({ word: item.word, record: item.record, updatedAt: item.updatedAt });
      }
      return { words };
    },

    'POST /api/v1/sync': ({ req, body }) => {
      const { user, family } = bearer(req);
      if (!Array.isArray(body.words)) fail(400, 'INVALID_BODY', 'words must be a list');
      const store = sync.get(user.id);
      const counts = { accepted: 0, conflicts: 0, rejected: 0 };
      for (const item of body.words) {
        const outcome = takeSyncItem(store, item, family);
        if (outcome === 'accepted') counts.accepted++;
        else if (outcome === 'conflict') counts.conflicts++;
        else counts.rejected++;
      }
      return counts;
    },

    'DELETE /api/v1/dict': ({ req, url }) => {
      const user = bearerUser(req);
      const word = url.searchParams.get('word');
      if (!isText(word) || word === '') fail(400, 'INVALID_WORD', 'word is required');
      const removed = sync.get(user.id).delete(word);
      return { ok: true, removed };
    },

    'GET /api/v1/dictionary/lookup': ({ url }) => {
      const word = url.searchParams.get('word') ?? '';
      const dict = config.dictionary;
      return Object.hasOwn(dict, word) ? dict[word] : { found: false };
    },

    'GET /api/ok': () => ({ ok: true }),
    'GET /api/version': () => ({ minSupportedClient: config.minSupportedClient, version: '1.0.0' }),
  };

  // ---- faults ---------------------------------------------------------------------

  function takeFault(method, path) {
    for (const f of faults) {
      const matches = f.route === '*' || f.route === path || f.route === `${method} ${path}`;
      if (!matches || f.left === 0) continue;
      if (f.left > 0) f.left--;
      return f.fault;
    }
    return null;
  }

  // ---- HTTP ---------------------------------------------------------------------

  function send(res, status, text, contentType, { stallMs = 0 } = {}) {
    const headers = { ...CORS_HEADERS };
    if (contentType) headers['content-type'] = contentType;
    headers['content-length'] = Buffer.byteLength(text);
    res.writeHead(status, headers);
    if (stallMs > 0 && text.length > 1) {
      const cut = Math.floor(text.length / 2);
      res.write(text.slice(0, cut));
      hangingResponses.add(res);
      setTimeout(() => {
        hangingResponses.delete(res);
        if (!res.destroyed) res.end(text.slice(cut));
      }, stallMs).unref();
    } else {
      res.end(text);
    }
  }
  const sendJson = (res, status, value, opts) =>
    send(res, status, JSON.stringify(value), 'application/json; charset=utf-8', opts);

  function readBody(req) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        if (size > MAX_BODY_BYTES) {
          reject(new HttpError(413, { error: 'BODY_TOO_LARGE' }));
          req.destroy();
        } else chunks.push(c);
      });
      req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      req.on('error', reject);
    });
  }

  async function answer(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const method = req.method;
    const path = url.pathname;
    if (method === 'OPTIONS') {
      res.writeHead(204, CORS_HEADERS);
      res.end();
      return;
    }
    const raw = await readBody(req);
    let body = {};
    let bodyError = false;
    if (raw !== '') {
      try {
        body = JSON.parse(raw);
      } catch {
        bodyError = true;
      }
    }
    requests.push({
      method,
      path,
      query: url.search.replace(/^\?/, ''),
      rawUrl: req.url,
      auth: req.headers.authorization ?? null,
      contentType: req.headers['content-type'] ?? null,
      body: bodyError ? raw : raw === '' ? undefined : body,
      at: Date.now(),
    });

    const fault = takeFault(method, path);
    let stallMs = 0;
    let loseAnswer = false;
    if (fault) {
      switch (fault.kind) {
        case 'drop':
          req.socket.destroy();
          return;
        case 'hang':
          hangingResponses.add(res);
          return;
        case 'error':
          if (Object.hasOwn(fault, 'raw')) send(res, fault.status, String(fault.raw), 'text/plain; charset=utf-8');
          else if (fault.body === undefined) send(res, fault.status, '', null);
          else sendJson(res, fault.status, fault.body);
          return;
        case 'code':
          sendJson(res, fault.status ?? 400, { error: fault.code });
          return;
        case 'html':
          send(res, fault.status ?? 200, HTML_PAGE, 'text/html; charset=utf-8');
          return;
        case 'empty':
          send(res, fault.status ?? 200, '', null);
          return;
        case 'slow':
          await new Promise((r) => setTimeout(r, fault.ms));
          break;
        case 'stall-body':
          stallMs = fault.ms;
          break;
        case 'lose-answer':
          loseAnswer = true;
          break;
        default:
          throw new Error(`unknown fault kind ${fault.kind}`);
      }
      if (res.destroyed) return;
    }

    const handler = routes[`${method} ${path}`];
    if (!handler) {
      sendJson(res, 404, { error: 'NOT_FOUND', message: 'Not found' });
      return;
    }
    if (bodyError) {
      sendJson(res, 400, { error: 'INVALID_JSON', message: 'Body is not JSON' });
      return;
    }
    try {
      const value = await handler({ req, url, body: isObject(body) ? body : {} });
      if (loseAnswer) {
        req.socket.destroy();
        return;
      }
      sendJson(res, 200, value, { stallMs });
    } catch (err) {
      if (err instanceof HttpError) sendJson(res, err.status, err.body);
      else sendJson(res, 500, { error: 'INTERNAL', message: 'Internal error' });
    }
  }

  const server = createServer((req, res) => {
    answer(req, res).catch((err) => {
      if (err instanceof HttpError && !res.headersSent) sendJson(res, err.status, err.body);
      else if (!res.headersSent) sendJson(res, 500, { error: 'INTERNAL' });
    });
  });
  // Idle connections stay open well beyond the clients' own keep-alive time, so a client
  // never reuses a connection the server is just closing (a failure that only load shows).
  server.keepAliveTimeout = 60_000;
  server.on('connection', (socket) => {
    openSockets.add(socket);
    socket.on('close', () => openSockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolve);
  });
  const { port } = server.address();

  const srv = {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    mails,
    configure(patch) {
      Object.assign(config, patch);
    },
    createUser,
    user: (email) => users.get(normEmail(email)) ?? null,
    verify(email) {
      const u = users.get(normEmail(email));
      if (u) u.verified = true;
    },
    syncStore(email) {
      const u = users.get(normEmail(email));
      return u ? sync.get(u.id) : new Map();
    },
    putSyncRecord(email, item) {
      const u = users.get(normEmail(email));
      if (!u) throw new Error(`no account ${email}`);
      return takeSyncItem(sync.get(u.id), item);
    },
    expireAccessTokens() {
      const now = Date.now();
      for (const entry of accessTokens.values()) entry.expiresAt = Math.min(entry.expiresAt, now);
    },
    sessionCount(email) {
      const u = users.get(normEmail(email));
      if (!u) return 0;
      let n = 0;
      for (const f of families.values()) if (f.userId === u.id && f.live) n++;
      return n;
    },
    fail(route, fault, { times = -1 } = {}) {
      faults.push({ route, fault, left: times });
    },
    clearFaults() {
      faults = [];
    },
    count(method, path) {
      return requests.filter((r) => (!method || r.method === method) && (!path || r.path === path)).length;
    },
    reset() {
      resetState();
    },
    close() {
      for (const res of hangingResponses) res.destroy();
      hangingResponses.clear();
      for (const s of openSockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return srv;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const port = Number(process.argv[2]) || 8787;
  const srv = await startAccountServer({ port });
  console.log(`account server at ${srv.url}`);
}
