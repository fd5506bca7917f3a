// The page's side of the desktop host: whether the page runs in it, the set-up of the
// encrypted file back end at boot (instance claim, machine key and key file, close
// handshake), the storage status banner, and the host services other areas use
// (window show, data folder, export files). In an ordinary browser only the banner is
// set and the services give their browser answers.
//
// The machine key is settled only after this page holds the single instance, so two
// first starts racing can never write two different keys. A key file that exists but
// cannot be read or unprotected is never written over or removed: the store under it
// would be lost for good. The page then leaves the store file alone too and runs on
// browser storage for the session. No log line carries anything of a key.

import { invoke, transfer, TRANSFER_PART_BYTES } from '../shell/core.js';
import { listen } from '../shell/event.js';
import { getCurrentWindow } from '../shell/window.js';
import { hostErrorReason } from '../shell/host-errors.js';
import { base64ToBytes, bytesToBase64, cipherFromKeyBytes } from './cipher.js';
import { APP_DATA_DIR } from './file-backend.js';
import {
  cancelPendingFlush, configureFileBackend, flushBackend, getBackend, hurryWrites, resetBackend, writeProgress,
} from './storage.js';

const TAG = '[DesktopBridge]';

export const DATA_FOLDER = 'lumorel';
export const STORE_PATH = `${DATA_FOLDER}/store.json`;
export const MACHINE_KEY_PATH = `${DATA_FOLDER}/.key`;
/** The next key file while it is written; moved onto the key file once it reads back. */
export const MACHINE_KEY_TEMP_PATH = `${MACHINE_KEY_PATH}.tmp`;
export const MACHINE_KEY_BYTES = 32;
export const CLOSE_EVENT = 'flush-before-close';

export const BROWSER_MODE_TEXT = '🌐 浏览器模式 · 数据存于浏览器存储（未加密）';
export const FILE_BACKEND_OK_TEXT = '✅ 文件后端已启用 · 数据加密落盘到本机';
export const FILE_BACKEND_FAILED_PREFIX = '⚠️ 文件后端不可用，已回退浏览器存储（数据未加密）：';
export const KEY_WRITE_FAILED_TEXT = '⚠️ 机器密钥写入失败（仅内存可用，重启后词库将不可解）';
export const OTHER_INSTANCE_TEXT = '⚠️ 检测到另一实例占用数据文件，已降级浏览器存储（数据未加密）';
const KEY_KEPT_TAIL = '：密钥文件与数据文件均保持原样、未被改动，本次运行改用浏览器存储（数据未加密）；'
  + '本次新增的内容会在密钥恢复可读后的下次启动时自动并入数据文件';
export const KEY_UNREADABLE_TEXT = '⚠️ 机器密钥无法读取' + KEY_KEPT_TAIL;
export const KEY_DAMAGED_TEXT = '⚠️ 机器密钥无法读取（密钥文件已损坏）' + KEY_KEPT_TAIL;
export const KEY_STORE_SILENT_TEXT = '⚠️ 机器密钥无法读取（系统密钥库无响应）' + KEY_KEPT_TAIL;
/** The key file's key does not open the store (sealed under another key): both are kept as they are. */
export const KEY_MISMATCH_TEXT = '⚠️ 机器密钥无法读取（与数据文件不匹配）' + KEY_KEPT_TAIL;
/** The start of the host's error text when the secret store did not answer in time. */
export const KEY_STORE_TIMEOUT_MARK = '系统密钥库无响应';
/** The banner of a start that moved a damaged key file aside (no data was under it) and made a new key. */
export function keyReplacedText(asideName, unprotected) {
  return '⚠️ 机器密钥文件已损坏，且数据文件夹中没有用它加密的数据：原密钥文件已改名保存为「' + asideName
    + '」（未删除），已生成新密钥并启用文件后端' + (unprotected ? '；新密钥未受系统密钥库保护，以未保护形式存放在数据旁' : '');
}
export const KEY_UNPROTECTED_TEXT =
  '⚠️ 机器密钥未受系统密钥库保护：数据仍加密落盘，但密钥以未保护形式存放在数据旁';
export const KEY_WRITE_FAILED_TOAST = '⚠ 机器密钥写入失败：重启后词库将不可解密（数据仍在，仅密钥缺失）';
export const WARN_TOAST_OPTIONS = Object.freeze({ duration: 10000, kind: 'warn' });
export const STORE_WRITE_FAILED_TEXT = '本机数据未能写入存储文件（磁盘已满或不可写），最近的更改尚未保存';
/** The message of revealDataDir's error outside the host. */
export const NOT_IN_HOST_MESSAGE = 'NOT_IN_DESKTOP_HOST';

const PROTECTED_TAG = 'DP1:';
const RAW_TAG = 'RAW:';
const BANNER_KINDS = ['bs-ok', 'bs-warn', 'bs-info'];

let toastSink = null;
let machineKeyWriteFailed = false;
let dataWarningShown = false;
let windowShown = false;
let singleInstanceHeld = false;
// The banner the set-up settled on, put back when a data warning is lifted.
let modeBanner = null;
// What the banner shows now, and what it showed before a failed store write replaced it.
let bannerNow = null;
let beforeWriteFailure = null;

/** True when the page's window carries the host's bridge global. */
export function isDesktopHost() {
  const w = globalThis.window;
  return !!w && w.__SHELL_IPC__ != null;
}

/** The host rejects with its error text; callers get an Error whose message is that text. */
function asError(err) {
  return err instanceof Error ? err : new Error(String(err));
}

// ---- status banner ------------------------------------------------------------

/** Sets the storage status banner (#backendStatus) to `text` with kind ok, warn or info. */
export function setBackendStatus(text, kind) {
  bannerNow = { text, kind };
  const el = globalThis.document?.getElementById?.('backendStatus');
  if (!el) return;
  el.textContent = text;
  el.classList.remove('hidden');
  el.classList.remove(...BANNER_KINDS);
  el.classList.add(`bs-${kind}`);
}

function setModeBanner(text, kind) {
  modeBanner = { text, kind };
  setBackendStatus(text, kind);
}

export function showDataWarning(text) {
  dataWarningShown = true;
  setBackendStatus(`⚠️ ${text}（数据恢复后本提示可忽略）`, 'warn');
}

/** Lifts a data warning: the banner goes back to what the set-up chose. */
export function clearDataWarning() {
  if (!dataWarningShown || machineKeyWriteFailed) return;
  dataWarningShown = false;
  const banner = modeBanner ?? { text: FILE_BACKEND_OK_TEXT, kind: 'ok' };
  setBackendStatus(banner.text, banner.kind);
}

/** Keeps the application's toast function for storage warnings. */
export function setToastSink(toast) {
  toastSink = typeof toast === 'function' ? toast : null;
  if (toastSink && machineKeyWriteFailed) showWarningToast(KEY_WRITE_FAILED_TOAST);
}

function showWarningToast(text) {
  try {
    toastSink?.(text, WARN_TOAST_OPTIONS);
  } catch (err) {
    console.warn(`${TAG} 提示显示失败：`, err);
  }
}

// A write of the store file failed (the first after a good one): the banner says so and
// a warning toast tells the learner now, since timed writes fail out of sight.
function storeWriteFailed() {
  beforeWriteFailure = { banner: bannerNow, dataWarningShown };
  showDataWarning(STORE_WRITE_FAILED_TEXT);
  showWarningToast(`⚠ ${STORE_WRITE_FAILED_TEXT}`);
}

// A write reached the file again: the write warning goes, and the banner shows what it
// showed before (a key warning or a damaged-store warning among it stays).
function storeWriteRecovered() {
  const before = beforeWriteFailure;
  beforeWriteFailure = null;
  if (!before || bannerNow?.text !== `⚠️ ${STORE_WRITE_FAILED_TEXT}（数据恢复后本提示可忽略）`) return;
  dataWarningShown = before.dataWarningShown;
  const banner = before.banner ?? modeBanner;
  if (banner) setBackendStatus(banner.text, banner.kind);
}

// ---- machine key --------------------------------------------------------------

export function isProtectedKeyText(text) {
  return typeof text === 'string' && (text.startsWith(PROTECTED_TAG) || text.startsWith(RAW_TAG));
}

/** The host's protected text of the key's Base64: "DP1:…", or "RAW:…" without a secret store. */
export async function protectMachineKey(dataB64) {
  const text = await invoke('protect_machine_key', { dataB64 });
  if (!isProtectedKeyText(text)) throw new Error('protect_machine_key 应答不是受保护的密钥文本');
  return text;
}

/** The key's Base64 from a key file's "DP1:" or "RAW:" text. */
export async function unprotectMachineKey(stored) {
  const text = await invoke('unprotect_machine_key', { stored });
  if (typeof text !== 'string') throw new Error('unprotect_machine_key 应答不是文本');
  return text;
}

/** Asks the host to protect the key file (hidden, owner-only); a failure is only logged. */
export async function hideMachineKeyFile() {
  try {
    await invoke('set_hidden');
  } catch (err) {
    console.warn(`${TAG} 设置 .key 隐藏属性失败（非致命）：`, err);
  }
}

const KEY_DAMAGED_STEP = '机器密钥文件已损坏';

/** Raised when a key file exists but cannot be checked, read, unprotected or parsed. */
class KeyUnreadableError extends Error {
  constructor(step, cause) {
    super(`${step}：${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = 'KeyUnreadableError';
    this.damaged = step === KEY_DAMAGED_STEP;
    this.cause = cause;
  }
}

/** 32 bytes from a Base64 text, or null when it is not Base64 or not 32 bytes long. */
function keyBytesOf(b64) {
  let bytes;
  try {
    bytes = base64ToBytes(b64);
  } catch (err) {
    console.warn(`${TAG} 读机器密钥失败：`, err);
    return null;
  }
  if (bytes.length !== MACHINE_KEY_BYTES) {
    console.warn(`${TAG} 读机器密钥失败：`, new Error(`密钥长度为 ${bytes.length} 字节，应为 ${MACHINE_KEY_BYTES}`));
    return null;
  }
  return bytes;
}

/**
 * Protects the key and checks that the host reads its own answer back to the same key,
 * so that a key file written now opens the store at the next start.
 */
async function protectChecked(dataB64) {
  const text = await protectMachineKey(dataB64);
  if ((await unprotectMachineKey(text)).trim() !== dataB64) throw new Error('受保护的机器密钥无法还原为原密钥');
  return text;
}

/**
 * Writes the key file in one step: the text goes to a temporary file, is read back and
 * compared, and only then is moved onto the key file. On failure the temporary file is
 * removed, and an existing key file is as it was.
 */
async function writeKeyFile(io, text) {
  const opts = { dir: APP_DATA_DIR };
  try {
    await io.writeTextFile(MACHINE_KEY_TEMP_PATH, text, opts);
    if ((await io.readTextFile(MACHINE_KEY_TEMP_PATH, opts)) !== text) throw new Error('密钥文件回读校验不一致');
    await io.rename(MACHINE_KEY_TEMP_PATH, MACHINE_KEY_PATH, opts);
  } catch (err) {
    try { await io.removeFile(MACHINE_KEY_TEMP_PATH, opts); } catch { /* nothing was left */ }
    throw err;
  }
}

/**
 * The machine key's 32 bytes with what is known of its key file: { bytes, unprotected,
 * fromFile } where `unprotected` tells that the key file holds it in an unprotected form
 * and `fromFile` that it was read from a key file that existed before. Throws
 * KeyUnreadableError when a key file exists but cannot be checked, read or unprotected;
 * nothing is written then.
 */
export async function loadOrCreateMachineKey(io) {
  const opts = { dir: APP_DATA_DIR };
  let present;
  try {
    present = await io.exists(MACHINE_KEY_PATH, opts);
  } catch (err) {
    throw new KeyUnreadableError('检查机器密钥文件失败', err);
  }

  if (present) {
    let text;
    try {
      text = String(await io.readTextFile(MACHINE_KEY_PATH, opts)).trim();
    } catch (err) {
      throw new KeyUnreadableError('读取机器密钥文件失败', err);
    }
    let b64 = text;
    if (text.startsWith(PROTECTED_TAG) || text.startsWith(RAW_TAG)) {
      try {
        b64 = (await unprotectMachineKey(text)).trim();
      } catch (err) {
        throw new KeyUnreadableError('解除机器密钥保护失败', err);
      }
    }
    const bytes = keyBytesOf(b64);
    // A key file that holds no usable key may still be the only trace of the key the
    // store was written under (a cut or garbled file): it is never replaced. Only when
    // nothing in the folder can be under it is it moved aside for a new key.
    if (!bytes) return replaceDamagedKey(io);
    if (text.startsWith(PROTECTED_TAG)) return { bytes, unprotected: false, fromFile: true };
    return { bytes, unprotected: !(await migrateUnprotectedKey(io, b64)), fromFile: true };
  }
  return createMachineKey(io);
}

/**
 * Rewrites an unprotected key file (the bare Base64 form or "RAW:") in the protected
 * form when the host can protect it now. Gives whether the key file is protected
 * afterwards; a failure leaves the file as it was (the next start tries again).
 */
async function migrateUnprotectedKey(io, b64) {
  try {
    const text = await protectChecked(b64);
    if (!text.startsWith(PROTECTED_TAG)) return false;
    await writeKeyFile(io, text);
    hideMachineKeyFile();
    console.log(`${TAG} 机器密钥已迁移为 DPAPI 保护格式`);
    return true;
  } catch (err) {
    console.warn(`${TAG} 机器密钥 DPAPI 迁移失败（保留明文，下次启动重试）：`, err);
    return false;
  }
}

/** The start of the name a damaged key file is moved aside to. */
export const DAMAGED_KEY_PREFIX = `${MACHINE_KEY_PATH}.damaged-`;

/**
 * Whether the data folder may hold anything encrypted under the machine key: a file named
 * after the store file (the store itself, its temporary copy, shards, corrupt copies and
 * change journals). True when the folder cannot be listed, as nobody can tell then.
 */
async function storeFilesExist(io) {
  if (typeof io.readDir !== 'function') return true;
  let entries;
  try {
    entries = await io.readDir(DATA_FOLDER, { dir: APP_DATA_DIR });
  } catch (err) {
    console.warn(`${TAG} 无法列出数据文件夹：`, err);
    return true;
  }
  if (!Array.isArray(entries)) return true;
  const storeName = STORE_PATH.slice(DATA_FOLDER.length + 1);
  return entries.some((e) => {
    const name = typeof e === 'string' ? e : e?.name;
    return typeof name !== 'string' || name.startsWith(storeName);
  });
}

/** A time stamp for file names: 20250301-120000Z. */
const nameStamp = (ms) => new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z').replace(/[-:]/g, '').replace('T', '-');

/**
 * Moves the key file, bytes unchanged, to a time-stamped name that no file has yet, and
 * checks the move; gives that name. Fails when it cannot.
 */
async function moveKeyFileAside(io) {
  const opts = { dir: APP_DATA_DIR };
  const stem = DAMAGED_KEY_PREFIX + nameStamp(Date.now());
  let aside = stem;
  for (let n = 2; await io.exists(aside, opts); n++) aside = `${stem}-${n}`;
  await io.rename(MACHINE_KEY_PATH, aside, opts);
  if (!(await io.exists(aside, opts)) || (await io.exists(MACHINE_KEY_PATH, opts))) {
    throw new Error('移走损坏的密钥文件后校验不一致');
  }
  return aside;
}

/**
 * A key file that holds no usable key, with no store, shard or corrupt copy beside it:
 * nothing is encrypted under whatever key it held, so it is moved aside (never removed)
 * and a new key is made; { bytes, unprotected, replacedDamaged: the name it was moved to }.
 * With such files, or when that cannot be told or the move fails, it stays as it is
 * (KeyUnreadableError) and the store under it too.
 */
async function replaceDamagedKey(io) {
  const damaged = new KeyUnreadableError(KEY_DAMAGED_STEP, new Error('密钥文件内容不是有效的机器密钥'));
  if (await storeFilesExist(io)) throw damaged;
  let aside;
  try {
    aside = await moveKeyFileAside(io);
  } catch (err) {
    console.error(`${TAG} 移走损坏的机器密钥文件失败，保持原样：`, err);
    throw damaged;
  }
  console.warn(`${TAG} 机器密钥文件已损坏且无数据用它加密：已改名保存为 ${aside}，生成新密钥`);
  return { ...(await createMachineKey(io)), replacedDamaged: aside.slice(DATA_FOLDER.length + 1) };
}

/**
 * A new key, stored in the key file when possible; otherwise it serves from memory. When
 * the host cannot protect it (its secret store did not answer in time, or refused), the
 * key file holds it unprotected ("RAW:", owner-only), as the host does where no secret
 * store is reachable: a store is then never written under a key that is on disk nowhere,
 * which the next start could not read. That start protects it once the secret store answers.
 */
async function createMachineKey(io) {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(MACHINE_KEY_BYTES));
  const b64 = bytesToBase64(bytes);
  let text;
  try {
    text = await protectChecked(b64);
  } catch (err) {
    console.warn(`${TAG} 机器密钥保护失败，改以未保护形式存放（下次启动再转为受保护形式）：`, err);
    text = RAW_TAG + b64;
  }
  try {
    await writeKeyFile(io, text);
    hideMachineKeyFile();
    return { bytes, unprotected: text.startsWith(RAW_TAG), fromFile: false };
  } catch (err) {
    console.error(`${TAG} 写机器密钥失败（密钥未落盘，但内存密钥仍可用）：`, err);
    machineKeyWriteFailed = true;
    if (toastSink) showWarningToast(KEY_WRITE_FAILED_TOAST);
    setModeBanner(KEY_WRITE_FAILED_TEXT, 'warn');
    return { bytes, unprotected: false, fromFile: false };
  }
}

/** The banner for a key file that is kept as it is: what went wrong, and that nothing is lost. */
function keyUnreadableText(err) {
  if (err.damaged) return KEY_DAMAGED_TEXT;
  if (err.message.includes(KEY_STORE_TIMEOUT_MARK)) return KEY_STORE_SILENT_TEXT;
  return KEY_UNREADABLE_TEXT;
}

// ---- set-up -------------------------------------------------------------------

async function fileIoAdapter() {
  const [{ FileIoAdapter }, fs, path] = await Promise.all([
    import('./file-io-adapter.js'),
    import('../shell/fs.js'),
    import('../shell/path.js'),
  ]);
  return new FileIoAdapter(fs, path.BaseDirectory);
}

// Gives whether the file back end was installed.
async function runDesktopSetUp() {
  const io = await fileIoAdapter();
  try {
    await io.mkdir(DATA_FOLDER, { dir: APP_DATA_DIR, recursive: true });
  } catch {
    // the key and store steps report what the folder refuses
  }

  if (await claimSingleInstance()) return false;

  let key;
  try {
    key = await loadOrCreateMachineKey(io);
  } catch (err) {
    if (!(err instanceof KeyUnreadableError)) throw err;
    console.error(`${TAG} 机器密钥无法读取，密钥文件与数据文件保持原样，本次改用 localStorage：`, err);
    setModeBanner(keyUnreadableText(err), 'warn');
    return false;
  }
  const cipher = await cipherFromKeyBytes(key.bytes);
  key.bytes.fill(0);

  configureFileBackend(io, cipher, STORE_PATH, {
    onWriteFailed: storeWriteFailed,
    onWriteRecovered: storeWriteRecovered,
    keyFromFile: key.fromFile,
  });
  resetBackend();
  console.log(`${TAG} 文件后端注入成功（FileBackend + AES 已启用）`);
  if (await keyMismatch()) {
    // The key file's key does not open the store: as for a key that cannot be read, both
    // stay as they are and this session runs on browser storage, carried in later.
    console.error(`${TAG} 数据文件与机器密钥不匹配，密钥文件与数据文件保持原样，本次改用 localStorage`);
    configureFileBackend(null);
    resetBackend();
    setModeBanner(KEY_MISMATCH_TEXT, 'warn');
    return false;
  }
  await carryStrandedRecordsIn();
  if (machineKeyWriteFailed) return true;
  if (key.replacedDamaged) setModeBanner(keyReplacedText(key.replacedDamaged, key.unprotected), 'warn');
  else if (key.unprotected) setModeBanner(KEY_UNPROTECTED_TEXT, 'warn');
  else setModeBanner(FILE_BACKEND_OK_TEXT, 'ok');
  return true;
}

/** Loads the store (the later load at boot shares this one) and tells whether it was sealed under another key. */
async function keyMismatch() {
  try {
    const backend = getBackend();
    await backend.ready();
    return backend.readOnly === 'key mismatch';
  } catch {
    return false;
  }
}

/**
 * Takes into the store what an earlier session kept in local storage while the key could
 * not be read. The store is loaded for it (the later load at boot shares this one); a
 * store that is not written this session keeps them waiting. A failure is only logged.
 */
async function carryStrandedRecordsIn() {
  const area = globalThis.localStorage;
  if (!area) return;
  try {
    const backend = getBackend();
    await backend.ready();
    if (backend.readOnly) return;
    const { carryStrandedRecords } = await import('./stranded-records.js');
    const carried = await carryStrandedRecords(backend, area);
    if (carried.keys === 0) return;
    if (carried.written) console.log(`${TAG} 浏览器存储中的 ${carried.keys} 条记录（${carried.words} 个单词）已并入数据文件`);
    else console.warn(`${TAG} 浏览器存储中的 ${carried.keys} 条记录未能并入数据文件，保留到下次启动`);
  } catch (err) {
    console.error(`${TAG} 并入浏览器存储中的记录失败：`, err);
  }
}

/** Chooses the storage at boot; never fails. */
export async function initFileBackend() {
  if (!isDesktopHost()) {
    setModeBanner(BROWSER_MODE_TEXT, 'info');
    return;
  }
  registerCloseFlush();
  try {
    await runDesktopSetUp();
  } catch (err) {
    console.error(`${TAG} 文件后端初始化失败，已回退 localStorage：`, err);
    const message = err instanceof Error ? err.message : String(err);
    setModeBanner(FILE_BACKEND_FAILED_PREFIX + message, 'warn');
  }
}

// ---- single instance ------------------------------------------------------------

/** True when another instance holds the data; false outside the host. */
export async function claimSingleInstance() {
  if (!isDesktopHost()) return false;
  let otherHolds;
  try {
    otherHolds = await invoke('claim_single_instance');
  } catch (err) {
    console.warn(`${TAG} claim_single_instance command 不可用，放行：`, err);
    return false;
  }
  if (otherHolds === true) {
    console.warn(`${TAG} Named Mutex 检测到另一实例运行中，本实例降级 localStorage`);
    setModeBanner(OTHER_INSTANCE_TEXT, 'warn');
    return true;
  }
  singleInstanceHeld = true;
  console.log(`${TAG} 单实例 Mutex 获取成功，FileBackend 可用`);
  return false;
}

/** Clears this page's instance flag; the host releases its claim when the window closes. */
export async function releaseSingleInstance() {
  singleInstanceHeld = false;
}

// ---- close handshake ------------------------------------------------------------

export const CLOSE_NOT_SAVED_TITLE = '关闭前未能保存';
export const CLOSE_ANYWAY_LABEL = '仍然关闭';
export const STAY_OPEN_LABEL = '留在程序';

// What each record is to the learner, by its name.
const RECORD_LABELS = [
  ['bank_v1', '词库（新加入或复习过的单词）'],
  ['mine_v1', '设置'],
  ['stats_v1', '学习统计'],
  ['dictcache_v1', '词典缓存'],
  ['user_v1', '本地资料'],
  ['srv_v1', '登录状态'],
];

/** The learner's words for the records behind `keys`, in the order above, joined with "、". */
export function describeRecords(keys) {
  const found = new Set();
  for (const key of keys) found.add(RECORD_LABELS.findIndex(([name]) => String(key).endsWith(name)));
  const labels = RECORD_LABELS.filter((_, i) => found.has(i)).map(([, label]) => label);
  if (found.has(-1)) labels.push('其他记录');
  return labels.join('、');
}

/** { what, why } of changes that did not reach storage, or null when everything did. */
function notSavedReport() {
  const backend = getBackend();
  if (typeof backend.unsavedKeys !== 'function') return { what: '最近的更改', why: '数据未能写入存储' };
  const keys = backend.unsavedKeys();
  const why = backend.unsavedReason?.();
  if (keys.length === 0 && !why) return null;
  return { what: describeRecords(keys) || '最近的更改', why: why || '数据未能写入存储' };
}

// Set once a failed write at close kept the window open: the next close request closes,
// whatever its write gives.
let closeKeptOpen = false;

async function confirmClose(args) {
  try {
    return await invoke('confirm_close', args);
  } catch (err) {
    console.error(`${TAG} confirm_close 调用失败：`, err);
    return null;
  }
}

// Says what was not saved and why, with a way to close anyway; staying leaves the
// window open, and the next close request closes it.
async function showCloseNotSaved(report) {
  const hint = `未保存：${report.what}。原因：${hostErrorReason(report.why)}。`
    + '腾出磁盘空间或检查数据文件夹的权限后再关闭，会先重新保存；现在关闭，这些更改将会丢失。';
  try {
    const { confirmDialog } = await import('../transfer/dialogs.js');
    const closeAnyway = await confirmDialog(CLOSE_NOT_SAVED_TITLE, hint, globalThis.document,
      { ok: CLOSE_ANYWAY_LABEL, cancel: STAY_OPEN_LABEL });
    if (closeAnyway) await confirmClose();
  } catch (err) {
    console.error(`${TAG} 关闭提示显示失败：`, err);
    showWarningToast(`⚠ ${CLOSE_NOT_SAVED_TITLE}：${hint}`);
  }
}

// Input the window takes no more once a close has been asked for.
const FROZEN_EVENTS = [
  'keydown', 'keyup', 'keypress', 'beforeinput', 'input', 'pointerdown', 'pointerup', 'mousedown', 'mouseup',
  'click', 'dblclick', 'auxclick', 'contextmenu', 'touchstart', 'touchend', 'wheel', 'submit', 'paste', 'drop',
];
let thawInput = null;

/**
 * From the close request on, the window takes no input (listeners on the window catch it
 * first, and the page is inert): what the close writes is every change the learner made.
 */
function freezeInput() {
  const win = globalThis.window;
  if (thawInput || typeof win?.addEventListener !== 'function') return;
  const stop = (event) => {
    event.stopImmediatePropagation();
    if (event.cancelable) event.preventDefault();
  };
  for (const type of FROZEN_EVENTS) win.addEventListener(type, stop, true);
  const body = globalThis.document?.body;
  const wasInert = body ? body.inert === true : false;
  if (body) body.inert = true;
  thawInput = () => {
    for (const type of FROZEN_EVENTS) win.removeEventListener(type, stop, true);
    if (body) body.inert = wasInert;
    thawInput = null;
  };
}

/** How often the page tells the host, while its close-time write moves on, that it does. */
export const CLOSE_HEARTBEAT_MS = 500;

/** Tells the host every CLOSE_HEARTBEAT_MS that the close-time write made progress since; gives the stop. */
function startCloseHeartbeat() {
  let seen = writeProgress();
  const timer = globalThis.setInterval(() => {
    const now = writeProgress();
    if (now === seen) return;
    seen = now;
    invoke('close_progress').catch(() => {});
  }, CLOSE_HEARTBEAT_MS);
  return () => globalThis.clearInterval(timer);
}

function hasUnsaved() {
  try {
    const backend = getBackend();
    return typeof backend.unsavedKeys === 'function' && backend.unsavedKeys().length > 0;
  } catch {
    return false;
  }
}

async function flushBeforeClose() {
  console.log(`${TAG} flush-before-close → 开始严格落盘`);
  freezeInput();
  const stopHeartbeat = startCloseHeartbeat();
  let report = null;
  try {
    cancelPendingFlush();
    hurryWrites();
    let written = await flushBackend();
    // What timers or answers from afar changed meanwhile is written too, before the window goes.
    for (let round = 0; written && round < 8 && hasUnsaved(); round++) written = await flushBackend();
    if (written) console.log(`${TAG} 数据已落盘，通知宿主放行关闭`);
    else {
      report = notSavedReport();
      console.error(`${TAG} flush-before-close 落盘失败：`, new Error(report ? `${report.what}：${report.why}` : '数据未能写入存储'));
    }
  } catch (err) {
    console.error(`${TAG} flush-before-close 落盘失败：`, err);
  } finally {
    stopHeartbeat();
  }
  if (report) {
    // The host keeps the window open for the page to say so, unless nobody is there to
    // answer (a signal, the session's end) or this is the second request: then it
    // reports the failure and closes.
    const closes = await confirmClose({ notSaved: closeKeptOpen ? { ...report, closeAnyway: true } : report });
    if (closes === false) {
      closeKeptOpen = true;
      thawInput?.();
      showCloseNotSaved(report);
      return;
    }
    if (closes === true) {
      if (singleInstanceHeld) await releaseSingleInstance();
      return;
    }
  }
  if (singleInstanceHeld) await releaseSingleInstance();
  await confirmClose();
}

/** Subscribes the close-time flush inside the host; nothing outside it. */
export async function registerCloseFlush() {
  if (!isDesktopHost()) return;
  try {
    await listen(CLOSE_EVENT, () => { flushBeforeClose(); });
    console.log(`${TAG} flush-before-close 监听已注册（方案 B · 严格零丢失）`);
  } catch (err) {
    console.warn(`${TAG} 注册 flush-before-close 监听失败（关窗落盘降级为 beforeunload/pagehide）：`, err);
  }
}

// ---- window -------------------------------------------------------------------

/** Asks the host once per page life to show the window; nothing outside the host. */
export async function showMainWindow() {
  if (windowShown) return;
  windowShown = true;
  if (!isDesktopHost()) return;
  // The granted permissions refuse it, so the host's own start-up show task is what
  // makes the window visible.
  try {
    await getCurrentWindow().show();
  } catch (err) {
    console.warn(`${TAG} 显示主窗口失败，由宿主的兜底计时器显示：`, err);
  }
}

// ---- host services ------------------------------------------------------------

/** Opens the host's data folder in the system file explorer; outside the host it fails. */
export async function revealDataDir() {
  if (!isDesktopHost()) throw new Error(NOT_IN_HOST_MESSAGE);
  try {
    const absolutePath = await invoke('get-data-dir');
    await invoke('reveal_in_explorer', { absolutePath });
  } catch (err) {
    throw asError(err);
  }
}

/** Bytes as a Uint8Array; throws for anything else. */
function exportBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (Array.isArray(bytes) && bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return Uint8Array.from(bytes);
  throw new TypeError('导出内容不是字节数组');
}

/** The most bytes one save-export transfer carries. */
export const EXPORT_PART_BYTES = TRANSFER_PART_BYTES;

function uploadName() {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(10));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

const isTexts = (content) => Array.isArray(content) && content.every((piece) => typeof piece === 'string');

/**
 * The byte parts of `content`, each at most EXPORT_PART_BYTES, made one at a time as they
 * are sent: bytes are cut, a list of texts is encoded (its UTF-8 is the file).
 */
function* exportParts(content, utf8Parts) {
  if (isTexts(content)) {
    yield* utf8Parts(content, EXPORT_PART_BYTES);
    return;
  }
  const bytes = exportBytes(content);
  for (let at = 0; at < bytes.length; at += EXPORT_PART_BYTES) yield bytes.subarray(at, at + EXPORT_PART_BYTES);
  if (!bytes.length) yield bytes;
}

/** The parts with whether each is the last, reading one ahead. */
function* withLast(parts) {
  let prev = parts.next();
  while (!prev.done) {
    const next = parts.next();
    yield [prev.value, next.done];
    prev = next;
  }
}

/**
 * Saves an export through the host and gives its full path; null outside the host or on
 * failure. `content`: the file's bytes, or a list of texts whose UTF-8 it is. The bytes
 * cross as transfers, the parts of one upload; the host writes the file whole after the
 * last part, and a failed part leaves no file.
 */
export async function saveExportFile(filename, content) {
  if (!isDesktopHost()) return null;
  const name = String(filename);
  const upload = uploadName();
  let index = 0;
  try {
    const { utf8Parts } = await import('../shell/fs.js');
    let path;
    for (const [bytes, last] of withLast(exportParts(content, utf8Parts))) {
      path = await transfer('save-export', { filename: name, part: { upload, index, last } }, bytes);
      index++;
    }
    if (typeof path !== 'string' || path === '') throw new Error('save-export 应答不是路径');
    return path;
  } catch (err) {
    // Content that failed midway: the host lets go of what it has of the upload (a part
    // it refused it has dropped already).
    if (index > 0) await transfer('save-export', { filename: name, part: { upload, index, last: true, abort: true } }).catch(() => {});
    // The export fails on this answer (the window offers no download to fall back on).
    console.warn(`${TAG} 导出写盘失败，本次导出未完成：`, err);
    return null;
  }
}

const errorMessage = (err) => (err instanceof Error ? err.message : String(err));

/** Parts of a sealed export in flight at once: the page makes the next while the host writes one. */
export const SEALED_PARTS_IN_FLIGHT = 3;

/**
 * Saves an export that the host encrypts as it writes it: the file is `head` (ASCII),
 * then the Base64 of a fresh 12-byte IV, the AES-256-GCM cipher text (under the 32 bytes
 * `rawKey`) of the bytes of `chunks` and the 16-byte tag. `chunks` is an async iterable of
 * byte arrays, each sent before the next is asked for, so the file is never held whole.
 * Once all are sent, `keep(plainBytes)` says whether the file is to be kept; when it
 * answers false the host drops it. Gives { path } or { cancelled: true }; null outside the
 * host or when the host could not write the file (nothing is then left under its name).
 * An error of `chunks` itself is passed on, after the host has dropped the upload.
 */
export async function saveSealedExport(filename, { head, rawKey }, chunks, keep = async () => true) {
  if (!isDesktopHost()) return null;
  const name = String(filename);
  const upload = uploadName();
  let index = 0;
  const call = (bytes, part) => transfer('save-export', { filename: name, part: { upload, index: index++, ...part } }, bytes);
  const abort = () => call(null, { last: true, abort: true }).catch(() => {});
  const inFlight = [];
  let plainBytes = 0;
  const chunkList = chunks[Symbol.asyncIterator]();
  try {
    for (;;) {
      let next;
      try {
        next = await chunkList.next();
      } catch (err) {
        // The page's own failure, passed on once the host has let the upload go.
        await Promise.allSettled(inFlight);
        await abort();
        throw Object.assign(new Error(errorMessage(err)), { cause: err, fromChunks: true });
      }
      if (next.done) break;
      const part = { last: false };
      if (index === 0) part.seal = { key: bytesToBase64(rawKey), head };
      // The chunk is copied as the transfer is made, before the next is asked for.
      const sent = call(next.value, part);
      sent.catch(() => {}); // awaited below, in order
      inFlight.push(sent);
      plainBytes += next.value.length;
      while (inFlight.length >= SEALED_PARTS_IN_FLIGHT) await inFlight.shift();
    }
    if (index === 0) await call(null, { last: false, seal: { key: bytesToBase64(rawKey), head } });
    while (inFlight.length) await inFlight.shift();
  } catch (err) {
    if (err?.fromChunks) throw err.cause;
    await abort();
    console.warn(`${TAG} 导出写盘失败，本次导出未完成：`, err);
    return null;
  }
  let kept;
  try {
    kept = await keep(plainBytes);
  } catch (err) {
    await abort();
    throw err;
  }
  if (!kept) {
    await abort();
    return { cancelled: true };
  }
  try {
    const path = await call(null, { last: true });
    if (typeof path !== 'string' || path === '') throw new Error('save-export 应答不是路径');
    return { path };
  } catch (err) {
    console.warn(`${TAG} 导出写盘失败，本次导出未完成：`, err);
    return null;
  }
}
