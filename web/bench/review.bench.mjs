// The cost of one review answer, from the key press to the bank stored in browser
// storage, with banks of 1,000 and 10,000 words, and the cost of drawing the today
// screen over a 10,000-word bank. Runs the real page in headless Chromium with its
// browser storage; the desktop store file (encrypted, written by the host) is measured
// by `make bench-window`. Prints figures only.
import { startHarness } from '../e2e/support/browser.mjs';
import { planToday } from '../src/learn/today.js';
import { today } from '../src/data/records.js';

const DAY_MS = 86_400_000;
// Real time throughout (a fake clock would coarsen performance.now); dates are laid
// out around the real UTC+8 day.
const DAY = today().getTime();
const iso = (ms) => new Date(ms).toISOString();

// A bank shaped like a well-used one: a fifth new, about a third due (some escalated),
// the rest due later; each introduced word with a short review history.
function makeBank(size) {
  let seed = 4242;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const bank = {};
  for (let i = 0; i < size; i++) {
    const word = `word${i}`;
    const kind = rand();
    const introduced = kind >= 0.2;
    const offset = introduced ? (kind < 0.55 ? -Math.floor(rand() * 10) : 1 + Math.floor(rand() * 30)) : 0;
    const history = [];
    if (introduced) for (let k = 0; k < 3; k++) history.push([iso(DAY - (k + 1) * 3 * DAY_MS), ['recall', 'hesitant', 'forgotten'][k % 3]]);
    bank[word] = {
      word,
      addedAt: iso(DAY - Math.floor(rand() * 200) * DAY_MS),
      updatedAt: 1_700_000_000_000 + i,
      userOrder: i,
      familiarity: introduced ? Math.floor(rand() * 6) : 0,
      introduced,
      lastReview: introduced ? iso(DAY - 3 * DAY_MS) : null,
      nextReview: introduced ? iso(DAY + offset * DAY_MS) : null,
      lastFb: introduced ? 'recall' : null,
      history,
      struggleCount: 0,
      consecutiveCorrect: 1,
      consecutiveForgotten: 0,
      escalated: introduced && rand() < 0.1,
      wordLevel: 1 + Math.floor(rand() * 6),
      pos: 'n',
      tr: '单词；话语',
      grade: '初中',
    };
  }
  return bank;
}

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = sorted.reduce((s, v) => s + v, 0) / sorted.length;
  return `median ${pick(0.5).toFixed(2)} ms, p90 ${pick(0.9).toFixed(2)} ms, mean ${mean.toFixed(2)} ms (n=${sorted.length})`;
};

// The values are put into the page's own browser storage before its scripts run, once
// per context (a reload would store the page's empty bank over a value written later).
async function openWith(h, bankText, settings) {
  const seed = ([bank, mine]) => {
    if (sessionStorage.getItem('bench-seeded')) return;
    sessionStorage.setItem('bench-seeded', '1');
    localStorage.setItem('lmrl_u_local_bank_v1', bank);
    if (mine) localStorage.setItem('lmrl_u_local_mine_v1', mine);
  };
  const page = await h.newPage({ init: [seed, [bankText, settings ? JSON.stringify(settings) : null]] });
  await page.goto(h.url, { timeout: 120_000 });
  await h.waitForMount(page, { timeout: 120_000 });
  const words = await page.evaluate(async () => Object.keys((await import('/src/data/store.js')).bank).length);
  if (words !== Object.keys(JSON.parse(bankText)).length) throw new Error(`the bank was not seeded (${words} words)`);
  return page;
}

/** Times `answers` answers by key "3": each reveal first, then the timed key press, then the next card. */
async function timeAnswers(page, answers) {
  return page.evaluate(async (n) => {
    const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const times = [];
    for (let i = 0; i < n; i++) {
      // A fresh session whenever none is running (at the start and after each summary).
      const done = document.getElementById('rvDone');
      if (done) done.click();
      if (!document.getElementById('scr-review').classList.contains('is-open')) {
        // A quiz over words to review; the new words' rows open no quiz of answers.
        const row = document.querySelector('#todayQueue [data-section="due"], #todayQueue [data-section="esc"]');
        if (!row) throw new Error(`no word left to review after ${i} answers`);
        row.click();
      }
      key('x'); // reveal
      const before = localStorage.getItem('lmrl_u_local_bank_v1').length;
      const t0 = performance.now();
      key('3'); // answer: applied and the whole bank stored before dispatch returns
      times.push(performance.now() - t0);
      if (localStorage.getItem('lmrl_u_local_bank_v1').length === before) throw new Error(`answer ${i} not stored: ${document.getElementById('rvCnt').textContent} ${document.getElementById('scr-review').className}`);
      await new Promise((r) => setTimeout(r, 210));
    }
    return times;
  }, answers);
}

/** Times the today screen's redraw through its tab (show + renderTodayQueue). */
async function timeTodayRedraw(page, runs) {
  return page.evaluate((n) => {
    const tab = document.querySelector('.tab[data-scr="today"]');
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      tab.click();
      times.push(performance.now() - t0);
    }
    const text = (id) => document.getElementById(id).textContent;
    return {
      times,
      rows: document.querySelectorAll('#todayQueue [data-key]').length,
      counters: `${text('ovDue')} due, ${text('ovNew')} new`,
    };
  }, runs);
}

const h = await startHarness();
try {
  console.log('one answer, key press to stored bank (browser storage, headless Chromium)');
  for (const size of [1_000, 10_000]) {
    const text = JSON.stringify(makeBank(size));
    const page = await openWith(h, text);
    const times = await timeAnswers(page, 20);
    console.log(`  ${String(size).padStart(6)} words (${(text.length / 1e6).toFixed(2)} M chars stored): ${stats(times)}`);
    // The two halves of the whole-bank save that every answer makes.
    const parts = await page.evaluate(async () => {
      const store = await import('/src/data/store.js');
      const { bankJson } = await import('/src/data/records.js');
      const json = [];
      const plain = [];
      const write = [];
      for (let i = 0; i < 10; i++) {
        let t0 = performance.now();
        const text = bankJson(store.bank);
        json.push(performance.now() - t0);
        t0 = performance.now();
        if (JSON.stringify(store.bank) !== text) throw new Error('the stored text differs from the JSON text');
        plain.push(performance.now() - t0);
        t0 = performance.now();
        localStorage.setItem('lmrl_u_local_bank_v1', text); // the same text again
        write.push(performance.now() - t0);
      }
      return { json, plain, write };
    });
    console.log(`         of which the bank's stored text: ${stats(parts.json)}`);
    console.log(`         (plain JSON.stringify of the bank, for comparison: ${stats(parts.plain)})`);
    console.log(`         of which the localStorage write: ${stats(parts.write)}`);
    await page.context().close();
  }

  console.log('renderTodayQueue through the today tab, 10,000-word bank');
  const big = JSON.stringify(makeBank(10_000));
  for (const [label, settings] of [['default caps (daily 20, dueCap 30)', null], ['daily 0 (every new word listed)', { daily: 0 }]]) {
    const page = await openWith(h, big, settings);
    const { times, rows, counters } = await timeTodayRedraw(page, 30);
    console.log(`  ${label}, ${rows} rows (${counters}): ${stats(times)}`);
    await page.context().close();
  }

  console.log('planToday alone (Node), 10,000-word bank');
  const records = makeBank(10_000);
  for (const r of Object.values(records)) {
    r.addedAt = new Date(r.addedAt);
    r.nextReview = r.nextReview ? new Date(r.nextReview) : null;
  }
  const day = new Date(DAY);
  const times = [];
  for (let i = 0; i < 50; i++) {
    const t0 = performance.now();
    planToday(records, { daily: 20, dueCap: 30 }, day);
    times.push(performance.now() - t0);
  }
  console.log(`  ${stats(times.slice(5))}`);
} finally {
  await h.close();
}
