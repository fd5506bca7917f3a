// Page script for observer_report.test.mjs (the body of an async function): notes in the
// data folder that it runs, then waits for ever on a promise the page holds, so it is
// still running when the window goes.
const fsm = await import('/src/shell/fs.js');
const options = { baseDir: 1 };
await fsm.mkdir('lumorel', { ...options, recursive: true });
await fsm.writeTextFile('lumorel/holding', 'x', options);
window.__hold = new Promise(() => {});
await window.__hold;
return JSON.stringify({ answered: true });
