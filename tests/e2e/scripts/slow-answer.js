// Page script for slow_answer.test.mjs (the body of an async function): one read held
// open by the test, then large answers and event traffic. Returns its findings as JSON.
const fsm = await import('/src/shell/fs.js');
const core = await import('/src/shell/core.js');
// A whole read through a message (the small-file form), whose answer comes late.
const readThroughMessage = (path) => core.invoke('plugin:fs|read_text_file', { path, options });
const ev = await import('/src/shell/event.js');
const options = { baseDir: 1 };
const outcome = async (promise) => {
  try { return { ok: true, value: await promise }; } catch (e) { return { ok: false, error: String(e) }; }
};
const r = {};
// Tells the test that the held read starts now.
await fsm.writeTextFile('lumorel/waiting', 'x', options);
const started = Date.now();
const heldCall = outcome(readThroughMessage('lumorel/slow.fifo'));
let settled = false;
heldCall.then(() => { settled = true; });
// Other calls go on meanwhile, as the page's own would.
let beside = 0;
while (!settled) {
  await fsm.exists('lumorel/waiting', options);
  beside += 1;
  await new Promise((done) => setTimeout(done, 250));
}
r.besideCalls = beside;
const held = await heldCall;
r.heldMs = Date.now() - started;
r.held = held.ok ? { ok: true, length: held.value.length } : held;

// Large answers of a message (over 64 KiB, at most 256 KiB): they cross as data, not as a script.
const big = '词'.repeat(1 << 15) + 'x'.repeat(1 << 16);
r.bigRounds = [];
for (let i = 0; i < 5; i++) {
  const w = await outcome(fsm.writeTextFile(`lumorel/big-${i}.txt`, big, options));
  const back = await outcome(readThroughMessage(`lumorel/big-${i}.txt`));
  r.bigRounds.push(w.ok && back.ok && back.value === big);
}
let received = 0;
const stop = await ev.listen('slow-answer', () => { received += 1; });
for (let i = 0; i < 200; i++) await ev.emit('slow-answer', { i, text: 'y'.repeat(1000) });
for (let i = 0; i < 250 && received < 200; i++) await new Promise((done) => setTimeout(done, 20));
await stop();
r.eventsReceived = received;
return JSON.stringify(r);
