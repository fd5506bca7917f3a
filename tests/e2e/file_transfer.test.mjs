// Files cross between the page and the host as transfers (requests to the program's own
// scheme whose bodies and answers are bytes), in the real program: a 64 MiB file of NUL
// bytes (the size of the store's largest shard, and the file whose whole read as message
// text once took the host's memory and its main thread) round-trips through the page's
// own adapter; a file past the cap is refused before it is read, and no append grows a file
// past it; bytes that are not UTF-8 give the damaged-file verdict; and page code without
// the window's token is refused. The program keeps running through all of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readReport, requireDisplay, startObserved } from './program.mjs';

requireDisplay();

const MiB = 1024 * 1024;
const CAP = 72 * MiB;

test('files cross as transfers: 64 MiB round-trips, past the cap is refused, token-less calls are refused', { timeout: 170000 }, async (t) => {
  const { home, program, report } = startObserved(t, {
    script: 'file-transfer.js',
    prepare(h) {
      const ours = join(h.appData, 'lumorel');
      mkdirSync(ours, { recursive: true });
      writeFileSync(join(ours, 'huge.bin'), '');
      truncateSync(join(ours, 'huge.bin'), 1024 * MiB);
      writeFileSync(join(ours, 'latin1.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]));
    },
  });
  const r = await readReport(report, 150000);
  assert.ok(r, `the page reported: ${program.stderr().slice(-2000)}`);
  assert.equal(program.exited(), null, 'the program runs');
  const ours = join(home.appData, 'lumorel');

  assert.deepEqual(r.nulWrite, { ok: true });
  assert.deepEqual(r.nulRead, { length: 64 * MiB, allNul: true });
  assert.deepEqual(r.huge, {
    ok: false,
    error: `failed to read ${join(ours, 'huge.bin')}: the file is too large: ${1024 * MiB} bytes, at most ${CAP}`,
  });
  assert.equal(r.grow.ok, false);
  assert.equal(r.grow.error, `failed to write ${join(ours, 'nul.txt')}: the file would be larger than ${CAP} bytes`);
  assert.ok(statSync(join(ours, 'nul.txt')).size <= CAP);
  assert.deepEqual(r.latin1, { ok: false, error: 'failed to read lumorel/latin1.txt: the file is not UTF-8 text', notText: true });
  assert.equal(r.tokenless.status, 403);
  assert.deepEqual(JSON.parse(r.tokenless.body), { ok: false, error: "the message did not come from the window's page" });
  assert.deepEqual(r.planted, { ok: true, value: false });
  assert.equal(existsSync(join(ours, 'planted')), false);
});
