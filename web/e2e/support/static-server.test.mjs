// The page server every browser test and `make serve` use.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { request } from 'node:http';
import { startStaticServer, routeFor } from '../../../tools/static-server.mjs';

let server;
let dataDir;
before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'lumorel-data-'));
  writeFileSync(join(dataDir, 'lumorel_grade_merged.json'), '{"apple":{"g":1}}');
  server = await startStaticServer({ env: { ...process.env, LUMOREL_DATA_DIR: dataDir } });
});
after(async () => {
  await server?.close();
  rmSync(dataDir, { recursive: true, force: true });
});

// Raw requests, so paths reach the server exactly as written (no client-side normalising).
function get(path, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: server.port, path, method }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('static page server', () => {
  test('listens on the loopback host and reports its address', () => {
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.ok(server.port > 0);
  });

  test('serves page files with their content types', async () => {
    const cases = [
      ['/index.html', 'text/html; charset=utf-8'],
      ['/src/main.js', 'text/javascript; charset=utf-8'],
      ['/styles/app.css', 'text/css; charset=utf-8'],
      ['/lumorel_grade_merged.json', 'application/json; charset=utf-8'],
    ];
    for (const [path, type] of cases) {
      const r = await get(path);
      assert.equal(r.status, 200, path);
      assert.equal(r.type, type, path);
    }
    assert.equal((await get('/lumorel_grade_merged.json')).body, '{"apple":{"g":1}}');
  });

  test('paths without an extension serve the page; with one, a missing file is a plain 404', async () => {
    for (const path of ['/', '/library', '/mine/settings', '/?x=1']) {
      const r = await get(path);
      assert.equal(r.status, 200, path);
      assert.match(r.body, /^<!doctype html>/i, path);
    }
    for (const path of ['/src/missing.js', '/styles/missing.css', '/lumorel_ecdict_subset.json', '/favicon.ico']) {
      const r = await get(path);
      assert.equal(r.status, 404, path);
      assert.equal(r.type, 'text/plain; charset=utf-8', path);
      assert.doesNotMatch(r.body, /<html/i, path);
    }
  });

  test('nothing outside the page files is reachable', async () => {
    for (const path of ['/../package.json', '/src/../../package.json', '/%2e%2e/package.json', '/src/%2e%2e%2f%2e%2e%2fpackage.json', '/tools/page-files.mjs', '/web/index.html', '/node_modules/playwright-core/package.json']) {
      const r = await get(path);
      assert.doesNotMatch(r.body, /"devDependencies"|pageFiles/, path);
      assert.notEqual(r.type, 'application/json; charset=utf-8', path);
    }
  });

  test('HEAD answers without a body; other methods are refused', async () => {
    const head = await get('/src/main.js', 'HEAD');
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
    assert.equal((await get('/index.html', 'POST')).status, 405);
  });

  test('two servers can run side by side on free ports', async () => {
    const other = await startStaticServer();
    try {
      assert.notEqual(other.port, server.port);
      assert.equal((await fetch(other.url)).status, 200);
    } finally {
      await other.close();
    }
  });
});

describe('routeFor', () => {
  const files = new Map([
    ['/index.html', '/w/index.html'],
    ['/src/a.js', '/w/src/a.js'],
  ]);
  const cases = [
    ['/src/a.js', { status: 200, file: '/w/src/a.js' }],
    ['/', { status: 200, file: '/w/index.html' }],
    ['/dash', { status: 200, file: '/w/index.html' }],
    ['/src/b.js', { status: 404 }],
    ['/src/a.js/', { status: 200, file: '/w/index.html' }],
    [null, { status: 404 }],
  ];
  for (const [path, want] of cases) {
    test(String(path), () => assert.deepEqual(routeFor(path, files), want));
  }
});
