// The merge of the signed-out bank (the "pocket" bank: words recorded while nobody was
// signed in) into the account now signed in: the offer after a sign-in, the merge itself
// (the newer copy of a word wins, equal stamps keep the account's), the log of each
// choice and the device-wide flag that switches the offer off.
//
// The three records are read and written directly under their fixed keys, whatever key
// namespace is in force.
import * as store from '../data/store.js';
import { getBackend, flushBackend, getCurrentUserId, KEY_PREFIX, LOCAL_USER_ID } from '../data/storage.js';
import { normalizeWordRecord, isReservedWordKey, nowMs } from '../data/records.js';
import { el } from '../frame/dom.js';
import { openModal, isModalOpen } from '../frame/modal.js';
import { isLoggedIn, getUserId } from './client.js';

export const POCKET_BANK_KEY = `${KEY_PREFIX}u_${LOCAL_USER_ID}_bank_v1`;
export const MERGE_LOG_KEY = 'lmrl_merge_log_v1';
export const DEVICE_FLAGS_KEY = 'lmrl_device_flags_v1';

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The stored JSON value when it is an object (a list counts as one), else `fallback`. */
function readRecord(key, fallback) {
  try {
    const text = getBackend().getItem(key);
    if (typeof text !== 'string') return fallback;
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' ? value : fallback;
  } catch {
    return fallback;
  }
}

/** Stores the JSON text of `value`; gives whether it was written. */
function writeRecord(key, value) {
  try {
    if (getBackend().setItem(key, JSON.stringify(value)) === false) throw new Error('storage refused the write');
    return true;
  } catch (err) {
    console.error('[merge] write 失败：', key, err);
    return false;
  }
}

/** The pocket bank: word -> stored record (not revived), without reserved keys. */
export function readPocketBank() {
  const stored = readRecord(POCKET_BANK_KEY, {});
  const pocket = Object.create(null);
  for (const word of Object.keys(stored)) {
    if (!isReservedWordKey(word) && isPlainObject(stored[word])) pocket[word] = stored[word];
  }
  return pocket;
}

// The last count, by the stored text it was taken from: the settings screen asks at every
// visit, and a large pocket bank costs a whole parse.
let counted = { text: null, count: 0 };

/** How many words the pocket bank holds. */
export function pocketWordCount() {
  let text = null;
  try {
    text = getBackend().getItem(POCKET_BANK_KEY);
  } catch {
    text = null;
  }
  if (typeof text !== 'string') return 0;
  if (counted.text !== text) counted = { text, count: Object.keys(readPocketBank()).length };
  return counted.count;
}

/** Removes the pocket bank; gives whether that succeeded. */
export function clearPocketBank() {
  try {
    if (getBackend().removeItem(POCKET_BANK_KEY) === false) throw new Error('storage refused the removal');
    return true;
  } catch (err) {
    console.error('[merge] clearPocketBank 失败：', err);
    return false;
  }
}

/** A record's change stamp, 0 when it has no usable one. */
export const stampOf = (record) => {
  const s = record?.updatedAt;
  return typeof s === 'number' && Number.isFinite(s) ? s : 0;
};

/** Copies the pocket words into `bank` where the bank lacks them or holds an older copy; gives how many. */
export function mergePocketRecords(bank) {
  const pocket = readPocketBank();
  let count = 0;
  for (const word of Object.keys(pocket)) {
    const record = normalizeWordRecord({ ...pocket[word] });
    const held = Object.hasOwn(bank, word);
    if (!held || stampOf(record) > stampOf(bank[word])) {
      bank[word] = record;
      count++;
    }
  }
  return count;
}

/** The merge log (a list; anything else reads as empty). */
export function readMergeLog() {
  const log = readRecord(MERGE_LOG_KEY, []);
  return Array.isArray(log) ? log : [];
}

/** Appends { batchId, to, count, choice } with `from` "device" and `at` now; gives whether it was written. */
export function appendMergeLog({ batchId, to, count, choice }) {
  const log = readMergeLog();
  log.push({ batchId, to, count, choice, from: 'device', at: nowMs() });
  return writeRecord(MERGE_LOG_KEY, log);
}

/** The device flags record (an object; anything else reads as empty). */
export function readDeviceFlags() {
  const flags = readRecord(DEVICE_FLAGS_KEY, {});
  return isPlainObject(flags) ? flags : {};
}

function batchId(prefix) {
  let rand = '';
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  for (const b of bytes) rand += (b % 36).toString(36);
  return `${prefix}${nowMs()}_${rand}`;
}

const currentAccount = () => getUserId() ?? 'unknown';

/**
 * Merges the pocket bank into the signed-in account, logs it and starts a full sync.
 * The pocket bank is removed only once the merged bank has reached storage, so a failed
 * write never leaves the words nowhere. Never fails.
 */
export async function mergePocketIntoAccount(ctx) {
  try {
    // Signed out, the live bank is the pocket bank itself: there is nothing to merge into.
    if (!isLoggedIn() || getCurrentUserId() === LOCAL_USER_ID || getCurrentUserId() === null) return;
    const id = batchId('m_');
    if (readMergeLog().some((e) => e && e.batchId === id)) return;
    const merged = mergePocketRecords(store.bank);
    const saved = store.saveState();
    const flushed = await flushBackend();
    const stored = saved && flushed;
    if (stored) clearPocketBank();
    appendMergeLog({ batchId: id, to: currentAccount(), count: merged, choice: 'merge' });
    store.patchSettings({ lastSyncAt: 0 });
    if (stored) ctx.toast(`已并入 ${merged} 条本机记录，开始同步…`);
    else ctx.toast(`已并入 ${merged} 条本机记录，但未能写入本机存储，登录前的记录仍保留在本机；开始同步…`, { kind: 'warn' });
    if (typeof ctx.fns.renderMine === 'function') ctx.fns.renderMine();
    if (typeof ctx.fns.syncNow === 'function') ctx.fns.syncNow();
  } catch (err) {
    console.error('[merge] 并入失败：', err);
  }
}

/** Logs that the user kept the pocket words on the device. */
export function recordKeepChoice() {
  return appendMergeLog({ batchId: batchId('k_'), to: currentAccount(), count: 0, choice: 'keep' });
}

export const MERGE_POPUP_ID = 'mergepop';

/** Shows the merge offer when someone is signed in, the offer is on and the pocket bank holds words. */
export function offerPocketMerge(ctx) {
  if (!isLoggedIn() || readDeviceFlags().mergePromptOff === true) return;
  const phone = document.querySelector('.phone');
  if (!phone || document.getElementById(MERGE_POPUP_ID) || isModalOpen(MERGE_POPUP_ID)) return;
  const n = Object.keys(readPocketBank()).length;
  if (n === 0) return;

  const pop = el('div', 'avapop');
  pop.id = MERGE_POPUP_ID;
  const card = el('div', 'avapop-card');
  const row = el('div', 'avapop-row');
  const mergeBtn = el('button', 'avapop-upload brand', '并入本账号');
  const keepBtn = el('button', 'avapop-upload', '保留在本机');
  mergeBtn.type = 'button';
  keepBtn.type = 'button';
  row.append(mergeBtn, keepBtn);
  const flag = el('label', 'merge-flag');
  const box = document.createElement('input');
  box.type = 'checkbox';
  flag.append(box, document.createTextNode('不再询问，始终保留在本机'));
  const title = el('div', 'avapop-title', '合并本机记录');
  const sub = el('div', 'avapop-sub', `发现本机有 ${n} 个单词的学习记录（登录前添加，未同步到任何账号）。`);
  sub.id = 'mergepop-sub';
  card.setAttribute('aria-describedby', sub.id);
  card.append(
    title,
    sub,
    el('div', 'acc-hint', '并入后这些记录将进入当前账号并同步；保留则仅存本机，可稍后在「数据同步」卡手动并入。'),
    row,
    flag,
  );
  pop.append(card);

  let modal = null;
  // Closing by the backdrop or Escape logs nothing: the offer comes again at the next sign-in.
  const dismiss = () => {
    modal?.close();
    pop.remove();
  };
  const choose = (merge) => {
    if (box.checked) writeRecord(DEVICE_FLAGS_KEY, { ...readDeviceFlags(), mergePromptOff: true });
    dismiss();
    if (merge) {
      mergePocketIntoAccount(ctx);
    } else {
      recordKeepChoice();
      ctx.toast('已保留在本机（未并入任何账号）');
    }
  };
  mergeBtn.addEventListener('click', () => choose(true));
  keepBtn.addEventListener('click', () => choose(false));
  pop.addEventListener('click', (ev) => {
    if (ev.target === pop) dismiss();
  });
  phone.append(pop);
  modal = openModal(pop, {
    dialog: card, title, key: MERGE_POPUP_ID, onEscape: dismiss,
    // The prompt follows a sign-in, which redrew the account card: back to its first action.
    returnFocus: () => document.querySelector('#accountBody button'),
  });
}
