// GHASH, the authenticator of AES-GCM, over data given a piece at a time. With AES-CTR
// for the cipher stream it makes the same AES-GCM text as one encrypt call of Web Crypto,
// while no single step handles the whole text (see cipher.js).
//
// Multiplication by H uses one table per byte position: for a block X of bytes x0..x15,
// X·H is the XOR of T[i][xi], since the product is linear in X. The tables (64 KiB) are
// built once per H.

const BLOCK = 16;

/** H·x in GCM's bit order (bit 0 is the high bit of byte 0), on four big-endian words. */
function timesX(w) {
  const carry = w[3] & 1;
  w[3] = (w[3] >>> 1) | (w[2] << 31);
  w[2] = (w[2] >>> 1) | (w[1] << 31);
  w[1] = (w[1] >>> 1) | (w[0] << 31);
  w[0] >>>= 1;
  if (carry) w[0] ^= 0xe1000000;
}

function wordsOf(bytes) {
  const w = new Uint32Array(4);
  for (let i = 0; i < 4; i++) {
    w[i] = ((bytes[4 * i] << 24) | (bytes[4 * i + 1] << 16) | (bytes[4 * i + 2] << 8) | bytes[4 * i + 3]) >>> 0;
  }
  return w;
}

/** The tables of H: entry ((i << 8) | b) << 2 holds (b at byte i)·H as four words. */
function tablesOf(h) {
  const table = new Uint32Array(16 * 256 * 4);
  const v = wordsOf(h);
  for (let i = 0; i < 16; i++) {
    // powers[j] = H·x^(8i+j): the product with the block whose only bit is bit j of byte i.
    const powers = [];
    for (let j = 0; j < 8; j++) {
      powers.push(Uint32Array.from(v));
      timesX(v);
    }
    const base = i << 10;
    for (let b = 1; b < 256; b++) {
      const low = b & -b;
      const power = powers[Math.clz32(low) - 24];
      const from = base | ((b ^ low) << 2);
      const to = base | (b << 2);
      for (let k = 0; k < 4; k++) table[to + k] = table[from + k] ^ power[k];
    }
  }
  return table;
}

export class Ghash {
  #t;
  #y = new Uint32Array(4);
  #rest = new Uint8Array(BLOCK);
  #restLength = 0;
  #bytes = 0;

  /** `h`: the hash key, AES_K(0^128), 16 bytes. */
  constructor(h) {
    this.#t = tablesOf(h);
  }

  /** Takes in more of the cipher text. */
  update(data) {
    this.#bytes += data.length;
    let at = 0;
    if (this.#restLength > 0) {
      const take = Math.min(BLOCK - this.#restLength, data.length);
      this.#rest.set(data.subarray(0, take), this.#restLength);
      this.#restLength += take;
      at = take;
      if (this.#restLength < BLOCK) return;
      this.#blocks(this.#rest, 0, BLOCK);
      this.#restLength = 0;
    }
    const whole = at + Math.floor((data.length - at) / BLOCK) * BLOCK;
    this.#blocks(data, at, whole);
    if (whole < data.length) {
      this.#rest.set(data.subarray(whole));
      this.#restLength = data.length - whole;
    }
  }

  /** The GHASH of everything taken in (no additional data), 16 bytes. */
  digest() {
    if (this.#restLength > 0) {
      this.#rest.fill(0, this.#restLength);
      this.#blocks(this.#rest, 0, BLOCK);
      this.#restLength = 0;
    }
    // The lengths block: 64 bits of additional data (none), 64 bits of cipher text, in bits.
    const lengths = new Uint8Array(BLOCK);
    const bits = this.#bytes * 8;
    const high = Math.floor(bits / 2 ** 32);
    const low = bits >>> 0;
    lengths.set([high >>> 24, (high >>> 16) & 255, (high >>> 8) & 255, high & 255,
      low >>> 24, (low >>> 16) & 255, (low >>> 8) & 255, low & 255], 8);
    this.#blocks(lengths, 0, BLOCK);
    const out = new Uint8Array(BLOCK);
    for (let i = 0; i < 4; i++) {
      const w = this.#y[i];
      out[4 * i] = w >>> 24;
      out[4 * i + 1] = (w >>> 16) & 255;
      out[4 * i + 2] = (w >>> 8) & 255;
      out[4 * i + 3] = w & 255;
    }
    return out;
  }

  /** Y = (Y ^ block)·H for each whole block of c[from, to). */
  #blocks(c, from, to) {
    const t = this.#t;
    let y0 = this.#y[0];
    let y1 = this.#y[1];
    let y2 = this.#y[2];
    let y3 = this.#y[3];
    for (let p = from; p < to; p += BLOCK) {
      let z0 = 0;
      let z1 = 0;
      let z2 = 0;
      let z3 = 0;
      let k;
      k = (((y0 >>> 24) ^ c[p]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 1024 | ((((y0 >>> 16) & 255) ^ c[p + 1]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 2048 | ((((y0 >>> 8) & 255) ^ c[p + 2]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 3072 | (((y0 & 255) ^ c[p + 3]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 4096 | (((y1 >>> 24) ^ c[p + 4]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 5120 | ((((y1 >>> 16) & 255) ^ c[p + 5]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 6144 | ((((y1 >>> 8) & 255) ^ c[p + 6]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 7168 | (((y1 & 255) ^ c[p + 7]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 8192 | (((y2 >>> 24) ^ c[p + 8]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 9216 | ((((y2 >>> 16) & 255) ^ c[p + 9]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 10240 | ((((y2 >>> 8) & 255) ^ c[p + 10]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 11264 | (((y2 & 255) ^ c[p + 11]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 12288 | (((y3 >>> 24) ^ c[p + 12]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 13312 | ((((y3 >>> 16) & 255) ^ c[p + 13]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 14336 | ((((y3 >>> 8) & 255) ^ c[p + 14]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      k = 15360 | (((y3 & 255) ^ c[p + 15]) << 2); z0 ^= t[k]; z1 ^= t[k + 1]; z2 ^= t[k + 2]; z3 ^= t[k + 3];
      y0 = z0;
      y1 = z1;
      y2 = z2;
      y3 = z3;
    }
    this.#y[0] = y0;
    this.#y[1] = y1;
    this.#y[2] = y2;
    this.#y[3] = y3;
  }
}
