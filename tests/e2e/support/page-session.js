// Runs in the program's page through the test observer, as the body of an async function
// preceded by `const PARAMS = {...}`. Does PARAMS.phases in order and returns what it
// measured as JSON text. Every time is taken in the page; Date.now() marks let the
// runner match its memory samples to the phases.
//
// Phases: seed (stores the bank read from PARAMS.seedParts), start, frame, settings,
// scroll, add, delete, write, answers, export, dict, rest (a pause while the page idles),
// pending (last: one change left for the close-time write), read (a record after start),
// settle (waits until the start-up work after "usable" is over), hydrate (the record
// repairs again, timed).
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

const out = { marks: {} };
const mark = (name) => { out.marks[name] = Date.now(); };
const fail = (phase, err) => { (out.errors ??= []).push(`${phase}: ${err?.stack ?? err}`); };

const storage = await import('/src/data/storage.js');
const store = await import('/src/data/store.js');

// Watches the main thread with a chain of zero-delay timers: the longest gap between two
// of them is the longest the page could not answer.
function blockWatch() {
  let last = performance.now();
  let longest = 0;
  let on = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return () => { on = false; return longest; };
}

// The same chain of timers adding up every gap past `slackMs`: how long the page's thread
// was taken by other work (start-up work after "usable" shows here).
function busyWatch(slackMs = 4) {
  let last = performance.now();
  let busy = 0;
  let longest = 0;
  let on = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    const gap = now - last;
    if (gap > slackMs) busy += gap;
    longest = Math.max(longest, gap);
    last = now;
    if (on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return () => { on = false; return { busy, longest }; };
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

const PHASES = {
  async seed() {
    const fsm = await import('/src/shell/fs.js');
    const { BaseDirectory } = await import('/src/shell/path.js');
    let text = '';
    for (const part of PARAMS.seedParts) text += await fsm.readTextFile(part, { baseDir: BaseDirectory.AppData });
    await storage.getBackend().ready();
    storage.getBackend().setItem(BANK_KEY, text);
    out.seeded = await storage.flushBackend();
    out.seedChars = text.length;
  },

  async start() {
    // Today usable: the app mounted, storage settled (the banner) and the queue drawn.
    const banner = document.getElementById('backendStatus');
    await until(() => document.documentElement.dataset.mounted === 'true'
      && !banner.classList.contains('hidden') && $('#todayQueue')?.children.length > 0, 300000);
    out.usableAt = Date.now();
    out.banner = banner.textContent;
    out.loadError = storage.getStorageLoadError();
    out.words = Object.keys(store.bank).length;
    // How far the start-up repairs had brought the bank when this start read it.
    const mig = JSON.parse(storage.getBackend().getItem('lmrl_mig_v1') ?? '{}');
    out.filledFrom = mig?.byUser?.local?.filledFrom ?? null;
    out.withoutTier = Object.values(store.bank).filter((r) => !Array.isArray(r?.tier)).length;
    const text = storage.getBackend().getItem(BANK_KEY);
    const parse = [];
    for (let i = 0; i < 3 && text; i++) {
      const t0 = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t0);
    }
    out.parse = median(parse) ?? 0;
    out.bankChars = text ? text.length : 0;
  },

  // Waits (up to PARAMS.settleLimitMs) until the page's thread has been free for three
  // seconds in a row: the start-up work after "usable" is over.
  async settle() {
    const end = Date.now() + (PARAMS.settleLimitMs ?? 180000);
    for (let quiet = 0; quiet < 3 && Date.now() < end;) {
      const stop = busyWatch();
      await sleep(1000);
      quiet = stop().busy < 50 ? quiet + 1 : 0;
    }
    await storage.flushBackend();
  },

  async rest() {
    const stop = busyWatch();
    await sleep(PARAMS.restMs ?? 8000);
    out.rest = stop();
  },

  // The start-up record repairs once more on the bank as this start left it, timed on
  // their own (no enrichment prefetch): what each later start spends on them.
  async hydrate() {
    const { loadDataFiles } = await import('/src/frame/boot-tasks.js');
    const { hydrateBank } = await import('/src/frame/repairs.js');
    const { overlay, ecdict } = await loadDataFiles();
    const ctx = { BOOT_OVERLAY: overlay, BOOT_ECDICT: ecdict, dictApi: Object.create(null), fns: Object.create(null) };
    const stop = busyWatch();
    const t0 = performance.now();
    const r = await hydrateBank(ctx);
    out.hydrate = { ms: performance.now() - t0, changed: r.changed, ...stop() };
  },

  async frame() {
    out.frame = await frameInterval();
    out.paintNoop = await timeToPaint(() => {});
  },

  async settings() {
    tab('library');
    await until(() => $('#libList .lib-row'));
    out.settings = await timeToPaint(() => tab('mine'), async () => {
      tab('library');
      await until(() => $('#scr-library.is-active #libList .lib-row'));
    });
  },

  // The library end to end at a constant pace: PARAMS.scrollFrames frames from the top
  // to the bottom (at least a view a frame), as when the scroll bar is dragged down.
  async scroll() {
    tab('library');
    const scroller = $('#scr-library');
    await until(() => $('#libList .lib-row'));
    scroller.scrollTop = 0;
    await settled();
    const idle = await frameInterval();
    const times = [];
    const started = performance.now();
    let reachedEnd = false;
    await new Promise((done) => {
      const tick = (t) => {
        times.push(t);
        const end = scroller.scrollHeight - scroller.clientHeight;
        const step = Math.max(scroller.clientHeight, Math.ceil(end / PARAMS.scrollFrames));
        if (scroller.scrollTop >= end - 1) {
          reachedEnd = true;
          done();
        } else if (performance.now() - started > PARAMS.scrollLimitMs) {
          done();
        } else {
          scroller.scrollTop = Math.min(end, scroller.scrollTop + step);
          requestAnimationFrame(tick);
        }
      };
      requestAnimationFrame(tick);
    });
    const intervals = times.slice(1).map((t, i) => t - times[i]);
    const late = intervals.filter((d) => d > idle * 1.5).length;
    await settled();
    const rows = [...document.querySelectorAll('#libList .lib-row')];
    out.scroll = {
      idle,
      frames: intervals.length,
      onTime: intervals.length ? (intervals.length - late) / intervals.length : 0,
      worst: Math.max(0, ...intervals),
      median: median(intervals),
      reachedEnd,
      lastRowPos: rows.length ? Number(rows[rows.length - 1].dataset.pos) : -1,
      listed: Number(/共 (\d+) 词/.exec($('#libBookTitle')?.textContent ?? '')?.[1] ?? -1),
      ms: performance.now() - started,
    };
    scroller.scrollTop = 0;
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
      times.push(performance.now() - t0);
      if (!Object.hasOwn(store.bank, word)) throw new Error(`${word} was not added: ${toast.textContent}`);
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
    tab('library');
    for (let i = 0; i < PARAMS.deletes; i++) {
      await until(() => $('#scr-library.is-active #libList .lib-row:nth-child(3) .lib-del'));
      await settled();
      const row = $('#libList .lib-row:nth-child(3)');
      const key = row.dataset.review;
      const t1 = performance.now();
      JSON.stringify(store.bank[key]);
      own.push(performance.now() - t1);
      row.querySelector('.lib-del').click();
      await settled();
      const t0 = performance.now();
      row.querySelector('.lib-del').click();
      await painted();
      times.push(performance.now() - t0);
      if (Object.hasOwn(store.bank, key)) throw new Error(`${key} was not deleted`);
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
      const stop = blockWatch();
      const t0 = performance.now();
      const ok = store.upsertWord(key, { ...store.bank[key], updatedAt: Date.now() });
      const flushed = await storage.flushBackend();
      times.push(performance.now() - t0);
      await sleep(20);
      blocks.push(stop());
      if (!ok || !flushed) throw new Error('the write failed');
    }
    out.write = { ms: median(times), block: Math.max(...blocks), all: times, blocks };
  },

  // PARAMS.answers quiz answers, one a second: the answer key until the next card (or the
  // summary) is painted; sessions restart from the today queue as they end.
  async answers() {
    const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const { NEXT_CARD_DELAY_MS } = await import('/src/learn/review.js');
    tab('today');
    const times = [];
    const stop = blockWatch();
    const begin = performance.now();
    for (let i = 0; i < PARAMS.answers; i++) {
      if ($('#rvDone')) $('#rvDone').click();
      if (!$('#scr-review').classList.contains('is-open')) {
        tab('today');
        const row = await until(() => $('#todayQueue [data-section="due"], #todayQueue [data-section="esc"], #todayQueue [data-section="new"]'), 10000);
        if (!row) break;
        row.click();
        await until(() => $('#scr-review').classList.contains('is-open'));
      }
      key('x');
      await painted();
      // One answer a second, whatever the answers before cost.
      const at = begin + i * 1000;
      if (performance.now() < at) await sleep(at - performance.now());
      const cnt = $('#rvCnt').textContent;
      const t0 = performance.now();
      key('3');
      await until(() => $('#rvCnt').textContent !== cnt || $('.rv-stage .summary') || $('#rvDone'), 30000);
      await painted();
      times.push(performance.now() - t0);
    }
    const block = stop();
    await storage.flushBackend();
    out.answers = { ms: median(times), worst: Math.max(...times), n: times.length, block, delay: NEXT_CARD_DELAY_MS,
      floor: await timeToPaint(() => new Promise((r) => setTimeout(r, NEXT_CARD_DELAY_MS))) };
    if ($('#rvClose')) $('#rvClose').click();
  },

  // Leaves one changed record unsaved (its write timer armed), for the close that follows
  // the session: the close must write it within the host's limit.
  async pending() {
    await storage.flushBackend();
    const keys = Object.keys(store.bank);
    const key = keys[keys.length >> 1];
    const updatedAt = Date.now();
    out.pending = { key, updatedAt, ok: store.upsertWord(key, { ...store.bank[key], updatedAt }) };
    // Written by the close, not by the timer before it.
    storage.cancelPendingFlush();
  },

  // What the store gave the bank for PARAMS.readKey at start-up (after a close-time write).
  async read() {
    out.read = { key: PARAMS.readKey, updatedAt: store.bank[PARAMS.readKey]?.updatedAt ?? null };
  },

  async export() {
    const { exportData } = await import('/src/transfer/export.js');
    await storage.flushBackend();
    await sleep(2000);
    mark('exportStart');
    const t0 = performance.now();
    const r = await exportData({ encrypted: true, password: 'bench-window-password' });
    out.export = { ms: performance.now() - t0, path: r.path, form: r.form };
    mark('exportEnd');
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
