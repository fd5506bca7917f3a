// The command bridge in the real program: the page's calls through its own shell
// modules (web/src/shell/) are decided by the command authority and the file scopes.
// The test observer (LUMOREL_E2E_REPORT) makes the calls in the page and reports the
// answers; the program's data folder is a temporary one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { readReport, requireDisplay, startObserved } from './program.mjs';

requireDisplay();

test('page calls: refused commands, forbidden paths and file work inside the data folder', async (t) => {
  const { home, program, report } = startObserved(t);

  const r = await readReport(report, 120000);
  assert.ok(r, 'the page reported');
  program.noteHelpers();
  const b = r.bridge;
  assert.ok(b && !b.probeError, `bridge checks ran: ${JSON.stringify(b)}`);

  assert.equal(b.inHost, true, 'our page carries the bridge global');
  assert.equal(b.label, 'main');

  // Refused by the authority, with exactly its text (a plain string, not an Error).
  assert.deepEqual(b.show, { ok: false, error: 'Command plugin:window|show not allowed by ACL', type: 'string' });
  assert.deepEqual(b.hide, { ok: false, error: 'Command plugin:window|hide not allowed by ACL', type: 'string' });
  // A plain name reaches the host's own handler: the data directory, canonical.
  assert.deepEqual(b.hostUnknown, { ok: true, value: join(home.appData, 'lumorel') });

  // Outside the scopes.
  assert.deepEqual(b.etcPasswd, { ok: false, error: 'forbidden path: /etc/passwd', type: 'string' });
  assert.equal(b.climb.ok, false);
  assert.equal(b.climb.error, `forbidden path: ${join(home.appData, 'lumorel')}/../../e2e-outside.txt`);
  assert.equal(existsSync(join(home.home, 'data', 'e2e-outside.txt')), false, 'nothing written outside');

  // Inside: folder, write, rename into place, read back.
  for (const step of ['mkdir', 'write', 'rename', 'read', 'existsAfterRename', 'emit']) {
    assert.equal(b[step].ok, true, `${step}: ${JSON.stringify(b[step])}`);
  }
  assert.equal(b.readBackEqual, true, 'the text read back is the text written');
  assert.equal(b.existsAfterRename.value, false, 'the temporary copy was moved');
  const onDisk = readFileSync(join(home.appData, 'lumorel', 'e2e-probe.txt'), 'utf8');
  assert.equal(onDisk, b.read.value, 'the file is in the temporary data folder');

  // An event emitted through the host reaches the page's listener.
  assert.deepEqual(b.event, { event: 'e2e-probe', id: b.event?.id, payload: { n: 1 } });
  assert.equal(typeof b.event.id, 'number');

  // Command arguments never reach the log.
  assert.equal(program.stderr().includes('e2e 探针'), false, 'the written text is not logged');
});
