// Page script for export_upload.test.mjs (the body of an async function): export uploads
// through the page's transfers, as the export screen's host calls make them: one left
// midway (as by a page that went away), one whose parts never end, and a whole one.
// Returns its findings as JSON.
const core = await import('/src/shell/core.js');
const MiB = 1024 * 1024;
const part = (filename, upload, index, last, bytes) =>
  core.transfer('save-export', { filename, part: { upload, index, last } }, bytes);
const r = {};
// An upload begun under the id of a file the user keeps in exports, and left.
r.left = await part('left.lmx', 'abc', 0, false, new TextEncoder().encode('half an export'));
// Parts without end, three on their way at a time as the export sends them: the host
// refuses the one that would pass what the import reads (and drops the upload, so the
// parts after it fail too).
const chunk = new Uint8Array(4 * MiB).fill(0x41);
const outcomes = [];
const inFlight = [];
for (let index = 0; index < 200 && !outcomes.some((o) => !o.ok); index++) {
  const sent = part('endless.lmx', 'endless', index, false, chunk).then(() => ({ ok: true }), (e) => ({ ok: false, error: String(e) }));
  inFlight.push(sent.then((o) => { outcomes[index] = o; }));
  while (inFlight.length >= 3) await inFlight.shift();
}
await Promise.all(inFlight);
const first = outcomes.findIndex((o) => !o.ok);
r.endless = { sent: first * chunk.length, refusal: first < 0 ? null : outcomes[first].error };
r.whole = await part('whole.lmx', 'whole', 0, true, new TextEncoder().encode('a whole export'));
return JSON.stringify(r);
