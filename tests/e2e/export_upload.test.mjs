// Export uploads in the real program: the parts of an export go to a temporary file in a
// folder of the host's own, which no export's name can meet (an export named like an
// old temporary file stays untouched); an upload is refused past the largest file the
// import reads, and then leaves nothing; an upload the page left midway is gone once the
// program has ended; and what a program killed midway left is removed at the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readReport, requireDisplay, startObserved } from './program.mjs';

requireDisplay();

const MiB = 1024 * 1024;
const MAX_IMPORT_BYTES = 448 * MiB;
const entries = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : null);

test('uploads are capped, live apart from the exports, and a failed or abandoned one leaves nothing', { timeout: 170000 }, async (t) => {
  let data;
  const { program, report } = startObserved(t, {
    script: 'export-upload.js',
    prepare(h) {
      data = join(h.appData, 'lumorel');
      mkdirSync(join(data, 'exports'), { recursive: true });
      writeFileSync(join(data, 'exports', '.pabc.tmp'), 'the user\'s own file');
    },
  });
  const r = await readReport(report, 150000);
  assert.ok(r, `the page reported: ${program.stderr().slice(-2000)}`);
  const exports = join(data, 'exports');
  const uploads = join(data, '.uploads');

  assert.equal(r.left, null);
  assert.deepEqual(r.endless, {
    sent: MAX_IMPORT_BYTES,
    refusal: `File too large: an export file holds at most ${MAX_IMPORT_BYTES} bytes`,
  });
  assert.equal(r.whole, join(exports, 'whole.lmx'));
  assert.equal(readFileSync(join(exports, 'whole.lmx'), 'utf8'), 'a whole export');
  assert.deepEqual(entries(exports), ['.pabc.tmp', 'whole.lmx'], 'nothing of an upload under way among the exports');
  assert.equal(readFileSync(join(exports, '.pabc.tmp'), 'utf8'), 'the user\'s own file');
  assert.equal(entries(uploads).length, 1, 'only the upload left midway is there; the refused one is gone');

  // The program ends the ordinary way: the upload left midway goes with it.
  await program.stop();
  assert.deepEqual(entries(uploads), []);
  assert.deepEqual(entries(exports), ['.pabc.tmp', 'whole.lmx']);
});

test('what a program that ended abnormally left of its uploads is removed at the next start', { timeout: 170000 }, async (t) => {
  let data;
  const { program, report } = startObserved(t, {
    prepare(h) {
      data = join(h.appData, 'lumorel');
      mkdirSync(join(data, '.uploads', 'odd'), { recursive: true });
      writeFileSync(join(data, '.uploads', 'left-0123456789abcdef.part'), 'half');
      mkdirSync(join(data, 'exports'), { recursive: true });
      writeFileSync(join(data, 'exports', 'kept.lmx'), 'kept');
    },
  });
  assert.ok(await readReport(report, 150000), `the page reported: ${program.stderr().slice(-2000)}`);
  assert.equal(existsSync(join(data, '.uploads')), false);
  assert.deepEqual(entries(join(data, 'exports')), ['kept.lmx']);
});
