// The store file as a format: what text (and which shard files) a key map becomes, and
// what each stored text yields when read back. Pure apart from the cipher and the shard
// reader it is handed; it touches no file itself.
//
// Current form, one line:  "LM2:" header ":" system part ":" user part
// Each part is a Cipher text (Base64, so never ":"). The header and the system keys are
// always under the machine key. A user part longer than the shard size goes into shard
// files and the main text then ends with the ":" after the system part.
// Older forms still read: two-part "LM2:", "LM1:", bare Cipher text, plain JSON.

import { cutPieces, jsonStringOfPiecesSteps, jsonStringSteps, noPause, piecesLength } from './sliced-work.js';

export const MAX_SHARD_BYTES = 67108864;

/** Keys that always go into the system part, under the machine key. */
export const SYSTEM_KEYS = Object.freeze([
  'lmrl_srv_v1', 'lmrl_ldk_v1', 'lmrl_mig_v1', 'lmrl_auth_v1', 'lmrl_sess_v1',
]);

export const LOCKED_MARKER = 'NEEDS_PASSWORD_UNLOCK';

export const CORRUPT_REASONS = Object.freeze({
  header: 'LM2 header 解密失败',
  decrypt: 'LM2 解密失败',
  shardMissing: '分片文件缺失',
  v1: '密文无法解密',
  json: 'JSON 解析失败',
});

export const NO_SEPARATOR_ERROR = 'LM2 格式非法：缺少 header/payload 分隔符';

const V2_TAG = 'LM2:';
const V1_TAG = 'LM1:';
const SHARD_ID_PATTERN = /^[0-9a-z]{1,32}$/;

export function corruptStoreMessage(reason) {
  return '数据文件损坏（' + reason + '）：本机数据已不可读，请登录账号并同步，从服务端恢复。本机原数据已自动备份';
}

/** Texts stay as they are; anything else is kept as its JSON text. */
export function valueToText(value) {
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return json;
  } catch { /* BigInt, cycles: fall through */ }
  return String(value);
}

export function tempPath(storePath) {
  return storePath + '.tmp';
}

/**
 * Path of shard `index`. Each sharded write names its shards after a fresh id, so a
 * write never touches the shards the current main file points at; stores written
 * before ids existed use the plain "<store>.user.<index>" names.
 */
export function shardPath(storePath, index, shardId) {
  return shardId ? `${storePath}.user.${shardId}.${index}` : `${storePath}.user.${index}`;
}

const SHARD_NAME_TAIL = /^\.user\.(?:([0-9a-z]{1,32})\.)?(0|[1-9][0-9]{0,8})$/;

/**
 * The shard a file name stands for, under either naming of `storeName` (the store file's
 * own name, without its folder): { index, id } (id null for the plain names), or null.
 */
export function parseShardName(storeName, fileName) {
  if (typeof fileName !== 'string' || !fileName.startsWith(storeName)) return null;
  const m = SHARD_NAME_TAIL.exec(fileName.slice(storeName.length));
  return m ? { index: Number(m[2]), id: m[1] ?? null } : null;
}

/**
 * The shard files a version 2 header points at: { count, id }, or null when its shard
 * id is not one this format writes. No `shardCount` counts as 0.
 */
export function shardLayout(header) {
  const count = Number.isInteger(header.shardCount) && header.shardCount > 0 ? header.shardCount : 0;
  const id = header.shardId ?? null;
  if (id !== null && !(typeof id === 'string' && SHARD_ID_PATTERN.test(id))) return null;
  return { count, id };
}

export function newShardId() {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

/** JSON object text of the entries, in their order (a plain object would move integer-like keys first). */
export function payloadJson(entries) {
  const members = [];
  for (const [key, value] of entries) members.push(JSON.stringify(key) + ':' + JSON.stringify(value));
  return '{' + members.join(',') + '}';
}

/**
 * The payload JSON of the entries as pieces that join to payloadJson(entries), each made
 * when it is asked for: long values are escaped a slice per step. An entry may carry a
 * third member, a list of texts that join to its value (and split no surrogate pair
 * between them): the value is then escaped from those, so a value kept as a rope of such
 * texts is never flattened.
 */
export function* payloadSteps(entries) {
  let head = '{';
  let first = true;
  for (const [key, value, valuePieces] of entries) {
    head += (first ? '' : ',') + JSON.stringify(key) + ':';
    first = false;
    if (Array.isArray(valuePieces)) {
      yield head;
      head = '';
      yield* jsonStringOfPiecesSteps(valuePieces);
      continue;
    }
    const text = String(value);
    if (text.length < 65536) {
      head += JSON.stringify(text);
      continue;
    }
    if (head) yield head;
    head = '';
    yield* jsonStringSteps(text);
  }
  yield head + '}';
}

/** The pieces of payloadSteps(entries) as a list, with `pause` between steps. */
export async function payloadPieces(entries, pause = noPause) {
  const pieces = [];
  for (const piece of payloadSteps(entries)) {
    pieces.push(piece);
    await pause();
  }
  return pieces;
}

/**
 * Base64 cipher-text pieces of the text the pieces join to, under `mkCipher`. `pieces`
 * is a list or an iterator of texts; a cipher that encrypts in pieces takes in one
 * text at a time, so an iterator's texts never all exist at once.
 */
async function encryptPieces(mkCipher, pieces, pause) {
  if (typeof mkCipher.encryptPieces === 'function') return mkCipher.encryptPieces(pieces, pause);
  return [await mkCipher.encrypt(Array.from(pieces).join(''))];
}

/**
 * Builds the store from a snapshot of the key map (an iterable of [key, text] pairs, in
 * the map's order) as lists of text pieces: { main, shards, header }, where `main` is the
 * pieces of the main text and each shard the pieces of one shard's text. Joined, they are
 * exactly the texts the format prescribes. options: maxShardBytes, shardId, gen (the
 * generation the header names), log, and pause (awaited between slices of the work, see
 * sliced-work.js).
 */
export async function buildStoreParts(entries, mkCipher, options = {}) {
  const maxShardBytes = options.maxShardBytes ?? MAX_SHARD_BYTES;
  const log = options.log ?? ((...args) => console.debug(...args));
  const pause = options.pause ?? noPause;
  const system = [];
  const user = [];
  const systemKeys = new Set(SYSTEM_KEYS);
  for (const entry of entries) (systemKeys.has(entry[0]) ? system : user).push(entry);

  // The system part can be megabytes too (the migration flags name, per word, what the
  // built-in data lacked): it is built a slice at a time like the user part, in pieces.
  const systemPart = await encryptPieces(mkCipher, payloadSteps(system), pause);
  const userPart = await encryptPieces(mkCipher, payloadSteps(user), pause);
  const header = { v: 2, cipher: 'machine' };
  // The snapshot's generation: its change journal is the one of the same generation.
  if (Number.isInteger(options.gen) && options.gen > 0) header.gen = options.gen;
  let shards = [];
  if (piecesLength(userPart) > maxShardBytes) {
    shards = cutPieces(userPart, maxShardBytes);
    header.sharded = true;
    header.shardCount = shards.length;
    header.shardId = options.shardId ?? newShardId();
  }
  const headerPart = await mkCipher.encrypt(JSON.stringify(header));
  const lead = [V2_TAG + headerPart + ':', ...systemPart, ':'];
  const main = shards.length ? lead : [...lead, ...userPart];

  log('[P0-D] buildContents', {
    cipher: header.cipher,
    userId: header.userId ?? null,
    systemKeys: system.length,
    userKeys: user.length,
    sharded: shards.length > 0,
    ...(shards.length ? { shardCount: shards.length } : {}),
  });
  return { main, shards, header };
}

/**
 * Builds the main text and the shard texts from a snapshot of the key map
 * (an iterable of [key, text] pairs, in the map's order).
 * Returns { main, shards, header }.
 */
export async function buildStoreContents(entries, mkCipher, options = {}) {
  const parts = await buildStoreParts(entries, mkCipher, options);
  return { main: parts.main.join(''), shards: parts.shards.map((pieces) => pieces.join('')), header: parts.header };
}

/** Bytes a Cipher text holds at least: its IV and its tag. */
const MIN_SEALED_BYTES = 28;
const SEALED_TEXT = /^[A-Za-z0-9+/]*={0,2}$/;
/** Characters of a long part that are looked at (its form is the same throughout). */
const SEALED_TEXT_CHECKED = 65536;

function isSealedText(part) {
  if (part.length % 4 !== 0 || part.length < Math.ceil(MIN_SEALED_BYTES / 3) * 4) return false;
  return SEALED_TEXT.test(part.length > SEALED_TEXT_CHECKED ? part.slice(0, SEALED_TEXT_CHECKED) : part);
}

/**
 * Whether a version 2 text is whole in its form: its header and system parts (and the
 * user part, when the main file holds it) are Cipher texts, Base64 long enough for an IV
 * and a tag. A header of such a text that does not decrypt was sealed under another key,
 * far more likely than damaged into well-formed Base64.
 */
export function isSoundV2Text(text) {
  if (typeof text !== 'string' || !text.startsWith(V2_TAG)) return false;
  const parts = text.slice(V2_TAG.length).split(':');
  if (parts.length < 2 || parts.length > 3) return false;
  if (!isSealedText(parts[0]) || !isSealedText(parts[1])) return false;
  return parts.length === 2 || parts[2] === '' || isSealedText(parts[2]);
}

/** Parses a payload and enters its members into the map; false when it is not JSON. */
function loadPayload(json, map) {
  let value;
  try {
    value = JSON.parse(json);
  } catch {
    return false;
  }
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    for (const key of Object.keys(value)) map.set(key, valueToText(value[key]));
  }
  return true;
}

async function decryptOrNull(mkCipher, text) {
  try {
    return await mkCipher.decrypt(text);
  } catch {
    return null;
  }
}

function lockedOutcome(header) {
  const userId = typeof header.userId === 'string' && header.userId !== '' ? header.userId : null;
  return { status: 'locked', marker: LOCKED_MARKER + (userId ? ':' + userId : ''), userId, header };
}

const corrupt = (reason, header = null) => ({ status: 'corrupt', reason, header });

/** Decrypts and loads one machine-key part; a corrupt outcome, or null when it loaded. */
async function loadMachinePart(part, mkCipher, map, header) {
  const json = await decryptOrNull(mkCipher, part);
  if (json === null) return corrupt(CORRUPT_REASONS.decrypt, header);
  if (!loadPayload(json, map)) return corrupt(CORRUPT_REASONS.json, header);
  return null;
}

/**
 * The user part held in the shard files, joined; null when one of them cannot be read.
 * They are asked for all at once, so the host reads one while the page takes in another.
 */
async function readShards(readShard, count, shardId) {
  const reads = [];
  for (let i = 0; i < count; i++) reads.push(Promise.resolve().then(() => readShard(i, shardId)));
  try {
    return (await Promise.all(reads)).join('');
  } catch {
    return null;
  }
}

async function readV2(text, mkCipher, map, readShard) {
  const parts = text.slice(V2_TAG.length).split(':');
  if (parts.length < 2) return { status: 'refused', error: new Error(NO_SEPARATOR_ERROR) };

  const headerJson = await decryptOrNull(mkCipher, parts[0]);
  let header = null;
  try {
    if (headerJson !== null) header = JSON.parse(headerJson);
  } catch { /* judged below */ }
  if (header === null || typeof header !== 'object' || Array.isArray(header)) {
    return corrupt(CORRUPT_REASONS.header);
  }

  if (parts.length === 2) {
    // A sharded main file ends with the ":" after its system part; one that lost that
    // ":" still has its user part in the shards, so it is damaged, never the older
    // two-part form (whose one part would hold only the system keys here).
    if (header.sharded === true) {
      return (await loadMachinePart(parts[1], mkCipher, map, header)) ?? corrupt(CORRUPT_REASONS.decrypt, header);
    }
    if (header.cipher !== 'machine') return lockedOutcome(header);
    return (await loadMachinePart(parts[1], mkCipher, map, header)) ?? { status: 'loaded', header, shardCount: 0, shardId: null };
  }

  const systemFailure = await loadMachinePart(parts[1], mkCipher, map, header);
  if (systemFailure) return systemFailure;
  if (header.cipher === 'user') return lockedOutcome(header);

  let userPart = parts[2];
  let shardCount = 0;
  let shardId = null;
  if (header.sharded === true) {
    const layout = shardLayout(header);
    if (!layout) return corrupt(CORRUPT_REASONS.shardMissing, header);
    ({ count: shardCount, id: shardId } = layout);
    userPart = await readShards(readShard, shardCount, shardId);
    if (userPart === null) return corrupt(CORRUPT_REASONS.shardMissing, header);
  }
  return (await loadMachinePart(userPart, mkCipher, map, header)) ?? { status: 'loaded', header, shardCount, shardId };
}

async function readOlder(text, mkCipher, map) {
  let json;
  if (text.startsWith(V1_TAG)) {
    json = await decryptOrNull(mkCipher, text.slice(V1_TAG.length));
    if (json === null) return corrupt(CORRUPT_REASONS.v1);
  } else {
    json = (await decryptOrNull(mkCipher, text)) ?? text;
  }
  if (!loadPayload(json, map)) return corrupt(CORRUPT_REASONS.json);
  return { status: 'loaded', header: null, shardCount: 0, shardId: null };
}

/**
 * Reads the whole text of the store file into `map` (keys are replaced, never removed).
 * `readShard(index, shardId)` gives a shard's text or fails.
 * Outcomes:
 *   { status: 'loaded', header, shardCount, shardId }
 *   { status: 'locked', marker, userId, header }   system keys stay loaded
 *   { status: 'corrupt', reason, header }           keys read before the failing step stay
 *   { status: 'refused', error }                    no verdict on the file
 */
export function readStoreText(text, mkCipher, map, { readShard } = {}) {
  const shardReader = readShard ?? (() => Promise.reject(new Error('no shard reader')));
  return text.startsWith(V2_TAG) ? readV2(text, mkCipher, map, shardReader) : readOlder(text, mkCipher, map);
}
