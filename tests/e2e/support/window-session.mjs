// The program driven by the page session (page-session.js): a page script that does a
// list of phases in the real window and returns what it measured, and a bank of any
// size stored through the page's own store (read by the page from files in the data
// folder, in parts the bridge carries).
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { closeAndTime, startScripted } from './desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// The session script, with the learner's answer loop it calls (answer-cards.js) after it.
const PAGE_SESSION = ['page-session.js', 'answer-cards.js'].map((name) => readFileSync(join(here, name), 'utf8')).join('\n');
const SEED_PART_CHARS = 8_000_000;

/** Starts the program with the page session doing `params.phases`; gives { program, result() }. */
export function startSession(env, home, name, params) {
  const script = join(home.home, `${name}.js`);
  writeFileSync(script, `const PARAMS = ${JSON.stringify(params)};\n${PAGE_SESSION}`);
  return startScripted(env, script);
}

/**
 * Runs one session to its end and closes the program. `watch(program)` may start
 * something beside it (a memory sampler) and give a function that stops it; what that
 * gives comes back as `watched`. Fails when the page did not answer.
 */
export async function runSession(env, home, name, params, { limitMs = 15 * 60_000, watch } = {}) {
  const run = startSession(env, home, name, params);
  const stopWatch = watch?.(run.program);
  const result = await run.result(limitMs);
  // A page that went before answering went with its program, most often: it is given a
  // moment to end, so the failure can say so.
  if (result?.probeError) await run.program.waitExit(3000);
  const watched = stopWatch?.();
  const ended = run.program.exited();
  let close = null;
  if (!ended) close = await closeAndTime(run.program).catch(() => null);
  await run.program.stop();
  const progress = join(home.appData, 'lumorel', 'session-progress.json');
  const partial = existsSync(progress) ? JSON.parse(readFileSync(progress, 'utf8')) : null;
  const failed = (why) => {
    const marks = Object.keys(partial?.marks ?? {});
    const err = new Error(`${name}: ${why}${marks.length ? `; the page came as far as "${marks.at(-1)}"` : ''}`);
    err.partial = partial;
    return err;
  };
  if (!result) throw failed(`no answer from the page${ended ? ` (the program ended: ${JSON.stringify(ended)})` : ''}`);
  if (result.scriptError || result.probeError) {
    throw failed(`${result.scriptError ?? result.probeError}${ended ? ` (the program ended: ${JSON.stringify(ended)})` : ''}`);
  }
  rmSync(progress, { force: true });
  return { ...result, started: run.program.started, watched, close, ended };
}

/** Stores the bank text `text` through the page (a program run of its own); `options` go to runSession. */
export async function seedBank(env, home, text, options) {
  const folder = join(home.appData, 'lumorel');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const parts = [];
  for (let at = 0, i = 0; at < text.length; at += SEED_PART_CHARS, i++) {
    const name = `seed-${i}.json`;
    writeFileSync(join(folder, name), text.slice(at, at + SEED_PART_CHARS), { mode: 0o600 });
    parts.push(`lumorel/${name}`);
  }
  try {
    const r = await runSession(env, home, 'seed', { phases: ['seed'], seedParts: parts }, options);
    if (!r.seeded || r.seedChars !== text.length) throw new Error(`the bank was not stored: ${JSON.stringify(r).slice(0, 300)}`);
  } finally {
    for (const part of parts) rmSync(join(home.appData, part), { force: true });
  }
}
