// The page's side of the desktop host: whether the page runs in it, the storage
// status banner, the window show request, and the host services other areas use.
// In an ordinary browser only the banner is set and the services give their
// browser answers.
//
// Inside the host the encrypted file back end is set up by runDesktopSetUp below;
// that set-up (machine key, instance claim, close handshake, host commands) is not
// wired into this build yet, so inside the host the page takes the documented
// fall-back: browser storage with the failure banner.

import { getCurrentWindow } from '../shell/window.js';

const TAG = '[DesktopBridge]';

export const DATA_FOLDER = 'lumorel';
export const STORE_PATH = `${DATA_FOLDER}/store.json`;
export const MACHINE_KEY_PATH = `${DATA_FOLDER}/.key`;

export const BROWSER_MODE_TEXT = '🌐 浏览器模式 · 数据存于浏览器存储（未加密）';
export const FILE_BACKEND_OK_TEXT = '✅ 文件后端已启用 · 数据加密落盘到本机';
export const FILE_BACKEND_FAILED_PREFIX = '⚠️ 文件后端不可用，已回退浏览器存储（数据未加密）：';
export const KEY_WRITE_FAILED_TOAST = '⚠ 机器密钥写入失败：重启后词库将不可解密（数据仍在，仅密钥缺失）';
export const WARN_TOAST_OPTIONS = Object.freeze({ duration: 10000, kind: 'warn' });
/** The message of revealDataDir's error outside the host. */
export const NOT_IN_HOST_MESSAGE = 'NOT_IN_DESKTOP_HOST';

const BANNER_KINDS = ['bs-ok', 'bs-warn', 'bs-info'];

let toastSink = null;
let machineKeyWriteFailed = false;
let dataWarningShown = false;
let windowShown = false;
let singleInstanceHeld = false;

/** True when the page's window carries the host bridge global. */
export function isDesktopHost() {
  const w = globalThis.window;
  return !!w && w.__SHELL_IPC__ != null;
}

// ---- status banner ------------------------------------------------------------

/** Sets the storage status banner (#backendStatus) to `text` with kind ok, warn or info. */
export function setBackendStatus(text, kind) {
  const el = globalThis.document?.getElementById?.('backendStatus');
  if (!el) return;
  el.textContent = text;
  el.classList.remove('hidden');
  el.classList.remove(...BANNER_KINDS);
  el.classList.add(`bs-${kind}`);
}

export function showDataWarning(text) {
  dataWarningShown = true;
  setBackendStatus(`⚠️ ${text}（数据恢复后本提示可忽略）`, 'warn');
}

export function clearDataWarning() {
  if (!dataWarningShown || machineKeyWriteFailed) return;
  dataWarningShown = false;
  setBackendStatus(FILE_BACKEND_OK_TEXT, 'ok');
}

/** Keeps the application's toast function for storage warnings. */
export function setToastSink(toast) {
  toastSink = typeof toast === 'function' ? toast : null;
  if (toastSink && machineKeyWriteFailed) toastSink(KEY_WRITE_FAILED_TOAST, WARN_TOAST_OPTIONS);
}

export function isProtectedKeyText(text) {
  return typeof text === 'string' && (text.startsWith('DP1:') || text.startsWith('RAW:'));
}

// ---- set-up -------------------------------------------------------------------

// Steps of the desktop set-up: close handshake, file adapter, machine key and cipher,
// instance claim, then configureFileBackend(io, cipher, STORE_PATH) + resetBackend
// (storage.js). Not wired yet.
async function runDesktopSetUp() {
  throw new Error('桌面文件后端尚未接入此版本');
}

/** Chooses the storage at boot; never fails. */
export async function initFileBackend() {
  if (!isDesktopHost()) {
    setBackendStatus(BROWSER_MODE_TEXT, 'info');
    return;
  }
  try {
    await runDesktopSetUp();
  } catch (err) {
    console.error(`${TAG} 文件后端初始化失败，已回退 localStorage：`, err);
    const message = err instanceof Error ? err.message : String(err);
    setBackendStatus(FILE_BACKEND_FAILED_PREFIX + message, 'warn');
  }
}

// Asks the framework to show the current window. The granted permissions refuse
// it, so the host's own start-up show task is what makes the window visible.
function requestWindowShow() {
  return getCurrentWindow().show();
}

/** Asks the host once per page life to show the window; nothing outside the host. */
export async function showMainWindow() {
  if (windowShown) return;
  windowShown = true;
  if (!isDesktopHost()) return;
  try {
    await requestWindowShow();
  } catch (err) {
    console.warn(`${TAG} 显示主窗口失败，由宿主的兜底计时器显示：`, err);
  }
}

// ---- host services ------------------------------------------------------------

/** Opens the data folder in the system file explorer; outside the host it fails. */
export async function revealDataDir() {
  if (!isDesktopHost()) throw new Error(NOT_IN_HOST_MESSAGE);
  throw new Error('reveal_in_explorer is not wired into this build');
}

/** Saves an export through the host and gives its path; null outside the host or on failure. */
export async function saveExportFile(filename, bytes) {
  if (!isDesktopHost()) return null;
  console.warn(`${TAG} 导出写盘失败，回退浏览器下载：`, new Error('save-export is not wired into this build'));
  return null;
}

/** True when another instance holds the data; false outside the host. */
export async function claimSingleInstance() {
  if (!isDesktopHost()) return false;
  console.warn(`${TAG} claim_single_instance command 不可用，放行：`, new Error('not wired into this build'));
  return false;
}

export async function releaseSingleInstance() {
  singleInstanceHeld = false;
}

/** Subscribes the close-time flush inside the host; nothing outside it. */
export async function registerCloseFlush() {
  if (!isDesktopHost()) return;
  console.warn(`${TAG} 注册 flush-before-close 监听失败（关窗落盘降级为 beforeunload/pagehide）：`,
    new Error('not wired into this build'));
}

