// The change journal beside the store file, as a format: what one change becomes on disk
// and what a journal's text yields when read back. The store file is the snapshot; the
// journal holds every change made since it, so a change costs what it changes.
//
// File: "<store>.journal.<generation>", one per snapshot generation (the snapshot's header
// names its generation in `gen`; a snapshot without one is generation 0). Plain ASCII
// text, one frame per line:
//
//   "J" <length> ":" <Cipher text> "\n"
//
// <length> is the number of characters of the Cipher text (Base64 of a fresh 12-byte IV,
// the AES-256-GCM cipher text and its 16-byte tag, under the machine key). Its plain text
// is one JSON object: the entry.
//
//   {"g":G,"s":0,"snap":T}                 first frame: the journal of the snapshot whose
//                                          main text begins with T (snapshotTag)
//   {"g":G,"s":S,"k":key,"v":text}         key set to text
//   {"g":G,"s":S,"k":key,"d":1}            key removed
//   {"g":G,"s":S,"k":key,"p":[[m,value],[m]]}  members of the JSON object under key put
//                                          (m set to value) or deleted ([m]), in order
//
// G is the journal's generation, S counts from 1 without gaps. A write that failed may
// have left part of its frames behind; the next write then begins with RESTART_MARK,
// which makes whatever was left an invalid line, and sends the frames of the failed write
// again, byte for byte, before new ones. A reader therefore skips invalid lines, and after
// one takes a frame whose number it has applied already only when it is that same frame.

import { noPause, pushJsonString, pushJsonStringOfPieces } from './sliced-work.js';

/** What a write that follows a failed one begins with (see above). */
export const RESTART_MARK = '!\n';
/** Characters of a snapshot's main text that name it in its journal's first frame. */
export const SNAPSHOT_TAG_CHARS = 48;

export const JOURNAL_REASONS = Object.freeze({
  tag: '变更日志条目无法解密',
  entry: '变更日志条目格式错误',
  generation: '变更日志代数不符',
  gap: '变更日志序号不连续',
  snapshot: '变更日志与数据文件不对应',
  orphan: '变更日志缺少对应的数据文件',
});

const FRAME_CHARS = /^[A-Za-z0-9+/]*={0,2}$/;
const GENERATION_TAIL = /^\.journal\.(0|[1-9][0-9]{0,8})(\.tmp)?$/;

export function journalPath(storePath, gen) {
  return `${storePath}.journal.${gen}`;
}

/** { gen, temp } of a journal file named after `storeName` (the store's own name), or null. */
export function parseJournalName(storeName, fileName) {
  if (typeof fileName !== 'string' || !fileName.startsWith(storeName)) return null;
  const m = GENERATION_TAIL.exec(fileName.slice(storeName.length));
  return m ? { gen: Number(m[1]), temp: m[2] !== undefined } : null;
}

/** What a journal's first frame names its snapshot by: the start of its main text (unique per write: a fresh IV). */
export function snapshotTag(mainText) {
  return String(mainText).slice(0, SNAPSHOT_TAG_CHARS);
}

/** The generation a snapshot header names; 0 when it names none. */
export function generationOf(header) {
  const gen = header?.gen;
  return Number.isInteger(gen) && gen > 0 ? gen : 0;
}

// ---- entries --------------------------------------------------------------------

/** An entry that sets `key` to `text`; `pieces`, optional, are texts that join to it. */
export const putEntry = (key, text, pieces = null) => ({ k: key, v: text, pieces });
export const removeEntry = (key) => ({ k: key, d: 1 });
/** An entry of member changes of the object under `key`: [member, valueJson] puts, [member] deletes. */
export const partsEntry = (key, parts) => ({ k: key, p: parts });

/** Characters of an entry's plain text, roughly (for deciding how to seal it). */
export function entrySize(entry) {
  if (entry.p) {
    let n = 64;
    for (const op of entry.p) n += op[0].length + (op.length > 1 ? op[1].length : 0) + 8;
    return n;
  }
  if (typeof entry.v === 'string') return entry.v.length + 64;
  return 64;
}

/** The plain text of `entry` as generation `gen`, number `seq`, as pieces (long values escaped in slices). */
export async function entryPieces(entry, gen, seq, pause = noPause) {
  const head = `{"g":${gen},"s":${seq},"k":${JSON.stringify(entry.k)}`;
  if (entry.d) return [head + ',"d":1}'];
  if (entry.p) {
    const members = entry.p.map((op) => '[' + JSON.stringify(op[0]) + (op.length > 1 ? ',' + op[1] : '') + ']');
    return [head + ',"p":[' + members.join(',') + ']}'];
  }
  const out = [head + ',"v":'];
  if (Array.isArray(entry.pieces)) await pushJsonStringOfPieces(out, entry.pieces, pause);
  else await pushJsonString(out, entry.v, pause);
  out.push('}');
  return out;
}

export function headerPieces(gen, tag) {
  return [`{"g":${gen},"s":0,"snap":${JSON.stringify(tag)}}`];
}

/** Entries up to this many characters are sealed in one call; longer ones a slice at a time. */
const ONE_CALL_CHARS = 1 << 16;

/** The frame of the plain text the pieces join to, as pieces (its line, "\n" included). */
export async function sealFrame(cipher, plainPieces, pause = noPause) {
  let body;
  let length = 0;
  for (const piece of plainPieces) length += piece.length;
  if (length <= ONE_CALL_CHARS || typeof cipher.encryptPieces !== 'function') body = [await cipher.encrypt(plainPieces.join(''))];
  else body = await cipher.encryptPieces(plainPieces.slice(), pause);
  let chars = 0;
  for (const piece of body) chars += piece.length;
  return [`J${chars}:`, ...body, '\n'];
}

// ---- reading ----------------------------------------------------------------------

/** The Cipher text of a frame line, or null when the line is not a whole frame. */
function frameBody(line) {
  if (line.charCodeAt(0) !== 74) return null;
  const colon = line.indexOf(':');
  if (colon < 2 || colon > 11) return null;
  const digits = line.slice(1, colon);
  if (!/^(0|[1-9][0-9]*)$/.test(digits)) return null;
  const body = line.slice(colon + 1);
  if (body.length !== Number(digits) || body.length < 40 || !FRAME_CHARS.test(body)) return null;
  return body;
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** The change an entry makes, { k, v } | { k, d } | { k, p } with parts as [member, valueJson] / [member]; null when malformed. */
function changeOf(entry) {
  if (typeof entry.k !== 'string') return null;
  if (entry.d === 1) return { k: entry.k, d: 1 };
  if (typeof entry.v === 'string') return { k: entry.k, v: entry.v };
  if (!Array.isArray(entry.p)) return null;
  const parts = [];
  for (const op of entry.p) {
    if (!Array.isArray(op) || typeof op[0] !== 'string' || op.length < 1 || op.length > 2) return null;
    parts.push(op.length > 1 ? [op[0], JSON.stringify(op[1]) ?? 'null'] : [op[0]]);
  }
  return { k: entry.k, p: parts };
}

/**
 * Reads a journal's text: the journal of generation `gen` for the snapshot named `tag`.
 * Gives
 *   { status: 'loaded', changes, seq, torn, empty, lines, snap }
 *   { status: 'damaged', reason, changes, seq, lines, snap }   changes: those before the damage
 * `changes` are in order; `seq` is the number of the last one; `lines` the frames they
 * came from (the first frame's line first), `snap` what the first frame names. `torn`
 * says that the text ends in what a write cut short (dropped: it was never confirmed);
 * `empty` that no first frame was found at all (nothing to replay; the journal is to be
 * begun again). `tag` null or undefined takes any snapshot's first frame.
 */
export async function readJournalText(text, cipher, { gen, tag }) {
  const lines = String(text).split('\n');
  const last = lines.pop();
  const frames = [];
  const changes = [];
  let expected = 0;
  // After an invalid line, frames sent again by a retried write may follow.
  let restart = false;
  let invalidSince = false;
  const damaged = (reason) => ({ status: 'damaged', reason, changes, seq: Math.max(0, expected - 1), lines: frames.slice(), snap });
  let snap = null;
  for (const line of lines) {
    const body = line === '' ? null : frameBody(line);
    if (body === null) {
      restart = true;
      invalidSince = true;
      continue;
    }
    let entry;
    try {
      entry = JSON.parse(await cipher.decrypt(body));
    } catch (err) {
      return damaged(err instanceof SyntaxError ? JOURNAL_REASONS.entry : JOURNAL_REASONS.tag);
    }
    if (!isPlainObject(entry) || !Number.isInteger(entry.s) || entry.s < 0) return damaged(JOURNAL_REASONS.entry);
    if (entry.g !== gen) return damaged(JOURNAL_REASONS.generation);
    if (entry.s < expected && restart && frames[entry.s] === line) continue;
    if (entry.s !== expected) return damaged(expected === 0 ? JOURNAL_REASONS.snapshot : JOURNAL_REASONS.gap);
    if (expected === 0) {
      if (typeof entry.snap !== 'string' || (tag !== undefined && tag !== null && entry.snap !== tag)) return damaged(JOURNAL_REASONS.snapshot);
      snap = entry.snap;
    } else {
      const change = changeOf(entry);
      if (!change) return damaged(JOURNAL_REASONS.entry);
      changes.push(change);
    }
    frames[expected] = line;
    expected++;
    restart = false;
    invalidSince = false;
  }
  return {
    status: 'loaded',
    changes,
    seq: Math.max(0, expected - 1),
    torn: last !== '' || invalidSince,
    empty: expected === 0,
    lines: frames,
    snap,
  };
}
