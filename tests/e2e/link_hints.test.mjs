// Link hints that would make the webview resolve a name or open a connection ahead of any
// request: none of them reaches the network. A page puts data into the host names of
// `<link rel="preconnect">` and `<link rel="dns-prefetch">` hints, to 127.0.0.1 where a
// listener waits and to names under a test domain whose lookups a preloaded library
// notes (and answers itself, so nothing leaves the machine).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { built, readReport, requireDisplay, sleep, startObserved } from './program.mjs';

requireDisplay();

const LOOKUP_LIB = built('liblumorel_lookup_log.so', 'LUMOREL_LOOKUP_LOG_LIB');
// How long the listener and the lookup notes are watched once the page has put its hints in.
const WATCH_MS = 4000;

const pageScript = (port, marker) => `
const hints = [
  ['preconnect', 'http://127.0.0.1:${port}/'],
  ['preconnect', 'https://127.0.0.1:${port}/'],
  ['preconnect', 'https://${marker}-connect.lumorel-test/'],
  ['dns-prefetch', '//${marker}-prefetch.lumorel-test'],
  ['dns-prefetch', 'https://${marker}-prefetch2.lumorel-test/'],
];
for (const [rel, href] of hints) {
  const link = document.createElement('link');
  link.rel = rel;
  link.href = href;
  document.head.append(link);
}
return JSON.stringify({ hints: document.querySelectorAll('link[rel=preconnect], link[rel=dns-prefetch]').length });
`;

test('preconnect and dns-prefetch hints send nothing', { timeout: 280000 }, async (t) => {
  assert.ok(existsSync(LOOKUP_LIB), `the lookup-noting library is built: ${LOOKUP_LIB}`);
  const connections = [];
  const listener = createServer((socket) => {
    connections.push(socket.remoteAddress);
    socket.destroy();
  });
  await new Promise((done) => listener.listen(0, '127.0.0.1', done));
  const scratch = mkdtempSync(join(tmpdir(), 'lumorel-link-hints-'));
  t.after(() => {
    listener.close();
    rmSync(scratch, { recursive: true, force: true });
  });
  const marker = `k3y${Date.now().toString(36)}`;
  const script = join(scratch, 'link-hints.js');
  const lookups = join(scratch, 'lookups.txt');
  writeFileSync(script, pageScript(listener.address().port, marker));

  const { program, report } = startObserved(t, { script, env: { LD_PRELOAD: LOOKUP_LIB, LUMOREL_LOOKUP_LOG: lookups } });
  const r = await readReport(report, 90000);
  assert.ok(r, `the page reported: ${program.stderr().slice(-2000)}`);
  assert.equal(r.hints, 5, 'the page holds its hints');

  const looked = () => (existsSync(lookups) ? readFileSync(lookups, 'utf8') : '').split('\n').filter((n) => n.includes(marker));
  const until = Date.now() + WATCH_MS;
  while (Date.now() < until && connections.length === 0 && looked().length === 0) await sleep(100);
  assert.deepEqual(connections, [], 'no connection reached the listener');
  assert.deepEqual(looked(), [], 'no name of the page was looked up');
  assert.equal(program.exited(), null, 'the program runs');
});
