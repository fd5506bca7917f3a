// Start-up probes of the account server and the page's last act before it goes away.
//
// The health probe only writes to the console. The version probe compares APP_VERSION
// with the oldest client the server still accepts and, when this program is older,
// covers the page with a veil that stays. The unload handler saves the bank, starts the
// store write at once, clears the page's instance flag and pushes the words changed
// since the last sync in a keep-alive request. Nothing here waits for the user.
import * as store from '../data/store.js';
import { apiUrl } from '../data/server-config.js';
import { cancelPendingFlush, flushBackend } from '../data/storage.js';
import { releaseSingleInstance } from '../data/desktop-bridge.js';
import { hasFreshAccessToken, isLoggedIn } from '../account/client.js';
import { buildSyncRecords, pushSync } from '../account/sync.js';
import { APP_VERSION } from './boot-tasks.js';

export const HEALTH_PROBE_TIMEOUT_MS = 2000;
export const VERSION_PROBE_TIMEOUT_MS = 3000;
export const VERSION_VEIL_ID = 'versionBlockVeil';
/** Browsers refuse keep-alive requests whose bodies add up to more than 64 KiB. */
export const KEEPALIVE_BODY_LIMIT = 64 * 1024;

const VEIL_STYLE = 'position:fixed;inset:0;z-index:99999;background:#fff;display:flex;flex-direction:column;'
  + 'align-items:center;justify-content:center;gap:12px;font-family:system-ui,sans-serif;color:#17203a';
const VERSION_TEXT = /^\d+(\.\d+)*$/;

const stripV = (text) => text.trim().replace(/^[vV]/, '');

function versionPieces(value) {
  return stripV(String(value)).split('.').map((piece) => {
    const m = /^\s*(\d+)/.exec(piece);
    return m ? Number.parseInt(m[1], 10) : 0;
  });
}

/** -1, 0 or 1 as version `a` is older than, equal to or newer than `b` (numeric by piece). */
export function compareVersions(a, b) {
  const pa = versionPieces(a);
  const pb = versionPieces(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

/** The minimum as the gate reads it, or null when it cannot be read. */
function readableMinimum(minimum) {
  if (typeof minimum !== 'string') return null;
  const rest = stripV(minimum);
  return VERSION_TEXT.test(rest) ? rest : null;
}

/** "block" when a readable minimum is newer than the current version, else "ok". */
export function versionGate(current, minimum) {
  const min = readableMinimum(minimum);
  if (min === null) return 'ok';
  return compareVersions(current, min) === -1 ? 'block' : 'ok';
}

/** Covers the whole page for good: this program is older than the server accepts. */
export function showVersionVeil(doc, minimum) {
  const veil = doc.createElement('div');
  veil.id = VERSION_VEIL_ID;
  veil.setAttribute('style', VEIL_STYLE);
  veil.setAttribute('role', 'alert');
  const title = doc.createElement('div');
  title.style.cssText = 'font-size:22px;font-weight:700';
  title.textContent = '应用版本过旧';
  const line = doc.createElement('div');
  line.style.color = '#5a6478';
  line.textContent = `当前 v${APP_VERSION} 低于服务端要求的最低版本 v${minimum}，请升级后继续使用。`;
  veil.append(title, line);
  doc.body.append(veil);
  return veil;
}

/** A plain GET whose time limit ends once the answer's status is in. */
async function probe(path, timeoutMs, fetchFn) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await fetchFn(apiUrl(path), { signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

export async function runHealthProbe(fetchFn = globalThis.fetch) {
  try {
    const res = await probe('/api/ok', HEALTH_PROBE_TIMEOUT_MS, fetchFn);
    if (!res.ok) console.warn('[boot] server /api/ok unhealthy:', res.status);
  } catch {
    console.warn('[boot] server unreachable at boot — account/sync features offline');
  }
}

/** Gives "ok" or "block" (null when the probe failed); shows the veil on "block". */
export async function runVersionProbe(doc = globalThis.document, fetchFn = globalThis.fetch) {
  try {
    const res = await probe('/api/version', VERSION_PROBE_TIMEOUT_MS, fetchFn);
    if (!res.ok) return null;
    const body = JSON.parse(await res.text());
    const minimum = body?.minSupportedClient;
    const gate = versionGate(APP_VERSION, minimum);
    if (gate === 'block') {
      const min = readableMinimum(minimum);
      console.error('[boot] client version below server contract:', `${APP_VERSION}<${minimum}`);
      showVersionVeil(doc, min);
    }
    return gate;
  } catch {
    return null;
  }
}

/** Starts both probes; neither is awaited by the start. */
export function startProbes() {
  runHealthProbe();
  runVersionProbe();
}

/**
 * The records of a keep-alive push that fit the platform's body limit, most recently
 * changed first; the rest go with the next sync run (the unload push never moves
 * lastSyncAt).
 */
export function fitKeepaliveRecords(records, limit = KEEPALIVE_BODY_LIMIT) {
  const encoder = new TextEncoder();
  let size = encoder.encode('{"words":[]}').length;
  const out = [];
  const newestFirst = [...records].sort((a, b) => (Number(b?.updatedAt) || 0) - (Number(a?.updatedAt) || 0));
  for (const record of newestFirst) {
    const bytes = encoder.encode(JSON.stringify(record)).length + (out.length > 0 ? 1 : 0);
    if (size + bytes > limit) continue;
    size += bytes;
    out.push(record);
  }
  return out;
}

let unloadHandled = false;

/** The page's last act: save, write now, let go of the instance flag, push changes. */
export function flushOnUnload() {
  if (unloadHandled) return;
  unloadHandled = true;
  store.saveState();
  cancelPendingFlush();
  flushBackend();
  releaseSingleInstance();
  // A token that needs a refresh stays home: the page would end before it stored the
  // refresh's answer, leaving a spent refresh token behind (the next run pushes these).
  if (!isLoggedIn() || !hasFreshAccessToken()) return;
  try {
    const since = Number(store.settings.lastSyncAt) || 0;
    const records = fitKeepaliveRecords(buildSyncRecords(store.bank, since));
    if (records.length > 0) pushSync(records, true).catch(() => {});
  } catch {
    // the next sync run sends these records
  }
}

/** Registers the unload handler for "beforeunload" and "pagehide" (it runs once). */
export function registerUnloadFlush(_ctx, target = globalThis) {
  target.addEventListener('beforeunload', flushOnUnload);
  target.addEventListener('pagehide', flushOnUnload);
}

/** Test hook: lets the handler run again in the same process. */
export function resetUnloadFlushForTests() {
  unloadHandled = false;
}
