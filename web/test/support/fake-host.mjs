// A stand-in for the desktop host in Node tests: the bridge global `__SHELL_IPC__` on
// globalThis.window, answering the file plug-in over an in-memory disk, event
// subscriptions, the window's show, the host's eight commands and the close heartbeat.
//
//   const host = installFakeHost({ secretStore: true });   // on globalThis.window
//   const host = createFakeHost({ ... });                   // not installed: host.invoke(cmd, args),
//                                                            // events go to host.dispatch(handlerId, message)
//   host.disk            the application-data directory: a MemoryFileIo (dir code 1) unless
//                        another FileIoAdapter is given
//   host.calls           every [cmd, args] in order ([cmd, args, bytes] for a transfer); host.names()
//                        just the names
//   host.on(cmd, fn)     replaces a command's answer: fn(args, next) may call next(args)
//   host.emit(event)     dispatches an event to its listeners (payload null)
//   host.keyring         { available, id }: the per-user secret store the key is bound to
//
// Key protection: with a reachable secret store, protect answers "DP1:" + Base64 of a
// blob bound to the keyring's id (another id cannot unprotect it); without one it
// answers "RAW:" + the key's Base64, as the host does on a desktop with no secret store.
import { createHash } from 'node:crypto';
import { MemoryFileIo } from './memory-file-io.mjs';

export const APP_DATA_CODE = 1;
// The host's largest transfer body and whole read (src/shell/scheme_call.h, fs_plugin.h).
export const TRANSFER_BODY_BYTES = 8 * 1024 * 1024;
export const MAX_FILE_BYTES = 72 * 1024 * 1024;
// Where a transfer's bytes reach a command's answer function (never part of its args).
export const BODY = Symbol('body');
export const DATA_DIR = '/home/learner/.local/share/com.lumorel/lumorel';
export const PORTABLE_DIR = '/opt/lumorel/lumorel';

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const unb64 = (text) => Buffer.from(text, 'base64').toString('utf8');

/** A "DP1:" text as the fake host protects `dataB64` under keyring `id`. */
export function fakeProtected(dataB64, id = 'ring-1') {
  return 'DP1:' + b64(JSON.stringify({ ring: id, data: dataB64 }));
}

export function createFakeHost({ secretStore = true, keyringId = 'ring-1', otherInstance = false, portable = false,
  disk = new MemoryFileIo() } = {}) {
  const calls = [];
  const listeners = new Map(); // handler id -> { event, fn }
  const callbacks = new Map();
  const overrides = new Map();
  let nextEvent = 100;

  const host = {
    disk,
    calls,
    keyring: { available: secretStore, id: keyringId },
    otherInstance,
    portable,
    names: () => calls.map(([cmd]) => cmd),
    on(cmd, fn) {
      overrides.set(cmd, fn);
      return host;
    },
    listenerCount: (event) => [...listeners.values()].filter((l) => l.event === event).length,
    emit(event) {
      for (const [handlerId, l] of listeners) {
        if (l.event === event) host.dispatch(handlerId, { event, id: l.eventId, payload: null });
      }
    },
    dispatch: (handlerId, message) => callbacks.get(handlerId)?.(message),
    invoke: (cmd, args = {}) => {
      calls.push([cmd, args]);
      return run(cmd, args);
    },
    // A transfer: the body's bytes come as a copy (the host reads them when the call comes).
    transfer: (cmd, args = {}, body = null) => {
      const bytes = body === null || body === undefined ? new Uint8Array(0)
        : body instanceof ArrayBuffer ? new Uint8Array(body.slice(0))
          : ArrayBuffer.isView(body) ? new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength)) : null;
      if (!bytes) return Promise.reject('a transfer carries bytes: an ArrayBuffer or a typed array');
      if (bytes.byteLength > TRANSFER_BODY_BYTES) return Promise.reject(`transfer body too large: at most ${TRANSFER_BODY_BYTES} bytes`);
      calls.push([cmd, args, bytes]);
      return run(cmd, { ...args, [BODY]: bytes });
    },
    callbacks,
    /** Resolves once `cmd` has been called `times` times in all. */
    async waitFor(cmd, times = 1) {
      for (let i = 0; i < 500; i++) {
        if (calls.filter(([c]) => c === cmd).length >= times) return;
        await new Promise((r) => setTimeout(r, 5));
      }
      throw new Error(`${cmd} was not called ${times} time(s); calls: ${host.names().join(', ')}`);
    },
  };

  // Like the host, only the application-data directory's code is known.
  const known = (code) => {
    if (code !== undefined && code !== APP_DATA_CODE) throw `unknown base directory ${code}`;
    return code;
  };
  const opts = (args) => ({ dir: known(args?.options?.baseDir) });
  // Writes land in the order they were sent (the page waits for each append before the next).
  let writes = Promise.resolve();
  const write = async (a) => {
    if (a.options?.append !== true) return disk.writeTextFile(a.path, a.data, opts(a));
    // As the host: an append needs the file to be there.
    if (!(await disk.exists(a.path, opts(a)))) throw `failed to write ${a.path}: No such file or directory`;
    return disk.writeTextFile(a.path, (await disk.readTextFile(a.path, opts(a))) + a.data, opts(a));
  };
  // The long writes under way, by path: { write, next }, checked like the host does.
  const sequences = new Map();
  const writeBytes = async (a) => {
    const body = a[BODY];
    if (!body) throw 'plugin:fs|write_file carries bytes: call it as a transfer';
    let data;
    try {
      data = new TextDecoder('utf-8', { fatal: true }).decode(body);
    } catch {
      throw 'the fake host keeps texts only';
    }
    const part = a.options?.part;
    const append = a.options?.append === true;
    if (part) {
      const open = sequences.get(a.path);
      if (part.index === 0) {
        sequences.set(a.path, { write: part.write, next: 0 });
      } else if (!open || open.write !== part.write || open.next !== part.index || !append) {
        sequences.delete(a.path);
        throw `failed to write ${a.path}: the parts of a write came out of order`;
      }
    }
    try {
      await write({ path: a.path, data, options: { baseDir: a.options?.baseDir, append } });
    } catch (err) {
      if (part) sequences.delete(a.path);
      throw err;
    }
    if (part) {
      if (a.options?.more === true) sequences.get(a.path).next++;
      else sequences.delete(a.path);
    }
    return null;
  };
  const builtin = {
    'plugin:fs|read_file': async (a) => {
      if (!a[BODY]) throw 'plugin:fs|read_file carries bytes: call it as a transfer';
      const stored = await disk.readTextFile(a.path, opts(a));
      // A test may keep raw bytes in a file (bytes that are not text).
      const bytes = stored instanceof Uint8Array ? stored : Buffer.from(String(stored), 'utf8');
      if (bytes.length > MAX_FILE_BYTES) throw `failed to read ${a.path}: the file is too large: ${bytes.length} bytes, at most ${MAX_FILE_BYTES}`;
      const offset = a.options?.offset;
      if (offset === undefined) return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      // A piece: its bytes with the file's size and stamp; a piece that expects another
      // stamp fails as a read of a changed file.
      const stamp = createHash('sha256').update(bytes).digest('hex');
      if (a.options.stamp !== undefined && a.options.stamp !== stamp) throw `failed to read ${a.path}: the file changed while it was read`;
      const start = Math.min(offset, bytes.length);
      const end = Math.min(bytes.length, start + a.options.length);
      return { bytes: bytes.buffer.slice(bytes.byteOffset + start, bytes.byteOffset + end), fileSize: bytes.length, stamp };
    },
    'plugin:fs|write_file': (a) => {
      const done = writes.then(() => writeBytes(a));
      writes = done.catch(() => {});
      return done;
    },
    'plugin:fs|read_text_file': async (a) => {
      const text = await disk.readTextFile(a.path, opts(a));
      return a.options?.offset === undefined ? text : textPiece(text, a.options.offset, a.options.length);
    },
    'plugin:fs|write_text_file': (a) => {
      const done = writes.then(() => write(a));
      writes = done.catch(() => {});
      return done;
    },
    'plugin:fs|exists': (a) => disk.exists(a.path, opts(a)),
    'plugin:fs|mkdir': (a) => disk.mkdir(a.path, { ...opts(a), recursive: a.options?.recursive }),
    'plugin:fs|remove': (a) => disk.removeFile(a.path, opts(a)),
    'plugin:fs|read_dir': (a) => disk.readDir(a.path, opts(a)),
    'plugin:fs|rename': (a) => {
      if (known(a.options?.oldPathBaseDir) !== known(a.options?.newPathBaseDir)) throw 'rename across base directories';
      return disk.rename(a.oldPath, a.newPath, { dir: a.options?.oldPathBaseDir });
    },
    'plugin:event|listen': (a) => {
      const eventId = nextEvent++;
      listeners.set(a.handler, { event: a.event, eventId });
      return eventId;
    },
    'plugin:event|unlisten': (a) => {
      for (const [id, l] of listeners) if (l.eventId === a.eventId) listeners.delete(id);
      return null;
    },
    'plugin:window|show': () => { throw 'Command plugin:window|show not allowed by ACL'; },
    protect_machine_key: (a) => {
      if (typeof a?.dataB64 !== 'string') throw 'invalid args `dataB64` for command `protect_machine_key`';
      const data = a.dataB64.trim();
      return host.keyring.available ? fakeProtected(data, host.keyring.id) : 'RAW:' + data;
    },
    unprotect_machine_key: (a) => {
      if (typeof a?.stored !== 'string') throw 'invalid args `stored` for command `unprotect_machine_key`';
      const text = a.stored.trim();
      if (text.startsWith('RAW:')) return text.slice(4);
      if (!text.startsWith('DP1:')) return text;
      let blob;
      try {
        blob = JSON.parse(unb64(text.slice(4)));
      } catch {
        throw '解除机器密钥保护失败：密文已损坏';
      }
      if (!host.keyring.available) throw '解除机器密钥保护失败：系统密钥库不可用';
      if (blob.ring !== host.keyring.id) throw '解除机器密钥保护失败：密文来自其他用户的密钥库';
      return blob.data;
    },
    set_hidden: async () => {
      if (host.portable) throw `设置 .key 隐藏属性失败：${PORTABLE_DIR}/.key`;
      if (!(await disk.exists('lumorel/.key', { dir: APP_DATA_CODE }))) throw `设置 .key 隐藏属性失败：${DATA_DIR}/.key`;
      return null;
    },
    claim_single_instance: () => host.otherInstance,
    'get-data-dir': () => (host.portable ? PORTABLE_DIR : DATA_DIR),
    reveal_in_explorer: (a) => {
      if (typeof a?.absolutePath !== 'string') throw 'invalid args `absolutePath` for command `reveal_in_explorer`';
      return null;
    },
    'save-export': (a) => `${host.portable ? PORTABLE_DIR : DATA_DIR}/exports/${a.filename}`,
    // A confirmation that reports a failed write: the window stays open (false) unless the
    // close was the system's (host.unattended), as the host answers.
    confirm_close: (a) => (a?.notSaved ? host.unattended === true || a.notSaved.closeAnyway === true : null),
    // The page's heartbeat while its close-time write moves on.
    close_progress: () => null,
  };

  const run = async (cmd, args) => {
    const base = builtin[cmd];
    const next = async (a) => {
      if (!base) throw `command ${cmd} not found`;
      return base(a);
    };
    const override = overrides.get(cmd);
    return override ? override(args, next) : next(args);
  };

  return host;
}

// One piece of a ranged read, as the host answers it: the characters that begin in
// [offset, offset + length), with the piece's byte span, the file's size and a stamp that
// changes with the file (here its content's digest).
let lastFile = { text: '', bytes: Buffer.alloc(0), stamp: '' };
function textPiece(text, offset, length) {
  // The pieces of one read are all of one text: it is encoded once, not for every piece.
  if (lastFile.text !== text) {
    const bytes = Buffer.from(text, 'utf8');
    lastFile = { text, bytes, stamp: createHash('sha256').update(bytes).digest('hex') };
  }
  const { bytes, stamp } = lastFile;
  const boundary = (at) => {
    if (at <= 0 || at >= bytes.length) return Math.max(0, Math.min(at, bytes.length));
    let k = 0;
    while (k < 3 && at + k < bytes.length && (bytes[at + k] & 0xc0) === 0x80) k++;
    return at + k;
  };
  const start = boundary(offset);
  const end = boundary(offset + length);
  return { text: bytes.subarray(start, end).toString('utf8'), start, end, size: bytes.length, stamp };
}

/** A fake host on globalThis.window, as the host's injected bridge global. */
export function installFakeHost(options) {
  const host = createFakeHost(options);
  let nextCallback = 1;
  globalThis.window = {
    __SHELL_IPC__: {
      invoke: host.invoke,
      transfer: host.transfer,
      transformCallback: (fn) => {
        host.callbacks.set(nextCallback, fn);
        return nextCallback++;
      },
      unregisterCallback: (id) => host.callbacks.delete(id),
      metadata: { currentWindow: { label: 'main' } },
    },
  };
  return host;
}

/** A gate: `wait()` resolves once `open()` has been called. */
export function gate() {
  let open;
  const opened = new Promise((r) => { open = r; });
  return { open: () => open(), wait: () => opened };
}

/**
 * Runs fn with every console method captured; gives the lines, each the whole call
 * (all arguments, errors with their message) as one text.
 */
export async function captureAllConsole(fn) {
  const lines = [];
  const names = ['error', 'warn', 'log', 'info', 'debug'];
  const saved = Object.fromEntries(names.map((n) => [n, console[n]]));
  const text = (a) => (a instanceof Error ? `${a.name}: ${a.message}` : typeof a === 'string' ? a : JSON.stringify(a) ?? String(a));
  for (const n of names) console[n] = (...args) => lines.push(args.map(text).join(' '));
  try {
    await fn();
  } finally {
    Object.assign(console, saved);
  }
  return lines;
}
