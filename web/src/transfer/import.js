// Import of an export file (plain JSON, gzip-compressed JSON or the "LMEX1:" text):
// read within its size cap, inflated within its cap, decrypted, checked strictly, then
// stored by overwrite or append and the page reloaded. Nothing is stored before the
// whole file has passed; a store that fails is undone and said so.
import * as store from '../data/store.js';
import {
  isReservedWordKey,
  loadDictCache,
  restoreImportedRecords,
  saveDictCache,
  snapshotImportedRecords,
} from '../data/records.js';
import { flushBackend } from '../data/storage.js';
import {
  CODE_FIELDS,
  FORBIDDEN_CHARS,
  MAX_KEY_CHARS,
  MAX_RECORD_DEPTH,
  MAX_TEXT_CHARS,
  TEXT_CONTROL_CHARS,
  TEXT_FIELDS,
  keyForMessage,
  shapeProblem,
  wordProblem,
} from '../data/record-check.js';
import { onRowActivate } from '../frame/dom.js';
import { ENCRYPTED_PREFIX, decryptBundleText, errorText } from './export.js';
import { chooseImportMode, promptPassword } from './dialogs.js';
import { MAX_IMPORT_BYTES, MAX_INFLATE_BYTES, wholeMiB } from './limits.js';

export { MAX_IMPORT_BYTES, MAX_INFLATE_BYTES };
export const GZIP_MAGIC = Object.freeze([0x1f, 0x8b]);
export const IMPORT_ACCEPT = '.json,.json.gz,.lmx,application/json,application/gzip,application/octet-stream';
export const RELOAD_DELAY_MS = 200;

/** Bank keys that refuse the whole file. Other keys beginning "__" are dropped. */
export const RESERVED_KEYS = Object.freeze(['__proto__']);
const BUNDLE_OBJECTS = ['bank', 'settings', 'stats', 'dictCache'];
// The parts of a bundle beside the bank, checked for nesting only: a value nested deeper
// than this could not be written to storage again.
const BUNDLE_PARTS = ['settings', 'stats', 'dictCache', 'user'];
const MAX_BUNDLE_DEPTH = 64;
/** The message of a gzip stream that cannot be inflated. */
export const MSG_BAD_GZIP = 'gzip 数据损坏或不完整，无法解压';
// Compressed input is handed to the inflater a slice at a time, so that one slice can
// never inflate to much more than the cap allows before the cap is checked.
const FEED_BYTES = 16 * 1024;

const isObject = (v) => v !== null && typeof v === 'object';
const isPlainObject = (v) => isObject(v) && !Array.isArray(v);

function asBytes(input) {
  if (input instanceof Uint8Array) return input;
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return new Uint8Array(input);
}

/** True when the bytes begin with the gzip magic number. */
export function isGzip(bytes) {
  const b = asBytes(bytes);
  return b.length >= 2 && b[0] === GZIP_MAGIC[0] && b[1] === GZIP_MAGIC[1];
}

class CapExceeded extends Error {}

/**
 * Inflates gzip bytes and decodes them as UTF-8. The inflated size is added up chunk
 * by chunk; once it passes `cap` the stream is cancelled and this fails.
 */
export async function gunzipText(bytes, cap = MAX_INFLATE_BYTES) {
  if (typeof globalThis.DecompressionStream !== 'function') throw new Error('当前环境不支持解压 gzip 文件');
  const input = asBytes(bytes);
  const inflater = new DecompressionStream('gzip');
  const writer = inflater.writable.getWriter();
  const reader = inflater.readable.getReader();
  let stopped = false;
  // Errors of the writing side come out of the reading side as well.
  const feeding = (async () => {
    for (let at = 0; at < input.length && !stopped; at += FEED_BYTES) {
      await writer.write(input.subarray(at, at + FEED_BYTES));
    }
    if (!stopped) await writer.close();
  })().catch(() => {});

  // Decoded as it arrives, so the inflated bytes are never held whole beside the text.
  const decoder = new TextDecoder();
  const parts = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > cap) throw new CapExceeded(`解压超出上限（${wholeMiB(cap)}MB），已中止`);
      parts.push(decoder.decode(value, { stream: true }));
    }
  } catch (err) {
    stopped = true;
    await reader.cancel().catch(() => {});
    // The engine's own text for a damaged stream is English and names its inner state.
    if (err instanceof CapExceeded) throw err;
    console.error('[import] 解压失败：', err);
    throw new Error(MSG_BAD_GZIP);
  }
  await feeding;
  parts.push(decoder.decode());
  return parts.join('');
}

/** The file's text: inflated when it is gzip, else UTF-8 (byte-order mark dropped, bad bytes replaced). */
export async function decodeImportText(bytes) {
  const b = asBytes(bytes);
  if (isGzip(b)) return gunzipText(b);
  return new TextDecoder().decode(b);
}

// The word rule's verdicts on a key, as the import names them.
const KEY_MESSAGES = {
  reserved: '为保留键，拒绝导入',
  long: `过长（超过 ${MAX_KEY_CHARS} 个字符）`,
  invisible: '含不可见的控制或格式字符',
  forbidden: '含非法字符',
};

function fieldProblem(name, field, v, refused, badText) {
  if (v === undefined || v === null) return null;
  if (typeof v === 'string' && v.length > MAX_TEXT_CHARS) return `bank 记录「${name}」字段 ${field} 过长（超过 ${MAX_TEXT_CHARS} 个字符）`;
  if (typeof v !== 'string' || refused.test(v)) return `bank 记录「${name}」字段 ${field} ${badText}`;
  return null;
}

function recordProblem(key, record) {
  // Messages repeat at most the head of a key: a key can be as long as the file.
  const name = keyForMessage(key);
  if (RESERVED_KEYS.includes(key)) return `bank 键「${name}」为保留键，拒绝导入`;
  const keyProblem = wordProblem(key);
  if (keyProblem !== null) return `bank 键「${name}」${KEY_MESSAGES[keyProblem]}`;
  if (!isObject(record)) return `bank 键「${name}」不是对象`;
  const { word } = record;
  if (typeof word !== 'string' || word === '') return `bank 记录「${name}」缺少非空 word`;
  if (FORBIDDEN_CHARS.test(word) || wordProblem(word) !== null) return `bank 记录「${name}」word 含非法字符`;
  // The screens open a word by its `word`, the bank by its key: both must agree.
  if (word !== key) return `bank 记录「${name}」word 与键不一致`;
  for (const field of CODE_FIELDS) {
    const problem = fieldProblem(name, field, record[field], FORBIDDEN_CHARS, '非法（须为不含特殊字符的字符串）');
    if (problem !== null) return problem;
  }
  for (const field of TEXT_FIELDS) {
    const problem = fieldProblem(name, field, record[field], TEXT_CONTROL_CHARS, '类型非法或含控制字符');
    if (problem !== null) return problem;
  }
  // Everything else in the record: bounded nesting and text, so that it can be stored again.
  const shape = shapeProblem(record);
  if (shape === 'deep') return `bank 记录「${name}」嵌套过深（超过 ${MAX_RECORD_DEPTH} 层）`;
  if (shape === 'long') return `bank 记录「${name}」内容过长（单段文字超过 ${MAX_TEXT_CHARS} 个字符或总量过大）`;
  const fam = record.familiarity;
  if (typeof fam !== 'number' || !Number.isFinite(fam) || fam < 0 || fam > 5) {
    return `bank 记录「${name}」familiarity 越界（须 ∈ [0,5]）`;
  }
  // The review rules look intervals up by whole levels.
  if (!Number.isInteger(fam)) return `bank 记录「${name}」familiarity 须为整数`;
  const level = record.wordLevel;
  if (typeof level !== 'number' || !Number.isFinite(level) || level < 1 || level > 6) {
    return `bank 记录「${name}」wordLevel 越界（须 ∈ [1,6]）`;
  }
  if (!Number.isInteger(level)) return `bank 记录「${name}」wordLevel 须为整数`;
  const next = record.nextReview;
  if (next !== undefined && next !== null && (typeof next !== 'string' || Number.isNaN(Date.parse(next)))) {
    return `bank 记录「${name}」nextReview 非法`;
  }
  return null;
}

// Keys the bank never holds ("__"-prefixed) are dropped, not checked.
const isDroppedKey = (key) => !RESERVED_KEYS.includes(key) && isReservedWordKey(key);

/** null when every record of the bank passes, else the message of the first that does not. */
export function validateBank(bank) {
  for (const key of Object.keys(bank)) {
    if (isDroppedKey(key)) continue;
    const problem = recordProblem(key, bank[key]);
    if (problem !== null) return problem;
  }
  return null;
}

/** A null-prototype copy of a word-keyed object without the keys a word map refuses. */
function wordMapOf(source) {
  const out = Object.create(null);
  for (const key of Object.keys(source)) if (!isReservedWordKey(key)) out[key] = source[key];
  return out;
}

/**
 * Parses and checks a bundle text: { ok: true, bundle } or { ok: false, message }.
 * The bundle's bank and enrichment cache come without the keys a word map refuses.
 */
export function parseBundle(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, message: 'JSON 解析失败' };
  }
  if (!isPlainObject(value)) return { ok: false, message: '根节点不是对象' };
  if (typeof value.version !== 'number') return { ok: false, message: '缺少 version 字段' };
  for (const name of BUNDLE_OBJECTS) {
    if (!isObject(value[name])) return { ok: false, message: `缺少 ${name} 字段` };
  }
  const problem = validateBank(value.bank);
  if (problem !== null) return { ok: false, message: `bank 校验失败：${problem}` };
  for (const name of BUNDLE_PARTS) {
    if (shapeProblem(value[name], { maxDepth: MAX_BUNDLE_DEPTH, maxText: Infinity, maxTotal: Infinity }) !== null) {
      return { ok: false, message: `${name} 嵌套过深（超过 ${MAX_BUNDLE_DEPTH} 层）` };
    }
  }
  return {
    ok: true,
    bundle: {
      version: value.version,
      exportedAt: value.exportedAt,
      bank: wordMapOf(value.bank),
      settings: value.settings,
      stats: value.stats,
      dictCache: wordMapOf(value.dictCache),
      user: value.user,
    },
  };
}

// The exporter's last sync time would make this device's next sync skip the imported
// words older than it, so an overwrite starts without one.
function settingsForOverwrite(settings) {
  return isPlainObject(settings) ? { ...settings, lastSyncAt: null } : settings;
}

function fillInPlace(target, entries, { empty }) {
  if (empty) for (const key of Object.keys(target)) delete target[key];
  for (const key of Object.keys(entries)) target[key] = entries[key];
}

// Puts back what was stored before the import, in storage and in memory.
async function undoImport(ctx, snapshot) {
  restoreImportedRecords(snapshot);
  store.reloadAll();
  if (ctx.dictApi) fillInPlace(ctx.dictApi, loadDictCache(), { empty: true });
  await flushBackend();
}

const STORE_FAILED_TEXT = '导入失败：数据未能保存（存储已满或不可写），已恢复导入前的数据';

/**
 * Stores a checked bundle by "overwrite" or "append", waits for the back end to write
 * it, and reloads the page. A failed store is undone, so the data stays as it was.
 */
async function storeBundle(ctx, bundle, mode, reload) {
  const snapshot = snapshotImportedRecords();
  let written;
  let added = 0;
  try {
    if (mode === 'overwrite') {
      written = store.applyImportedBundle({ ...bundle, settings: settingsForOverwrite(bundle.settings) });
      if (ctx.dictApi) fillInPlace(ctx.dictApi, bundle.dictCache, { empty: true });
    } else {
      added = store.appendImportedBundle(bundle);
      if (ctx.dictApi) fillInPlace(ctx.dictApi, bundle.dictCache, { empty: false });
      written = saveDictCache(ctx.dictApi ?? { ...loadDictCache(), ...bundle.dictCache });
    }
  } catch (err) {
    console.error('[import] 写入失败：', err);
    await undoImport(ctx, snapshot);
    ctx.toast('写入失败：' + errorText(err));
    return;
  }
  const flushed = await flushBackend();
  if (!written || !flushed) {
    console.error(`[import] ${flushed ? '写入存储失败' : 'flushBackend 失败'}，已恢复导入前的数据`);
    await undoImport(ctx, snapshot);
    ctx.toast(STORE_FAILED_TEXT);
    return;
  }
  ctx.toast(mode === 'overwrite'
    ? `已导入 ${Object.keys(bundle.bank).length} 词，刷新中…`
    : `已追加 ${added} 词，刷新中…`);
  setTimeout(reload, RELOAD_DELAY_MS);
}

/**
 * Imports one chosen file. `ui` replaces the pop-ups and the reload (tests):
 * { askPassword(title, hint), askMode(current, incoming), reload() }.
 */
export async function importFile(ctx, file, ui = {}) {
  const doc = ui.doc ?? globalThis.document;
  const askPassword = ui.askPassword ?? ((title, hint) => promptPassword(title, hint, doc));
  const askMode = ui.askMode ?? ((current, incoming) => chooseImportMode(current, incoming, doc));
  const reload = ui.reload ?? (() => doc.defaultView.location.reload());

  if (file.size > MAX_IMPORT_BYTES) {
    ctx.toast(`文件过大（超过 ${wholeMiB(MAX_IMPORT_BYTES)}MB），已拒绝导入`);
    return;
  }
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (err) {
    console.error('[import] 读取文件失败：', err);
    ctx.toast('读取文件失败');
    return;
  }
  try {
    let text = await decodeImportText(bytes);
    if (text.startsWith(ENCRYPTED_PREFIX)) {
      const password = await askPassword('该备份已加密', '导出时设置的密码（区分大小写，输错只提示不泄露）');
      if (password === null || password === undefined) {
        ctx.toast('未输入密码，导入已取消');
        return;
      }
      try {
        text = await decryptBundleText(text, password);
      } catch {
        ctx.toast('密码错误或文件损坏，导入失败');
        return;
      }
    }
    const result = parseBundle(text);
    if (!result.ok) {
      ctx.toast('导入失败：' + result.message);
      return;
    }
    const { bundle } = result;
    const mode = await askMode(Object.keys(store.bank).length, Object.keys(bundle.bank).length);
    if (mode !== 'overwrite' && mode !== 'append') {
      ctx.toast('已取消导入');
      return;
    }
    await storeBundle(ctx, bundle, mode, reload);
  } catch (err) {
    console.error('[import] 导入失败：', err);
    ctx.toast('导入失败：' + errorText(err));
  }
}

/** Wires the import row: a click opens the file picker for one file. */
export function installImport(ctx) {
  const row = ctx.$('#importBtn');
  if (!row) return;
  const doc = row.ownerDocument;
  let picker = null;
  const openPicker = () => {
    if (!picker) {
      picker = doc.createElement('input');
      picker.type = 'file';
      picker.accept = IMPORT_ACCEPT;
      picker.hidden = true;
      picker.setAttribute('aria-hidden', 'true');
      picker.addEventListener('change', () => {
        const file = picker.files && picker.files[0];
        picker.value = '';
        if (file) importFile(ctx, file, { doc });
      });
      doc.body.append(picker);
    }
    picker.value = '';
    picker.click();
  };
  onRowActivate(row, '#importBtn', openPicker);
}
