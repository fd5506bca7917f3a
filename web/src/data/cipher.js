// Cryptographic building blocks of the page, all on Web Crypto: Base64, the AES-GCM
// `Cipher` the store file is encrypted with, and the password-based helpers of the
// encrypted export. Nothing here keeps state.

const IV_BYTES = 12;
const TAG_BITS = 128;
const CHUNK = 32768;
const EXPORT_TAG = 'LMEX:';

import { BASE64_PIECE_BYTES, fillUtf8, noPause, utf8OfPieces } from './sliced-work.js';
import { Ghash } from './ghash.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function subtle() {
  return globalThis.crypto.subtle;
}

/** Standard Base64 with "=" padding and no line breaks. */
export function bytesToBase64(input) {
  const bytes = input instanceof Uint8Array ? input
    : ArrayBuffer.isView(input) ? new Uint8Array(input.buffer, input.byteOffset, input.byteLength)
      : new Uint8Array(input);
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  // Node (the tests and benchmarks) has its own encoder, far quicker than btoa.
  if (typeof globalThis.Buffer?.from === 'function') {
    return globalThis.Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64');
  }
  // One character per byte, a chunk at a time: spreading a whole large array into
  // String.fromCharCode would overflow the argument limit.
  const parts = [];
  for (let i = 0; i < bytes.length; i += CHUNK) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK)));
  }
  return btoa(parts.join(''));
}

/**
 * Decodes standard padded Base64. Anything else (other characters, white space,
 * missing or misplaced padding) is refused, so a damaged text never decodes to
 * some other bytes by leniency.
 */
export function base64ToBytes(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0) throw new TypeError('not a Base64 text');
  const pad = text.indexOf('=');
  if (pad !== -1 && (pad < text.length - 2 || (pad === text.length - 2 && text[text.length - 1] !== '='))) {
    throw new TypeError('not a Base64 text');
  }
  // Both decoders refuse every character outside the alphabet but skip ASCII white space.
  // With "=" only at the end, a text of whole groups gives exactly this many bytes, and
  // any skipped character gives fewer: the count refuses white space without a scan of
  // its own (a pattern test took longer than the decoding on a large store).
  const expected = (text.length / 4) * 3 - (pad === -1 ? 0 : text.length - pad);
  let bytes;
  try {
    bytes = decodeBase64(text);
  } catch {
    throw new TypeError('not a Base64 text');
  }
  if (bytes.length !== expected) throw new TypeError('not a Base64 text');
  return bytes;
}

function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Imports raw key bytes as a non-extractable AES-GCM key (32 bytes give AES-256). */
export function importAesKey(rawKey) {
  return subtle().importKey('raw', rawKey, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

/** The same key for AES-CTR, with which AES-GCM can be made a piece at a time. */
function importCtrKey(rawKey) {
  return subtle().importKey('raw', rawKey, { name: 'AES-CTR' }, false, ['encrypt']);
}

/** Bytes of plain text encrypted per AES-CTR call: whole blocks, about a slice's worth. */
const STREAM_BYTES = 1 << 20;
/** Cipher bytes authenticated between two pauses: GHASH takes a few ms a mebibyte once compiled. */
const GHASH_STEP_BYTES = 1 << 16;
/**
 * Bytes per Base64 piece of the streamed cipher text (a multiple of three): 1 MiB of
 * Base64, the size of one write call to the host, so the pieces go there uncut.
 */
const STREAM_BASE64_BYTES = 3 << 18;

/** The AES-CTR counter block of GCM block `n` (from the IV's J0 = IV || 1) for a 12-byte IV. */
function counterBlock(iv, n) {
  const block = new Uint8Array(16);
  block.set(iv, 0);
  new DataView(block.buffer).setUint32(12, n >>> 0);
  return block;
}

/** AES-CTR over `data` from counter block `counter`, with GCM's 32-bit counter. */
async function ctr(ctrKey, counter, data) {
  return new Uint8Array(await subtle().encrypt({ name: 'AES-CTR', counter, length: 32 }, ctrKey, data));
}

/** The first `length` bytes of the arrays in `held`, as one array, and what is left of them. */
function takeBytes(held, length) {
  const bytes = new Uint8Array(length);
  const rest = [];
  let at = 0;
  for (const part of held) {
    const take = Math.min(part.length, length - at);
    if (take > 0) bytes.set(take === part.length ? part : part.subarray(0, take), at);
    at += take;
    if (take < part.length) rest.push(take === 0 ? part : part.subarray(take));
  }
  let restLength = 0;
  for (const part of rest) restLength += part.length;
  return { bytes, rest, restLength };
}

/**
 * Collects bytes and gives them out as Base64 pieces of whole three-byte groups, the
 * last one padded, so that the pieces join to the Base64 of all the bytes.
 */
class Base64Pieces {
  #size;
  #held = [];
  #heldLength = 0;
  pieces = [];

  /** `size`: bytes per piece, a multiple of three. */
  constructor(size) {
    this.#size = size;
  }

  /** Takes in more bytes; gives whether a piece was encoded. */
  push(bytes) {
    this.#held.push(bytes);
    this.#heldLength += bytes.length;
    if (this.#heldLength < this.#size) return false;
    this.#emit(this.#size);
    return true;
  }

  /** Encodes one more piece of what is held, when a whole piece is; gives whether it did. */
  more() {
    if (this.#heldLength < this.#size) return false;
    this.#emit(this.#size);
    return true;
  }

  end() {
    while (this.#heldLength > this.#size) this.#emit(this.#size);
    if (this.#heldLength > 0) this.#emit(this.#heldLength);
    return this.pieces;
  }

  /** Encodes the first `length` bytes held: a multiple of three, unless they are the last. */
  #emit(length) {
    const { bytes, rest, restLength } = takeBytes(this.#held, length);
    this.pieces.push(bytesToBase64(bytes));
    this.#held = rest;
    this.#heldLength = restLength;
  }
}

/**
 * AES-GCM of the text the pieces join to, made a slice at a time: the plain text is
 * encoded into one buffer of STREAM_BYTES and AES-CTR encrypted from the GCM counter each
 * time it is full, and GHASH (ghash.js) authenticates the cipher bytes as they come. The
 * result is exactly what one AES-GCM encrypt of the whole text under `iv` gives, with
 * `iv` in front, as Base64 pieces; no step holds the whole text, its bytes or its cipher
 * bytes, and the plain bytes are never copied into arrays of their own.
 */
async function streamedGcmPieces(ctrKey, iv, pieces, pause) {
  const zero = new Uint8Array(16);
  const hashKey = await ctr(ctrKey, new Uint8Array(16), zero);
  const tagMask = await ctr(ctrKey, counterBlock(iv, 1), zero);
  const ghash = new Ghash(hashKey);
  const out = new Base64Pieces(STREAM_BASE64_BYTES);
  out.push(iv);
  let block = 2;
  const plain = new Uint8Array(STREAM_BYTES);
  // Encrypts the whole blocks of the first `filled` bytes (all of them when `last`) and
  // moves the rest, less than a block, to the start; gives how many bytes that left.
  const seal = async (filled, last) => {
    const length = last ? filled : filled - (filled % 16);
    if (length === 0) return filled;
    const sealed = await ctr(ctrKey, counterBlock(iv, block), plain.subarray(0, length));
    plain.copyWithin(0, length, filled);
    block += length / 16;
    for (let at = 0; at < sealed.length; at += GHASH_STEP_BYTES) {
      await pause();
      ghash.update(sealed.subarray(at, at + GHASH_STEP_BYTES));
    }
    await pause();
    out.push(sealed);
    while (out.more()) await pause();
    return filled - length;
  };
  await seal(await fillUtf8(pieces, plain, (filled) => seal(filled, false), pause), true);
  const tag = ghash.digest();
  for (let i = 0; i < 16; i++) tag[i] ^= tagMask[i];
  out.push(tag);
  return out.end();
}

/**
 * A `Cipher` bound to one AES-GCM key. Its cipher text is Base64 of a random 12-byte
 * IV followed by the AES-GCM output (cipher bytes and 16-byte tag), no extra data.
 * With `ctrKey`, the same key for AES-CTR, encryptPieces works a slice at a time.
 */
export function createAesGcmCipher(key, ctrKey = null) {
  return {
    async encrypt(text) {
      const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES));
      const sealed = await subtle().encrypt(
        { name: 'AES-GCM', iv, tagLength: TAG_BITS }, key, encoder.encode(text));
      const out = new Uint8Array(IV_BYTES + sealed.byteLength);
      out.set(iv, 0);
      out.set(new Uint8Array(sealed), IV_BYTES);
      return bytesToBase64(out);
    },
    /**
     * The same cipher text as encrypt(pieces.join('')), as Base64 pieces of at most
     * BASE64_PIECE_BYTES bytes each, built a slice at a time with `pause` between slices.
     * `pieces` is a list, emptied as its texts are encoded (see utf8OfPieces), or an
     * iterator of texts, stepped as they are encoded (see fillUtf8).
     */
    async encryptPieces(pieces, pause = noPause) {
      if (ctrKey) return streamedGcmPieces(ctrKey, globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES)), pieces, pause);
      let plain = await utf8OfPieces(Array.isArray(pieces) ? pieces : Array.from(pieces), pause);
      const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES));
      const sealed = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv, tagLength: TAG_BITS }, key, plain));
      plain = null;
      await pause();
      // The first piece carries the IV in front, so the sealed bytes are never copied whole.
      const head = new Uint8Array(Math.min(BASE64_PIECE_BYTES, IV_BYTES + sealed.length));
      head.set(iv, 0);
      head.set(sealed.subarray(0, head.length - IV_BYTES), IV_BYTES);
      const out = [bytesToBase64(head)];
      for (let at = head.length - IV_BYTES; at < sealed.length; at += BASE64_PIECE_BYTES) {
        await pause();
        out.push(bytesToBase64(sealed.subarray(at, at + BASE64_PIECE_BYTES)));
      }
      return out;
    },
    async decrypt(text) {
      const bytes = base64ToBytes(text);
      const plain = await subtle().decrypt(
        { name: 'AES-GCM', iv: bytes.subarray(0, IV_BYTES), tagLength: TAG_BITS },
        key, bytes.subarray(IV_BYTES));
      return decoder.decode(plain);
    },
  };
}

export async function cipherFromKeyBytes(rawKey) {
  const [key, ctrKey] = await Promise.all([importAesKey(rawKey), importCtrKey(rawKey)]);
  return createAesGcmCipher(key, ctrKey);
}

/** PBKDF2 with HMAC-SHA-256 over the password's UTF-8 bytes, giving an AES-256-GCM key. */
export async function deriveExportKey(password, salt, iterations) {
  const base = await subtle().importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export async function encryptExportText(text, key) {
  return EXPORT_TAG + await createAesGcmCipher(key).encrypt(text);
}

/** The "LMEX:" tag in front is optional. */
export function decryptExportText(text, key) {
  const body = text.startsWith(EXPORT_TAG) ? text.slice(EXPORT_TAG.length) : text;
  return createAesGcmCipher(key).decrypt(body);
}
