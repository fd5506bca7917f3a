// Page script for file_transfer.test.mjs (the body of an async function): files through
// the page's own FileIoAdapter, as the store reads and writes them, at and past the host's
// limits; and a fetch of the transfer path by page code that has no token. Returns its
// findings as JSON.
const fs = await import('/src/shell/fs.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const { FileIoAdapter } = await import('/src/data/file-io-adapter.js');
const { isNotTextError } = await import('/src/data/file-backend.js');
const io = new FileIoAdapter(fs, BaseDirectory);
const outcome = async (promise) => {
  try { return { ok: true, value: await promise }; } catch (e) { return { ok: false, error: String(e?.message ?? e) }; }
};
const MiB = 1024 * 1024;
const r = {};

// 64 MiB of NUL bytes, the size of the store's largest shard: written in parts, read whole.
const nul = '\0'.repeat(64 * MiB);
r.nulWrite = await outcome(io.writeTextParts('lumorel/nul.txt', [nul.slice(0, 10 * MiB), nul.slice(10 * MiB)]));
const nulRead = await outcome(io.readTextFile('lumorel/nul.txt'));
r.nulRead = nulRead.ok ? { length: nulRead.value.length, allNul: !/[^\0]/.test(nulRead.value) } : nulRead;

// Past the cap: a file the test made (sparse, 1 GiB) is refused before it is read.
r.huge = await outcome(io.readTextFile('lumorel/huge.bin'));
// And no append makes a file larger than the cap.
r.grow = await outcome(io.writeTextParts('lumorel/nul.txt', [nul, nul.slice(0, 8 * MiB + 1)]));
r.afterGrow = await outcome(fs.exists('lumorel/nul.txt', { baseDir: BaseDirectory.AppData }));

// Bytes that are not UTF-8 give the back end's verdict on a damaged file.
const latin1 = await outcome(io.readTextFile('lumorel/latin1.txt'));
r.latin1 = { ...latin1, notText: !latin1.ok && isNotTextError(latin1.error) };

// Page code past the bridge script has no token: refused, and the body never read.
const call = encodeURIComponent(JSON.stringify({ cmd: 'plugin:fs|write_file', args: { path: 'lumorel/planted', options: { baseDir: 1 } } }));
try {
  const res = await fetch('/.shell/call', { method: 'POST', headers: { 'X-Shell-Call': call, 'X-Shell-Length': '1' }, body: new Uint8Array(1) });
  r.tokenless = { status: res.status, body: await res.text() };
} catch (e) {
  r.tokenless = { error: String(e) };
}
r.planted = await outcome(fs.exists('lumorel/planted', { baseDir: BaseDirectory.AppData }));
return JSON.stringify(r);
