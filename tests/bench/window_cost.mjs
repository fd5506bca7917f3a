// The program's window next to a bare WebKitGTK window on the same page, in one run:
// resident memory of all processes (the program and the webview's helpers) once the
// page has settled, and the first paint (from the start until the window shows page
// content, polled with ImageMagick's import, so to a few hundred milliseconds). Prints
// figures; asserts nothing. Needs an X display (xvfb-run -a) and the
// built program (make host).
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" node tests/bench/window_cost.mjs [rounds]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStaticServer } from '../../tools/static-server.mjs';
import { descendants, makeHome, RELEASE_BIN, sleep, startProgram, x } from '../e2e/program.mjs';
import { buildBare } from './window/bare.mjs';

const ROUNDS = Number(process.argv[2] ?? 3);
const SETTLE_MS = 15000;

// Distinct colours in a window's picture (shrunk to 110 x 80 by ImageMagick's import): a
// window that shows only its background has one or two, a painted page many.
function colours(win) {
  let raw;
  try {
    raw = execFileSync('import', ['-silent', '-window', win, '-resize', '110x80!', '-depth', '8', 'rgb:-'],
      { maxBuffer: 1 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return 0;
  }
  const seen = new Set();
  for (let i = 0; i + 3 <= raw.length; i += 3) seen.add((raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2]);
  return seen.size;
}

const kib = (pid, field) => {
  try {
    const text = readFileSync(`/proc/${pid}/${field === 'Pss' ? 'smaps_rollup' : 'status'}`, 'utf8');
    const m = new RegExp(`${field === 'Pss' ? 'Pss' : 'VmRSS'}:\\s+(\\d+) kB`).exec(text);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
};

async function measure(name, command, args, env, title) {
  const child = startProgram(env, command, args);
  const started = child.started;
  let firstPaint = null;
  while (Date.now() - started < 30000 && !child.exited()) {
    const win = x('xdotool', 'search', '--onlyvisible', '--pid', String(child.child.pid)).split('\n')
      .find((w) => w && x('xdotool', 'getwindowname', w) === title);
    if (win && colours(win) > 8) {
      firstPaint = Date.now() - started;
      break;
    }
    await sleep(20);
  }
  await sleep(Math.max(0, SETTLE_MS - (Date.now() - started)));
  const pids = [child.child.pid, ...descendants(child.child.pid)];
  const rss = pids.reduce((n, p) => n + kib(p, 'VmRSS'), 0);
  const pss = pids.reduce((n, p) => n + kib(p, 'Pss'), 0);
  await child.stop();
  return { name, firstPaint, rss, pss, processes: pids.length };
}

const bare = buildBare();
const server = await startStaticServer({ port: 0 });
const rows = [];
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const which of ['lumorel', 'bare']) {
      const home = makeHome();
      mkdirSync(join(home.home, 'cache'), { recursive: true });
      try {
        const row = which === 'lumorel'
          ? await measure('lumorel', RELEASE_BIN, [], home.env, '青禾记词')
          : await measure('bare', bare, [server.url], home.env, 'bare');
        rows.push(row);
        console.log(`round ${round + 1}: ${JSON.stringify(row)}`);
      } finally {
        await sleep(1000); // helpers that outlive the window may still be writing
        try {
          home.dispose();
        } catch (e) {
          console.log(`could not remove ${home.home}: ${e.message}`);
        }
      }
    }
  }
} finally {
  await server.close();
}

const median = (values) => {
  const v = values.filter((n) => n !== null).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : null;
};
const mib = (k) => (k / 1024).toFixed(0);
for (const r of rows) {
  console.log(`${r.name.padEnd(8)} first paint ${r.firstPaint ?? '-'} ms, resident ${mib(r.rss)} MiB (PSS ${mib(r.pss)} MiB) in ${r.processes} processes`);
}
const summary = {};
for (const name of ['lumorel', 'bare']) {
  const mine = rows.filter((r) => r.name === name);
  summary[name] = { paint: median(mine.map((r) => r.firstPaint)), rss: median(mine.map((r) => r.rss)), pss: median(mine.map((r) => r.pss)) };
}
console.log(`median of ${ROUNDS}: lumorel ${summary.lumorel.paint} ms / ${mib(summary.lumorel.rss)} MiB RSS / ${mib(summary.lumorel.pss)} MiB PSS; ` +
  `bare ${summary.bare.paint} ms / ${mib(summary.bare.rss)} MiB RSS / ${mib(summary.bare.pss)} MiB PSS; ` +
  `memory ratio ${(summary.lumorel.rss / summary.bare.rss).toFixed(2)}x (RSS), ${(summary.lumorel.pss / summary.bare.pss).toFixed(2)}x (PSS)`);
