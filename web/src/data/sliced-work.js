// Long texts worked on a slice at a time, so that no single step holds the page's event
// loop for long: JSON escaping, UTF-8 encoding and Base64 of large texts, each giving its
// result as a list of pieces instead of one text. A list of pieces stands for the text
// that joining them gives; nothing here changes what that text is.

/** Characters a text is encoded or encoded to Base64 in at most, per slice. */
export const SLICE_CHARS = 1 << 20;
/**
 * Characters a text is escaped as JSON in at most, per slice: escaping takes several
 * times as long a character as encoding does, so its slices are shorter.
 */
export const ESCAPE_CHARS = 1 << 18;
/** Bytes per Base64 piece: a multiple of three, so the pieces' texts join without padding inside. */
export const BASE64_PIECE_BYTES = 3 << 20;

const encoder = new TextEncoder();

/**
 * A pause between slices: resolves at once while less than `budgetMs` has passed since
 * the last real pause, otherwise after the event loop has run (a new task), so that
 * input, timers and frames get their turn. `now` defaults to performance.now.
 */
export function slicePauser(budgetMs = 8, now = () => globalThis.performance.now()) {
  let since = now();
  return async function pause() {
    if (now() - since < budgetMs) return;
    await nextTask();
    since = now();
  };
}

/** A pause that never lets the event loop run: the whole work runs as one step. */
export const noPause = async () => {};

/**
 * Resolves in a new task of the event loop. In a window, a message posted to the window
 * itself: the webview delivers it within its own process, where a MessageChannel's
 * message goes through another of its processes and waits whenever that one is busy
 * (tens of milliseconds while the disk is written, with the page's thread idle).
 */
function nextTask() {
  if (typeof globalThis.window?.postMessage === 'function' && globalThis.window === globalThis) return windowTask();
  if (typeof globalThis.MessageChannel === 'function') {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => globalThis.setTimeout(resolve, 0));
}

const TASK_MESSAGE = 'lumorel:next-task';
/** Those waiting for their message, in the order the messages were posted. */
const taskWaiters = [];
let taskListener = null;

function windowTask() {
  if (!taskListener) {
    taskListener = (event) => {
      if (event.source !== window || event.data !== TASK_MESSAGE) return;
      event.stopImmediatePropagation();
      taskWaiters.shift()?.();
    };
    window.addEventListener('message', taskListener);
  }
  return new Promise((resolve) => {
    taskWaiters.push(resolve);
    // Only a constant goes out, so any origin may see it.
    window.postMessage(TASK_MESSAGE, '*');
  });
}

/** The end of a slice from `at`, moved back one when it would split a surrogate pair. */
function sliceEnd(text, at, size) {
  let end = Math.min(text.length, at + size);
  if (end < text.length) {
    const code = text.charCodeAt(end - 1);
    if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  }
  return end;
}

/**
 * The pieces of JSON.stringify(text) (quotes included), one slice escaped per step.
 * Escaping is done per character, so the escaped slices join to the escaped whole;
 * slices never split a surrogate pair, which JSON.stringify would otherwise escape as
 * two halves.
 */
export function* jsonStringSteps(text) {
  if (text.length <= ESCAPE_CHARS) {
    yield JSON.stringify(text);
    return;
  }
  yield '"';
  yield* escapedSlices(text);
  yield '"';
}

/**
 * The pieces of JSON.stringify(texts.join('')), escaping each text on its own, so the
 * joined text is never built. The texts must not split a surrogate pair between them.
 */
export function* jsonStringOfPiecesSteps(texts) {
  yield '"';
  for (const text of texts) {
    if (text.length <= ESCAPE_CHARS) yield JSON.stringify(text).slice(1, -1);
    else yield* escapedSlices(text);
  }
  yield '"';
}

function* escapedSlices(text) {
  for (let at = 0; at < text.length;) {
    const end = sliceEnd(text, at, ESCAPE_CHARS);
    yield JSON.stringify(text.slice(at, end)).slice(1, -1);
    at = end;
  }
}

/** Pushes onto `out` the pieces of jsonStringSteps(text), with `pause` after each. */
export async function pushJsonString(out, text, pause = noPause) {
  if (text.length <= ESCAPE_CHARS) {
    out.push(JSON.stringify(text));
    return;
  }
  for (const piece of jsonStringSteps(text)) {
    out.push(piece);
    await pause();
  }
}

/** Pushes onto `out` the pieces of jsonStringOfPiecesSteps(texts), with `pause` after each. */
export async function pushJsonStringOfPieces(out, texts, pause = noPause) {
  for (const piece of jsonStringOfPiecesSteps(texts)) {
    out.push(piece);
    await pause();
  }
}

/**
 * Gives the texts of `pieces` one at a time, undefined after the last: a list is emptied
 * as it goes (so a caller who holds no other reference lets each text go), an iterator
 * (such as a generator that makes each text when asked) is stepped.
 */
function pieceTaker(pieces) {
  if (Array.isArray(pieces)) return () => (pieces.length ? pieces.shift() : undefined);
  const iterator = pieces[Symbol.iterator]();
  return () => {
    const step = iterator.next();
    return step.done ? undefined : step.value;
  };
}

/**
 * The UTF-8 bytes of the text the pieces join to, as one array. Pieces must not end
 * inside a surrogate pair (those made here never do). The list is emptied as it is
 * encoded, so that a caller who holds no other reference lets each text go.
 *
 * The bytes are encoded straight into one buffer, sized for text that is mostly ASCII
 * and grown when it is not, so no second full-size copy is made in the usual case.
 */
export async function utf8OfPieces(pieces, pause = noPause) {
  let out = new Uint8Array(Math.ceil(piecesLength(pieces) * 1.25) + 64);
  let at = 0;
  while (pieces.length) {
    const piece = pieces.shift();
    for (let from = 0; from < piece.length;) {
      const end = sliceEnd(piece, from, SLICE_CHARS);
      // A slice takes at most three bytes a character.
      if (out.length - at < (end - from) * 3) {
        const rest = piecesLength(pieces) + piece.length - from;
        const grown = new Uint8Array(at + Math.max(rest * 2, (end - from) * 3));
        grown.set(out.subarray(0, at));
        out = grown;
        await pause();
      }
      const { written } = encoder.encodeInto(from === 0 && end === piece.length ? piece : piece.slice(from, end), out.subarray(at));
      at += written;
      from = end;
      await pause();
    }
  }
  return out.subarray(0, at);
}

/** The pieces regrouped into runs of at most `size` characters, cutting pieces where needed. */
export function cutPieces(pieces, size) {
  const runs = [];
  let run = [];
  let length = 0;
  for (let piece of pieces) {
    while (piece.length > 0) {
      const room = size - length;
      const take = piece.length <= room ? piece : piece.slice(0, room);
      run.push(take);
      length += take.length;
      piece = piece.slice(take.length);
      if (length === size) {
        runs.push(run);
        run = [];
        length = 0;
      }
    }
  }
  if (length > 0) runs.push(run);
  return runs;
}

/** The total length of the pieces, in characters. */
export function piecesLength(pieces) {
  let n = 0;
  for (const piece of pieces) n += piece.length;
  return n;
}

/**
 * Encodes the UTF-8 bytes of the text the pieces join to into `buffer`, a slice of at
 * most SLICE_CHARS characters at a time, in order, with `pause` after each. Whenever the
 * buffer is full (or cannot take the next character whole), `drain(filled)` is awaited:
 * it takes the first bytes and moves what it leaves to the buffer's start, giving how
 * many bytes that is (leaving room for a character, four bytes, at least). Gives how many
 * bytes are left in the buffer at the end. `pieces` is a list, emptied as it goes like
 * utf8OfPieces does, or an iterator of texts, stepped as it goes: a text made only when
 * it is asked for is let go once encoded. No array is made for the bytes, so encoding a
 * large text allocates nothing per slice.
 */
export async function fillUtf8(pieces, buffer, drain, pause = noPause) {
  const take = pieceTaker(pieces);
  let filled = 0;
  for (let piece = take(); piece !== undefined; piece = take()) {
    for (let from = 0; from < piece.length;) {
      const end = sliceEnd(piece, from, SLICE_CHARS);
      const window = from === 0 && end === piece.length ? piece : piece.slice(from, end);
      const { read, written } = encoder.encodeInto(window, buffer.subarray(filled));
      filled += written;
      from += read;
      if (read < window.length || filled === buffer.length) filled = await drain(filled);
      await pause();
    }
  }
  return filled;
}
