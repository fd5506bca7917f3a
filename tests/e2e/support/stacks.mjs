// Where a program that stopped answering is: for each process, every thread's name and
// kernel wait, and the main thread's stack as gdb reads it (where gdb is installed).
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const read = (path) => {
  try {
    return readFileSync(path, 'utf8').trim();
  } catch {
    return '?';
  }
};

function threadsOf(pid) {
  let tids;
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return ['  (gone)'];
  }
  return tids.map((tid) => {
    const state = /^State:\s*(.*)$/m.exec(read(`/proc/${pid}/task/${tid}/status`))?.[1] ?? '?';
    return `  ${tid} ${read(`/proc/${pid}/task/${tid}/comm`)} [${state}] wchan=${read(`/proc/${pid}/task/${tid}/wchan`)}`;
  });
}

function mainStack(pid) {
  const r = spawnSync('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'thread apply 1 bt 30'], { encoding: 'utf8', timeout: 60000 });
  if (r.error) return [`  (no stack: ${r.error.code ?? r.error.message})`];
  return r.stdout.split('\n').filter((l) => /^(#\d|Thread )/.test(l)).map((l) => '  ' + l);
}

/** A text naming where each of `pids` is. */
export function stacksOf(pids) {
  const out = [];
  for (const pid of pids) {
    out.push(`process ${pid} (${read(`/proc/${pid}/comm`)}):`, ...threadsOf(pid), '  main thread:', ...mainStack(pid));
  }
  return out.join('\n');
}

/**
 * The display the program was given and, where the test runner named its server, that
 * server's threads, stack and log; then the Unix sockets of the server and of `pids`.
 */
export function displayServerState(display, pids = []) {
  const server = Number(process.env.LUMOREL_E2E_XVFB_PID);
  const out = [`display ${display}`];
  if (server > 0) out.push(stacksOf([server]));
  if (process.env.LUMOREL_E2E_XVFB_LOG) out.push('display server log:', read(process.env.LUMOREL_E2E_XVFB_LOG));
  const sockets = spawnSync('ss', ['-xap'], { encoding: 'utf8', timeout: 10000 }).stdout ?? '';
  const owners = [server, ...pids].filter((p) => p > 0).map((p) => `pid=${p},`);
  out.push('unix sockets of the display server and the X sockets:',
    ...sockets.split('\n').filter((l) => l.includes('X11-unix') || owners.some((p) => l.includes(p))));
  return out.join('\n');
}
