// The data folder and its exports in the real program are folders the page can never
// rename, remove or replace, and the reveal opens only a folder it holds: while the page
// tries again and again to put a file of its own where the exports folder is (as a page
// out to have the file manager open something else would), every reveal hands the
// desktop's folder handler a folder, and every attempt is refused with a clear error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readReport, requireDisplay, sleep, startObserved } from './program.mjs';

requireDisplay();

test('the kept folders cannot be taken, and every reveal opens a folder', { timeout: 170000 }, async (t) => {
  let log;
  const { home, program, report } = startObserved(t, {
    script: 'folder-reveal.js',
    prepare(h) {
      // A desktop of its own: the folder handler notes whether it was handed a folder.
      log = join(h.home, 'opened.log');
      const handler = join(h.home, 'folder-handler');
      writeFileSync(handler, `#!/bin/sh\nif [ -d "$1" ] && [ ! -L "$1" ]; then kind=folder; else kind=other; fi\necho "$kind $1" >> "${log}"\n`);
      chmodSync(handler, 0o755);
      mkdirSync(join(h.home, 'data', 'applications'), { recursive: true });
      writeFileSync(join(h.home, 'data', 'applications', 'folders.desktop'),
        `[Desktop Entry]\nType=Application\nName=folders\nExec=${handler} %f\nMimeType=inode/directory;\n`);
      mkdirSync(join(h.home, 'config'), { recursive: true });
      writeFileSync(join(h.home, 'config', 'mimeapps.list'), '[Default Applications]\ninode/directory=folders.desktop\n');
      mkdirSync(join(h.appData, 'lumorel', 'exports'), { recursive: true });
    },
  });
  const r = await readReport(report, 150000);
  assert.ok(r, `the page reported: ${program.stderr().slice(-2000)}`);
  const ours = join(home.appData, 'lumorel');
  const exports = join(ours, 'exports');
  const kept = ' (a folder the host keeps cannot be renamed, removed or replaced)';
  assert.equal(r.taken, 0, 'the page never took the exports folder\'s place');
  assert.deepEqual(r.refusals, {
    removed: `forbidden path: ${exports}${kept}`,
    moved: `forbidden path: ${exports}${kept}`,
    written: `forbidden path: ${exports}${kept}`,
  });
  assert.equal(r.reveals, 64);
  assert.ok(statSync(exports).isDirectory());
  // Each launch of the handler notes one line; wait for all 64.
  const lines = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  for (let i = 0; i < 600 && lines().length < 64; i++) await sleep(50);
  assert.equal(lines().length, 64);
  assert.deepEqual(lines().filter((l) => !l.startsWith('folder ')), [], 'the handler was only ever handed a folder');
  assert.deepEqual([...new Set(lines())].sort(), [`folder ${ours}`, `folder ${exports}`]);
});
