// The bare WebKitGTK window (tests/bench/bare-window): the floors of the program's start,
// memory and close. It is built into the build folder's bench/ and shown on an empty page
// served from 127.0.0.1 by this process, which also serves the bank as the program's store
// holds it (encrypted, Base64) for the window's engine to read, decrypt and parse.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, makeHome, sleep, startProgram } from '../../e2e/program.mjs';
import { closeAndTime } from '../../e2e/support/desktop.mjs';
import { seal } from './floors.mjs';
import { sampleMemory } from './processes.mjs';

const SOURCE = fileURLToPath(new URL('../bare-window/bare_window.c', import.meta.url));
export const BARE_TITLE = 'bare';

/** Builds the bare window (when it is missing or older than its source) and gives its path. */
export function buildBare() {
  const out = join(buildDir(), 'bench');
  const bin = join(out, 'bare-window');
  if (existsSync(bin) && statSync(bin).mtimeMs >= statSync(SOURCE).mtimeMs) return bin;
  mkdirSync(out, { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', bin, SOURCE, ...flags]);
  return bin;
}

// The program paints on the CPU where the machine has no render node (src/shell/paint_mode):
// the bare window is given the same, so both paint alike.
function paintLikeTheProgram(env) {
  let node = false;
  try {
    node = readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    node = false;
  }
  return node || env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ? env : { ...env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' };
}

const EMPTY_PAGE = '<!doctype html><meta charset="utf-8"><title>bare</title><body></body>';

/** Serves the empty page and the store text; gives { url(path), setStore(bankText) -> keyHex, close() }. */
export async function startBarePages() {
  let store = '';
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/empty.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      res.end(EMPTY_PAGE);
    } else if (path === '/store.txt') {
      res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' });
      res.end(store);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (path) => `${base}${path}`,
    // The bank text sealed as the store seals it (IV, AES-256-GCM, tag) in Base64.
    setStore(bankText) {
      const key = randomBytes(32);
      store = seal(key, Buffer.from(bankText, 'utf8')).toString('base64');
      return key.toString('hex');
    },
    close: () => new Promise((done) => server.close(done)),
  };
}

// The bare window's page script: the first frame painted, then (with a key in the
// address) the store text fetched, decoded, decrypted and parsed, each timed.
const PAGE_SCRIPT = String.raw`
await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const out = { paintedAt: performance.timeOrigin + performance.now() };
const hex = new URLSearchParams(location.search).get('key');
if (hex) {
  const raw = new Uint8Array(hex.match(/../g).map((h) => parseInt(h, 16)));
  const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);
  const t0 = performance.now();
  const text = await (await fetch('/store.txt', { cache: 'no-store' })).text();
  const t1 = performance.now();
  let bytes;
  if (typeof Uint8Array.fromBase64 === 'function') bytes = Uint8Array.fromBase64(text);
  else {
    const bin = atob(text);
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  }
  const t2 = performance.now();
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, key, bytes.subarray(12));
  const t3 = performance.now();
  const json = new TextDecoder().decode(plain);
  const t4 = performance.now();
  const parsed = JSON.parse(json);
  const t5 = performance.now();
  Object.assign(out, { readMs: t1 - t0, decodeMs: t2 - t1, decryptMs: t3 - t2, utf8Ms: t4 - t3, parseMs: t5 - t4,
    words: Object.keys(parsed).length });
}
return JSON.stringify(out);
`;

/**
 * Starts the bare window on `url` in a fresh home, its page script run once loaded.
 * Gives { program, home, result(ms) -> parsed answer | null, stop() }.
 */
export function startBare(url) {
  const home = makeHome();
  const script = join(home.home, 'bare.js');
  writeFileSync(script, PAGE_SCRIPT);
  const program = startProgram(paintLikeTheProgram(home.env), buildBare(), [url, script], { stdout: 'pipe' });
  let answer = null;
  let text = '';
  program.child.stdout.on('data', (chunk) => {
    text += chunk;
    const line = text.split('\n').find((l) => l.startsWith('result ') || l.startsWith('error '));
    if (line && !answer) answer = line.startsWith('result ') ? JSON.parse(line.slice(7)) : { error: line.slice(6) };
  });
  return {
    program,
    home,
    async result(ms = 120000) {
      const end = Date.now() + ms;
      while (!answer && Date.now() < end && !program.exited()) await sleep(20);
      return answer;
    },
    async stop() {
      await program.stop();
      await sleep(300);
      home.dispose();
    },
  };
}

/**
 * The floor of a start, `runs` times: the bare window from its start to its first frame
 * painted on the empty page, and (after setStore) the store text read, decoded,
 * decrypted and parsed in that window's engine. Gives the list of those records, each
 * with `windowMs` and `ms` (the whole).
 */
export async function bareStarts(pages, keyHex, runs = 3) {
  const out = [];
  for (let i = 0; i < runs; i++) {
    const bare = startBare(pages.url(`/empty.html${keyHex ? `?key=${keyHex}` : ''}`));
    try {
      const r = await bare.result();
      if (!r || r.error) throw new Error(`the bare window gave no answer: ${r?.error ?? 'none'}`);
      const windowMs = r.paintedAt - bare.program.started;
      const work = (r.readMs ?? 0) + (r.decodeMs ?? 0) + (r.decryptMs ?? 0) + (r.utf8Ms ?? 0) + (r.parseMs ?? 0);
      out.push({ ...r, windowMs, ms: windowMs + work });
    } finally {
      await bare.stop();
    }
  }
  return out;
}

/** Resident memory (KiB, all its processes) of the bare window on the empty page, once it has settled. */
export async function bareMemoryKiB(pages, settleMs = 12000) {
  const bare = startBare(pages.url('/empty.html'));
  try {
    const memory = sampleMemory(bare.program.child.pid);
    await bare.result();
    await sleep(settleMs);
    const samples = memory.stop().slice(-30).map((s) => s.total).sort((a, b) => a - b);
    return samples[samples.length >> 1];
  } finally {
    await bare.stop();
  }
}

/** The bare window's close: a window manager's close request until the window is gone (ms). */
export async function bareCloseMs(pages) {
  const bare = startBare(pages.url('/empty.html'));
  try {
    await bare.result();
    await sleep(1000);
    return await closeAndTime(bare.program, 30000, BARE_TITLE);
  } finally {
    await bare.stop();
  }
}
