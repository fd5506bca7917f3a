// Page script for file_limits.test.mjs (the body of an async function): file calls at the
// edges of what the host admits, the window and path commands, and the page's own
// storage. Returns its findings as JSON.
const core = await import('/src/shell/core.js');
const fsm = await import('/src/shell/fs.js');
const baseDir = 1;
const options = { baseDir };
const outcome = async (promise) => {
  try { return { ok: true, value: await promise }; } catch (e) { return { ok: false, error: e }; }
};
const r = {};
localStorage.setItem('file-limits', 'kept');
r.localStorage = localStorage.getItem('file-limits');

r.appDataDir = await outcome(core.invoke('plugin:path|resolve_directory', { directory: baseDir }));
r.storePath = await outcome(core.invoke('plugin:path|resolve_directory', { directory: baseDir, path: 'lumorel/store.json' }));
r.innerSize = await outcome(core.invoke('plugin:window|inner_size', { label: 'main' }));
r.toggleMaximize = await outcome(core.invoke('plugin:window|internal_toggle_maximize', { label: 'main' }));

// The webview's storage is not in the folder the scopes admit.
r.webviewInScope = await outcome(fsm.exists('webview', options));
// The granted folders themselves cannot be removed, only what lies in them.
r.removeDataFolder = await outcome(fsm.remove('', { baseDir, recursive: true }));
r.removeOurFolder = await outcome(fsm.remove('lumorel', { baseDir, recursive: true }));
r.stillThere = await outcome(fsm.exists('lumorel/store.json', options));
r.removeInside = await outcome(fsm.remove('lumorel/old-shard', options));

r.notUtf8 = await outcome(fsm.readTextFile('lumorel/latin1.txt', options));
r.utf8 = await outcome(fsm.readTextFile('lumorel/store.json', options));

r.longPath = await outcome(fsm.exists('lumorel/' + 'a/'.repeat(100000) + 'x', options));
// A transfer names its call in a header of bounded size.
r.longTransfer = await outcome(fsm.writeTextFile('lumorel/' + 'a/'.repeat(100000) + 'x', 'x', options));
// A message carries small texts only; a file's bytes go as transfers.
r.tooLarge = await outcome(core.invoke('plugin:fs|write_text_file', { path: 'lumorel/too-large', data: 'x'.repeat(3 * 1024 * 1024), options }));
r.afterLimits = await outcome(fsm.exists('lumorel/store.json', options));
return JSON.stringify(r);
