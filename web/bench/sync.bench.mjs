// Sync runs of a 10,000-word bank against the local account server over real HTTP, in
// Node over in-memory Storage: a full run of the device that holds the words (push all,
// pull, merge, store), a full run of a second device that receives them all (pull and
// merge 10,000), and an incremental run with 10 changed words; next to JSON
// stringify/parse of the same records. Prints figures only.
import { MemoryStorage, installLocalStorage } from '../test/support/fake-storage.mjs';
import { startAccountServer } from '../test/support/account-server.mjs';
import { wellUsedBankText } from './support/well-used-bank.mjs';

const SIZE = 10_000;
const CHANGED = 10;
const RUNS = 7;
const EMAIL = 'bench@example.test';
const PASSWORD = 'bench password';
const DAY_MS = 86_400_000;

const srv = await startAccountServer({ accessTtlSeconds: 24 * 3600 });
globalThis.__LUMOREL_SERVER_URL = srv.url;
const storage = await import('../src/data/storage.js');
const store = await import('../src/data/store.js');
const client = await import('../src/account/client.js');
const sync = await import('../src/account/sync.js');
const { nowMs } = await import('../src/data/records.js');



let restore = null;
/** Makes `mem` the page's storage and loads the bank and settings from it. */
async function use(mem) {
  restore?.();
  restore = installLocalStorage(mem);
  storage.configureFileBackend(null);
  storage.resetBackend();
  storage.setUserNamespace(null);
  await store.initStore();
}

function median(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}
const fmt = (times) => `median ${median(times).toFixed(1).padStart(7)} ms, min ${Math.min(...times).toFixed(1).padStart(7)} ms`;

async function timed(fn) {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}

await srv.createUser({ email: EMAIL, password: PASSWORD });
const deviceA = new MemoryStorage();
const deviceB = new MemoryStorage();

await use(deviceA);
await client.login(EMAIL, PASSWORD);
deviceA.setItem(storage.userKey('bank_v1'), wellUsedBankText(SIZE, {
  updatedFrom: Date.now() - 30 * DAY_MS,
  extra: () => ({
    bookStage: 1, gap: 0, en: 'a unit of language', exam: 'zk gk', ex: [], syn: [], ant: [], phrase: false, exchange: '', forms: {},
  }),
}));
store.reloadAll();
await use(deviceB);
await client.login(EMAIL, PASSWORD);
store.reloadAll();

// Full run on the device holding the words.
await use(deviceA);
const fullA = [];
for (let i = 0; i < RUNS; i++) {
  store.patchSettings({ lastSyncAt: null });
  fullA.push(await timed(() => sync.runSync({ silent: true })));
}
if (srv.syncStore(EMAIL).size !== SIZE) throw new Error('the server did not take the whole bank');

// Full run on a second device, which receives every word.
await use(deviceB);
const fullB = [];
for (let i = 0; i < RUNS; i++) {
  store.patchSettings({ lastSyncAt: null });
  fullB.push(await timed(() => sync.runSync({ silent: true })));
}
if (Object.keys(store.bank).length !== SIZE) throw new Error('the second device did not receive the bank');

// The same records through JSON alone.
const records = sync.buildSyncRecords(store.bank, 0);
const jsonTimes = [];
let text = '';
for (let i = 0; i < RUNS; i++) {
  jsonTimes.push(await timed(() => {
    text = JSON.stringify({ words: records });
    JSON.parse(text);
  }));
}

// Incremental runs on the first device: 10 words changed since its last run.
await use(deviceA);
await sync.runSync({ silent: true });
const incremental = [];
const walk = [];
for (let i = 0; i < RUNS; i++) {
  await new Promise((r) => setTimeout(r, 2));
  for (let k = 0; k < CHANGED; k++) {
    const w = `word${(i * CHANGED + k) * 97 % SIZE}`;
    store.bank[w] = { ...store.bank[w], familiarity: (store.bank[w].familiarity + 1) % 6, updatedAt: nowMs() };
  }
  store.saveState();
  walk.push(await timed(() => sync.buildSyncRecords(store.bank, store.settings.lastSyncAt)));
  const pushedBefore = srv.requests.length;
  incremental.push(await timed(() => sync.runSync({ silent: true })));
  const push = srv.requests.slice(pushedBefore).find((r) => r.method === 'POST');
  if (push.body.words.length !== CHANGED) throw new Error(`incremental run sent ${push.body.words.length} words`);
}
const saveTimes = [];
for (let i = 0; i < RUNS; i++) saveTimes.push(await timed(() => store.saveState()));

console.log(`sync of a ${SIZE.toLocaleString('en')}-word bank against the local server, ${RUNS} runs each; node ${process.version}`);
console.log(`  full run, device holding the words (push ${SIZE}, pull 0) : ${fmt(fullA)}`);
console.log(`  full run, second device (push 0, pull + merge ${SIZE})    : ${fmt(fullB)}`);
console.log(`  JSON stringify + parse of the same ${SIZE} records (${(text.length / 1e6).toFixed(1)} MB) : ${fmt(jsonTimes)}`);
console.log(`  incremental run, ${CHANGED} changed words                  : ${fmt(incremental)}`);
console.log(`    of which the walk over the bank (buildSyncRecords)  : ${fmt(walk)}`);
console.log(`    of which storing the whole bank (saveState)         : ${fmt(saveTimes)}`);

restore?.();
await srv.close();
