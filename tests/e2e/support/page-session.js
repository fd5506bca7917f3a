// Runs in the program's page through the test observer, as the body of an async function
// preceded by `const PARAMS = {...}`. Does PARAMS.phases in order and returns what it
// measured as JSON text. Every time is taken in the page; Date.now() marks let the
// runner match its memory and disk samples to the phases.
//
// Phases: seed (stores the bank read from PARAMS.seedParts), start, rest (a pause while
// the page idles), hydrate (the record repairs again, timed), frame, library (its first
// draw), settings, scroll, scrollBare (a plain list of as many rows, same window), add,
// delete, write, answers, export, dict, long (a long session of answers, adds and
// deletes), pending (last: one change left for the close-time write), read (a record
// after start), settle (waits until the start-up work after "usable" is over).
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(10);
  }
};
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[s.length >> 1] : null;
};
// The next frame painted: its animation frame, then the task after it.
const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const settled = async () => {
  await sleep(50);
  await painted();
};
const $ = (s) => document.querySelector(s);
const tab = (key) => $(`.tab[data-scr="${key}"]`).click();
const BANK_KEY = 'lmrl_u_local_bank_v1';
// A task this long keeps the page from answering (the threshold of "usable").
const LONG_TASK_MS = 50;
const USABLE_QUIET_MS = 1000;

const out = { marks: {} };
const mark = (name) => { out.marks[name] = Date.now(); };
// The message first: this engine's stack text names the functions only.
const fail = (phase, err) => { (out.errors ??= []).push(`${phase}: ${err?.message ?? err}${err?.stack ? ` (${err.stack.split('\n').slice(0, 3).join(' < ')})` : ''}`); };

const storage = await import('/src/data/storage.js');
const store = await import('/src/data/store.js');

// Watches the main thread with a chain of short timers: a timer that fires late by more
// than its own wait was held up by other work. A chain of timers rather than of messages,
// so the watch itself takes almost no time from a two-core machine. Gives
// { quietSince(), stop() -> { longest, busy, longTasks } }: `busy` adds up the delays past
// `slackMs`, `longTasks` counts those past LONG_TASK_MS, and quietSince() is when the last
// of those ended (performance.now() time; the watch's start before the first).
function threadWatch({ everyMs = 5, slackMs = 4 } = {}) {
  const began = performance.now();
  let last = began;
  let longest = 0;
  let busy = 0;
  let longTasks = 0;
  let lastLongEnd = began;
  let timer = null;
  const tick = () => {
    const now = performance.now();
    const held = now - last - everyMs;
    if (held > slackMs) busy += held;
    if (held > longest) longest = held;
    if (held > LONG_TASK_MS) {
      longTasks++;
      lastLongEnd = now;
    }
    last = now;
    timer = setTimeout(tick, everyMs);
  };
  timer = setTimeout(tick, everyMs);
  return {
    quietSince: () => lastLongEnd,
    stop() {
      clearTimeout(timer);
      tick();
      clearTimeout(timer);
      return { longest, busy, longTasks };
    },
  };
}

async function frameInterval() {
  const times = [];
  await new Promise((done) => {
    const tick = (t) => {
      times.push(t);
      if (times.length < 90) requestAnimationFrame(tick);
      else done();
    };
    requestAnimationFrame(tick);
  });
  return median(times.slice(1).map((t, i) => t - times[i]));
}

async function timeToPaint(act, prepare, runs = 7) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    if (prepare) await prepare();
    await settled();
    const t0 = performance.now();
    await act();
    await painted();
    times.push(performance.now() - t0);
  }
  return median(times);
}

// Scrolls `scroller` from the top to the bottom one view a frame, as when the scroll bar
// is dragged down fast: every row passes through the view. With `frames`, the whole way
// takes about that many frames instead (at least a view each), passing rows over. With
// `distance`, it goes on from the top again at the end until it has come that far. A
// frame is on time when it follows the one before within 1.5 idle frames (`idle`, or
// measured here first).
async function scrollThrough(scroller, limitMs, { frames = 0, distance = 0, idle: given = 0 } = {}) {
  scroller.scrollTop = 0;
  await settled();
  const idle = given > 0 ? given : await frameInterval();
  const times = [];
  const started = performance.now();
  let reachedEnd = false;
  let travelled = 0;
  await new Promise((done) => {
    const tick = (t) => {
      times.push(t);
      const end = scroller.scrollHeight - scroller.clientHeight;
      if (distance > 0 ? travelled >= distance : scroller.scrollTop >= end - 1) {
        reachedEnd = true;
        done();
      } else if (performance.now() - started > limitMs) {
        done();
      } else {
        const step = frames > 0 ? Math.max(scroller.clientHeight, Math.ceil(end / frames)) : scroller.clientHeight;
        const next = scroller.scrollTop + step;
        scroller.scrollTop = distance > 0 && next > end ? next - end : Math.min(end, next);
        travelled += step;
        requestAnimationFrame(tick);
      }
    };
    requestAnimationFrame(tick);
  });
  const intervals = times.slice(1).map((t, i) => t - times[i]);
  const late = intervals.filter((d) => d > idle * 1.5).length;
  await settled();
  return {
    idle,
    frames: intervals.length,
    onTime: intervals.length ? (intervals.length - late) / intervals.length : 0,
    worst: Math.max(0, ...intervals),
    median: median(intervals),
    reachedEnd,
    view: scroller.clientHeight,
    height: scroller.scrollHeight,
    ms: performance.now() - started,
  };
}

const listedCount = () => Number(/共 (\d+) 词/.exec($('#libBookTitle')?.textContent ?? '')?.[1] ?? -1);

// Adds `word` on the add screen; gives the time from the add button to the toast painted.
async function addWord(word) {
  tab('library');
  $('#libAdd').click();
  await until(() => $('#scr-add.is-active'));
  const input = $('#addInput');
  input.value = word;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  $('#resolveBtn').click();
  if (!(await until(() => $('#previewWrap .preview .tier'), 30000))) throw new Error(`no preview for ${word}`);
  await settled();
  const toast = $('#toast');
  toast.classList.remove('show');
  const t0 = performance.now();
  $('#confirmAdd').click();
  await until(() => toast.classList.contains('show'));
  await painted();
  const ms = performance.now() - t0;
  if (!Object.hasOwn(store.bank, word)) throw new Error(`${word} was not added: ${toast.textContent}`);
  return ms;
}

// Deletes the library's third row (its button twice); gives the key and the time from
// the second click to the frame painted.
async function deleteThirdRow() {
  tab('library');
  await until(() => $('#scr-library.is-active #libList .lib-row:nth-child(3) .lib-del'));
  await settled();
  const row = $('#libList .lib-row:nth-child(3)');
  const key = row.dataset.review;
  row.querySelector('.lib-del').click();
  await settled();
  const t0 = performance.now();
  row.querySelector('.lib-del').click();
  await painted();
  const ms = performance.now() - t0;
  if (Object.hasOwn(store.bank, key)) throw new Error(`${key} was not deleted`);
  return { key, ms };
}

// The boot has chosen and opened its storage (the banner shows it) and mounted the app:
// before that, the back end in place may be the browser's, which the boot then replaces.
const bootSettled = () => until(() => document.documentElement.dataset.mounted === 'true'
  && !document.getElementById('backendStatus').classList.contains('hidden'), 300000);

const PHASES = {
  async seed() {
    const fsm = await import('/src/shell/fs.js');
    const { BaseDirectory } = await import('/src/shell/path.js');
    await bootSettled();
    let text = '';
    for (const part of PARAMS.seedParts) text += await fsm.readTextFile(part, { baseDir: BaseDirectory.AppData });
    await storage.getBackend().ready();
    storage.getBackend().setItem(BANK_KEY, text);
    out.seeded = await storage.flushBackend();
    out.seedChars = text.length;
  },

  // Today drawn: the app mounted, storage settled (the banner) and the queue drawn.
  // Usable: drawn, and from then on a whole second without a task over LONG_TASK_MS; the
  // moment counted is the end of the last such task (or the drawing).
  async start() {
    const watch = threadWatch();
    const banner = document.getElementById('backendStatus');
    await bootSettled();
    await until(() => $('#todayQueue')?.children.length > 0, 300000);
    const drawn = performance.now();
    out.drawnAt = performance.timeOrigin + drawn;
    const end = drawn + (PARAMS.usableLimitMs ?? 300000);
    let usable = Math.max(drawn, watch.quietSince());
    while (performance.now() - usable < USABLE_QUIET_MS && performance.now() < end) {
      await sleep(20);
      usable = Math.max(drawn, watch.quietSince());
    }
    const held = watch.stop();
    out.usableAt = performance.now() - usable >= USABLE_QUIET_MS ? performance.timeOrigin + usable : null;
    out.toUsable = { busy: held.busy, longTasks: held.longTasks, longest: held.longest };
    out.banner = banner.textContent;
    out.loadError = storage.getStorageLoadError();
    out.words = Object.keys(store.bank).length;
    // How far the start-up repairs had brought the bank when this start read it.
    const mig = JSON.parse(storage.getBackend().getItem('lmrl_mig_v1') ?? '{}');
    out.filledFrom = mig?.byUser?.local?.filledFrom ?? null;
    out.withoutTier = Object.values(store.bank).filter((r) => !Array.isArray(r?.tier)).length;
    out.bankChars = storage.getBackend().getItem(BANK_KEY)?.length ?? 0;
  },

  // Waits (up to PARAMS.settleLimitMs) until the page's thread has been free for three
  // seconds in a row: the start-up work after "usable" is over.
  async settle() {
    const end = Date.now() + (PARAMS.settleLimitMs ?? 180000);
    for (let quiet = 0; quiet < 3 && Date.now() < end;) {
      const watch = threadWatch();
      await sleep(1000);
      quiet = watch.stop().busy < 50 ? quiet + 1 : 0;
    }
    await storage.flushBackend();
  },

  async rest() {
    const watch = threadWatch();
    await sleep(PARAMS.restMs ?? 8000);
    out.rest = watch.stop();
  },

  // The start-up record repairs once more on the bank as this start left it, timed on
  // their own (no enrichment prefetch): what each later start spends on them.
  async hydrate() {
    const { loadDataFiles } = await import('/src/frame/boot-tasks.js');
    const { hydrateBank } = await import('/src/frame/repairs.js');
    const { overlay, ecdict } = await loadDataFiles();
    const ctx = { BOOT_OVERLAY: overlay, BOOT_ECDICT: ecdict, dictApi: Object.create(null), fns: Object.create(null) };
    const watch = threadWatch();
    const t0 = performance.now();
    const r = await hydrateBank(ctx);
    out.hydrate = { ms: performance.now() - t0, changed: r.changed, ...watch.stop() };
  },

  async frame() {
    out.frame = await frameInterval();
    out.paintNoop = await timeToPaint(() => {});
  },

  // The library's first draw in this page's life (the tab until its rows are painted),
  // then the same again as the median of later visits.
  async library() {
    const shown = () => $('#scr-library.is-active #libList .lib-row');
    await settled();
    const t0 = performance.now();
    tab('library');
    if (!(await until(shown, 60000))) throw new Error('the library drew no rows');
    await painted();
    const first = performance.now() - t0;
    const again = await timeToPaint(async () => {
      tab('library');
      await until(shown, 60000);
    }, async () => {
      tab('today');
      await until(() => $('#scr-today.is-active'));
    });
    out.library = { first, again };
  },

  async settings() {
    tab('library');
    await until(() => $('#libList .lib-row'));
    out.settings = await timeToPaint(() => tab('mine'), async () => {
      tab('library');
      await until(() => $('#scr-library.is-active #libList .lib-row'));
    });
  },

  // The library end to end, one view a frame, so that every row is drawn.
  async scroll() {
    tab('library');
    const scroller = $('#scr-library');
    await until(() => $('#libList .lib-row'));
    const r = await scrollThrough(scroller, PARAMS.scrollLimitMs ?? 900000, { frames: PARAMS.scrollFrames });
    const rows = [...document.querySelectorAll('#libList .lib-row')];
    out.scroll = {
      ...r,
      lastRowPos: rows.length ? Number(rows[rows.length - 1].dataset.pos) : -1,
      listed: listedCount(),
    };
    scroller.scrollTop = 0;
  },

  // The floor of the scroll, in the same window: a plain list (the library's own rows'
  // markup and classes, copied as text, no program code, every row in the document) in a
  // screen of the same size over the library, scrolled the same way, as far as the
  // library's whole list. It wears the look the library's rows have while scrolling
  // (class is-scrolling). The engine lays a plain list of such rows out ever slower as
  // it grows (on two cores 4,000 rows took 3 s, 12,000 rows 18 s, 30,000 rows past 8
  // minutes), so the list holds as many rows as the library up to PARAMS.bareRows, and a
  // longer way goes round it from the top again, one view a frame all the same.
  async scrollBare() {
    tab('library');
    const library = $('#scr-library');
    await until(() => $('#libList .lib-row'));
    const samples = [...document.querySelectorAll('#libList .lib-row')].map((row) => row.outerHTML);
    const count = listedCount() > 0 ? listedCount() : Object.keys(store.bank).length;
    const rows = Math.min(count, PARAMS.bareRows ?? 4000);
    const bare = document.createElement('section');
    bare.className = 'screen is-active';
    bare.setAttribute('aria-hidden', 'true');
    const list = document.createElement('div');
    list.className = 'lib-list is-scrolling';
    const parts = new Array(rows);
    for (let i = 0; i < rows; i++) parts[i] = samples[i % samples.length];
    list.innerHTML = parts.join('');
    bare.append(list);
    library.after(bare);
    library.style.visibility = 'hidden';
    try {
      const t0 = performance.now();
      const perRow = list.getBoundingClientRect().height / rows;
      const layoutMs = performance.now() - t0;
      // The arriving screen's fade is over before it moves.
      await sleep(1500);
      await settled();
      // As far as the library's list went, or as its rows at this list's height would.
      const distance = (out.scroll?.height ?? count * perRow) - bare.clientHeight;
      out.scrollBare = {
        // Frames on time by the same measure as the library's.
        ...(await scrollThrough(bare, PARAMS.scrollLimitMs ?? 900000, { frames: PARAMS.scrollFrames, distance, idle: out.scroll?.idle })),
        rows, of: count, layoutMs, perRow,
      };
    } finally {
      bare.remove();
      library.style.visibility = '';
    }
  },

  // Adding PARAMS.newWords one at a time on the add screen: the add button until the
  // toast is painted. Floor: a frame plus the record's own work (building and
  // serialising it).
  async add() {
    const { buildNewWordRecord } = await import('/src/bank/new-word.js');
    const times = [];
    const own = [];
    // A year's bank has new words waiting, so the daily cap would refuse every add and
    // the figure would time the refusal: the cap is lifted for this phase.
    const daily = store.settings.daily;
    store.patchSettings({ daily: 0 });
    await storage.flushBackend();
    for (const word of PARAMS.newWords) {
      times.push(await addWord(word));
      const t1 = performance.now();
      JSON.stringify(buildNewWordRecord({ ...store.bank[word] ?? {}, w: word }, [{ userOrder: 1 }]));
      own.push(performance.now() - t1);
      await storage.flushBackend();
    }
    store.patchSettings({ daily });
    await storage.flushBackend();
    out.add = { ms: median(times), own: median(own), all: times };
  },

  // Deleting a row of the library (its button twice): the second click until painted.
  async delete() {
    const times = [];
    const own = [];
    for (let i = 0; i < PARAMS.deletes; i++) {
      tab('library');
      await until(() => $('#scr-library.is-active #libList .lib-row:nth-child(3)'));
      const key = $('#libList .lib-row:nth-child(3)')?.dataset.review;
      const t1 = performance.now();
      JSON.stringify(store.bank[key]);
      own.push(performance.now() - t1);
      times.push((await deleteThirdRow()).ms);
      await storage.flushBackend();
    }
    out.delete = { ms: median(times), own: median(own), all: times };
  },

  // One changed record until the store has it on disk, PARAMS.writes times, with the
  // longest main-thread block meanwhile.
  async write() {
    const keys = Object.keys(store.bank);
    const times = [];
    const blocks = [];
    await storage.flushBackend();
    for (let i = 0; i < PARAMS.writes; i++) {
      const key = keys[(i * 7919) % keys.length];
      await settled();
      const watch = threadWatch();
      const t0 = performance.now();
      const ok = store.upsertWord(key, { ...store.bank[key], updatedAt: Date.now() });
      const flushed = await storage.flushBackend();
      times.push(performance.now() - t0);
      await sleep(20);
      blocks.push(watch.stop().longest);
      if (!ok || !flushed) throw new Error('the write failed');
    }
    // The record's own text, for the floor of one change on disk.
    out.write = { ms: median(times), block: Math.max(...blocks), all: times, blocks,
      recordChars: JSON.stringify(store.bank[keys[0]]).length };
  },

  // PARAMS.answers quiz answers, one a second.
  async answers() {
    const { NEXT_CARD_DELAY_MS } = await import('/src/learn/review.js');
    const watch = threadWatch();
    const times = await answerCards(PARAMS.answers, 1000);
    const held = watch.stop();
    await storage.flushBackend();
    out.answers = { ms: median(times), worst: Math.max(...times), n: times.length, block: held.longest, delay: NEXT_CARD_DELAY_MS,
      floor: await timeToPaint(() => new Promise((r) => setTimeout(r, NEXT_CARD_DELAY_MS))) };
  },

  // A long session: PARAMS.longAnswers answers one a second, then PARAMS.longAdds words
  // added and as many rows deleted, with the longest main-thread block over all of it.
  // What it measured so far is noted every 25 steps.
  async long() {
    const watch = threadWatch();
    const note25 = (i) => (i % 25 === 24 ? note() : undefined);
    mark('longAnswers');
    const answers = await answerCards(PARAMS.longAnswers, 1000, (i) => {
      out.long = { answered: i + 1 };
      return note25(i);
    });
    mark('longAdds');
    const daily = store.settings.daily;
    store.patchSettings({ daily: 0 });
    const adds = [];
    for (const [i, word] of PARAMS.longWords.entries()) {
      adds.push(await addWord(word));
      out.long.added = i + 1;
      await note25(i);
    }
    store.patchSettings({ daily });
    mark('longDeletes');
    const deletes = [];
    for (let i = 0; i < PARAMS.longDeletes; i++) {
      deletes.push((await deleteThirdRow()).ms);
      out.long.deleted = i + 1;
      await note25(i);
    }
    await storage.flushBackend();
    mark('longEndWork');
    const held = watch.stop();
    out.long = {
      answered: answers.length, answerMs: median(answers), answerWorst: Math.max(0, ...answers),
      added: adds.length, addMs: median(adds), deleted: deletes.length, deleteMs: median(deletes),
      block: held.longest, busy: held.busy, longTasks: held.longTasks, words: Object.keys(store.bank).length,
    };
  },

  // Leaves one changed record unsaved, for the close that follows the session: the close
  // must write it within the host's limit.
  async pending() {
    await storage.flushBackend();
    const keys = Object.keys(store.bank);
    const key = keys[keys.length >> 1];
    const updatedAt = Date.now();
    // Written by the close, not by the store's own write before it.
    storage.getBackend().scheduleFlush = function () { this.dirty = true; };
    out.pending = { key, updatedAt, ok: store.upsertWord(key, { ...store.bank[key], updatedAt }) };
    storage.cancelPendingFlush();
  },

  // What the store gave the bank for PARAMS.readKey at start-up (after a close-time write).
  async read() {
    out.read = { key: PARAMS.readKey, updatedAt: store.bank[PARAMS.readKey]?.updatedAt ?? null };
  },

  // The encrypted export, timed; then its file read back and taken through the import's
  // own decryption and checks (stopping before anything is stored), with its word count.
  async export() {
    const { exportData } = await import('/src/transfer/export.js');
    const { importFile } = await import('/src/transfer/import.js');
    const fsm = await import('/src/shell/fs.js');
    const { BaseDirectory } = await import('/src/shell/path.js');
    const EXPORT_PIECE = 256 * 1024;
    await storage.flushBackend();
    await sleep(2000);
    mark('exportStart');
    const t0 = performance.now();
    const password = PARAMS.exportPassword ?? 'bench-window-password';
    const r = await exportData({ encrypted: true, password, confirmOversize: async () => {
      out.exportOversize = true;
      return true;
    } });
    out.export = { ms: performance.now() - t0, path: r.path, name: r.name, form: r.form, words: r.words };
    mark('exportEnd');
    // A large bank's export is larger than one whole read may be: it is read back in
    // ranged pieces, several at a time, all of one version of the file.
    const read = (offset) => fsm.readTextFile(`lumorel/exports/${r.name}`, { baseDir: BaseDirectory.AppData, offset, length: EXPORT_PIECE });
    const first = await read(0);
    const texts = [first.text];
    for (let at = EXPORT_PIECE; at < first.size; at += EXPORT_PIECE * 8) {
      const batch = [];
      for (let o = at; o < Math.min(first.size, at + EXPORT_PIECE * 8); o += EXPORT_PIECE) batch.push(read(o));
      for (const piece of await Promise.all(batch)) {
        if (piece.stamp !== first.stamp) throw new Error('the export changed while it was read back');
        texts.push(piece.text);
      }
    }
    const text = texts.join('');
    const toasts = [];
    let incoming = null;
    await importFile({ toast: (t) => toasts.push(t), dictApi: null }, new File([text], r.name), {
      askPassword: async () => password,
      // The check has passed once the import asks how to store: it stops here.
      askMode: async (current, count) => {
        incoming = count;
        return null;
      },
      reload: () => {},
    });
    out.export.readBack = { chars: text.length, words: incoming, toasts };
  },

  // The built-in dictionary held a second time the way the page holds it (the data
  // files' load and the add screen's index); the runner reads the web process's growth.
  async dict() {
    const { loadDataFiles } = await import('/src/frame/boot-tasks.js');
    const { makeEcdictLookup } = await import('/src/dict/resolve.js');
    await sleep(3000);
    mark('dictBefore');
    const files = await loadDataFiles();
    const lookup = makeEcdictLookup(files.ecdict);
    lookup('abandon');
    window.__benchDictCopy = { files, lookup };
    await sleep(5000);
    mark('dictAfter');
    out.dictEntries = files.ecdict.length;
  },
};

// What was measured so far goes to a file in the data folder after every phase, so a
// page process that dies midway still tells how far it came.
const fsm = await import('/src/shell/fs.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const note = () => fsm.writeTextFile(PARAMS.progressFile ?? 'lumorel/session-progress.json', JSON.stringify(out),
  { baseDir: BaseDirectory.AppData }).catch(() => {});
for (const phase of PARAMS.phases) {
  mark(phase);
  await note();
  try {
    await PHASES[phase]();
  } catch (err) {
    fail(phase, err);
  }
  mark(`${phase}End`);
  await note();
}
return JSON.stringify(out);
