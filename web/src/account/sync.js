// Word sync with the account server: the words changed since the last run go up, the
// words the server took since then come down, and each word keeps whichever copy carries
// the later `updatedAt` (ties go to the incoming copy). Also the push the page sends as it
// unloads, the remote removal of a deleted word, and the sync card of the account area.
//
// `lastSyncAt` (in the user's settings) is the time at which the last complete run
// started its push: a word changed while a run waits on the network is stamped after it
// and goes up with the next run. It moves only once the merged bank and the settings
// have reached storage.
import * as store from '../data/store.js';
import { nowMs } from '../data/records.js';
import { flushBackend, getCurrentUserId } from '../data/storage.js';
import { clearDataWarning } from '../data/desktop-bridge.js';
import { reviveIncomingRecord } from '../data/record-check.js';
import { el } from '../frame/dom.js';
import { apiFetch, isLoggedIn } from './client.js';
import { mergePocketIntoAccount, pocketWordCount, stampOf } from './merge.js';

/** Allowance for clocks running ahead: outgoing stamps are capped at now plus this. */
export const SYNC_FUTURE_LIMIT_MS = 300000;

export const MSG_SYNCING = '同步中…';
export const MSG_SYNC_FAILED = '同步失败';
export const MSG_BAD_PULL = '服务端返回的同步数据格式异常';
export const MSG_NOT_STORED = '同步的数据未能写入本机存储，同步时间未更新，下次同步将重试';

/**
 * The SyncRecords of the words changed after `since` (all of them for since 0). A word
 * without a usable stamp goes every time, stamped now; a stamp ahead of now is capped in
 * the SyncRecord only, the record itself travels unchanged.
 */
export function buildSyncRecords(bank, since = 0) {
  const now = nowMs();
  const limit = now + SYNC_FUTURE_LIMIT_MS;
  const out = [];
  for (const word of Object.keys(bank)) {
    const record = bank[word];
    const s = stampOf(record);
    if (since > 0 && s > 0 && s <= since) continue;
    out.push({ word, record, updatedAt: s > 0 ? Math.min(s, limit) : now });
  }
  return out;
}

function sameJson(held, incoming) {
  try {
    return JSON.stringify(held) === JSON.stringify(incoming);
  } catch {
    return false;
  }
}

/**
 * Merges incoming SyncRecords into the bank by last writer. Each record is revived as the
 * bank loader revives a stored one (absent fields get their defaults); items that cannot
 * enter the bank safely (reserved, blank or look-alike word, a record that is not an
 * object, texts too long or nested too deep, values out of range) are dropped.
 * Gives { merged, dropped }.
 */
export function mergeSyncRecordsCounted(bank, items) {
  const now = nowMs();
  let merged = 0;
  let dropped = 0;
  for (const item of items) {
    const w = item !== null && typeof item === 'object' && typeof item.word === 'string' ? item.word.trim() : '';
    const revived = reviveIncomingRecord(w, item?.record);
    if (revived.problem !== undefined) {
      dropped++;
      continue;
    }
    const incoming = typeof item.updatedAt === 'number' && Number.isFinite(item.updatedAt) ? item.updatedAt : null;
    const held = Object.hasOwn(bank, w) ? bank[w] : undefined;
    const local = stampOf(held);
    const skewed = local > now + SYNC_FUTURE_LIMIT_MS;
    if (held !== undefined && !skewed && (incoming ?? 0) < local) continue;
    // The server sends this device's own writes back: a copy equal to the one held
    // changes nothing and is not counted as merged.
    if (held !== undefined && incoming === local && sameJson(held, item.record)) continue;
    const { record } = revived;
    if (incoming !== null) record.updatedAt = incoming;
    else if (typeof record.updatedAt !== 'number' || !Number.isFinite(record.updatedAt)) record.updatedAt = now;
    bank[w] = record;
    merged++;
  }
  return { merged, dropped };
}

/** Merges incoming SyncRecords into the bank by last writer; gives how many were taken. */
export function mergeSyncRecords(bank, items) {
  return mergeSyncRecordsCounted(bank, items).merged;
}

/** The server's words changed after `since`: { words }. */
export function pullSync(since = 0) {
  return apiFetch('/api/v1/sync', { auth: true, query: { since: String(since) } });
}

/** Sends SyncRecords; `keepalive` lets the request outlive the page. Gives { accepted, conflicts, rejected }. */
export function pushSync(records, keepalive = false) {
  return apiFetch('/api/v1/sync', { method: 'POST', auth: true, body: { words: records }, keepalive });
}

/** Removes the server's copy of a word. */
export async function deleteRemoteWord(word) {
  await apiFetch('/api/v1/dict', { method: 'DELETE', auth: true, query: { word } });
}

// ---- the run --------------------------------------------------------------------

// The context of the page, kept by installSync for the toasts, the redraw and the card.
let appCtx = null;

const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The run ended because the signed-in user changed while it waited. */
class UserChanged extends Error {}

// The end of the last run asked for, while one is under way. Runs go one at a time: two at once would send the
// same words twice, and the one ending last would note its own, earlier start as the
// sync time over what the other (say, after a merge) had set.
let current = null;

/**
 * One sync run: push, pull, merge, store, note the time. Does nothing while signed out;
 * never fails. `silent` runs tell the user nothing (failures go to the console only).
 * A run asked for while another is under way starts when that one ends.
 */
export function runSync(options = {}) {
  // With none under way the run starts at once, so its status shows before this returns.
  const run = current ? current.then(() => runOnce(options)) : runOnce(options);
  const ended = run.catch(() => {});
  current = ended;
  ended.then(() => {
    if (current === ended) current = null;
  });
  return run;
}

async function runOnce({ statusEl = null, silent = false }) {
  if (!isLoggedIn()) return;
  const ctx = appCtx;
  const user = getCurrentUserId();
  const bank = store.bank;
  // Nothing may be merged into another user's bank after a sign-out or a switch.
  const sameUser = () => {
    if (getCurrentUserId() !== user || store.bank !== bank || !isLoggedIn()) throw new UserChanged();
  };
  if (statusEl) statusEl.textContent = MSG_SYNCING;
  const previous = store.settings.lastSyncAt ?? null;
  // The server takes whole non-negative milliseconds only; a stored time of another shape
  // (from an older version or a file) asks for a little more rather than being refused.
  const since = typeof previous === 'number' && Number.isFinite(previous) && previous > 0 ? Math.floor(previous) : 0;
  try {
    const startedAt = nowMs();
    const pushed = (await pushSync(buildSyncRecords(bank, since))) ?? {};
    sameUser();
    const pulled = await pullSync(since);
    sameUser();
    if (!pulled || !Array.isArray(pulled.words)) throw new Error(MSG_BAD_PULL);
    const { merged, dropped } = mergeSyncRecordsCounted(bank, pulled.words);
    if (dropped > 0) console.warn(`[sync] 已跳过 ${dropped} 条格式异常的下载记录`);
    const bankStored = store.saveState();
    const settingsStored = bankStored && store.patchSettings({ lastSyncAt: startedAt });
    const flushed = await flushBackend();
    if (!bankStored || !settingsStored || !flushed) {
      // The time stays where it was, in memory and in storage, so the next run repeats this one.
      if (getCurrentUserId() === user && store.settings.lastSyncAt !== previous) store.patchSettings({ lastSyncAt: previous });
      throw new Error(MSG_NOT_STORED);
    }
    clearDataWarning();
    if (!silent && ctx) {
      const rejected = count(pushed.rejected);
      let text = `同步完成：上传 ${count(pushed.accepted)} 条（冲突 ${count(pushed.conflicts)}，异常 ${rejected}），合并 ${merged} 条`;
      if (rejected > 0) text += '——有记录格式异常未上传';
      if (dropped > 0) text += `——已跳过 ${dropped} 条格式异常的下载记录`;
      ctx.toast(text);
    }
  } catch (err) {
    if (err instanceof UserChanged) {
      console.warn('[sync] 账号已切换，本次同步已放弃');
    } else {
      if (statusEl) statusEl.textContent = MSG_SYNC_FAILED;
      const message = err?.message ?? String(err);
      if (silent || !ctx) console.warn('[sync] 自动同步失败（已静默）：', message);
      else ctx.toast(`同步失败：${message}`);
    }
  }
  redraw();
}

/** A visible run, from the sync card and after the merge of the signed-out bank. */
export function syncNow(statusEl) {
  return runSync({ statusEl: statusEl ?? null, silent: false });
}

function redraw() {
  const fns = appCtx?.fns;
  try {
    if (fns && typeof fns.renderAccount === 'function') fns.renderAccount();
    else renderSyncCard();
  } catch (err) {
    console.error('[sync] 刷新账号区失败：', err);
  }
}

// ---- the sync card --------------------------------------------------------------

/** "上次同步：<local date and time>", or "尚未同步" before the first run. */
export function lastSyncText(lastSyncAt) {
  if (typeof lastSyncAt !== 'number' || !Number.isFinite(lastSyncAt) || lastSyncAt === 0) return '尚未同步';
  return `上次同步：${new Date(lastSyncAt).toLocaleString()}`;
}

function syncRow(title, line, buttonText, buttonClass, onClick) {
  const row = el('div', 'sync-row');
  const info = el('div', 'sync-info');
  const timeLine = el('div', 'sync-time', line);
  info.append(el('b', null, title), timeLine);
  const btn = el('button', buttonClass, buttonText);
  btn.type = 'button';
  btn.addEventListener('click', () => onClick(timeLine));
  row.append(info, btn);
  return row;
}

/** Fills the sync card: shown only while signed in on the account area's main view. */
export function renderSyncCard() {
  const card = typeof document !== 'undefined' ? document.getElementById('syncCard') : null;
  if (!card) return;
  card.replaceChildren();
  const view = appCtx?.state?.accountView ?? 'main';
  const shown = isLoggedIn() && view === 'main';
  card.hidden = !shown;
  if (!shown) return;
  card.append(syncRow('数据同步', lastSyncText(store.settings.lastSyncAt), '立即同步', 'chip brand', (line) => {
    syncNow(line);
  }));
  const pocket = pocketWordCount();
  if (pocket >= 1) {
    card.append(syncRow(`本机另有 ${pocket} 条未并入记录`, '登录前的设备数据 · 并入后进入当前账号并同步', '并入', 'chip', () => {
      if (appCtx) mergePocketIntoAccount(appCtx);
    }));
  }
}

/**
 * Wires sync into the page: keeps the context for the toasts and the card, and registers
 * `fns.syncNow`. The account area's installer calls it; the card is drawn by renderAccount.
 */
export function installSync(ctx) {
  appCtx = ctx;
  ctx.fns.syncNow = (statusEl) => syncNow(statusEl);
}
