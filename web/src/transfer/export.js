// Export of all local data of the current user as one bundle file: the password-
// encrypted "LMEX1:" text (the default), gzip-compressed JSON, or plain JSON where the
// platform cannot compress. Inside the desktop host the file goes into the data
// folder's `exports`; in a browser, or when the host cannot write it, it is downloaded.
//
// "LMEX1:" text: "LMEX1:" + Base64(16-byte salt) + "." + Base64(12-byte IV + AES-256-GCM
// cipher text + 16-byte tag), the key from PBKDF2-SHA-256 over the password.
import * as store from '../data/store.js';
import { bankForJson, loadDictCache, loadStats, loadUser, nowMs } from '../data/records.js';
import {
  base64ToBytes, bytesToBase64, createAesGcmCipher, decryptExportText, deriveExportKey, encryptExportText,
} from '../data/cipher.js';
import { noPause, slicePauser } from '../data/sliced-work.js';
import { isDesktopHost, saveExportFile, saveSealedExport } from '../data/desktop-bridge.js';
import { bundleJsonPieces } from './bundle-text.js';
import { prettyJsonUtf8 } from './pretty-json.js';
import { onRowActivate } from '../frame/dom.js';
import { confirmDialog } from './dialogs.js';
import { MAX_IMPORT_BYTES, MAX_INFLATE_BYTES, wholeMiB } from './limits.js';

export const BUNDLE_VERSION = 1;
export const ENCRYPTED_PREFIX = 'LMEX1:';
export const EXPORT_SALT_BYTES = 16;
export const EXPORT_KDF_ITERATIONS = 200000;
export const MIN_EXPORT_PASSWORD_LENGTH = 8;
export const EXPORT_FILE_PREFIX = 'lumorel-export-';
/** How long a download's object URL is kept after its link was clicked. */
export const DOWNLOAD_URL_LIFETIME_MS = 1000;

/** File-name ending and download type of each export form. */
export const EXPORT_FORMS = Object.freeze({
  encrypted: Object.freeze({ ext: '.lmx', type: 'application/octet-stream' }),
  compressed: Object.freeze({ ext: '.json.gz', type: 'application/gzip' }),
  plain: Object.freeze({ ext: '.json', type: 'application/json' }),
});

// The "LMEX:" tag of the cipher helpers' text, replaced here by the salt part.
const INNER_TAG_LENGTH = 'LMEX:'.length;
const ENCRYPTED_SHAPE = /^LMEX1:([^.\r\n]+)\.([^\r\n]+)$/;

const encoder = new TextEncoder();

/** The ISO time with ":" and "." as "-", cut to year-month-dayThour-minute-second. */
export function exportStamp(ms = nowMs()) {
  return new Date(ms).toISOString().replace(/[:.]/g, '-').slice(0, 19);
}

/** The file name of an export of the given form ("encrypted", "compressed", "plain"). */
export function exportFileName(form, ms = nowMs()) {
  return EXPORT_FILE_PREFIX + exportStamp(ms) + EXPORT_FORMS[form].ext;
}

function exportBundle(ms, bank) {
  return {
    version: BUNDLE_VERSION,
    exportedAt: new Date(ms).toISOString(),
    bank,
    settings: store.settings,
    stats: loadStats(),
    dictCache: loadDictCache(),
    user: loadUser(),
  };
}

/** The ExportBundle of the current user as JSON text, two-space indented. */
export function buildExportJson(ms = nowMs()) {
  return JSON.stringify(exportBundle(ms, bankForJson(store.bank)), null, 2);
}

/**
 * The UTF-8 bytes of buildExportJson, made a batch of records at a time as they are
 * asked for, in chunks of `chunkBytes` (views of one buffer: each must be used before
 * the next is asked for). Neither the text nor its bytes are ever held whole.
 */
export function exportJsonChunks(ms = nowMs(), chunkBytes = HOST_PART_BYTES, pause = noPause) {
  // Bank records are written as copies with their days as texts.
  const pieces = bundleJsonPieces(exportBundle(ms, store.bank), { bank: bankForJson, dictCache: (entries) => entries });
  return prettyJsonUtf8(pieces, chunkBytes, pause);
}

/** The "LMEX1:" text of `text` under a key derived from `password` with a fresh salt. */
export async function encryptBundleText(text, password) {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(EXPORT_SALT_BYTES));
  const key = await deriveExportKey(password, salt, EXPORT_KDF_ITERATIONS);
  const inner = await encryptExportText(text, key);
  return ENCRYPTED_PREFIX + bytesToBase64(salt) + '.' + inner.slice(INNER_TAG_LENGTH);
}

/**
 * The same "LMEX1:" text as encryptBundleText, as a list of texts that join to it: a
 * large bundle is encoded and encrypted without building the whole text (or its bytes)
 * once more, and the pieces go to the file as they are.
 */
export async function encryptBundlePieces(text, password) {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(EXPORT_SALT_BYTES));
  const key = await deriveExportKey(password, salt, EXPORT_KDF_ITERATIONS);
  const pieces = [text];
  text = null; // the list holds the only reference, and lets it go once encoded
  const inner = await createAesGcmCipher(key).encryptPieces(pieces, slicePauser());
  return [encryptedHead(salt), ...inner];
}

/** What stands in front of the cipher text in an "LMEX1:" text: the prefix, the salt and ".". */
const encryptedHead = (salt) => ENCRYPTED_PREFIX + bytesToBase64(salt) + '.';

/** The export key's 32 bytes, as deriveExportKey derives it (PBKDF2-SHA-256). */
export async function deriveExportKeyBytes(password, salt, iterations = EXPORT_KDF_ITERATIONS) {
  const subtle = globalThis.crypto.subtle;
  const base = await subtle.importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveBits']);
  return new Uint8Array(await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, 256));
}

// IV, then the cipher text, then the tag, all in Base64 after the head.
const IV_BYTES = 12;
const TAG_BYTES = 16;
/** The size of an "LMEX1:" file with head `head` over `plainBytes` bytes of bundle text. */
export const encryptedFileBytes = (head, plainBytes) => head.length + 4 * Math.ceil((IV_BYTES + plainBytes + TAG_BYTES) / 3);

/** Bytes of bundle text per part sent to the host. */
export const HOST_PART_BYTES = 1 << 20;

/**
 * The plain text of an "LMEX1:" text (white space around it ignored). Fails on a text
 * of another shape, Base64 that does not decode, a wrong password or changed data.
 */
export async function decryptBundleText(text, password) {
  const match = ENCRYPTED_SHAPE.exec(String(text).trim());
  if (!match) throw new Error('not an encrypted export');
  const key = await deriveExportKey(password, base64ToBytes(match[1]), EXPORT_KDF_ITERATIONS);
  return decryptExportText('LMEX:' + match[2], key);
}

/** True when the platform offers both gzip compression and decompression streams. */
export function hasCompressionStreams() {
  return typeof globalThis.CompressionStream === 'function' && typeof globalThis.DecompressionStream === 'function';
}

/**
 * The UTF-8 bytes of `text`, gzip-compressed when the platform can:
 * { bytes, gzipped, plainBytes } (`plainBytes` the size before compression).
 */
export async function gzipIfAvailable(text) {
  const plain = encoder.encode(text);
  if (!hasCompressionStreams()) return { bytes: plain, gzipped: false, plainBytes: plain.length };
  const stream = new Blob([plain]).stream().pipeThrough(new CompressionStream('gzip'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  return { bytes, gzipped: true, plainBytes: plain.length };
}

/** What the import accepts: the file's size and, for gzip, the size it inflates to. */
export const IMPORT_LIMITS = Object.freeze({ fileBytes: MAX_IMPORT_BYTES, inflatedBytes: MAX_INFLATE_BYTES });

/**
 * Why the import would refuse an export of `fileBytes` (and, compressed, `plainBytes`
 * before compression), as the warning shown before it is written; null when it would
 * read it back.
 */
export function exportSizeWarning({ form, fileBytes, plainBytes }, limits = IMPORT_LIMITS) {
  const mib = (n) => Math.ceil(n / (1024 * 1024));
  if (fileBytes > limits.fileBytes) {
    const hint = form === 'encrypted' ? '；关闭加密后导出的压缩文件小得多' : '';
    return `此备份文件约 ${mib(fileBytes)}MB，超过导入可读取的 ${wholeMiB(limits.fileBytes)}MB，写出后无法再用「导入数据」恢复${hint}。`;
  }
  if (form === 'compressed' && plainBytes > limits.inflatedBytes) {
    return `此备份解压后约 ${mib(plainBytes)}MB，超过导入可解压的 ${wholeMiB(limits.inflatedBytes)}MB，写出后无法再用「导入数据」恢复。`;
  }
  return null;
}

export const OVERSIZE_TITLE = '备份超出导入上限';
export const MSG_EXPORT_CANCELLED = '已取消导出';

/** Offers the bytes (or the UTF-8 of a list of texts) as a download through a temporary link. */
export function downloadFile(name, bytes, type, doc = globalThis.document) {
  const url = URL.createObjectURL(new Blob(Array.isArray(bytes) ? bytes : [bytes], { type }));
  const link = doc.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

const DESKTOP_HOST = Object.freeze({ isDesktopHost, saveExportFile, saveSealedExport });

export const MSG_HOST_SAVE_FAILED = '导出文件未能写入数据文件夹';

// The host's path, or null outside the host (the caller then downloads). Inside the host
// a failed save fails the export: the window refuses the download a browser would offer,
// so falling back to one would report a file that was never written.
async function saveThroughHost(host, name, bytes) {
  if (!host.isDesktopHost()) return null;
  let path = null;
  try {
    path = await host.saveExportFile(name, bytes);
  } catch (err) {
    console.error('[export] 导出写盘失败：', err);
  }
  if (typeof path !== 'string' || path === '') throw new Error(MSG_HOST_SAVE_FAILED);
  return path;
}

/**
 * The encrypted export inside the host: the bundle's text goes to the host as UTF-8 parts
 * as it is made, with the password's key, and the host encrypts it as it writes it, so
 * neither side holds the whole text, its bytes or the file. What lands is the same "LMEX1:"
 * text as encryptBundleText gives. `keep(fileBytes)` is asked before the file is kept.
 * Gives the path or { cancelled: true }; fails when the host could not write the file.
 */
async function sealThroughHost(host, name, password, chunks, keep) {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(EXPORT_SALT_BYTES));
  const head = encryptedHead(salt);
  const rawKey = await deriveExportKeyBytes(password, salt);
  let saved;
  try {
    saved = await host.saveSealedExport(name, { head, rawKey }, chunks, (plainBytes) => keep(encryptedFileBytes(head, plainBytes)));
  } finally {
    rawKey.fill(0);
  }
  if (saved?.cancelled) return saved;
  if (typeof saved?.path !== 'string' || saved.path === '') throw new Error(MSG_HOST_SAVE_FAILED);
  return saved.path;
}

/**
 * Builds, encodes and writes one export. Encrypted when `encrypted` is on and a
 * password is given. Gives { form, name, words, path }: `path` is where the host saved
 * the file, null when it was downloaded (outside the host). Fails when the host could not
 * save it. `host` ({ isDesktopHost, saveExportFile, saveSealedExport }) defaults to the
 * desktop bridge. A file the import could not read back is first announced through
 * `confirmOversize` (title, text) -> whether to write it anyway; when it answers no,
 * nothing is written and the result carries `cancelled` true.
 */
export async function exportData({
  encrypted = true,
  password = '',
  doc = globalThis.document,
  host = DESKTOP_HOST,
  confirmOversize = (title, text) => confirmDialog(title, text + '仍要导出吗？', doc),
  limits = IMPORT_LIMITS,
} = {}) {
  const ms = nowMs();
  const words = Object.keys(store.bank).length;
  const mayWrite = async (sizes) => {
    const warning = exportSizeWarning(sizes, limits);
    return warning === null || confirmOversize(OVERSIZE_TITLE, warning);
  };
  if (encrypted && password !== '' && host.isDesktopHost()) {
    const form = 'encrypted';
    const name = exportFileName(form, ms);
    const path = await sealThroughHost(host, name, password, exportJsonChunks(ms, HOST_PART_BYTES, slicePauser()),
      (fileBytes) => mayWrite({ form, fileBytes }));
    if (path?.cancelled) return { form, name, words, path: null, cancelled: true };
    return { form, name, words, path };
  }
  let form;
  // The file's bytes, or (the encrypted form) a list of ASCII texts that the file is.
  let bytes;
  let plainBytes;
  if (encrypted && password !== '') {
    form = 'encrypted';
    // The bundle's text is held by nothing here, so it can go once it is encoded.
    bytes = await encryptBundlePieces(buildExportJson(ms), password);
  } else {
    const packed = await gzipIfAvailable(buildExportJson(ms));
    form = packed.gzipped ? 'compressed' : 'plain';
    bytes = packed.bytes;
    plainBytes = packed.plainBytes;
  }
  const name = exportFileName(form, ms);
  const fileBytes = Array.isArray(bytes) ? bytes.reduce((n, piece) => n + piece.length, 0) : bytes.length;
  if (!(await mayWrite({ form, fileBytes, plainBytes }))) return { form, name, words, path: null, cancelled: true };
  const path = await saveThroughHost(host, name, bytes);
  if (path === null) downloadFile(name, bytes, EXPORT_FORMS[form].type, doc);
  return { form, name, words, path };
}

/** The toast that reports a finished export. */
export function exportDoneText({ form, words, path }) {
  if (path !== null) {
    const head = form === 'encrypted' ? '已加密导出到数据文件夹：' : '已导出到数据文件夹：';
    return `${head}${path}\n可在「打开数据文件夹」中取走`;
  }
  if (form === 'encrypted') return `已加密导出 lumorel-export-*.lmx（含 ${words} 词，AES-GCM 保护）`;
  return `已导出 lumorel-export-*${form === 'compressed' ? '.json.gz' : '.json'}（含 ${words} 词）`;
}

export function errorText(err) {
  return err instanceof Error && err.message ? err.message : String(err);
}

/**
 * Wires the export row, the encryption switch and its password field. Encryption is
 * on at every start with an empty password, whatever the page's markup says.
 */
export function installExport(ctx) {
  const row = ctx.$('#exportBtn');
  const sw = ctx.$('#encExportSwitch');
  const passWrap = ctx.$('#encExportPassWrap');
  const pass = ctx.$('#encExportPass');
  const doc = row?.ownerDocument ?? document;
  const state = { encrypted: true, password: '' };

  const showState = () => {
    if (sw) sw.setAttribute('aria-checked', state.encrypted ? 'true' : 'false');
    if (passWrap) passWrap.hidden = !state.encrypted;
  };
  if (pass) {
    pass.value = '';
    pass.addEventListener('input', () => { state.password = pass.value; });
  }
  showState();

  if (sw) {
    sw.addEventListener('click', async () => {
      const next = sw.getAttribute('aria-checked') !== 'true';
      if (!next) {
        const sure = await confirmDialog('关闭加密导出？',
          '明文备份会暴露全部词库与释义（含隐私数据），经云盘/IM 分享即隐私泄露面。', doc);
        if (!sure) return;
      }
      state.encrypted = next;
      if (!next) {
        state.password = '';
        if (pass) pass.value = '';
      }
      showState();
      ctx.toast(next ? '加密导出已开启（默认 · AES-GCM 保护）' : '⚠ 已切换为明文导出（不推荐，隐私风险）');
    });
  }

  const runExport = async () => {
    if (state.encrypted && state.password.length < MIN_EXPORT_PASSWORD_LENGTH) {
      ctx.toast('加密导出需设置至少 8 位密码');
      return;
    }
    try {
      const outcome = await exportData({ encrypted: state.encrypted, password: state.password, doc });
      ctx.toast(outcome.cancelled ? MSG_EXPORT_CANCELLED : exportDoneText(outcome));
    } catch (err) {
      console.error('[export] 导出失败：', err);
      ctx.toast('导出失败：' + errorText(err));
    }
  };
  if (row) onRowActivate(row, '#exportBtn', () => { runExport(); });
}
