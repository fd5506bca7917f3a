#!/usr/bin/env node
// Generates the host's asset table as C++ source: every page file brotli-compressed,
// files with equal content sharing one stream (the weights of a variable font), the
// script hashes the page's content security policy admits ("sha256-" + Base64 of the
// SHA-256 of each .js file, in path order) and each HTML page's inline-script hashes.
//
//   node tools/gen-assets.mjs --out FILE.cpp [--function ns::name] [--files LIST.json]
//                             [--depfile FILE.d] [--cache DIR] [--quality 0..11]
//   node tools/gen-assets.mjs --origins FILE.cpp
//
// --origins writes the origins the page talks to, read from the page's own settings
// modules, as the C++ that the host's content security policy is built from.
//
// Without --files the page files come from tools/page-files.mjs; LIST.json is an
// object of URL path -> file (relative to the list's folder), for test fixtures.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

const brotli = promisify(zlib.brotliCompress);

export const DEFAULT_QUALITY = 11;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

/** "sha256-" + standard Base64 of the SHA-256 digest: a CSP hash source without quotes. */
export function scriptHash(bytes) {
  return `sha256-${sha256(bytes).toString('base64')}`;
}

const EXECUTED_TYPES = new Set(['', 'module', 'text/javascript', 'application/javascript', 'importmap']);

/** Hashes of the inline scripts of an HTML text (scripts with a src attribute have none). */
export function inlineScriptHashes(html) {
  const hashes = [];
  for (const [, attrs, body] of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\bsrc\s*=/i.test(attrs)) continue;
    const type = /\btype\s*=\s*["']?([^"'\s>]*)/i.exec(attrs)?.[1]?.toLowerCase() ?? '';
    if (!EXECUTED_TYPES.has(type) || body.length === 0) continue;
    hashes.push(scriptHash(Buffer.from(body, 'utf8')));
  }
  return hashes;
}

async function compress(bytes, quality, cacheDir) {
  const key = `${sha256(bytes).toString('hex')}-q${quality}.br`;
  const cached = cacheDir && join(cacheDir, key);
  if (cached && existsSync(cached)) return readFileSync(cached);
  const out = await brotli(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: quality,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 24,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  if (cached) {
    mkdirSync(cacheDir, { recursive: true });
    writeFileSync(`${cached}.tmp`, out);
    renameSync(`${cached}.tmp`, cached);
  }
  return out;
}

/**
 * Builds the table from a Map of URL path -> file. Missing files are left out with a
 * warning. Returns { streams: [{ compressed, size }], files: [[url, index]],
 * scriptHashes, pageHashes: [[url, hashes]], inputs }.
 */
export async function buildAssetTable(fileMap, { quality = DEFAULT_QUALITY, cacheDir = null, warn = console.warn } = {}) {
  const urls = [...fileMap.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const streamIndex = new Map(); // content digest -> index
  const contents = [];
  const files = [];
  const scriptHashes = [];
  const pageHashes = [];
  const inputs = [];
  for (const url of urls) {
    const path = fileMap.get(url);
    if (!url.startsWith('/')) throw new Error(`URL path must begin with "/": ${url}`);
    if (!existsSync(path)) {
      warn(`[gen-assets] missing, left out: ${url} (${path})`);
      continue;
    }
    inputs.push(path);
    const bytes = readFileSync(path);
    const digest = sha256(bytes).toString('hex');
    if (!streamIndex.has(digest)) {
      streamIndex.set(digest, contents.length);
      contents.push(bytes);
    }
    files.push([url, streamIndex.get(digest)]);
    if (url.endsWith('.js')) scriptHashes.push(scriptHash(bytes));
    if (url.endsWith('.html')) pageHashes.push([url, inlineScriptHashes(bytes.toString('utf8'))]);
  }
  const compressed = await Promise.all(contents.map((bytes) => compress(bytes, quality, cacheDir)));
  const streams = compressed.map((c, i) => ({ compressed: c, size: contents[i].length }));
  return { streams, files, scriptHashes, pageHashes, inputs };
}

const RAW = new Set(
  [...' !#$%&\'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~'].map((c) =>
    c.charCodeAt(0),
  ),
);

/** Bytes as adjacent C++ string literals; every escape is a full three-digit octal one. */
export function byteLiteral(bytes, lineBytes = 160) {
  const lines = [];
  for (let start = 0; start < bytes.length; start += lineBytes) {
    let s = '"';
    const end = Math.min(bytes.length, start + lineBytes);
    for (let i = start; i < end; i++) {
      const b = bytes[i];
      s += RAW.has(b) ? String.fromCharCode(b) : `\\${b.toString(8).padStart(3, '0')}`;
    }
    lines.push(`${s}"`);
  }
  return lines.length ? lines.join('\n    ') : '""';
}

const cppString = (text) => JSON.stringify(text); // URL paths and hashes are plain ASCII

/** The C++ source defining `qualifiedName()` that returns the table. */
export function renderCpp(table, qualifiedName = 'lumorel::embedded::page_assets') {
  const parts = qualifiedName.split('::');
  const fn = parts.pop();
  const ns = parts.join('::');
  const out = [];
  out.push('// Generated by tools/gen-assets.mjs from the page files. Do not edit.');
  out.push('#include "src/shell/asset_table.h"', '', 'namespace {', '');
  table.streams.forEach((s, i) => {
    out.push(`// ${s.compressed.length} bytes, ${s.size} decoded`);
    out.push(`constexpr char kStream${i}[] =\n    ${byteLiteral(s.compressed)};`, '');
  });
  out.push('}  // namespace', '');
  if (ns) out.push(`namespace ${ns} {`, '');
  out.push(`lumorel::shell::AssetTable ${fn}() {`);
  out.push('  using lumorel::shell::as_bytes;');
  out.push('  std::vector<lumorel::shell::AssetStream> streams{');
  table.streams.forEach((s, i) => out.push(`      {as_bytes(kStream${i}, sizeof kStream${i} - 1), ${s.size}u},`));
  out.push('  };');
  out.push('  lumorel::shell::AssetTable::FileMap files{');
  for (const [url, index] of table.files) out.push(`      {${cppString(url)}, ${index}u},`);
  out.push('  };');
  out.push('  std::vector<std::string> script_hashes{');
  for (const h of table.scriptHashes) out.push(`      ${cppString(h)},`);
  out.push('  };');
  out.push('  lumorel::shell::AssetTable::PageHashes page_hashes{');
  for (const [url, hashes] of table.pageHashes) {
    out.push(`      {${cppString(url)}, {${hashes.map(cppString).join(', ')}}},`);
  }
  out.push('  };');
  out.push('  return {std::move(streams), std::move(files), std::move(script_hashes), std::move(page_hashes)};');
  out.push('}');
  if (ns) out.push('', `}  // namespace ${ns}`);
  return `${out.join('\n')}\n`;
}

// The page's settings that name the servers it talks to, in the order the host's
// PageOrigins record (manifest/page_origins.h) lists them.
export const ORIGIN_SETTINGS = [
  ['account_server', 'web/src/data/server-config.js', 'DEFAULT_SERVER_URL'],
  ['uapi', 'web/src/dict/services-config.js', 'UAPI_BASE'],
  ['ruseo', 'web/src/dict/services-config.js', 'RUSEO_BASE'],
  ['dictdev', 'web/src/dict/services-config.js', 'DICTDEV_BASE'],
  ['freedict', 'web/src/dict/services-config.js', 'FREEDICT_BASE'],
  ['audio', 'web/src/dict/services-config.js', 'AUDIO_BASE'],
];

const REPO_ROOT = fileURLToPath(new URL('..', import.meta.url));

/** The origin (scheme and host, no path or trailing "/") of an HTTPS base address. */
export function httpsOrigin(address) {
  const url = new URL(address);
  if (url.protocol !== 'https:') throw new Error(`not an HTTPS address: ${address}`);
  if (url.username || url.password) throw new Error(`an address with user info: ${address}`);
  return url.origin;
}

/** [[field, origin]] from the page's settings modules (imported: they are side-effect free). */
export async function pageOrigins(root = REPO_ROOT) {
  const out = [];
  for (const [field, file, name] of ORIGIN_SETTINGS) {
    const mod = await import(pathToFileURL(join(root, file)).href);
    if (typeof mod[name] !== 'string') throw new Error(`${file} exports no text ${name}`);
    out.push([field, httpsOrigin(mod[name])]);
  }
  return out;
}

/** The C++ source defining lumorel::manifest::page_origins(). */
export function renderOriginsCpp(origins) {
  const out = [
    '// Generated by tools/gen-assets.mjs from the page\'s settings modules. Do not edit.',
    '#include "manifest/page_origins.h"',
    '',
    'namespace lumorel::manifest {',
    '',
    'const PageOrigins& page_origins() {',
    '  static constexpr PageOrigins origins{',
  ];
  for (const [field, origin] of origins) out.push(`      .${field} = ${cppString(origin)},`);
  out.push('  };', '  return origins;', '}', '', '}  // namespace lumorel::manifest');
  return `${out.join('\n')}\n`;
}

function readFileList(listPath) {
  const base = dirname(resolve(listPath));
  const entries = JSON.parse(readFileSync(listPath, 'utf8'));
  return new Map(Object.entries(entries).map(([url, file]) => [url, resolve(base, file)]));
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i++) {
    const m = /^--([a-z-]+)$/.exec(argv[i]);
    if (!m || i + 1 >= argv.length) throw new Error(`unexpected argument: ${argv[i]}`);
    args[m[1]] = argv[++i];
  }
  if (!args.out && !args.origins) throw new Error('--out FILE or --origins FILE is required');
  return args;
}

const escapeDep = (p) => p.replace(/([ #$\\])/g, '\\$1');

function writeAtomically(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(`${path}.tmp`, text);
  renameSync(`${path}.tmp`, path);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.origins) {
    const origins = await pageOrigins();
    writeAtomically(args.origins, renderOriginsCpp(origins));
    console.log(`[gen-assets] ${origins.length} origins: ${origins.map(([, o]) => o).join(' ')}`);
    return;
  }
  let fileMap;
  if (args.files) fileMap = readFileList(args.files);
  else fileMap = (await import('./page-files.mjs')).pageFiles();
  const quality = args.quality === undefined ? DEFAULT_QUALITY : Number(args.quality);
  const table = await buildAssetTable(fileMap, { quality, cacheDir: args.cache ?? null });
  const source = renderCpp(table, args.function);
  // Written even when unchanged: the build runs this only when an input changed, and
  // the output must then be newer than every input.
  writeAtomically(args.out, source);
  if (args.depfile) {
    const deps = [...table.inputs, fileURLToPath(import.meta.url)];
    if (!args.files) deps.push(fileURLToPath(new URL('./page-files.mjs', import.meta.url)));
    else deps.push(resolve(args.files));
    writeAtomically(args.depfile, `${escapeDep(resolve(args.out))}: ${deps.map(escapeDep).join(' \\\n  ')}\n`);
  }
  const packed = table.streams.reduce((n, s) => n + s.compressed.length, 0);
  const raw = table.streams.reduce((n, s) => n + s.size, 0);
  console.log(`[gen-assets] ${table.files.length} paths, ${table.streams.length} streams, ${packed} bytes (${raw} decoded)`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main().catch((e) => {
    console.error(`[gen-assets] ${e.message}`);
    process.exit(1);
  });
}
