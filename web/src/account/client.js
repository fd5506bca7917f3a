// The page's client of the account server: one request function with a fixed time-out,
// an optional bearer token and JSON bodies; the table that turns the server's error
// codes and English texts into the messages shown; the access-token refresh; and one
// operation per account endpoint.
//
// Nothing here shows anything or writes a log line: every failure reaches the caller as
// an error whose message is the text to show. Tokens and passwords never leave this
// module except in request bodies and the Authorization header.
//
// The session is read from storage at the start of each operation (never held in
// memory), so every operation sees the tokens stored last.
import { apiUrl } from '../data/server-config.js';
import {
  loadServerSession,
  saveServerSession,
  clearServerSession,
  getOrCreateLocalDataKey,
  nowMs,
} from '../data/records.js';
import { setUserNamespace, LOCAL_USER_ID } from '../data/storage.js';

/** Milliseconds from sending a request until its status and headers must have arrived. */
export const REQUEST_TIMEOUT_MS = 8000;
/** The access token is refreshed first when this much time or less is left. */
export const TOKEN_REFRESH_MARGIN_MS = 300000;

export const MSG_NOT_SIGNED_IN = '未登录或令牌已失效，请重新登录';
export const MSG_NO_SESSION = '未登录';
export const MSG_TIMEOUT = '网络超时，服务端不可达，请检查网络后重试';
export const MSG_NETWORK = '网络异常，服务端不可达，请检查网络后重试';
export const MSG_AUTH_FAILED = 'auth failed';
export const MSG_VERIFY_EMAIL = '注册成功！请先到邮箱点击验证链接，再回来登录。';
// An answer that cannot make a session is treated as the server failing to make one.
const MSG_BAD_AUTH_ANSWER = '登录失败，请稍后重试';
export const MSG_SESSION_NOT_STORED = '登录状态未能写入本机存储（存储已满或不可写），请清理空间后重试';

/** A failure whose message is the text to show the user. */
export class ApiError extends Error {}
ApiError.prototype.name = 'ApiError';

/** The server took the registration but wants the address verified before a sign-in. */
export class EmailVerificationRequiredError extends Error {
  constructor(email) {
    super(MSG_VERIFY_EMAIL);
    this.email = email;
  }
}
EmailVerificationRequiredError.prototype.name = 'EmailVerificationRequiredError';

/** Server error codes and English texts -> the message shown. */
export const AUTH_ERROR_MESSAGES = new Map([
  ['USER_ALREADY_EXISTS_USE_ANOTHER_EMAIL', '该邮箱已注册，请直接登录或更换邮箱'],
  ['USER_ALREADY_EXISTS', '该邮箱已注册，请直接登录'],
  ['INVALID_EMAIL_OR_PASSWORD', '邮箱或密码错误'],
  ['INVALID_PASSWORD', '密码错误'],
  ['USER_NOT_FOUND', '未找到该邮箱对应的账号'],
  ['CREDENTIAL_ACCOUNT_NOT_FOUND', '未找到该账号'],
  ['EMAIL_NOT_VERIFIED', '邮箱尚未验证，请先完成验证'],
  ['FAILED_TO_CREATE_USER', '注册失败，请稍后重试'],
  ['FAILED_TO_CREATE_SESSION', '登录失败，请稍后重试'],
  ['PASSWORD_TOO_SHORT', '密码太短（至少 8 位）'],
  ['PASSWORD_TOO_LONG', '密码太长'],
  ['SESSION_EXPIRED', '会话已过期，请重新登录'],
  ['TOKEN_EXPIRED', '链接已过期，请重新获取'],
  ['INVALID_TOKEN', '链接无效，请重新获取'],
  ['User already exists. Use another email.', '该邮箱已注册，请直接登录或更换邮箱'],
  ['User already exists.', '该邮箱已注册，请直接登录'],
  ['Invalid email or password', '邮箱或密码错误'],
  ['Invalid password', '密码错误'],
  ['User not found', '未找到该邮箱对应的账号'],
]);

// The time-out in force; tests shorten it so a stalled server does not cost 8 s.
let requestTimeoutMs = REQUEST_TIMEOUT_MS;

/** Replaces the request time-out (ms); null restores REQUEST_TIMEOUT_MS. */
export function setRequestTimeout(ms) {
  requestTimeoutMs = Number.isFinite(ms) && ms > 0 ? ms : REQUEST_TIMEOUT_MS;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isFilledText = (v) => typeof v === 'string' && v !== '';

/** The message for a value taken from an error answer. */
export function authErrorMessage(value) {
  if (value === null || value === undefined) return MSG_AUTH_FAILED;
  if (typeof value === 'string') {
    const t = value.trim();
    if (t === '') return value;
    return AUTH_ERROR_MESSAGES.get(t) ?? t;
  }
  if (typeof value === 'object') {
    const { code, message } = value;
    if (typeof code === 'string' && AUTH_ERROR_MESSAGES.has(code)) return AUTH_ERROR_MESSAGES.get(code);
    const msg = typeof message === 'string' ? message.trim() : '';
    if (AUTH_ERROR_MESSAGES.has(msg)) return AUTH_ERROR_MESSAGES.get(msg);
    if (msg !== '') return msg;
    if (code !== null && code !== undefined && String(code) !== '') return String(code);
    return MSG_AUTH_FAILED;
  }
  return String(value);
}

/** The URL of a path with the query appended in its own order, form-encoded. */
function requestUrl(path, query) {
  const url = apiUrl(path);
  const entries = query && typeof query === 'object' ? Object.entries(query) : [];
  if (entries.length === 0) return url;
  const qs = new URLSearchParams(entries.map(([k, v]) => [k, String(v)])).toString();
  return url + (url.includes('?') ? '&' : '?') + qs;
}

/** The failure of a non-success answer: its error, message or code, else the status. */
function errorFromAnswer(status, parsed) {
  const obj = isObject(parsed) ? parsed : {};
  const pick = obj.error || obj.message || obj.code || `请求失败（${status}）`;
  return new ApiError(authErrorMessage(pick));
}

/**
 * Sends one request to the account server and gives the answer's parsed JSON, or null
 * for an empty or non-JSON body. Options: method, body (any JSON value), auth (bearer),
 * query (name -> value), keepalive. Fails with an ApiError whose message is the text to show.
 */
export async function apiFetch(path, options = {}) {
  const { method = 'GET', body, auth = false, query, keepalive = false } = options;
  const headers = { 'Content-Type': 'application/json' };
  if (auth) {
    const token = await getValidAccessToken();
    if (token === null) throw new ApiError(MSG_NOT_SIGNED_IN);
    headers.Authorization = `Bearer ${token}`;
  }
  const url = requestUrl(path, query);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, requestTimeoutMs);
  let res;
  try {
    const init = { method, headers, signal: controller.signal, keepalive: Boolean(keepalive) };
    if (body !== undefined) init.body = JSON.stringify(body);
    res = await fetch(url, init);
  } catch {
    throw new ApiError(timedOut ? MSG_TIMEOUT : MSG_NETWORK);
  } finally {
    clearTimeout(timer);
  }
  let text = '';
  try {
    text = await res.text();
  } catch {
    // a body that breaks off counts as an empty one
    text = '';
  }
  let parsed = null;
  if (text !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = null;
    }
  }
  if (res.status < 200 || res.status > 299) throw errorFromAnswer(res.status, parsed);
  return parsed;
}

// ---- the stored session -------------------------------------------------------

function session() {
  return loadServerSession();
}

export function isLoggedIn() {
  const s = session();
  return s !== null && isFilledText(s.accessToken);
}

const field = (name) => () => {
  const s = session();
  return s && s[name] !== undefined ? s[name] : null;
};
export const getEmail = field('email');
export const getUserId = field('userId');
export const getUserName = field('name');
export const getAvatar = field('avatar');

/** Builds, saves and switches to the session an AuthResponse gives. */
export function storeAuthSession(answer) {
  const user = isObject(answer) ? answer.user : null;
  const userId = isObject(user) ? user.id : undefined;
  const usableId = (typeof userId === 'string' && userId.trim() !== '') || (typeof userId === 'number' && Number.isFinite(userId));
  if (!isObject(answer) || !isFilledText(answer.access_token) || !isFilledText(answer.refresh_token) || !usableId) {
    // Storing it would sign nobody in while the namespace moved to a user that is not there.
    throw new ApiError(MSG_BAD_AUTH_ANSWER);
  }
  const s = {
    accessToken: answer.access_token,
    refreshToken: answer.refresh_token,
    email: user.email,
    userId,
    name: user.name ?? null,
    avatar: user.image ?? null,
    accessExpiresAt: Number(answer.access_expires_at) * 1000,
    ldk: getOrCreateLocalDataKey(),
  };
  // Unstored, the session would be gone at the next start while this page ran as the user.
  if (!saveServerSession(s)) throw new ApiError(MSG_SESSION_NOT_STORED);
  setUserNamespace(String(userId));
  return s;
}

// ---- access token -------------------------------------------------------------

/** Whether the stored access token has more than the margin left, so that it goes without a refresh. */
export function hasFreshAccessToken() {
  const s = session();
  const exp = s?.accessExpiresAt;
  return isFilledText(s?.accessToken) && typeof exp === 'number' && exp - nowMs() > TOKEN_REFRESH_MARGIN_MS;
}

/** An access token with more than the margin left (refreshed first when needed), or null. */
export async function getValidAccessToken() {
  const s = session();
  if (!s) return null;
  if (hasFreshAccessToken()) return s.accessToken;
  try {
    return await refreshAccessToken();
  } catch {
    return null;
  }
}

// One refresh at a time: with rotating refresh tokens a second refresh would present a
// token the first one has already used, and the server would end the session.
let refreshInFlight = null;

/** Renews the access token; gives the new token, or null without a session. */
export function refreshAccessToken() {
  if (!refreshInFlight) {
    refreshInFlight = runRefresh().finally(() => {
      refreshInFlight = null;
    });
  }
  return refreshInFlight;
}

async function runRefresh() {
  const before = session();
  if (!before) return null;
  const sent = before.refreshToken;
  const answer = await apiFetch('/api/v1/refresh', { method: 'POST', body: { refresh_token: sent } });
  if (!isObject(answer) || !isFilledText(answer.access_token)) throw new ApiError(MSG_NOT_SIGNED_IN);
  // The session may have ended or changed hands while the refresh waited; the answer
  // belongs only to the session that sent its refresh token.
  const s = session();
  if (!s || s.refreshToken !== sent) return null;
  s.accessToken = answer.access_token;
  if (isFilledText(answer.refresh_token)) s.refreshToken = answer.refresh_token;
  s.accessExpiresAt = Number(answer.access_expires_at) * 1000;
  saveServerSession(s);
  return s.accessToken;
}

// ---- account operations -------------------------------------------------------

export async function login(email, password) {
  const answer = await apiFetch('/api/v1/login', { method: 'POST', body: { email, password } });
  return storeAuthSession(answer);
}

export async function register(email, password, name) {
  const body = { email, password };
  const trimmed = typeof name === 'string' ? name.trim() : '';
  if (trimmed !== '') body.name = trimmed;
  const answer = await apiFetch('/api/v1/register', { method: 'POST', body });
  if (isObject(answer) && Object.hasOwn(answer, 'needs_email_verification')) {
    throw new EmailVerificationRequiredError(answer.email);
  }
  return storeAuthSession(answer);
}

/** Tells the server (best effort), then signs out locally in every case. */
export async function logout() {
  const s = session();
  if (s && isFilledText(s.refreshToken)) {
    try {
      await apiFetch('/api/v1/logout', { method: 'POST', body: { refresh_token: s.refreshToken } });
    } catch {
      // the server only loses the notice
    }
  }
  clearServerSession();
  setUserNamespace(LOCAL_USER_ID);
}

export async function changePassword(currentPassword, newPassword) {
  const s = session();
  if (!s) throw new ApiError(MSG_NO_SESSION);
  await apiFetch('/api/v1/change-password', {
    method: 'POST',
    body: { current_password: currentPassword, new_password: newPassword, refresh_token: s.refreshToken },
  });
}

export async function requestPasswordReset(email) {
  await apiFetch('/api/v1/reset/request', { method: 'POST', body: { email } });
}

export async function resendVerificationEmail(email) {
  await apiFetch('/api/auth/send-verification-email', { method: 'POST', body: { email } });
}

/** Takes the server's name and picture into the session; never fails. */
export async function refreshProfile() {
  if (!isLoggedIn()) return null;
  try {
    const answer = await apiFetch('/api/v1/me', { auth: true });
    const s = session();
    if (s && isObject(answer)) {
      let changed = false;
      if (isFilledText(answer.name) && answer.name !== s.name) {
        s.name = answer.name;
        changed = true;
      }
      const image = answer.image ?? null;
      if (image !== s.avatar) {
        s.avatar = image;
        changed = true;
      }
      if (changed) saveServerSession(s);
    }
  } catch {
    // the stored profile stays
  }
  const s = session();
  return s ? { name: s.name ?? null, avatar: s.avatar ?? null } : null;
}

/** Sets the display name on the server; gives the name now stored. */
export async function updateUserName(name) {
  if (!session()) throw new ApiError(MSG_NO_SESSION);
  const trimmed = String(name ?? '').trim();
  const answer = await apiFetch('/api/v1/me', { method: 'PATCH', body: { name: trimmed }, auth: true });
  const stored = isObject(answer) && answer.name !== null && answer.name !== undefined ? answer.name : trimmed;
  // Read anew: a refresh during the request may have stored new tokens.
  const s = session();
  if (s) {
    s.name = stored;
    saveServerSession(s);
  }
  return stored;
}

/** Sets (a data URL or an emoji) or drops (null) the avatar. */
export async function setAvatar(image) {
  if (!session()) throw new ApiError(MSG_NO_SESSION);
  await apiFetch('/api/v1/me/avatar', { method: 'PUT', body: { image }, auth: true });
  const s = session();
  if (s) {
    s.avatar = image;
    saveServerSession(s);
  }
}
