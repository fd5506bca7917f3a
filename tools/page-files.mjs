// The one list of the files that make up the built page, as URL path -> file on disk.
// The development server and the host's asset-table generator both serve exactly this
// list, so the browser and the desktop program see the same page.
//
//   web/index.html         -> /index.html
//   web/src/**, web/styles/** -> /src/**, /styles/**
//   web/public/**          -> /** (icons and other static files at the root)
//   font packages, build/fonts -> /fonts/<Family>-<weight>.woff2 (see FONT_FILES)
//   built-in data files    -> /lumorel_grade_merged.json, /lumorel_ecdict_subset.json
import { readdirSync, statSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = fileURLToPath(new URL('..', import.meta.url));
const WEB = join(ROOT, 'web');

/** The folder holding the two built-in data files (outside the repository). */
export function dataDir(env = process.env) {
  return resolve(env.LUMOREL_DATA_DIR || join(ROOT, '..', 'shared', 'data'));
}

export const DATA_FILES = ['lumorel_grade_merged.json', 'lumorel_ecdict_subset.json'];

/** The generated font files (tools/build-fonts.sh, `make fonts`), relative to ROOT. */
export const GENERATED_FONT_DIR = 'build/fonts';

/**
 * Fonts under their URL paths, taken from the npm font packages (dev dependencies) and,
 * for Charis SIL, from the generated folder. Several URL paths may name one file: a
 * variable font serves all its weights.
 */
// Charis SIL (phonetic transcriptions) is cut from the full Debian fonts at build time,
// keeping the IPA and phonetic-extension letters, so one file per face draws a whole
// transcription such as /ˈæpl/.
export const FONT_FILES = {
  '/fonts/Inter-400.woff2': 'node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2',
  '/fonts/Inter-500.woff2': 'node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2',
  '/fonts/Inter-600.woff2': 'node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2',
  '/fonts/Inter-700.woff2': 'node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2',
  '/fonts/SourceSerif4-400.woff2': 'node_modules/@fontsource-variable/source-serif-4/files/source-serif-4-latin-wght-normal.woff2',
  '/fonts/SourceSerif4-500.woff2': 'node_modules/@fontsource-variable/source-serif-4/files/source-serif-4-latin-wght-normal.woff2',
  '/fonts/SourceSerif4-600.woff2': 'node_modules/@fontsource-variable/source-serif-4/files/source-serif-4-latin-wght-normal.woff2',
  '/fonts/SourceSerif4-700.woff2': 'node_modules/@fontsource-variable/source-serif-4/files/source-serif-4-latin-wght-normal.woff2',
  '/fonts/PlusJakartaSans-400.woff2': 'node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-wght-normal.woff2',
  '/fonts/PlusJakartaSans-500.woff2': 'node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-wght-normal.woff2',
  '/fonts/PlusJakartaSans-600.woff2': 'node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-wght-normal.woff2',
  '/fonts/PlusJakartaSans-700.woff2': 'node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-wght-normal.woff2',
  '/fonts/CharisSIL-400.woff2': `${GENERATED_FONT_DIR}/CharisSIL-400.woff2`,
  '/fonts/CharisSIL-400-italic.woff2': `${GENERATED_FONT_DIR}/CharisSIL-400-italic.woff2`,
  '/fonts/CharisSIL-700.woff2': `${GENERATED_FONT_DIR}/CharisSIL-700.woff2`,
  // The fonts' licences travel with them.
  '/fonts/LICENSE-Inter.txt': 'node_modules/@fontsource-variable/inter/LICENSE',
  '/fonts/LICENSE-SourceSerif4.txt': 'node_modules/@fontsource-variable/source-serif-4/LICENSE',
  '/fonts/LICENSE-PlusJakartaSans.txt': 'node_modules/@fontsource-variable/plus-jakarta-sans/LICENSE',
  '/fonts/LICENSE-CharisSIL.txt': `${GENERATED_FONT_DIR}/LICENSE-CharisSIL.txt`,
};

function walk(dir, urlPrefix, out) {
  if (!existsSync(dir)) return;
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    const url = `${urlPrefix}/${name}`;
    if (statSync(full).isDirectory()) walk(full, url, out);
    else out.set(url, full);
  }
}

/** Throws, naming the command that builds them, when a generated font file is missing. */
function requireGeneratedFonts() {
  const missing = Object.values(FONT_FILES)
    .filter((rel) => rel.startsWith(`${GENERATED_FONT_DIR}/`) && !existsSync(join(ROOT, rel)));
  if (missing.length > 0) {
    throw new Error(`generated font files missing (${missing.join(', ')}): run \`make fonts\``);
  }
}

/**
 * Every file of the page: a Map from URL path to absolute file path, sorted by URL path.
 * Missing data files are left out (the page reports them when it loads); missing
 * generated fonts throw.
 */
export function pageFiles({ env = process.env } = {}) {
  const files = new Map();
  files.set('/index.html', join(WEB, 'index.html'));
  walk(join(WEB, 'src'), '/src', files);
  walk(join(WEB, 'styles'), '/styles', files);
  walk(join(WEB, 'public'), '', files);
  requireGeneratedFonts();
  for (const [url, rel] of Object.entries(FONT_FILES)) files.set(url, join(ROOT, rel));
  const data = dataDir(env);
  for (const name of DATA_FILES) {
    const full = join(data, name);
    if (existsSync(full)) files.set(`/${name}`, full);
  }
  return new Map([...files.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}
