// A secret store that hangs (its daemon stopped: calls get no answer until the bus gives
// up) does not freeze the window: the machine-key command runs off the main thread, the
// host keeps answering the page, and after the time limit the key banner says that the
// secret store did not answer, with the key file and the store left as they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireDisplay, x } from './program.mjs';
import { OK_TEXT, closeAndTime, desktopHome, requireKeyringTools } from './support/desktop.mjs';

requireDisplay();
requireKeyringTools();

test('a hung secret store leaves the window answering and the key banner explains', async (t) => {
  const { folder, cleanup, keyring, drive } = desktopHome(t);
  const session = await keyring();
  const first = drive(session, [{ add: 'constructor' }], 'first');
  assert.equal((await first.result())?.banner, OK_TEXT);
  await closeAndTime(first.program);
  const key = readFileSync(join(folder, '.key'));
  const store = readFileSync(join(folder, 'store.json'));

  const daemons = x('pgrep', '-g', String(session.pgid), 'gnome-keyring').split('\n').filter(Boolean);
  assert.ok(daemons.length > 0, 'the keyring daemon runs');
  const signal = (name) => { for (const pid of daemons) { try { process.kill(Number(pid), name); } catch { /* gone */ } } };
  signal('SIGSTOP');
  cleanup(() => signal('SIGCONT'));

  const run = drive(session, [{ pingUntilBanner: '系统密钥库无响应' }], 'hung');
  const seen = await run.result();
  assert.ok(seen?.bannerSeen?.includes('系统密钥库无响应'), JSON.stringify(seen));
  assert.match(seen.bannerSeen, /原样/, 'the banner says the data is kept');
  // One after the other, the page's calls were answered while the key command waited.
  assert.ok(seen.pings >= 10, `the host answered while the secret store hung (${seen.pings} answers)`);
  await closeAndTime(run.program);
  assert.deepEqual(readFileSync(join(folder, '.key')), key);
  assert.deepEqual(readFileSync(join(folder, 'store.json')), store);
});
