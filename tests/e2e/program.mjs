// Runs the real program for the end-to-end tests: a fresh temporary home with its own
// data, cache, configuration and runtime folders (never the user's), the test
// observer's report file, and a clean stop that waits for the webview's helper
// processes before the folder goes.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, isAbsolute, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The build folder whose programs the tests run: LUMOREL_BUILD_DIR (`make … BUILD_DIR=x`
// passes it), relative to the working folder, or build/. A variable naming one program
// (LUMOREL_BIN, as CTest sets) still wins for that program.
export const buildDir = (env = process.env) => resolve(env.LUMOREL_BUILD_DIR || 'build');
/** The path of `name` in the build folder, unless `variable` names that program. */
export const built = (name, variable, env = process.env) => (variable && env[variable]) || join(buildDir(env), name);

// The program's end-to-end test build (the program with its test observer).
export const BIN = built('lumorel-e2e', 'LUMOREL_BIN');
// The program users run, which must carry no test hook.
export const RELEASE_BIN = built('lumorel', 'LUMOREL_RELEASE_BIN');
export const TITLE = '青禾记词';
const SCRIPTS = join(dirname(fileURLToPath(import.meta.url)), 'scripts');
export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Ends the test run as skipped (CTest's SKIP_RETURN_CODE) when there is no X display. */
export function requireDisplay() {
  if (!process.env.DISPLAY) {
    console.log('no X display: skipped (run under xvfb-run -a)');
    process.exit(77);
  }
}

// A tool that does not answer (an X server stalled under load, say) counts as one that
// found nothing, so the callers' own waits go on instead of the test hanging in it.
export const x = (cmd, ...args) => {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 20000 }).trim();
  } catch {
    return '';
  }
};

export const windowsOf = (pid, visibleOnly) =>
  x('xdotool', 'search', ...(visibleOnly ? ['--onlyvisible'] : []), '--pid', String(pid)).split('\n').filter(Boolean);

/**
 * The program's windows with the main window's title (or `title`). The toolkit also makes
 * a hidden window of its own, named after the application and made before the main
 * window, so a window of the process alone does not mean that the main window exists yet.
 */
export const mainWindowsOf = (pid, visibleOnly, title = TITLE) =>
  windowsOf(pid, visibleOnly).filter((w) => x('xdotool', 'getwindowname', w) === title);

/** The process ids below `pid` (the webview's helper processes). */
export function descendants(pid) {
  const out = [];
  for (const child of x('pgrep', '-P', String(pid)).split('\n').filter(Boolean)) out.push(Number(child), ...descendants(child));
  return out;
}

/** A temporary home for one or more program runs; `dispose` removes it. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'lumorel-e2e-'));
  const runtime = join(home, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: runtime,
    // No shader cache: a webview helper still writing one races the removal of the home.
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  // Never the user's own session bus (and so never the user's keyring), and an address
  // that leads nowhere rather than none, so nothing starts a bus of its own that would
  // outlive the test. A test that wants a secret store starts one (support/desktop.mjs).
  env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(home, 'no-session-bus')}`;
  return {
    home,
    env,
    appData: join(home, 'data', 'com.lumorel'),
    webviewData: join(home, 'state', 'com.lumorel', 'webview'),
    // The webview's helpers may still be writing their caches for a moment.
    dispose: () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }),
  };
}

/**
 * Starts the program (or `bin`, for a comparison). Gives { child, started, exited() -> {code, signal} | null,
 * stderr() -> text, waitExit(ms), stop() }. With `stdout: 'pipe'` its output is child.stdout.
 */
export function startProgram(env, bin = BIN, args = [], { stdout = 'inherit' } = {}) {
  const started = Date.now();
  const child = spawn(bin, args, { env, stdio: ['ignore', stdout, 'pipe'] });
  let exited = null;
  let stderr = '';
  const helpers = new Set();
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    process.stderr.write(chunk);
  });
  const ended = new Promise((done) => child.on('exit', (code, signal) => done((exited = { code, signal }))));
  const noteHelpers = () => {
    if (!exited) for (const p of descendants(child.pid)) helpers.add(p);
  };
  return {
    child,
    started,
    exited: () => exited,
    stderr: () => stderr,
    noteHelpers,
    async waitExit(ms) {
      let timer;
      const timeout = new Promise((done) => (timer = setTimeout(() => done(exited), ms)));
      try {
        return await Promise.race([ended, timeout]);
      } finally {
        clearTimeout(timer);
      }
    },
    async stop() {
      noteHelpers();
      if (!exited) child.kill('SIGTERM');
      if (!(await this.waitExit(5000))) child.kill('SIGKILL');
      await ended;
      const until = Date.now() + 5000;
      while ([...helpers].some((p) => existsSync(`/proc/${p}`)) && Date.now() < until) await sleep(50);
    },
  };
}

/**
 * Starts the program in a fresh home with the test observer on, and stops it and removes
 * the home after the test. `script` names a page script (tests/e2e/scripts/) for the
 * observer to run in place of its own (or a script's full path); `prepare(home)` runs before the
 * start; `env` adds to the program's environment. Gives
 * { home, program, report } (report: the observer's file).
 */
export function startObserved(t, { script, prepare, env: extra } = {}) {
  const home = makeHome();
  const report = join(home.home, 'report.json');
  prepare?.(home);
  const env = { ...home.env, ...extra, LUMOREL_E2E_REPORT: report };
  if (script) env.LUMOREL_E2E_SCRIPT = isAbsolute(script) ? script : join(SCRIPTS, script);
  const program = startProgram(env);
  t.after(async () => {
    await program.stop();
    home.dispose();
  });
  return { home, program, report };
}

/** Waits for the test observer's report and reads it. */
export async function readReport(path, ms = 60000) {
  const deadline = Date.now() + ms;
  while (!existsSync(path) && Date.now() < deadline) await sleep(100);
  if (!existsSync(path)) return null;
  return JSON.parse(readFileSync(path, 'utf8'));
}
