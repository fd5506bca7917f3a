// The page's way to the desktop host: the internal bridge global `__SHELL_IPC__` that the
// host injects, at document start, into pages of its own origin. In an ordinary browser
// there is no such global: isInHost() is false and every call fails.
//
// invoke(cmd, args) resolves with the command's answer or rejects with the host's error
// text (a string). Byte arrays in `args` (typed arrays, ArrayBuffers) reach the host as
// Base64 text. A message carries commands and small texts only: bytes go with
// transfer(cmd, args, body), as the body of a request to the host's own scheme, and a
// command that answers bytes resolves a transfer with an ArrayBuffer.

const BRIDGE_GLOBAL = '__SHELL_IPC__';

/** The error text of a call made outside the host. */
export const NOT_IN_HOST_ERROR = 'not running in the desktop host';

function bridge() {
  const w = globalThis.window;
  const b = w ? w[BRIDGE_GLOBAL] : undefined;
  return b && typeof b.invoke === 'function' ? b : null;
}

/** True when the page runs inside the desktop host (its window carries the bridge global). */
export function isInHost() {
  return bridge() !== null;
}

/** Calls a host command; the promise rejects with the host's error text. */
export function invoke(cmd, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_HOST_ERROR);
  return b.invoke(cmd, args);
}

/**
 * Calls a host command with `body` (an ArrayBuffer or a typed array, at most
 * TRANSFER_PART_BYTES) as its bytes; resolves with the answer's value, or an ArrayBuffer
 * for a command that answers bytes. Rejects with the host's error text.
 */
export function transfer(cmd, args = {}, body = null) {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_HOST_ERROR);
  if (typeof b.transfer !== 'function') return Promise.reject('the host takes no transfers');
  return b.transfer(cmd, args, body);
}

/** The most bytes one transfer carries (the host refuses a larger body). */
export const TRANSFER_PART_BYTES = 4 << 20;

/** Registers a callback the host can call (see event.js); returns its id. */
export function transformCallback(fn, once = false) {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_HOST_ERROR);
  return b.transformCallback(fn, once);
}

export function unregisterCallback(id) {
  bridge()?.unregisterCallback(id);
}

/** The label of the window the page runs in, or null outside the host. */
export function currentWindowLabel() {
  return bridge()?.metadata?.currentWindow?.label ?? null;
}
