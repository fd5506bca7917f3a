// A large file read through the bridge in the real window, against a floor measured in the
// same run: one whole 1 MiB read (median of 9), times the file's size in MiB. Each read
// is timed three times and the median kept, for files of 8, 32 and 64 MiB of mixed one-
// and three-byte characters:
//   whole     one read_text_file call for the whole file (one answer)
//   pieces    FileIoAdapter.readTextFile: 1 MiB pieces, four in flight, joined
//   xvfb-run -a node tests/bench/read-window.bench.mjs   (inside `unshare -n`, after `make host`)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome } from '../e2e/program.mjs';
import { closeAndTime, startScripted } from '../e2e/support/desktop.mjs';

const MiB = 1024 * 1024;
const SIZES = [1, 8, 32, 64];

const READ_SCRIPT = String.raw`
const fs = await import('/src/shell/fs.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const { FileIoAdapter } = await import('/src/data/file-io-adapter.js');
const io = new FileIoAdapter(fs, BaseDirectory);
const median = async (read, runs = 3) => {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const text = await read();
    times.push(performance.now() - t0);
    if (!text.length) throw new Error('empty read');
  }
  return times.sort((a, b) => a - b)[Math.floor(runs / 2)];
};
const out = {};
for (const mib of SIZES) {
  const path = 'lumorel/read-' + mib + '.txt';
  out[mib] = {
    whole: await median(() => fs.readTextFile(path, { baseDir: BaseDirectory.AppData }), mib > 1 ? 3 : 9),
    pieces: mib > 1 ? await median(() => io.readTextFile(path)) : null,
  };
}
return JSON.stringify(out);
`;

const home = makeHome();
const folder = join(home.appData, 'lumorel');
mkdirSync(folder, { recursive: true });
const unit = 'word 词 '.repeat(4096);
for (const mib of SIZES) {
  const bytes = Buffer.from(unit.repeat(Math.ceil((mib * MiB) / Buffer.byteLength(unit))), 'utf8').subarray(0, mib * MiB);
  // Cut at a character boundary so the file is UTF-8 text.
  let end = bytes.length;
  while ((bytes[end] & 0xc0) === 0x80) end--;
  writeFileSync(join(folder, `read-${mib}.txt`), bytes.subarray(0, end));
}
const file = join(home.home, 'read.js');
writeFileSync(file, `const SIZES = ${JSON.stringify(SIZES)};\n${READ_SCRIPT}`);
const run = startScripted(home.env, file);
const r = await run.result(600000);
await closeAndTime(run.program);
if (!r || r.scriptError || r.probeError) throw new Error(JSON.stringify(r));
const floorPerMiB = r[1].whole;
console.log(`read of a file through the bridge, real window, median of 3; 1 MiB read ${floorPerMiB.toFixed(1)} ms`);
console.log('  size      whole call    pieces      floor (1 MiB read x size)   whole/floor   pieces/floor');
for (const mib of SIZES.slice(1)) {
  const floor = floorPerMiB * mib;
  const { whole, pieces } = r[mib];
  console.log(`  ${String(mib).padStart(3)} MiB ${whole.toFixed(0).padStart(9)} ms ${pieces.toFixed(0).padStart(8)} ms ${floor.toFixed(0).padStart(14)} ms ${(whole / floor).toFixed(2).padStart(18)} ${(pieces / floor).toFixed(2).padStart(13)}`);
}
home.dispose();
