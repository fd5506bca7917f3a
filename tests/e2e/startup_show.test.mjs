// The real program under the X display: its hidden window "main" appears about 3 s
// after start, with its title, size limits and icon, and the page it shows was served
// from the embedded table under the content security policy. The program's test
// observer (LUMOREL_E2E_REPORT) reports what the page saw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { pageFiles } from '../../tools/page-files.mjs';
import { scriptHash, inlineScriptHashes, pageOrigins } from '../../tools/gen-assets.mjs';
import { descendants, mainWindowsOf, readReport, requireDisplay, sleep, startObserved, windowsOf, x, TITLE } from './program.mjs';

requireDisplay();

// The origins come from the page's own settings modules, in the policy's order.
async function expectedPolicy() {
  const o = Object.fromEntries(await pageOrigins());
  const files = pageFiles();
  const scripts = [...files].filter(([url, f]) => url.endsWith('.js') && existsSync(f)).map(([, f]) => scriptHash(readFileSync(f)));
  const inline = inlineScriptHashes(readFileSync(files.get('/index.html'), 'utf8'));
  const base = [
    "default-src 'self'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self'",
    ["script-src 'self'", ...[...scripts, ...inline].map((h) => `'${h}'`)].join(' '),
    `connect-src 'self' ${o.account_server} ${o.uapi} ${o.ruseo} ${o.dictdev} ${o.freedict}`,
    `media-src 'self' ${o.uapi} ${o.audio}`,
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
  ];
  return base.join('; ');
}

function rssKiB(pid, field = 'VmRSS') {
  try {
    const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0; // the process ended meanwhile
  }
}

test('window main appears about 3 s after start and shows the embedded page under the policy', async (t) => {
  const { program, report } = startObserved(t);
  const { child, started } = program;

  // Poll until the window is visible; note whether it existed hidden before that.
  let hiddenSeen = false;
  let shownAfter = null;
  while (Date.now() - started < 20000 && !program.exited()) {
    if (windowsOf(child.pid, true).length) {
      shownAfter = Date.now() - started;
      break;
    }
    if (mainWindowsOf(child.pid, false).length) hiddenSeen = true;
    await sleep(100);
  }
  assert.equal(program.exited(), null, 'the program is still running');
  assert.ok(shownAfter !== null, 'the window became visible');
  assert.ok(shownAfter >= 2900, `shown ${shownAfter} ms after start, not before the 3 s task`);
  assert.ok(hiddenSeen, 'the window existed, hidden, before it was shown');
  console.log(`window visible ${shownAfter} ms after start`);

  const [win] = windowsOf(child.pid, true);
  assert.equal(x('xdotool', 'getwindowname', win), TITLE);
  const geometry = x('xwininfo', '-id', win);
  assert.match(geometry, /Width: 1100\b/);
  assert.match(geometry, /Height: 800\b/);
  const hints = x('xprop', '-id', win, 'WM_NORMAL_HINTS');
  assert.match(hints, /minimum size: 360 by 600/);
  assert.match(x('xprop', '-id', win, '_NET_WM_ICON'), /Icon \(16 x 16\)/);

  // The observer writes once the page has loaded and its checks are done.
  const r = await readReport(report);
  assert.ok(r, 'the page reported');
  program.noteHelpers();
  assert.equal(r.probeError, undefined);

  const skeleton = pageFiles().get('/index.html');
  if (!existsSync(skeleton)) {
    t.diagnostic('web/index.html is not there yet: page checks skipped');
    return;
  }
  assert.equal(r.href, 'lumorel://localhost/index.html');
  assert.equal(r.secure, true, 'a secure context');
  assert.equal(r.status, 200);
  assert.equal(r.contentType, 'text/html; charset=utf-8');
  assert.equal(r.bodySha256, createHash('sha256').update(readFileSync(skeleton)).digest('hex'), 'the embedded skeleton');
  assert.equal(r.csp, await expectedPolicy());
  assert.equal(r.evalAllowed, false, 'the policy is enforced: no eval');
  assert.equal(r.inlineScriptRan, false, 'the policy is enforced: no inline script without a hash');
  assert.deepEqual(r.missingScript, { status: 404, contentType: 'text/plain; charset=utf-8' });
  assert.equal(r.stayedAfterLink, true, 'a link to another origin does not replace the page');
  assert.equal(r.stayedAfterFileUrl, true, 'a file address does not replace the page');
  // A refused address is logged by where it led only: its path or query may carry a token.
  assert.match(program.stderr(), /\[shell\] navigation refused: http:\/\/127\.0\.0\.1:39999\n/);
  assert.equal(program.stderr().includes('/elsewhere'), false, program.stderr());

  const pids = [child.pid, ...descendants(child.pid)];
  const host = rssKiB(child.pid);
  const all = pids.reduce((n, p) => n + rssKiB(p), 0);
  const anon = rssKiB(child.pid, 'RssAnon');
  console.log(`resident memory after load: host ${Math.round(host / 1024)} MiB (${Math.round(anon / 1024)} MiB anonymous), ` +
    `with webview processes ${Math.round(all / 1024)} MiB`);

  child.kill('SIGTERM');
  assert.ok(await program.waitExit(5000), 'the program ended on SIGTERM');
});
