// Page script for stale_answer.test.mjs, run on every page the window loads (the body of
// an async function). The first page starts a read that the test holds open, then
// reloads. The second page starts many reads that the test holds open too, and reports
// what each of them was answered.
const fsm = await import('/src/shell/fs.js');
const core = await import('/src/shell/core.js');
// Reads through messages, whose answers come late (a transfer's fetch ends with its page).
const readThroughMessage = (path) => core.invoke('plugin:fs|read_text_file', { path, options });
const options = { baseDir: 1 };
const STAGE = 'stale-answer-stage';
if (sessionStorage.getItem(STAGE) === null) {
  sessionStorage.setItem(STAGE, 'second');
  // Some calls first, so that the held call's id is one the next page uses too.
  for (let i = 0; i < 20; i++) await fsm.exists('lumorel/first.fifo', options);
  readThroughMessage('lumorel/first.fifo').catch(() => {});
  await fsm.writeTextFile('lumorel/first-held', 'x', options);
  location.reload();
  return JSON.stringify({ stage: 'first' });
}
const reads = Array.from({ length: 60 }, () =>
  readThroughMessage('lumorel/second.fifo').then((v) => v, (e) => `error: ${e}`));
const answers = await Promise.all(reads);
return JSON.stringify({ stage: 'second', answers });
