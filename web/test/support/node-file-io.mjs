// A FileIoAdapter over node:fs/promises for tests: every base-directory code maps to
// one root folder, and a path that would leave that folder is refused.
import { appendFile, mkdir, readdir, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import { resolve, sep } from 'node:path';

export function nodeFileIo(root) {
  const base = resolve(root);
  const at = (path) => {
    const full = resolve(base, path);
    if (full !== base && !full.startsWith(base + sep)) throw new Error(`forbidden path: ${path}`);
    return full;
  };
  return {
    readTextFile: (path) => readFile(at(path), 'utf8'),
    async writeTextFile(path, text, options) {
      if (!options?.append) return writeFile(at(path), text, 'utf8');
      // An append needs the file to be there already, as the host's does.
      await stat(at(path));
      return appendFile(at(path), text, 'utf8');
    },
    async exists(path) {
      try {
        await stat(at(path));
        return true;
      } catch (err) {
        if (err.code === 'ENOENT') return false;
        throw err;
      }
    },
    mkdir: (path, options) => mkdir(at(path), { recursive: Boolean(options?.recursive) }),
    async readDir(path) {
      const entries = await readdir(at(path), { withFileTypes: true });
      return entries.map((e) => ({ name: e.name, isDirectory: e.isDirectory() }));
    },
    removeFile: (path) => rm(at(path)),
    rename: (from, to) => rename(at(from), at(to)),
  };
}
