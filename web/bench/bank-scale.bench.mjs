// The bank screens at 1,000, 10,000 and 50,000 words, in headless Chromium on the real
// page. Each bank is built through the page's own functions (web/bench/support/
// year-bank.mjs: a year of adding and answering words) and handed to the page in place
// of browser storage, which could not hold the larger ones: an in-memory Storage,
// seeded before the page's scripts run, as the desktop store keeps its keys in memory.
//
// For every row the figure is printed next to its floor, measured in the same run and
// page, and the ratio of the two. Figures are medians. Prints figures only.
import { createServer } from 'node:http';
import { startHarness } from '../e2e/support/browser.mjs';
import { buildYearBank } from './support/year-bank.mjs';
import { bankJson } from '../src/data/records.js';
import { SEARCH_DEBOUNCE_MS } from '../src/bank/library.js';
import { NEXT_CARD_DELAY_MS } from '../src/learn/review.js';

const SIZES = (process.env.BENCH_SIZES || '1000,10000,50000').split(',').map(Number);
const BANK_KEY = 'lmrl_u_local_bank_v1';
const RUNS = 9;

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[s.length >> 1];
};

// ---- the seed: bank texts served on the loopback, read by the page before it boots ----

const seeds = new Map();
const seedServer = createServer((req, res) => {
  const text = seeds.get(req.url);
  res.writeHead(text === undefined ? 404 : 200, { 'content-type': 'text/plain; charset=utf-8', 'access-control-allow-origin': '*' });
  res.end(text ?? '');
});
await new Promise((resolve) => seedServer.listen(0, '127.0.0.1', resolve));
const seedBase = `http://127.0.0.1:${seedServer.address().port}`;

// Runs in the page before its scripts: localStorage becomes an in-memory Storage holding
// the seeded bank, and the moments of seeding, mounting and the first paint are noted.
function pageInit({ seedUrl, bankKey }) {
  const map = new Map();
  const storage = {
    getItem: (k) => (map.has(String(k)) ? map.get(String(k)) : null),
    setItem: (k, v) => { map.set(String(k), String(v)); },
    removeItem: (k) => { map.delete(String(k)); },
    key: (i) => [...map.keys()][i] ?? null,
    clear: () => map.clear(),
    get length() { return map.size; },
  };
  Object.defineProperty(window, 'localStorage', { value: storage, configurable: true });
  const xhr = new XMLHttpRequest();
  xhr.open('GET', seedUrl, false);
  xhr.send();
  if (xhr.responseText !== '') map.set(bankKey, xhr.responseText);
  const marks = { seededAt: performance.now(), memory: storage };
  window.__bench = marks;
  new MutationObserver(() => {
    if (marks.mountedAt === undefined && document.documentElement?.getAttribute('data-mounted') === 'true') {
      marks.mountedAt = performance.now();
      requestAnimationFrame(() => setTimeout(() => { marks.paintedAt = performance.now(); }, 0));
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-mounted'] });
}

async function openSeeded(h, name) {
  const page = await h.newPage({ init: [pageInit, { seedUrl: `${seedBase}/${name}`, bankKey: BANK_KEY }] });
  await page.goto(h.url, { timeout: 300_000 });
  await h.waitForMount(page, { timeout: 300_000 });
  await page.waitForFunction(() => window.__bench.paintedAt !== undefined, null, { timeout: 60_000 });
  const seeded = await page.evaluate(() => localStorage === window.__bench.memory);
  if (!seeded) throw new Error('the page does not read the seeded storage');
  return page;
}

// ---- timing helpers that run in the page ----------------------------------------------

// Installed once per page: `__painted()` resolves after the next frame has been painted.
const PAGE_HELPERS = () => {
  window.__painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  window.__settled = async () => {
    await new Promise((r) => setTimeout(r, 50));
    await window.__painted();
  };
  window.__untilListIdle = () => new Promise((resolve) => {
    const list = document.getElementById('libList');
    if (!list.hasAttribute('aria-busy')) return resolve();
    const mo = new MutationObserver(() => {
      if (!list.hasAttribute('aria-busy')) { mo.disconnect(); resolve(); }
    });
    mo.observe(list, { attributes: true, attributeFilter: ['aria-busy'] });
  });
  window.__tab = (key) => document.querySelector(`.tab[data-scr="${key}"]`).click();
  window.__type = (text) => {
    const input = document.getElementById('libSearch');
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
};

/** Median time from `act` to the next painted frame, `runs` times, `prepare` before each. */
async function timeToPaint(page, act, prepare, runs = RUNS) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    if (prepare) await page.evaluate(prepare);
    times.push(await page.evaluate(async (code) => {
      await window.__settled();
      const t0 = performance.now();
      await (0, eval)(code)();
      await window.__painted();
      return performance.now() - t0;
    }, act));
  }
  return median(times);
}

const oneFrame = (page) => timeToPaint(page, '() => {}');

// ---- the measurements -----------------------------------------------------------------

async function startUp(h, name) {
  const page = await openSeeded(h, name);
  const r = await page.evaluate((key) => {
    const text = localStorage.getItem(key);
    const parse = [];
    for (let i = 0; i < 3 && text; i++) {
      const t0 = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t0);
    }
    parse.sort((a, b) => a - b);
    return { usable: window.__bench.paintedAt - window.__bench.seededAt, parse: parse.length ? parse[1] : 0 };
  }, BANK_KEY);
  await page.context().close();
  return r;
}

/** A search text matching about nine rows (searching the word alone), and a word with one. */
function needles(bank) {
  const words = Object.keys(bank);
  const counts = new Map();
  for (const len of [3, 4, 5, 6]) {
    for (const w of words) {
      const seen = new Set();
      for (let i = 0; i + len <= w.length; i++) seen.add(w.slice(i, i + len));
      for (const piece of seen) counts.set(piece, (counts.get(piece) ?? 0) + 1);
    }
  }
  let nine = null;
  for (const [piece, n] of counts) {
    if (n >= 7 && n <= 11 && (nine === null || Math.abs(n - 9) < Math.abs(nine[1] - 9))) nine = [piece, n];
  }
  return { nine: nine?.[0] ?? words[0], nineCount: nine?.[1] ?? 1, one: words[Math.floor(words.length / 2)] };
}

async function screens(page, { nine, one }) {
  await page.evaluate(PAGE_HELPERS);
  const out = {};
  out.frame = await oneFrame(page);

  // Today redraw (the script of show + renderTodayQueue), and a bare pass over the bank
  // that any queue must make.
  out.today = await page.evaluate(() => {
    const times = [];
    for (let i = 0; i < 9; i++) {
      const t0 = performance.now();
      window.__tab('today');
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return times[4];
  });
  out.todayFloor = await page.evaluate(async () => {
    const store = await import('/src/data/store.js');
    const { today } = await import('/src/data/records.js');
    const times = [];
    for (let i = 0; i < 9; i++) {
      const t0 = performance.now();
      const day = today().getTime();
      let due = 0;
      let fresh = 0;
      for (const k of Object.keys(store.bank)) {
        const r = store.bank[k];
        if (!r.introduced) fresh++;
        else if (r.nextReview && r.nextReview.getTime() <= day) due++;
      }
      if (due + fresh < 0) throw new Error('unreachable');
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return times[4];
  });

  // Library drawn: the whole bank; its floor is a bare DOM of the same rows (their texts
  // in plain elements, put on the same screen), which pays nothing for the bank.
  const typeAndWait = async (text) => {
    await page.evaluate(async (t) => { window.__type(t); await window.__untilListIdle(); }, text);
  };
  await page.evaluate(() => window.__tab('library'));
  await typeAndWait('');
  out.library = await timeToPaint(page, '() => window.__tab("library")', () => window.__tab('today'));
  out.libraryRows = await page.evaluate(() => document.querySelectorAll('#libList .lib-row').length);
  await page.evaluate(() => {
    const texts = [...document.querySelectorAll('#libList .lib-row')].map((row) => [...row.children].map((c) => c.textContent));
    window.__bareRows = () => {
      const list = document.createElement('div');
      list.className = 'bench-bare-rows';
      for (const cells of texts) {
        const row = document.createElement('div');
        for (const text of cells) {
          const cell = document.createElement('span');
          cell.textContent = text;
          row.append(cell);
        }
        list.append(row);
      }
      document.getElementById('scr-library').append(list);
    };
  });
  out.libraryFloor = await timeToPaint(page, '() => window.__bareRows()', () => document.querySelector('.bench-bare-rows')?.remove());
  await page.evaluate(() => document.querySelector('.bench-bare-rows')?.remove());

  // Search: the first key over the whole list, and clearing it again; minus the pause
  // the field waits for. The floor is a bare filter loop over the bank.
  const key = nine[0];
  const first = [];
  const clear = [];
  for (let i = 0; i < RUNS; i++) {
    first.push(await timeToPaint(page, `async () => { window.__type(${JSON.stringify(key)}); await window.__untilListIdle(); }`, null, 1));
    clear.push(await timeToPaint(page, 'async () => { window.__type(""); await window.__untilListIdle(); }', null, 1));
  }
  out.searchKey = median(first) - SEARCH_DEBOUNCE_MS;
  out.searchClear = median(clear) - SEARCH_DEBOUNCE_MS;
  out.searchFloor = await page.evaluate(async (q) => {
    const store = await import('/src/data/store.js');
    const times = [];
    for (let i = 0; i < 9; i++) {
      const t0 = performance.now();
      let n = 0;
      for (const r of Object.values(store.bank)) {
        if (r.word.toLowerCase().includes(q) || String(r.tr ?? '').toLowerCase().includes(q)) n++;
      }
      if (n < 0) throw new Error('unreachable');
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return times[4];
  }, key);

  // Leaving the library for a screen that draws nothing of its own.
  out.switch = await timeToPaint(page, '() => window.__tab("mine")', () => window.__tab('library'));

  // Tapping a row: of the whole list, and of a list of one row.
  const tap = (selector) => `() => document.querySelector(${JSON.stringify(selector)}).click()`;
  const closeReview = () => document.getElementById('rvClose').click();
  await page.evaluate(() => window.__tab('library'));
  out.tap = await timeToPaint(page, tap('#libList .lib-row:nth-child(3)'), closeReview);
  await page.evaluate(closeReview);
  await typeAndWait(one);
  out.tapFloor = await timeToPaint(page, tap('#libList .lib-row'), closeReview);
  await page.evaluate(closeReview);
  await typeAndWait('');

  // Scrolling the whole list end to end at a steady pace (600 frames, at least a view a
  // frame, as when the scroll bar is dragged down): the share of frames on time, that is
  // within 1.5 idle frames.
  await page.evaluate(() => { document.getElementById('scr-library').scrollTop = 0; });
  const scroll = await page.evaluate(async () => {
    const scroller = document.getElementById('scr-library');
    const frames = async (n, step) => {
      const times = [];
      await new Promise((done) => {
        const tick = (t) => {
          times.push(t);
          const end = scroller.scrollHeight - scroller.clientHeight;
          if (times.length > n || (step && scroller.scrollTop >= end - 1)) return done();
          if (step) scroller.scrollTop = Math.min(end, scroller.scrollTop + Math.max(scroller.clientHeight, Math.ceil(end / 600)));
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      return times.slice(1).map((t, i) => t - times[i]);
    };
    const idle = [...(await frames(60, false))].sort((a, b) => a - b)[30];
    const moving = await frames(100000, true);
    const end = scroller.scrollHeight - scroller.clientHeight;
    return { idle, frames: moving.length, onTime: moving.filter((d) => d <= idle * 1.5).length / moving.length, reached: scroller.scrollTop >= end - 1 };
  });
  out.scrollOnTime = scroll.onTime;
  out.scrollFrames = scroll.frames;
  out.scrollReached = scroll.reached;
  out.idleFrame = scroll.idle;

  // Answers: the key press to the next card painted, and the script of the answer alone.
  await page.evaluate(() => window.__tab('today'));
  const answers = await page.evaluate(async (n) => {
    const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const total = [];
    const script = [];
    for (let i = 0; i < n; i++) {
      const done = document.getElementById('rvDone');
      if (done) done.click();
      if (!document.getElementById('scr-review').classList.contains('is-open')) {
        document.querySelector('#todayQueue .q-card[data-section="due"], #todayQueue .esc-card').click();
      }
      key('x');
      await window.__settled();
      const cnt = document.getElementById('rvCnt').textContent;
      const t0 = performance.now();
      key('3');
      script.push(performance.now() - t0);
      await new Promise((resolve) => {
        const check = () => (document.getElementById('rvCnt').textContent !== cnt || document.querySelector('.rv-stage .summary') ? resolve() : requestAnimationFrame(check));
        check();
      });
      await window.__painted();
      total.push(performance.now() - t0);
    }
    return { total, script };
  }, 12);
  out.answer = median(answers.total);
  out.answerScript = median(answers.script);
  out.answerFloor = await timeToPaint(page, `() => new Promise((r) => setTimeout(r, ${NEXT_CARD_DELAY_MS}))`);
  return out;
}

// ---- the run ----------------------------------------------------------------------------

const fmt = (ms) => `${ms.toFixed(1)} ms`;
function row(label, figure, floor, goal) {
  const ratio = figure / floor;
  console.log(`  ${label.padEnd(34)} ${fmt(figure).padStart(11)}   floor ${fmt(floor).padStart(11)}   ×${ratio.toFixed(2).padStart(5)}   ${goal}`);
}

seeds.set('/empty', '');
const h = await startHarness();
try {
  const empty = await startUp(h, 'empty');
  for (const size of SIZES) {
    const { bank, answers } = buildYearBank(size);
    const text = bankJson(bank);
    seeds.set(`/bank${size}`, text);
    const words = needles(bank);
    console.log(`\n${size} words: ${(text.length / 1e6).toFixed(1)} M chars stored (${Math.round(text.length / size)} per word), ${answers} answers over a year`);

    const emptyAgain = await startUp(h, 'empty');
    const start = await startUp(h, `bank${size}`);
    const emptyPage = Math.min(empty.usable, emptyAgain.usable);
    const page = await openSeeded(h, `bank${size}`);
    const s = await screens(page, words);
    await page.context().close();

    row('library drawn', s.library, s.libraryFloor, `(floor: a bare DOM of the same ${s.libraryRows} rows)`);
    row('search: first key', s.searchKey, s.searchFloor, '(floor: bare filter loop)');
    row('search: clearing it', s.searchClear, s.searchFloor, '(floor: bare filter loop)');
    row('leaving the library', s.switch, s.frame, '(floor: one frame)');
    row('tapping a row', s.tap, s.tapFloor, '(floor: a list of one row)');
    console.log(`  ${'scroll end to end: frames on time'.padEnd(34)} ${`${(s.scrollOnTime * 100).toFixed(1)} %`.padStart(11)}   of ${s.scrollFrames} frames (on time: within 1.5 idle frames of ${fmt(s.idleFrame)}; ${s.scrollReached ? 'reached the end' : 'did NOT reach the end'})`);
    row('answer -> next card painted', s.answer, s.answerFloor, `(floor: the ${NEXT_CARD_DELAY_MS} ms delay + one frame; storage in memory, no store file: \`make bench-window\` has it with one)`);
    console.log(`  ${'  of which the answer\'s script'.padEnd(34)} ${fmt(s.answerScript).padStart(11)}`);
    row('start-up to today usable', start.usable, emptyPage + start.parse, `(floor: empty-bank page ${fmt(emptyPage)} + JSON.parse ${fmt(start.parse)})`);
    row('today redraw', s.today, s.todayFloor, '(floor: bare queue loop)');
    seeds.delete(`/bank${size}`);
  }
} finally {
  await h.close();
  seedServer.close();
}
