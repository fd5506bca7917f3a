// Page calls at the edges of what the host admits, in the real program: the webview's
// own storage lies outside the folder the page's file scopes admit (and an older
// build's storage there is moved out), the granted folders cannot be removed, text
// that is not UTF-8 is refused, paths and messages over their limits are refused with
// a clear error, and the window and path commands the page is granted answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readReport, requireDisplay, startObserved } from './program.mjs';

requireDisplay();

test('file calls at the limits, the webview storage, and the window and path commands', { timeout: 280000 }, async (t) => {
  const { home, program, report } = startObserved(t, {
    script: 'file-limits.js',
    prepare(h) {
      const ours = join(h.appData, 'lumorel');
      mkdirSync(ours, { recursive: true });
      writeFileSync(join(ours, 'store.json'), 'LM2:词库');
      writeFileSync(join(ours, 'old-shard'), 'x');
      writeFileSync(join(ours, 'latin1.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a])); // "café" in Latin-1
      // What an older build kept inside the data folder.
      mkdirSync(join(h.appData, 'webview'), { recursive: true });
      writeFileSync(join(h.appData, 'webview', 'older-marker'), 'older');
    },
  });

  const r = await readReport(report, 150000);
  assert.ok(r, `the page reported: ${program.stderr().slice(-2000)}`);
  assert.equal(program.exited(), null, 'the program runs');
  const ours = join(home.appData, 'lumorel');

  assert.deepEqual(r.appDataDir, { ok: true, value: home.appData });
  assert.deepEqual(r.storePath, { ok: true, value: join(ours, 'store.json') });
  assert.deepEqual(r.innerSize, { ok: true, value: { width: 1100, height: 800 } });
  assert.deepEqual(r.toggleMaximize, { ok: true, value: null });

  assert.equal(r.localStorage, 'kept');
  assert.deepEqual(r.webviewInScope, { ok: true, value: false }, 'no webview storage in the data folder');
  assert.equal(existsSync(join(home.appData, 'webview')), false);
  assert.equal(readFileSync(join(home.webviewData, 'older-marker'), 'utf8'), 'older', 'an older build\'s storage moved out');
  assert.ok(statSync(home.webviewData).isDirectory());

  assert.deepEqual(r.removeDataFolder, {
    ok: false,
    error: `forbidden path: ${home.appData} (a granted folder itself cannot be removed)`,
  });
  assert.deepEqual(r.removeOurFolder, { ok: false, error: `forbidden path: ${ours} (a granted folder itself cannot be removed)` });
  assert.deepEqual(r.stillThere, { ok: true, value: true });
  assert.deepEqual(r.removeInside, { ok: true, value: null });
  assert.equal(existsSync(join(ours, 'old-shard')), false);

  assert.deepEqual(r.notUtf8, { ok: false, error: 'failed to read lumorel/latin1.txt: the file is not UTF-8 text' });
  assert.deepEqual(r.utf8, { ok: true, value: 'LM2:词库' });

  assert.equal(r.longPath.ok, false);
  assert.equal(r.longPath.error, 'path too long: 200009 bytes, at most 4095');
  assert.deepEqual(r.longTransfer, { ok: false, error: 'transfer call too large: at most 65536 bytes' });
  assert.deepEqual(r.tooLarge, { ok: false, error: 'command message too large: at most 2097152 bytes' });
  assert.equal(existsSync(join(ours, 'too-large')), false);
  assert.deepEqual(r.afterLimits, { ok: true, value: true }, 'the bridge answers after the refusals');
});
