// Reads the set of code points that a font maps to glyphs (its cmap table), so a test can
// check that a font file really covers the unicode-range its @font-face claims, and
// compare a served WOFF2 file with the TrueType/OpenType font it was cut from.
// Handles cmap subtables of format 4 and 12, which is what these fonts carry.
import { readFileSync } from 'node:fs';
import { brotliDecompressSync } from 'node:zlib';

// Table tags in the order of the WOFF2 known-tag index.
const KNOWN_TAGS = [
  'cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca',
  'prep', 'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea',
  'vmtx', 'BASE', 'GDEF', 'GPOS', 'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL',
  'SVG ', 'sbix', 'acnt', 'avar', 'bdat', 'bloc', 'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar',
  'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx', 'opbd', 'prop', 'trak', 'Zapf', 'Silf', 'Glat',
  'Gloc', 'Feat', 'Sill',
];

/** The tables of a plain TrueType/OpenType file: tag -> bytes. */
function sfntTablesOf(buf) {
  const numTables = buf.readUInt16BE(4);
  const tables = new Map();
  for (let i = 0; i < numTables; i++) {
    const at = 12 + i * 16;
    const offset = buf.readUInt32BE(at + 8);
    tables.set(buf.toString('latin1', at, at + 4), buf.subarray(offset, offset + buf.readUInt32BE(at + 12)));
  }
  return tables;
}

function tablesOf(buf) {
  const signature = buf.toString('latin1', 0, 4);
  if (signature === '\0\x01\0\0' || signature === 'OTTO' || signature === 'true') return sfntTablesOf(buf);
  if (signature !== 'wOF2') throw new Error('not a WOFF2, TrueType or OpenType file');
  if (buf.toString('latin1', 4, 8) === 'ttcf') throw new Error('font collections are not handled');
  const numTables = buf.readUInt16BE(12);
  const compressedLength = buf.readUInt32BE(20);
  let p = 48;
  const base128 = () => {
    let value = 0;
    for (let i = 0; i < 5; i++) {
      const byte = buf[p++];
      value = value * 128 + (byte & 0x7f);
      if (!(byte & 0x80)) return value;
    }
    throw new Error('bad UIntBase128');
  };
  const dir = [];
  for (let i = 0; i < numTables; i++) {
    const flags = buf[p++];
    let tag = KNOWN_TAGS[flags & 0x3f];
    if ((flags & 0x3f) === 63) {
      tag = buf.toString('latin1', p, p + 4);
      p += 4;
    }
    const version = flags >> 6;
    const origLength = base128();
    // glyf and loca are transformed unless version 3; every other table unless version 0.
    const transformed = tag === 'glyf' || tag === 'loca' ? version !== 3 : version !== 0;
    dir.push({ tag, length: transformed ? base128() : origLength });
  }
  const data = brotliDecompressSync(buf.subarray(p, p + compressedLength));
  const tables = new Map();
  let offset = 0;
  for (const { tag, length } of dir) {
    tables.set(tag, data.subarray(offset, offset + length));
    offset += length;
  }
  return tables;
}

function addFormat4(c, at, out) {
  const segments = c.readUInt16BE(at + 6) / 2;
  const ends = at + 14;
  const starts = ends + segments * 2 + 2;
  const deltas = starts + segments * 2;
  const rangeOffsets = deltas + segments * 2;
  for (let s = 0; s < segments; s++) {
    const end = c.readUInt16BE(ends + s * 2);
    const start = c.readUInt16BE(starts + s * 2);
    const delta = c.readInt16BE(deltas + s * 2);
    const rangeOffset = c.readUInt16BE(rangeOffsets + s * 2);
    for (let ch = start; ch <= end && ch !== 0xffff; ch++) {
      let glyph;
      if (rangeOffset === 0) glyph = (ch + delta) & 0xffff;
      else {
        glyph = c.readUInt16BE(rangeOffsets + s * 2 + rangeOffset + (ch - start) * 2);
        if (glyph) glyph = (glyph + delta) & 0xffff;
      }
      if (glyph) out.add(ch);
    }
  }
}

function addFormat12(c, at, out) {
  const groups = c.readUInt32BE(at + 12);
  for (let g = 0; g < groups; g++) {
    const start = c.readUInt32BE(at + 16 + g * 12);
    const end = c.readUInt32BE(at + 20 + g * 12);
    for (let ch = start; ch <= end; ch++) out.add(ch);
  }
}

/** The code points that the font file at `path` (WOFF2, TTF or OTF) maps to a glyph. */
export function codePointsOf(path) {
  const cmap = tablesOf(readFileSync(path)).get('cmap');
  if (!cmap) throw new Error(`${path} has no cmap table`);
  const out = new Set();
  const count = cmap.readUInt16BE(2);
  for (let i = 0; i < count; i++) {
    const at = cmap.readUInt32BE(4 + i * 8 + 4);
    const format = cmap.readUInt16BE(at);
    if (format === 4) addFormat4(cmap, at, out);
    else if (format === 12) addFormat12(cmap, at, out);
  }
  return out;
}

/** Parses a CSS unicode-range value ("U+0100-0130, U+0323") into a list of code points. */
export function codePointsOfRange(range) {
  const out = [];
  for (const part of range.split(',')) {
    const m = /^\s*U\+([0-9A-F]+)(?:-([0-9A-F]+))?\s*$/i.exec(part);
    if (!m) throw new Error(`cannot read unicode-range part "${part}"`);
    const start = parseInt(m[1], 16);
    const end = m[2] ? parseInt(m[2], 16) : start;
    for (let ch = start; ch <= end; ch++) out.push(ch);
  }
  return out;
}
