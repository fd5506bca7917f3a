// Runs in the program's page through the test observer, as the body of an async function
// preceded by `const PARAMS = {...}`: the page side of the change-journal tests.
//
// 1. Waits until the page is usable, then checks the bank against PARAMS.expect
//    ({ adds: [word], answers: [[word, updatedAt]] }: every word there, every answered
//    record at least as new), lets the start's own writes end, and writes what it found to
//    PARAMS.verified (a file in the data folder), so a test that will kill the program
//    knows before it does.
// 2. Makes changes through the page's own code, one after the other: `add` (the add
//    screen's record builder and the store's add), `answer` (a key on the review card,
//    as the learner answers), `compact` (a compaction of the store started beside them),
//    with PARAMS.pauseMs (at most) between two. Each confirmed change is appended at once
//    to PARAMS.marks as a JSON line with the page's clock, before the next is made.
//    PARAMS.plan lists the steps; PARAMS.churn instead makes changes until the program
//    ends: { seed, compactEvery } (a compaction every that many changes, none when 0).
// 3. With PARAMS.holdLast, the last change is kept from the journal until a close writes
//    it; with PARAMS.afterClose, the page goes on answering by key once the close has
//    been asked for, marking what it was told it stored.
// Returns what it saw as JSON.
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms = 300000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(20);
  }
};
const $ = (s) => document.querySelector(s);
const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const out = { errors: [] };

const storage = await import('/src/data/storage.js');
const store = await import('/src/data/store.js');
const fsm = await import('/src/shell/fs.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const { buildNewWordRecord } = await import('/src/bank/new-word.js');
const baseDir = BaseDirectory.AppData;

const banner = document.getElementById('backendStatus');
await until(() => document.documentElement.dataset.mounted === 'true' && !banner.classList.contains('hidden'));
out.banner = banner.textContent;
out.loadError = storage.getStorageLoadError();
out.words = Object.keys(store.bank).length;
const expect = PARAMS.expect ?? { adds: [], answers: [] };
out.missing = expect.adds.filter((w) => !Object.hasOwn(store.bank, w));
out.stale = expect.answers.filter(([w, at]) => !(Object.hasOwn(store.bank, w) && store.bank[w].updatedAt >= at)).map(([w]) => w);
// Changes the test only counts (PARAMS.counted: those confirmed some time before a kill).
if (PARAMS.counted) {
  out.countedMissing = PARAMS.counted.adds.filter((w) => !Object.hasOwn(store.bank, w));
  out.countedStale = PARAMS.counted.answers.filter(([w, at]) => !(Object.hasOwn(store.bank, w) && store.bank[w].updatedAt >= at)).map(([w]) => w);
}
out.generation = storage.getBackend().generation ?? null;
// What the start itself changed (the day streak) written first, so that the files the test
// looks at are not being written at that moment.
await storage.flushBackend();
while (storage.getBackend().compacting) await sleep(20);
await fsm.writeTextFile(PARAMS.verified, JSON.stringify(out), { baseDir });

// ---- changes -------------------------------------------------------------------------

let marks = Promise.resolve();
await fsm.writeTextFile(PARAMS.marks, '', { baseDir });
// Appended without waiting for the disk (the page's own writes go first): a line is in
// the file well within the 50 ms a confirmation is given before a kill counts it.
const markDone = (entry) => {
  // With what the store had not written yet at that moment (it tells, in a failure, what
  // the journal was busy with).
  const line = JSON.stringify({ ...entry, t: Date.now(), unwritten: storage.getBackend().unsavedKeys?.().length ?? null }) + '\n';
  marks = marks.then(() => fsm.writeTextFile(PARAMS.marks, line, { baseDir, append: true, more: true })).catch(() => {});
};

function hold() {
  const backend = storage.getBackend();
  backend.scheduleFlush = function () { this.dirty = true; };
}

// Noted again once the store says the change is on disk (a flush that resolved true after
// it was made).
const markDurable = (entry) => {
  storage.flushBackend().then((ok) => { if (ok) markDone({ durable: entry }); }).catch(() => {});
};

function add(word) {
  const record = buildNewWordRecord({ w: word, tr: 'n. 测试词', pos: 'n', en: 'a word added by the test' }, Object.values(store.bank));
  if (store.upsertWord(word, record)) {
    markDone({ add: word });
    markDurable({ add: word });
  } else out.errors.push(`add ${word} refused`);
}

const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
async function openReview() {
  if ($('#rvDone')) $('#rvDone').click();
  if ($('#scr-review').classList.contains('is-open')) return true;
  $('.tab[data-scr="today"]').click();
  const row = await until(() => $('#todayQueue [data-section="due"], #todayQueue [data-section="esc"], #todayQueue [data-section="new"]'), 20000);
  if (!row) return false;
  row.click();
  return Boolean(await until(() => $('#scr-review').classList.contains('is-open'), 20000));
}

/** One answer by key; gives whether the card moved on (the answer stored). */
async function answer(k = '3') {
  if (!(await openReview())) return false;
  await until(() => $('#fWord')?.textContent);
  key('x');
  await painted();
  const word = $('#fWord').textContent;
  const before = store.bank[word]?.updatedAt ?? null;
  const cnt = $('#rvCnt').textContent;
  key(k);
  const after = store.bank[word]?.updatedAt ?? null;
  // Confirmed to the learner when the next card (or the summary) shows.
  await until(() => $('#rvCnt').textContent !== cnt || $('.rv-stage .summary') || $('#rvDone'), 5000);
  if (after !== null && after !== before) {
    markDone({ answer: word, updatedAt: after });
    markDurable({ answer: word, updatedAt: after });
  }
  return after !== before;
}

let compaction = null;
function compact() {
  compaction = storage.getBackend().compact?.() ?? null;
  markDone({ compact: true });
  compaction?.then((ok) => markDone({ compacted: ok }));
}

const rng = (seed) => {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
};

if (PARAMS.afterClose) {
  // Once the close is asked for, the page is sent keys as a learner would go on pressing them.
  const ev = await import('/src/shell/event.js');
  await ev.listen('flush-before-close', () => {
    (async () => {
      for (let i = 0; i < PARAMS.afterClose; i++) {
        const cnt = $('#rvCnt')?.textContent;
        const word = $('#fWord')?.textContent;
        const before = store.bank[word]?.updatedAt ?? null;
        key('3');
        const after = store.bank[word]?.updatedAt ?? null;
        if (after !== before) markDone({ answer: word, updatedAt: after, afterClose: true });
        await sleep(30);
        void cnt;
      }
    })();
  });
  await openReview();
}

try {
  const plan = PARAMS.plan ?? [];
  for (let i = 0; i < plan.length; i++) {
    const step = plan[i];
    if (PARAMS.holdLast && i === plan.length - 1) hold();
    if (step.add) add(step.add);
    else if (step.answer) await answer(step.answer === true ? '3' : step.answer);
    else if (step.compact) compact();
    if (PARAMS.pauseMs) await sleep(PARAMS.pauseMs);
  }
  if (PARAMS.churn) {
    const rand = rng(PARAMS.churn.seed);
    const prefix = PARAMS.churn.prefix ?? 'jw';
    for (let i = 0; ; i++) {
      const r = rand();
      if (PARAMS.churn.compactEvery && i > 0 && i % PARAMS.churn.compactEvery === 0 && !storage.getBackend().compacting) compact();
      if (r < 0.4) add(`${prefix}${i}`);
      else await answer(String(1 + Math.floor(rand() * 3)));
      await sleep(Math.floor(rand() * (PARAMS.pauseMs ?? 100)));
    }
  }
} catch (err) {
  out.errors.push(String(err?.stack ?? err));
}
await marks;
if (compaction) out.compacted = await compaction;
out.unsaved = storage.getBackend().unsavedKeys?.() ?? [];
return JSON.stringify(out);
