// The real window with a 10,000-word bank: the close request (a window manager's) until
// the window is gone, which is the page's close-time write and its confirm_close; and the
// start until the page's first paint and until its storage is settled, with the store
// file under a protected key next to browser storage (a key file that cannot be opened
// sends the page to browser storage). Prints figures only.
//   xvfb-run -a node tests/bench/desktop-window.bench.mjs   (inside `unshare -n`, after `make host`)
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome } from '../e2e/program.mjs';
import { closeAndTime, envFor, startDriven, startKeyringSession } from '../e2e/support/desktop.mjs';

const WORDS = 10000;
const RUNS = 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(label, prepare) {
  const home = makeHome();
  const session = await startKeyringSession(join(home.home, 'keyring'), home.env.XDG_RUNTIME_DIR);
  const env = envFor(home, session);
  try {
    const seeding = startDriven(env, home, [], 'seed-start');
    await seeding.result();
    await closeAndTime(seeding.program);
    prepare?.(home);
    const seed = startDriven(env, home, [{ seed: WORDS }], 'seed');
    const seeded = await seed.result();
    // Browser storage cannot take a bank of this size (its quota): it is then measured
    // with what it holds, and the line says so.
    const stored = seeded?.seeded ? `${WORDS} words` : `seeding ${WORDS} words failed (${seeded?.backend ?? 'no answer'})`;
    await closeAndTime(seed.program);
    const paint = [], ready = [], close = [];
    let banner = '';
    for (let i = 0; i < RUNS; i++) {
      const run = startDriven(env, home, [], `run${i}`);
      const r = await run.result();
      banner = r.banner;
      if (r.firstPaint !== null) paint.push(r.timeOrigin + r.firstPaint - run.program.started);
      ready.push(r.bannerAt - run.program.started);
      close.push(await closeAndTime(run.program));
    }
    const row = { label: `${label}, ${stored}`, banner, paint: paint.length ? median(paint) : null, ready: median(ready), close: median(close) };
    print(row);
    return row;
  } finally {
    await session.stop();
    try {
      home.dispose();
    } catch (err) {
      console.error(`could not remove ${home.home}: ${err.message}`);
    }
  }
}

const f = (x) => (x === null ? '     n/a' : `${x.toFixed(0).padStart(6)} ms`);
function print(r) {
  console.log(`\n${r.label}  [${r.banner}]`);
  console.log(`  start -> first paint                      ${f(r.paint)}`);
  console.log(`  start -> storage settled (banner)         ${f(r.ready)}`);
  console.log(`  close request -> window gone (confirm)    ${f(r.close)}`);
}
console.log(`real window, ${RUNS} runs each, median`);
await measure('store file (file back end)');
await measure('browser storage', (home) => writeFileSync(join(home.appData, 'lumorel', '.key'), 'DP1:AAAA'));
