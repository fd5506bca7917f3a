// The shared harness of the browser tests: one headless Chromium and one static server
// per harness (start one per test file, close it in `after`).
//
//   import { startHarness } from '../support/browser.mjs';
//   const h = await startHarness();                 // browser + page server on 127.0.0.1
//   const page = await h.openApp({ localStorage: { lmrl_u_local_bank_v1: '{}' } });
//   ...                                              // page is loaded and the app mounted
//   await h.screenshot(page, 'library-empty');      // -> test-artifacts/library-empty.png
//   await h.close();
//
// startHarness(options?) -> Promise<Harness>
//   options.env       environment for the page-file list (e.g. LUMOREL_DATA_DIR)
//   options.dataDir   shorthand: this folder as LUMOREL_DATA_DIR (the data files served)
//   options.viewport  default viewport of new pages, { width: 420, height: 860 }
//
// Harness:
//   url, origin                     the page's address ("http://127.0.0.1:PORT/") and origin
//   browser                         the playwright Browser
//   newPage(opts?) -> Page          a page in a fresh browser context (own storage), not loaded
//     opts.localStorage  { key: text } stored for the page's origin before the first load
//                        (seeded once per context: a reload keeps what the page wrote)
//     opts.globals       { name: value } set on window before any page script runs
//                        (e.g. { __LUMOREL_SERVER_URL: stand-in address })
//     opts.init          function (or [function, arg]) run in the page before its scripts,
//                        on every load
//     opts.clock         true, or the options of page.clock.install ({ time }): installs
//                        Playwright's fake clock before the first load (it still flows
//                        at real speed until paused: see pauseClock)
//     opts.viewport      this page's viewport
//     opts.hasTouch      true: the page has a touch screen (touch events, touch-action)
//   openPage(opts?) -> Page         newPage + goto(url + (opts.path || '')) + the load event,
//                                   without waiting for the app to mount
//   openApp(opts?) -> Page          newPage + goto(url + (opts.path || '')) + waitForMount
//   waitForMount(page, { timeout }) resolves once the app is mounted; rejects with the
//                                   page's errors (and a screenshot) when it is not
//   pauseClock(page) -> ms          stops a page's fake clock just ahead of its current time,
//                                   so page.clock.runFor(n) moves time by exactly n; gives the
//                                   paused time (ms since the epoch)
//   screenshot(page, name) -> path  full-page PNG under test-artifacts/
//   errors(page) -> [text]          uncaught page errors and console.error lines so far
//   console(page) -> [{type, text}] every console line so far
//   blocked(page) -> [url]          requests refused because they left 127.0.0.1
//   close()                         closes every context, the browser and the server
//
// Mounted means: the frame's mountApp has finished and set the attribute
// data-mounted="true" on the document element (see web/src/frame/app.js).
//
// Only the loopback host is reachable: any request elsewhere is aborted and recorded,
// so a test never sends traffic off the machine (point the page at local stand-ins).
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from '../../../tools/static-server.mjs';
import { DEV_SERVER_URL } from '../../src/data/server-config.js';

const REPO = fileURLToPath(new URL('../../../', import.meta.url));
export const ARTIFACTS_DIR = join(REPO, 'test-artifacts');

export const CHROMIUM_PATH = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Timers of a page in the background must not be throttled on a busy machine.
  '--disable-background-timer-throttling',
  '--disable-renderer-backgrounding',
];

// Generous on purpose: several Chromiums share two cores while the suite runs, beside
// the host tests and whatever else the machine does; a page that starts in 4 s on two
// idle cores took over 20 s there. A limit only ends a wait that failed.
const LAUNCH_TIMEOUT_MS = 60_000;
const ACTION_TIMEOUT_MS = 30_000;
const MOUNT_TIMEOUT_MS = 60_000;

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);
const DEV_ACCOUNT_ORIGIN = new URL(DEV_SERVER_URL).origin;

/**
 * The browser's own line for a resource that failed to load is not a page error when the
 * harness refused the request (it would have left the machine: see `blocked`), or when it
 * went to the account server's development address, where no server runs unless a test
 * starts one there: the page's start-up probes handle both.
 */
export function isExpectedLoadFailure(text, url) {
  if (!String(text).startsWith('Failed to load resource')) return false;
  if (String(text).includes('net::ERR_BLOCKED_BY_CLIENT')) return true;
  try {
    return url ? new URL(url).origin === DEV_ACCOUNT_ORIGIN : false;
  } catch {
    return false;
  }
}

/** True for requests that would leave the machine (network schemes, non-loopback host). */
export function leavesMachine(url) {
  const u = url instanceof URL ? url : new URL(url);
  if (!/^(https?|wss?):$/.test(u.protocol)) return false;
  return !LOOPBACK_HOSTS.has(u.hostname);
}

function safeName(name) {
  return String(name).replace(/[^\w.-]+/g, '_').slice(0, 120) || 'shot';
}

export async function startHarness({ env = process.env, dataDir, viewport = { width: 420, height: 860 } } = {}) {
  if (dataDir) env = { ...env, LUMOREL_DATA_DIR: dataDir };
  const server = await startStaticServer({ env });
  let browser;
  try {
    // launch() gives every run a fresh temporary profile; each newPage gets its own context.
    browser = await chromium.launch({
      executablePath: CHROMIUM_PATH,
      args: CHROMIUM_ARGS,
      timeout: LAUNCH_TIMEOUT_MS,
    });
  } catch (err) {
    await server.close();
    throw err;
  }
  const origin = new URL(server.url).origin;
  const records = new WeakMap(); // page -> { errors, console, blocked }
  const contexts = new Set();
  let closed = null;

  async function newPage(opts = {}) {
    const localStorage = Object.entries(opts.localStorage || {}).map(([name, value]) => ({
      name,
      value: String(value),
    }));
    const context = await browser.newContext({
      viewport: opts.viewport || viewport,
      hasTouch: opts.hasTouch === true,
      serviceWorkers: 'block',
      storageState: { cookies: [], origins: localStorage.length ? [{ origin, localStorage }] : [] },
    });
    // The storage state is not always in place by the first load when its texts are large
    // (a bank of thousands of words), so a script that runs before the page's own stores
    // the same texts where the origin's storage is still empty at the first load of a tab:
    // a reload, or another tab after the page wrote, keeps what the page wrote.
    if (localStorage.length) {
      await context.addInitScript(([items, at]) => {
        if (location.origin !== at || sessionStorage.getItem('__e2e_seeded') === '1') return;
        sessionStorage.setItem('__e2e_seeded', '1');
        if (window.localStorage.length > 0) return;
        for (const { name, value } of items) window.localStorage.setItem(name, value);
      }, [localStorage, origin]);
    }
    contexts.add(context);
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    const rec = { errors: [], console: [], blocked: [] };
    await context.route(leavesMachine, (route) => {
      rec.blocked.push(route.request().url());
      return route.abort('blockedbyclient');
    });
    if (opts.globals && Object.keys(opts.globals).length) {
      await context.addInitScript((globals) => {
        for (const [k, v] of Object.entries(globals)) window[k] = v;
      }, opts.globals);
    }
    if (opts.init) {
      const [fn, arg] = Array.isArray(opts.init) ? opts.init : [opts.init, undefined];
      await context.addInitScript(fn, arg);
    }
    const page = await context.newPage();
    records.set(page, rec);
    page.on('pageerror', (err) => rec.errors.push(`pageerror: ${err?.stack || err}`));
    page.on('console', (msg) => {
      const line = { type: msg.type(), text: msg.text() };
      rec.console.push(line);
      if (line.type === 'error' && !isExpectedLoadFailure(line.text, msg.location()?.url)) rec.errors.push(`console.error: ${line.text}`);
    });
    if (opts.clock) await page.clock.install(opts.clock === true ? {} : opts.clock);
    return page;
  }

  const recordOf = (page) => records.get(page) || { errors: [], console: [], blocked: [] };

  async function screenshot(page, name) {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const path = join(ARTIFACTS_DIR, `${safeName(name)}.png`);
    await page.screenshot({ path, fullPage: true });
    return path;
  }

  async function waitForMount(page, { timeout = MOUNT_TIMEOUT_MS } = {}) {
    try {
      await page.waitForSelector('html[data-mounted="true"]', { state: 'attached', timeout });
    } catch (err) {
      let shot = '';
      try {
        shot = await screenshot(page, `mount-failure-${Date.now()}`);
      } catch {
        /* the page may be gone */
      }
      const errors = recordOf(page).errors;
      throw new Error(
        `the app did not mount within ${timeout} ms (${err.message.split('\n')[0]})` +
          (errors.length ? `\npage errors:\n  ${errors.join('\n  ')}` : '\nno page errors were reported') +
          (shot ? `\nscreenshot: ${shot}` : ''),
      );
    }
    return page;
  }

  async function pauseClock(page) {
    // The clock keeps flowing while we ask, so aim a little ahead; on a busy machine
    // the target may already have passed, then aim further.
    let lastErr;
    for (const margin of [50, 250, 1000, 5000]) {
      const at = (await page.evaluate(() => Date.now())) + margin;
      try {
        await page.clock.pauseAt(at);
        return at;
      } catch (err) {
        if (!/past/i.test(String(err?.message))) throw err;
        lastErr = err;
      }
    }
    throw lastErr;
  }

  async function openPage(opts = {}) {
    const page = await newPage(opts);
    await page.goto(new URL(opts.path || '', server.url).href);
    await page.waitForLoadState('load');
    return page;
  }

  async function openApp(opts = {}) {
    const page = await newPage(opts);
    await page.goto(new URL(opts.path || '', server.url).href);
    return waitForMount(page, opts);
  }

  function close() {
    closed ??= (async () => {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      await server.close();
    })();
    return closed;
  }

  return {
    url: server.url,
    origin,
    browser,
    newPage,
    openPage,
    openApp,
    waitForMount,
    pauseClock,
    screenshot,
    errors: (page) => [...recordOf(page).errors],
    console: (page) => [...recordOf(page).console],
    blocked: (page) => [...recordOf(page).blocked],
    close,
  };
}

/** Waits until every animation and transition of the page that ends has ended. */
export function motionEnded(page) {
  return page.evaluate(async () => {
    const moving = () => document.getAnimations()
      .filter((a) => a.playState !== 'finished' && a.effect?.getComputedTiming().endTime !== Infinity);
    for (let now; (now = moving()).length > 0;) await Promise.allSettled(now.map((a) => a.finished));
  });
}
