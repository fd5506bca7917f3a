#!/usr/bin/env node
// Stops a build of the program that would ship without its dictionary: exits 1, naming
// the folder it looked in and how to point it elsewhere, when a built-in data file is
// missing there. (The asset generator itself only warns, for a deliberate build
// without the data.)
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { DATA_FILES, dataDir } from './page-files.mjs';

const dir = dataDir();
const missing = DATA_FILES.filter((name) => !existsSync(join(dir, name)));
if (missing.length) {
  console.error(`lumorel: the built-in data files are not all in ${dir} (missing: ${missing.join(', ')})`);
  console.error('lumorel: put them there, or set LUMOREL_DATA_DIR to the folder that holds them ' +
    '(make host LUMOREL_DATA_DIR=/path/to/data).');
  process.exit(1);
}
