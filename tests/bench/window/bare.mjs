// The bare WebKitGTK window (tests/bench/bare-window): built once into build/bench.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../..', import.meta.url));

/** Builds the bare window and gives the path of the program. */
export function buildBare() {
  const out = join(ROOT, 'build', 'bench');
  mkdirSync(out, { recursive: true });
  const bin = join(out, 'bare-window');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' });
  execFileSync('sh', ['-c', `cc -O2 -o ${bin} ${join(ROOT, 'tests/bench/bare-window/bare_window.c')} ${flags}`]);
  return bin;
}
