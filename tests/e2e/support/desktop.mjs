// The desktop data path end to end: a private session bus with its own unlocked keyring
// (a real secret store), the page driven by a script the test observer runs in it
// (LUMOREL_E2E_SCRIPT), and a window manager's close request.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { built, descendants, mainWindowsOf, makeHome, sleep, startProgram } from '../program.mjs';
import { displayServerState, stacksOf } from './stacks.mjs';

export const OK_TEXT = '✅ 文件后端已启用 · 数据加密落盘到本机';
export const UNPROTECTED_PREFIX = '⚠️ 机器密钥未受系统密钥库保护';
export const UNREADABLE_PREFIX = '⚠️ 机器密钥无法读取';

const WM_CLOSE = built('lumorel_wm_close', 'LUMOREL_WM_CLOSE');

/** Ends the run as skipped when the secret-store programs are missing (scripts/deps installs them). */
export function requireKeyringTools() {
  for (const tool of ['dbus-run-session', 'gnome-keyring-daemon']) {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    } catch {
      console.log(`${tool} missing: skipped`);
      process.exit(77);
    }
  }
}

/**
 * Starts a session bus with a keyring unlocked by a test password (or, with `locked`,
 * left locked), its files in `keyringDir`. Gives { address, pgid, stop() }. The bus lasts
 * until stop(), or until this process ends: its placeholder reads a pipe from here to its
 * end. (A bus that went away of itself would end the program under test: a session bus
 * that closes is the end of the session, and the program closes its window.)
 */
export async function startKeyringSession(keyringDir, runtimeDir, { locked = false } = {}) {
  mkdirSync(keyringDir, { recursive: true });
  const addressFile = join(keyringDir, 'bus-address');
  rmSync(addressFile, { force: true });
  // Without the password the daemon leaves the keyring it finds locked.
  const daemon = locked
    ? 'XDG_DATA_HOME="$KEYRING_DIR" gnome-keyring-daemon --components=secrets </dev/null >/dev/null 2>&1; '
    : 'printf test-password | XDG_DATA_HOME="$KEYRING_DIR" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ';
  const script = daemon + 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$ADDRESS_FILE"; exec cat >/dev/null';
  const env = { ...process.env, KEYRING_DIR: keyringDir, ADDRESS_FILE: addressFile, XDG_RUNTIME_DIR: runtimeDir, HOME: keyringDir };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn('dbus-run-session', ['--', 'sh', '-c', script], { env, stdio: ['pipe', 'ignore', 'ignore'], detached: true });
  child.stdin.on('error', () => {});
  const until = Date.now() + 20000;
  while (!existsSync(addressFile) && Date.now() < until) await sleep(50);
  if (!existsSync(addressFile)) throw new Error('the keyring session did not start');
  const address = readFileSync(addressFile, 'utf8');
  return {
    address,
    pgid: child.pid,
    async stop() {
      // The whole group: the bus, the keyring daemon and the placeholder.
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
      await sleep(200);
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
      child.stdin.destroy();
    },
  };
}

/** The program's environment for `home`, on `session`'s bus or on none (home.env leads nowhere). */
export function envFor(home, session, extra = {}) {
  const env = { ...home.env, ...extra };
  if (session) env.DBUS_SESSION_BUS_ADDRESS = session.address;
  return env;
}

// Runs in the page: waits for the storage banner, then does `ACTIONS` in order and
// returns what it saw as JSON.
const PAGE_SCRIPT = String.raw`
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms = 90000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(25);
  }
};
const out = {};
const banner = document.getElementById('backendStatus');
// Everything changed so far written, and no compaction under way (it would take along what
// is changed while it runs).
const settleWrites = async (storage) => {
  const backend = storage.getBackend();
  for (let i = 0; i < 3; i++) {
    await storage.flushBackend();
    while (backend.compacting) await sleep(20);
  }
};
// A first action that watches the start itself runs before the banner shows.
if (!ACTIONS[0]?.pingUntilBanner) out.banner = await until(() => !banner.classList.contains('hidden') && banner.textContent);
out.bannerAt = Date.now();
out.bannerKind = ['bs-ok', 'bs-warn', 'bs-info'].find((c) => banner.classList.contains(c)) ?? null;
out.timeOrigin = performance.timeOrigin;
out.firstPaint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')?.startTime ?? null;
for (const action of ACTIONS) {
  if (action.add) {
    await until(() => {
      document.getElementById('fabAdd').click();
      return document.querySelector('#scr-add.is-active');
    });
    const input = document.getElementById('addInput');
    input.value = action.add;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('resolveBtn').click();
    await until(() => document.querySelector('#previewWrap .preview .tier'));
    document.getElementById('confirmAdd').click();
    out.toast = await until(() => {
      const t = document.getElementById('toast');
      return t.classList.contains('show') && t.querySelector('.toast-msg').textContent;
    });
  } else if (action.library) {
    // The screens answer once the app has mounted, which may come after the banner.
    await until(() => {
      document.querySelector('.tab[data-scr="library"]').click();
      return document.querySelector('#scr-library.is-active #libList')?.children.length;
    });
    await until(() => document.querySelector('#libList .lib-row'), 3000);
    out.library = [...document.querySelectorAll('#libList .lib-row .lr-w')].map((e) => e.textContent);
    if (!out.library.length) out.libraryText = document.getElementById('libList').textContent.slice(0, 200);
  } else if (action.seed) {
    // A bank of action.seed words written straight through the storage back end.
    const storage = await import('/src/data/storage.js');
    const bank = {};
    for (let i = 0; i < action.seed; i++) {
      const word = 'word' + i;
      bank[word] = {
        word, addedAt: '2025-03-01T00:00:00.000Z', updatedAt: 1740000000000 + i, userOrder: i, familiarity: i % 6,
        introduced: true, lastReview: '2025-11-30T00:00:00.000Z', nextReview: '2025-12-20T00:00:00.000Z', lastFb: 'recall',
        history: [['2025-11-30T00:00:00.000Z', 'recall'], ['2025-11-20T00:00:00.000Z', 'hesitant']],
        struggleCount: 1, consecutiveCorrect: 2, consecutiveForgotten: 0, escalated: false, wordLevel: 3, bookStage: 3, gap: 10,
        ph: '/ˈwɜːd/', pos: 'n', tr: 'n. 单词；话语', en: 'a common word, number ' + i, grade: '初中', exam: 'zk gk cet4',
        tier: 2, vclass: '', count: '', ex: [{ en: 'The ' + word + ' is here.', zh: '这个词在这里。' }], syn: ['term'], ant: [],
        phrase: false, exchange: '', forms: {},
      };
    }
    await storage.getBackend().ready();
    storage.getBackend().setItem('lmrl_u_local_bank_v1', JSON.stringify(bank));
    out.seeded = await storage.flushBackend();
    if (!out.seeded) out.backend = storage.getBackend().constructor.name;
  } else if (action.holdWrites) {
    // No writes of its own: what the page changes from here on reaches the file only
    // through the close (what it changed before is written first, compactions included).
    const storage = await import('/src/data/storage.js');
    const backend = storage.getBackend();
    await backend.ready();
    await settleWrites(storage);
    backend.scheduleFlush = function () { this.dirty = true; };
  } else if (action.pingUntilBanner) {
    // Host calls, one after the other, while the banner does not yet say the text: each
    // answer is the main thread answering.
    const core = await import('/src/shell/core.js');
    out.pings = 0;
    const end = Date.now() + 60000;
    while (!banner.textContent.includes(action.pingUntilBanner) && Date.now() < end) {
      await core.invoke('get-data-dir');
      out.pings++;
      await sleep(20);
    }
    out.bannerSeen = banner.textContent;
  } else if (action.waitBanner) {
    out.bannerSeen = await until(() => banner.textContent.includes(action.waitBanner) && banner.textContent, 60000)
      ?? banner.textContent;
  } else if (action.localKeys) {
    out.localKeys = Object.keys(localStorage).filter((k) => k.startsWith('lmrl_')).sort();
  } else if (action.mark) {
    // A file in the data folder tells the test that the page got this far.
    const fs = await import('/src/shell/fs.js');
    const path = await import('/src/shell/path.js');
    await fs.writeTextFile('lumorel/' + action.mark, 'x', { baseDir: path.BaseDirectory.AppData });
  } else if (action.slowCloseWrite) {
    // A close-time write that outlasts the host's four seconds, as a large store's does: it
    // holds unsaved data, and its flush first sends one part every action.slowCloseWrite.every
    // ms for action.slowCloseWrite.for ms (to a file of its own), then writes the store.
    const storage = await import('/src/data/storage.js');
    const fs = await import('/src/shell/fs.js');
    const path = await import('/src/shell/path.js');
    const backend = storage.getBackend();
    await backend.ready();
    await settleWrites(storage);
    backend.scheduleFlush = function () { this.dirty = true; };
    backend.cancelFlush();
    backend.setItem('lmrl_e2e_unsaved', 'written at the close');
    const flush = backend.flush.bind(backend);
    const { every, for: ms } = action.slowCloseWrite;
    backend.flush = async () => {
      const options = { baseDir: path.BaseDirectory.AppData };
      const end = Date.now() + ms;
      await fs.writeTextFile('lumorel/slow-parts', '', options);
      while (Date.now() < end) {
        await sleep(every);
        await fs.writeTextFile('lumorel/slow-parts', 'x', { ...options, append: true, more: true });
      }
      return flush();
    };
    out.slow = true;
  } else if (action.readItem) {
    const storage = await import('/src/data/storage.js');
    await storage.getBackend().ready();
    out.item = storage.getBackend().getItem(action.readItem);
  } else if (action.awaitDialog) {
    const card = await until(() => document.querySelector('.impop .impop-card'), 60000);
    out.dialog = card ? card.textContent : null;
  } else if (action.hangOnClose) {
    // A page that never confirms: once the close event comes, the page is stuck for far
    // longer than the host waits. It holds unsaved data, so its own close-time flush
    // must go to the host and back; the answer queues behind the stuck listener. (With
    // nothing to write, the flush would confirm before this listener ever ran.)
    const storage = await import('/src/data/storage.js');
    const backend = storage.getBackend();
    await backend.ready();
    await settleWrites(storage);
    backend.scheduleFlush = function () { this.dirty = true; };
    backend.cancelFlush();
    backend.setItem('lmrl_e2e_unsaved', String(Date.now()));
    const ev = await import('/src/shell/event.js');
    await ev.listen('flush-before-close', () => {
      const end = Date.now() + 12000;
      while (Date.now() < end) { /* stuck */ }
    });
    out.hanging = true;
  }
}
return JSON.stringify(out);
`;

/**
 * Starts the program with the page script in the file `script` (the body of an async
 * function): the test observer runs it once the page has loaded and writes what it
 * returns beside it, with ".out" added. Gives { program, result() }: result waits for
 * that answer and parses it (null when none came).
 */
export function startScripted(env, script) {
  const file = `${script}.out`;
  const program = startProgram({ ...env, LUMOREL_E2E_SCRIPT: script, LUMOREL_E2E_REPORT: file });
  return {
    program,
    async result(ms = 150000) {
      const end = Date.now() + ms;
      while (!existsSync(file) && Date.now() < end && !program.exited()) await sleep(100);
      if (!existsSync(file)) {
        // A program that is still there but never answered: say where it is.
        if (!program.exited()) console.error(`the page script did not answer in ${ms} ms; the program's processes:\n${stacksOf([program.child.pid, ...descendants(program.child.pid)])}\n${displayServerState(env.DISPLAY ?? process.env.DISPLAY, [program.child.pid])}`);
        return null;
      }
      const text = readFileSync(file, 'utf8');
      try {
        return JSON.parse(text);
      } catch {
        return { scriptError: text };
      }
    },
  };
}

/** Starts the program with the page script doing `actions` (see startScripted). */
export function startDriven(env, home, actions, name = 'run') {
  const script = join(home.home, `${name}.js`);
  writeFileSync(script, `const ACTIONS = ${JSON.stringify(actions)};\n${PAGE_SCRIPT}`);
  return startScripted(env, script);
}

/**
 * A fresh home for one desktop test. What `cleanup(fn)` is given runs after the test,
 * newest first (programs before the keyrings they use), then the home goes. `keyring`
 * starts a secret-store session and `drive` a page-scripted program, both cleaned up.
 */
export function desktopHome(t) {
  const home = makeHome();
  const cleanups = [];
  t.after(async () => {
    for (const c of cleanups.reverse()) await c();
    home.dispose();
  });
  const cleanup = (fn) => { cleanups.push(fn); };
  return {
    home,
    folder: join(home.appData, 'lumorel'),
    cleanup,
    async keyring(name = 'keyring', options) {
      const session = await startKeyringSession(join(home.home, name), home.env.XDG_RUNTIME_DIR, options);
      cleanup(() => session.stop());
      return session;
    },
    drive(session, actions, name) {
      const run = startDriven(envFor(home, session), home, actions, name);
      cleanup(() => run.program.stop());
      return run;
    },
  };
}

/** The program's main window (or its window titled `title`), waiting for it to exist. */
export async function mainWindow(program, ms = 60000, title = undefined) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const [w] = mainWindowsOf(program.child.pid, false, title);
    if (w) return w;
    await sleep(50);
  }
  return null;
}

/** Sends a window manager's close request to `window` (the title bar's close button). */
export function wmClose(window) {
  execFileSync(WM_CLOSE, [window], { stdio: 'ignore' });
}

/**
 * Closes through the window manager and waits for the window (the main one, or the one
 * titled `title`) to go; gives the ms it took. It looks every 20 ms: each look starts a
 * process, and looking more often would take a share of a small machine from the close.
 */
export async function closeAndTime(program, ms = 30000, title = undefined) {
  const window = await mainWindow(program, 60000, title);
  if (!window) throw new Error('no main window to close');
  program.noteHelpers();
  const sent = performance.now();
  wmClose(window);
  const end = Date.now() + ms;
  while (Date.now() < end && mainWindowsOf(program.child.pid, false, title).includes(window)) await sleep(20);
  const gone = performance.now() - sent;
  await program.waitExit(ms);
  return gone;
}

/** The files of a folder (recursively) with their bytes, for before/after comparisons. */
export function snapshot(dir) {
  const out = {};
  const walk = (d, prefix) => {
    if (!existsSync(d)) return;
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p, `${prefix}${name}/`);
      else out[`${prefix}${name}`] = readFileSync(p).toString('base64');
    }
  };
  walk(dir, '');
  return out;
}

export const modeOf = (file) => statSync(file).mode & 0o777;
