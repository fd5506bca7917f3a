// The host's file plug-in. Paths are relative to `baseDir` (a BaseDirectory code) or,
// without one, absolute; the host admits only paths inside the application's data
// folder and rejects others with "forbidden path: " and the path.

import { invoke } from './core.js';

function withOptions(options, keys) {
  const out = {};
  for (const key of keys) {
    if (options && options[key] !== undefined) out[key] = options[key];
  }
  return out;
}

const baseOnly = (options) => withOptions(options, ['baseDir']);

/**
 * The whole file as text. With `offset` and `length` (bytes), one piece of it instead:
 * { text, start, end, size, stamp }, the characters that begin in [offset, offset +
 * length), from byte `start` to byte `end` of a file of `size` bytes. Pieces at offsets
 * k * length join to the whole file; `stamp` changes when the file does.
 */
export function readTextFile(path, options) {
  return invoke('plugin:fs|read_text_file', { path: String(path), options: withOptions(options, ['baseDir', 'offset', 'length']) });
}

/**
 * Writes `data` (a text) as the whole file, creating or replacing it; with `append`, adds
 * it at the end of a file that exists (and fails when there is none). The file is on disk
 * when the call answers, unless `more` says that further parts follow (the last part's
 * call then makes the whole file durable).
 */
export function writeTextFile(path, data, options) {
  if (typeof data !== 'string') return Promise.reject('writeTextFile: data must be a text');
  return invoke('plugin:fs|write_text_file', { path: String(path), data, options: withOptions(options, ['baseDir', 'append', 'more']) });
}

/** Whether the path exists. */
export function exists(path, options) {
  return invoke('plugin:fs|exists', { path: String(path), options: baseOnly(options) });
}

/** The folder's entries, sorted by name: { name, isDirectory, isFile, isSymlink } each. */
export function readDir(path, options) {
  return invoke('plugin:fs|read_dir', { path: String(path), options: baseOnly(options) });
}

/** Creates a folder; with `recursive`, its missing parents too (and an existing folder is fine). */
export function mkdir(path, options) {
  return invoke('plugin:fs|mkdir', { path: String(path), options: withOptions(options, ['baseDir', 'recursive']) });
}

/** Removes a file or an empty folder; with `recursive`, a folder and everything in it. */
export function remove(path, options) {
  return invoke('plugin:fs|remove', { path: String(path), options: withOptions(options, ['baseDir', 'recursive']) });
}

/** Moves `oldPath` onto `newPath`, replacing a file there. */
export function rename(oldPath, newPath, options) {
  return invoke('plugin:fs|rename', {
    oldPath: String(oldPath),
    newPath: String(newPath),
    options: withOptions(options, ['oldPathBaseDir', 'newPathBaseDir']),
  });
}
