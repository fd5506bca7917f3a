// The UTF-8 bytes of a JSON text laid out as JSON.stringify(value, null, 2) lays it out,
// made from the compact text (what JSON.stringify(value) gives) in one pass, straight
// into a buffer: no indented text is ever built. The engines stringify without indentation
// far faster than with it, and this leaves one text per batch (the compact one) to collect
// instead of an indented text and its copies.
//
// The two-space layout is a function of the compact text alone: "{" or "[" followed by
// its closing bracket stays "{}" or "[]"; otherwise an opening bracket, each "," between
// members and elements, and a closing bracket start a new line indented by the depth,
// and each ":" is followed by a space. Inside strings nothing changes (a compact JSON
// text holds no white space outside them).
import { noPause } from '../data/sliced-work.js';

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const LINE_FEED = 0x0a;
const SPACE = 0x20;

/**
 * The UTF-8 of the indented form of the compact JSON text that `pieces` (an iterable of
 * texts) join to, in chunks of at most `chunkBytes` bytes, with `pause` after each
 * piece. Every chunk is a view of the same buffer, so it must be used (sent, copied)
 * before the next one is asked for. A lone surrogate is written as U+FFFD, as
 * TextEncoder writes it (JSON.stringify never leaves one).
 */
export async function* prettyJsonUtf8(pieces, chunkBytes, pause = noPause) {
  const out = new Uint8Array(chunkBytes);
  let at = 0;
  let depth = 0;
  let inString = false;
  let escaped = false;
  let opened = 0; // a bracket not written yet: "{}" and "[]" stay on one line
  let high = 0; // a high surrogate at the end of the last piece

  const newLine = () => {
    out[at++] = LINE_FEED;
    for (let k = 0; k < depth; k++) {
      out[at++] = SPACE;
      out[at++] = SPACE;
    }
  };
  const codePoint = (cp) => {
    out[at++] = 0xf0 | (cp >> 18);
    out[at++] = 0x80 | ((cp >> 12) & 63);
    out[at++] = 0x80 | ((cp >> 6) & 63);
    out[at++] = 0x80 | (cp & 63);
  };
  const replacement = () => {
    out[at++] = 0xef;
    out[at++] = 0xbf;
    out[at++] = 0xbd;
  };

  // Writes `text` from `i` until it ends or the buffer is full; gives where it stopped.
  const fill = (text, i) => {
    const n = text.length;
    for (; i < n; i++) {
      // Room for the most one character can add: a new line at this depth and a bracket.
      if (at + 8 + 2 * depth > chunkBytes) {
        if (at === 0) throw new RangeError('JSON nested too deep for the chunk size');
        break;
      }
      const c = text.charCodeAt(i);
      if (high !== 0) {
        if (c >= 0xdc00 && c <= 0xdfff) {
          codePoint(0x10000 + ((high - 0xd800) << 10) + (c - 0xdc00));
          high = 0;
          continue;
        }
        replacement();
        high = 0;
      }
      if (inString) {
        if (c < 0x80) {
          out[at++] = c;
          if (escaped) escaped = false;
          else if (c === BACKSLASH) escaped = true;
          else if (c === QUOTE) inString = false;
        } else if (c < 0x800) {
          out[at++] = 0xc0 | (c >> 6);
          out[at++] = 0x80 | (c & 63);
        } else if (c >= 0xd800 && c <= 0xdbff) {
          high = c;
        } else if (c >= 0xdc00 && c <= 0xdfff) {
          replacement();
        } else {
          out[at++] = 0xe0 | (c >> 12);
          out[at++] = 0x80 | ((c >> 6) & 63);
          out[at++] = 0x80 | (c & 63);
        }
        continue;
      }
      if (opened !== 0) {
        out[at++] = opened;
        const closes = (opened === OPEN_OBJECT && c === CLOSE_OBJECT) || (opened === OPEN_ARRAY && c === CLOSE_ARRAY);
        opened = 0;
        if (closes) {
          out[at++] = c;
          continue;
        }
        depth++;
        newLine();
      }
      switch (c) {
        case QUOTE:
          inString = true;
          out[at++] = c;
          break;
        case COLON:
          out[at++] = c;
          out[at++] = SPACE;
          break;
        case COMMA:
          out[at++] = c;
          newLine();
          break;
        case OPEN_OBJECT:
        case OPEN_ARRAY:
          opened = c;
          break;
        case CLOSE_OBJECT:
        case CLOSE_ARRAY:
          depth--;
          newLine();
          out[at++] = c;
          break;
        default:
          out[at++] = c;
      }
    }
    return i;
  };

  for (const piece of pieces) {
    for (let i = 0; i < piece.length;) {
      i = fill(piece, i);
      if (i < piece.length) {
        yield out.subarray(0, at);
        at = 0;
      }
    }
    await pause();
  }
  if (high !== 0 || opened !== 0) {
    if (at + 4 > chunkBytes) {
      yield out.subarray(0, at);
      at = 0;
    }
    if (high !== 0) replacement();
    if (opened !== 0) out[at++] = opened;
  }
  if (at > 0) yield out.subarray(0, at);
}
