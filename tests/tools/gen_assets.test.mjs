// The asset-table generator on a small fixture page: shared streams, script hashes,
// inline-script hashes, the emitted C++ and the depfile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';
import {
  buildAssetTable, byteLiteral, httpsOrigin, inlineScriptHashes, pageOrigins, renderCpp, renderOriginsCpp, scriptHash,
} from '../../tools/gen-assets.mjs';

const FIXTURE = fileURLToPath(new URL('../unit/fixtures/page/', import.meta.url));
const GENERATOR = fileURLToPath(new URL('../../tools/gen-assets.mjs', import.meta.url));
const quiet = { quality: 5, warn: () => {} };

function fixtureCopy(t) {
  const dir = mkdtempSync(join(tmpdir(), 'gen-assets-'));
  cpSync(FIXTURE, dir, { recursive: true });
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const list = JSON.parse(readFileSync(join(dir, 'files.json'), 'utf8'));
  const files = new Map(Object.entries(list).map(([url, f]) => [url, join(dir, f)]));
  return { dir, files };
}

test('equal files share one stream and every stream decodes to its file', async (t) => {
  const { files } = fixtureCopy(t);
  const table = await buildAssetTable(files, quiet);
  const index = new Map(table.files);
  assert.equal(index.get('/fonts/Face-400.woff2'), index.get('/fonts/Face-700.woff2'));
  assert.equal(index.get('/data.json'), index.get('/README'));
  const distinct = new Set([...files.values()].map((f) => readFileSync(f).toString('hex')));
  assert.equal(table.streams.length, distinct.size);
  for (const [url, i] of table.files) {
    const bytes = readFileSync(files.get(url));
    assert.deepEqual(brotliDecompressSync(table.streams[i].compressed), bytes, url);
    assert.equal(table.streams[i].size, bytes.length, url);
  }
  assert.deepEqual(table.files.map(([url]) => url), [...files.keys()].sort());
});

test('script hashes follow path order and a changed script changes only its own', async (t) => {
  const { dir, files } = fixtureCopy(t);
  const before = await buildAssetTable(files, quiet);
  const digest = (f) => `sha256-${createHash('sha256').update(readFileSync(join(dir, f))).digest('base64')}`;
  assert.deepEqual(before.scriptHashes, [digest('app.js'), digest('util.js')]);
  assert.match(before.scriptHashes[0], /^sha256-[A-Za-z0-9+/]{43}=$/);

  appendFileSync(join(dir, 'util.js'), '// changed\n');
  const after = await buildAssetTable(files, quiet);
  assert.equal(after.scriptHashes[0], before.scriptHashes[0]);
  assert.notEqual(after.scriptHashes[1], before.scriptHashes[1]);
  assert.equal(after.scriptHashes[1], digest('util.js'));
});

test('each HTML page gets the hashes of its executed inline scripts', async (t) => {
  const { files } = fixtureCopy(t);
  const table = await buildAssetTable(files, quiet);
  const pages = new Map(table.pageHashes);
  assert.deepEqual([...pages.keys()], ['/about.html', '/docs/index.html', '/index.html']);
  assert.deepEqual(pages.get('/index.html'), []);
  assert.deepEqual(pages.get('/docs/index.html'), [
    scriptHash(Buffer.from('window.inlineOne = 1;')),
    scriptHash(Buffer.from('window.inlineTwo = 2;')),
  ]);
  assert.deepEqual(inlineScriptHashes('<script src="/a.js"></script><SCRIPT type="importmap">{}</SCRIPT><script type="text/plain">x</script><script></script>'), [
    scriptHash(Buffer.from('{}')),
  ]);
});

test('a missing file is left out with a warning', async (t) => {
  const { dir, files } = fixtureCopy(t);
  files.set('/gone.js', join(dir, 'gone.js'));
  const warnings = [];
  const table = await buildAssetTable(files, { quality: 5, warn: (w) => warnings.push(w) });
  assert.equal(table.files.some(([url]) => url === '/gone.js'), false);
  assert.equal(table.scriptHashes.length, 2);
  assert.match(warnings.join('\n'), /gone\.js/);
});

test('byte literals escape with full octal escapes so no digit is swallowed', () => {
  assert.equal(byteLiteral(Buffer.from([0x01, 0x31, 0x22, 0x5c, 0x3f, 0x41, 0x00, 0xff])), '"\\0011\\042\\134\\077A\\000\\377"');
  assert.equal(byteLiteral(Buffer.alloc(0)), '""');
  assert.equal(byteLiteral(Buffer.from('abcd'), 2), '"ab"\n    "cd"');
});

test('the emitted C++ defines the named function with every path, stream and hash', async (t) => {
  const { files } = fixtureCopy(t);
  const table = await buildAssetTable(files, quiet);
  const cpp = renderCpp(table, 'demo::assets::table');
  assert.match(cpp, /namespace demo::assets \{/);
  assert.match(cpp, /lumorel::shell::AssetTable table\(\) \{/);
  for (const [url] of table.files) assert.ok(cpp.includes(JSON.stringify(url)), url);
  for (const h of table.scriptHashes) assert.ok(cpp.includes(JSON.stringify(h)), h);
  assert.equal(cpp.match(/constexpr char kStream\d+\[\]/g).length, table.streams.length);
});

test('the command line writes the source and a depfile naming every input', (t) => {
  const { dir } = fixtureCopy(t);
  const out = join(dir, 'out', 'assets.cpp');
  execFileSync(process.execPath, [GENERATOR, '--out', out, '--files', join(dir, 'files.json'), '--depfile', `${out}.d`,
    '--function', 'x::y', '--quality', '3', '--cache', join(dir, 'cache')], { stdio: 'pipe' });
  assert.match(readFileSync(out, 'utf8'), /AssetTable y\(\)/);
  const dep = readFileSync(`${out}.d`, 'utf8');
  for (const f of ['index.html', 'util.js', 'face.woff2', 'files.json', 'gen-assets.mjs']) assert.ok(dep.includes(f), f);
  // a second run reuses the cached streams and gives the same source
  const first = readFileSync(out, 'utf8');
  writeFileSync(out, '');
  execFileSync(process.execPath, [GENERATOR, '--out', out, '--files', join(dir, 'files.json'), '--function', 'x::y',
    '--quality', '3', '--cache', join(dir, 'cache')], { stdio: 'pipe' });
  assert.equal(readFileSync(out, 'utf8'), first);
});

test('the policy origins are the page settings modules\' addresses, reduced to scheme and host', async (t) => {
  const { DEFAULT_SERVER_URL } = await import('../../web/src/data/server-config.js');
  const services = await import('../../web/src/dict/services-config.js');
  const origin = (address) => new URL(address).origin;
  const origins = await pageOrigins();
  assert.deepEqual(origins, [
    ['account_server', origin(DEFAULT_SERVER_URL)],
    ['uapi', origin(services.UAPI_BASE)],
    ['ruseo', origin(services.RUSEO_BASE)],
    ['dictdev', origin(services.DICTDEV_BASE)],
    ['freedict', origin(services.FREEDICT_BASE)],
    ['audio', origin(services.AUDIO_BASE)],
  ]);
  for (const [, o] of origins) assert.match(o, /^https:\/\/[^/]+$/);

  // What the command line writes is what the host compiles.
  const dir = mkdtempSync(join(tmpdir(), 'gen-origins-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const out = join(dir, 'page_origins.cpp');
  execFileSync(process.execPath, [GENERATOR, '--origins', out], { stdio: 'ignore' });
  const source = readFileSync(out, 'utf8');
  assert.equal(source, renderOriginsCpp(origins));
  for (const [field, o] of origins) assert.ok(source.includes(`.${field} = "${o}",`), field);
});

test('only HTTPS base addresses become origins; paths, ports and slashes are handled', () => {
  assert.equal(httpsOrigin('https://api.example.test/v1/'), 'https://api.example.test');
  assert.equal(httpsOrigin('https://api.example.test:8443/x'), 'https://api.example.test:8443');
  assert.equal(httpsOrigin('https://API.Example.test'), 'https://api.example.test');
  assert.throws(() => httpsOrigin('http://api.example.test'), /not an HTTPS address/);
  assert.throws(() => httpsOrigin('https://user:pw@api.example.test'), /user info/);
  assert.throws(() => httpsOrigin('not a url'));
});
