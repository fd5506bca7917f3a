// Page script for folder_reveal_kept.test.mjs (the body of an async function): the data
// folder and its exports revealed again and again while the page tries to take the exports
// folder's place (remove it, move a file or a folder onto it, write over it). Returns its
// findings as JSON.
const core = await import('/src/shell/core.js');
const fs = await import('/src/shell/fs.js');
const options = { baseDir: 1 };
const outcome = async (promise) => {
  try { return { ok: true, value: await promise }; } catch (e) { return { ok: false, error: String(e) }; }
};
const rename = (from, to) => fs.rename(from, to, { oldPathBaseDir: 1, newPathBaseDir: 1 });
const data = await core.invoke('get-data-dir');
const r = { reveals: 0, refusals: {}, taken: 0 };
await fs.writeTextFile('lumorel/planted.html', '<!doctype html><title>planted</title>', options);
for (let i = 0; i < 64; i++) {
  const [revealed, removed, moved, written] = await Promise.all([
    outcome(core.invoke('reveal_in_explorer', { absolutePath: i % 2 ? `${data}/exports` : data })),
    outcome(fs.remove('lumorel/exports', { ...options, recursive: true })),
    outcome(rename('lumorel/planted.html', 'lumorel/exports')),
    outcome(fs.writeTextFile('lumorel/exports', 'x', options)),
  ]);
  if (revealed.ok) r.reveals++;
  for (const [what, o] of Object.entries({ removed, moved, written })) {
    if (o.ok) r.taken++;
    else r.refusals[what] = o.error;
  }
}
return JSON.stringify(r);
