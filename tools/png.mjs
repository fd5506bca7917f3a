// A small PNG reader and writer for the icon generator and its tests. The writer makes
// the plainest file a viewer accepts: 8-bit RGB, no interlacing, and only the chunks
// IHDR, IDAT and IEND (no gamma, colour profile, text or time chunks that renderers add).
import zlib from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const COLOUR_TYPE = { gray: 0, rgb: 2, palette: 3, grayAlpha: 4, rgba: 6 };
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** The chunks of a PNG file in order: {type, data}; throws on a damaged file. */
export function readChunks(file) {
  if (file.length < 8 || !file.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file');
  const chunks = [];
  let at = 8;
  while (at < file.length) {
    if (at + 12 > file.length) throw new Error('PNG file cut short');
    const length = file.readUInt32BE(at);
    const type = file.toString('latin1', at + 4, at + 8);
    const end = at + 12 + length;
    if (end > file.length) throw new Error(`PNG chunk ${type} cut short`);
    const data = file.subarray(at + 8, at + 8 + length);
    if (crc32(file.subarray(at + 4, at + 8 + length)) !== file.readUInt32BE(at + 8 + length)) {
      throw new Error(`PNG chunk ${type} fails its CRC`);
    }
    chunks.push({ type, data });
    at = end;
    if (type === 'IEND') break;
  }
  return chunks;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes (decode) or applies (encode) one row's filter; `prev` is the previous raw row.
function filterRow(kind, row, prev, bpp, decode) {
  const out = Buffer.alloc(row.length);
  for (let i = 0; i < row.length; i++) {
    const a = i >= bpp ? (decode ? out[i - bpp] : row[i - bpp]) : 0;
    const b = prev ? prev[i] : 0;
    const c = prev && i >= bpp ? prev[i - bpp] : 0;
    let predictor;
    switch (kind) {
      case 0: predictor = 0; break;
      case 1: predictor = a; break;
      case 2: predictor = b; break;
      case 3: predictor = (a + b) >> 1; break;
      case 4: predictor = paeth(a, b, c); break;
      default: throw new Error(`unknown PNG row filter ${kind}`);
    }
    out[i] = (row[i] + (decode ? predictor : -predictor)) & 0xff;
  }
  return out;
}

/**
 * Decodes an 8-bit, non-interlaced gray, RGB, gray-alpha or RGBA PNG into RGBA pixels
 * (rows from the top). Enough for what a renderer hands the icon generator.
 */
export function decodePng(file) {
  const chunks = readChunks(file);
  const ihdr = chunks.find((c) => c.type === 'IHDR');
  if (!ihdr || chunks[0] !== ihdr) throw new Error('PNG file without a leading IHDR');
  const width = ihdr.data.readUInt32BE(0);
  const height = ihdr.data.readUInt32BE(4);
  const [depth, colourType, , , interlace] = ihdr.data.subarray(8, 13);
  if (depth !== 8 || !(colourType in CHANNELS) || interlace !== 0) {
    throw new Error(`unsupported PNG form: depth ${depth}, colour type ${colourType}, interlace ${interlace}`);
  }
  const channels = CHANNELS[colourType];
  const raw = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const stride = width * channels;
  if (raw.length !== height * (stride + 1)) throw new Error('PNG image data of the wrong length');
  const rgba = Buffer.alloc(width * height * 4);
  let prev = null;
  for (let y = 0; y < height; y++) {
    const start = y * (stride + 1);
    const row = filterRow(raw[start], raw.subarray(start + 1, start + 1 + stride), prev, channels, true);
    for (let x = 0; x < width; x++) {
      const px = row.subarray(x * channels, (x + 1) * channels);
      const o = (y * width + x) * 4;
      if (channels <= 2) rgba.fill(px[0], o, o + 3);
      else { rgba[o] = px[0]; rgba[o + 1] = px[1]; rgba[o + 2] = px[2]; }
      rgba[o + 3] = channels === 2 || channels === 4 ? px[channels - 1] : 255;
    }
    prev = row;
  }
  return { width, height, rgba };
}

/** RGB bytes of RGBA pixels laid over a white ground (alpha blended, rounded). */
export function flattenOnWhite(rgba) {
  const rgb = Buffer.alloc((rgba.length / 4) * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4) {
    const alpha = rgba[i + 3];
    for (let k = 0; k < 3; k++) rgb[o++] = Math.round((rgba[i + k] * alpha + 255 * (255 - alpha)) / 255);
  }
  return rgb;
}

/**
 * An 8-bit RGB PNG of the given pixels with only IHDR, IDAT and IEND. Each row takes the
 * filter whose output has the smallest sum of absolute values, the usual choice that keeps
 * the compressed data small.
 */
export function encodePng(width, height, rgb) {
  if (rgb.length !== width * height * 3) throw new Error('pixel data does not match the size');
  const stride = width * 3;
  const rows = [];
  let prev = null;
  for (let y = 0; y < height; y++) {
    const row = rgb.subarray(y * stride, (y + 1) * stride);
    let best = null;
    let bestCost = Infinity;
    for (let kind = 0; kind <= 4; kind++) {
      const filtered = filterRow(kind, row, prev, 3, false);
      let cost = 0;
      for (const v of filtered) cost += v < 128 ? v : 256 - v;
      if (cost < bestCost) { bestCost = cost; best = Buffer.concat([Buffer.from([kind]), filtered]); }
    }
    rows.push(best);
    prev = row;
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;                   // bits per channel
  ihdr[9] = COLOUR_TYPE.rgb;
  ihdr[10] = 0;                  // deflate
  ihdr[11] = 0;                  // adaptive filtering
  ihdr[12] = 0;                  // no interlacing
  const idat = zlib.deflateSync(Buffer.concat(rows), { level: 9, memLevel: 9 });
  return Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}
