// One person's first session, end to end, on the real data files and with no network:
// three words added on the add screen (one placed at once with 已熟), the two new ones
// on the today screen, both reviewed by keyboard alone, the today screen, the ring, the
// dashboard and the library following the answers, and everything still there after a
// reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { startHarness } from './support/browser.mjs';
import { readStoredBank, toastText } from './support/page-state.mjs';

// 10:00 on 1 March 2025 in UTC+8, a Saturday.
const START = Date.parse('2025-03-01T02:00:00Z');
const DAY = (iso) => `${iso}T00:00:00.000Z`;

let h;
let deadUrl;

/** An address on 127.0.0.1 that refuses connections: the page is offline. */
async function closedPortUrl() {
  const srv = createServer();
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  const { port } = srv.address();
  await new Promise((resolve) => srv.close(resolve));
  return `http://127.0.0.1:${port}`;
}

before(async () => {
  h = await startHarness();
  deadUrl = await closedPortUrl();
});
after(async () => { await h?.close(); });

/** What the today screen shows. */
function todayScreen(page) {
  return page.evaluate(() => {
    const text = (s) => document.querySelector(s)?.textContent ?? null;
    return {
      active: document.querySelector('.screen.is-active')?.id,
      counters: ['#ovDue', '#ovEsc', '#ovNew', '#ovDaily'].map(text),
      rows: [...document.querySelectorAll('#todayQueue [data-key]')].map((r) => [r.dataset.section, r.dataset.key, r.textContent]),
      empty: text('#todayQueue .empty-state .es-title'),
      ring: text('#ringPct'),
      date: text('#todayDate'),
    };
  });
}

function dashboard(page) {
  return page.evaluate(() => {
    const text = (s) => document.querySelector(s)?.textContent ?? null;
    return {
      kpis: ['#kpiRet', '#kpiDone', '#kpiEsc', '#kpiStreak', '#kpiTotal', '#kpiMastered'].map(text),
      dist: [...document.querySelectorAll('#dist .col')].map((c) => `${c.querySelector('.lv').textContent}:${c.querySelector('.ct').textContent}`),
      avg: text('#avgMastery .avg-num'),
    };
  });
}

function library(page) {
  return page.evaluate(() => ({
    title: document.querySelector('#libBookTitle').textContent,
    rows: [...document.querySelectorAll('#libList .lib-row')].map((r) => [
      r.querySelector('.lr-w').textContent,
      r.querySelector('.lr-meta .pill').textContent,
      r.querySelector('.lr-def').textContent,
    ]),
    books: [...document.querySelectorAll('#bookBar .book-chip')].map((c) => c.textContent),
  }));
}

async function addWord(page, typed, { fam } = {}) {
  await page.fill('#addInput', typed);
  await page.press('#addInput', 'Enter');
  await page.waitForSelector('#previewWrap .preview .tier');
  const preview = await page.evaluate(() => ({
    word: document.querySelector('#previewWrap .w').textContent,
    tier: document.querySelector('#previewWrap .tier').textContent,
  }));
  if (fam) await page.click(`#initFamField [data-fam="${fam}"]`);
  await page.click('#confirmAdd');
  return { preview, toast: await toastText(page) };
}

/** The review card as shown: the word, whether it is hidden, the hint and the counter. */
function card(page) {
  return page.evaluate(() => ({
    word: document.querySelector('#fWord').textContent,
    wordHidden: document.querySelector('#fWord').style.visibility === 'hidden',
    tr: document.querySelector('#fTr').textContent,
    hint: document.querySelector('#rvHint').textContent,
    count: document.querySelector('#rvCnt').textContent,
  }));
}

test('add three words offline, review the new ones by key, and find it all kept after a reload', async () => {
  const page = await h.openApp({
    clock: { time: START },
    globals: {
      __LUMOREL_SERVER_URL: deadUrl,
      __LUMOREL_DICT_URLS: { uapi: deadUrl, ruseo: deadUrl, dictdev: deadUrl, free: deadUrl },
    },
  });

  // A first start: nothing to do today.
  let today = await todayScreen(page);
  assert.deepEqual(today, {
    active: 'scr-today', counters: ['0', '0', '0', '/ 20'], rows: [], empty: '今日已清空', ring: '0%', date: '3 月 1 日 · 周六',
  });

  // ---- the add screen: the built-in data answer, no network needed.
  await page.click('#fabAdd');
  await page.waitForSelector('#scr-add.is-active');
  assert.deepEqual(await addWord(page, '  Apple '), {
    preview: { word: 'apple', tier: 'L1 · 本地词库命中（学段真源）' },
    toast: '「apple」已加入 · 待定级（首考定级）',
  });
  // A real word that is also the name of an object's machinery is kept like any other.
  assert.deepEqual(await addWord(page, 'constructor'), {
    preview: { word: 'constructor', tier: 'L2 · ECDICT 基座' },
    toast: '「constructor」已加入 · 待定级（首考定级）',
  });
  assert.deepEqual(await addWord(page, 'teacher', { fam: 'recall' }), {
    preview: { word: 'teacher', tier: 'L1 · 本地词库命中（学段真源）' },
    toast: '「teacher」已加入 · 已熟→L4',
  });
  assert.equal(await page.inputValue('#addInput'), '', 'the screen is ready for the next word');

  const added = await readStoredBank(page);
  assert.deepEqual(Object.keys(added), ['apple', 'constructor', 'teacher']);
  assert.deepEqual(
    Object.values(added).map((r) => [r.word, r.userOrder, r.introduced, r.familiarity, r.nextReview, r.tr]),
    [
      ['apple', 0, false, 0, DAY('2025-03-01'), '苹果, 家伙； 苹果'],
      ['constructor', 1, false, 0, DAY('2025-03-01'), '建造者, 造船技师'],
      ['teacher', 2, true, 4, DAY('2025-03-16'), '教师, 老师, 导师'],
    ],
  );

  // ---- the today screen offers the two new words; the placed one waits 15 days.
  await page.click('.tab[data-scr="today"]');
  today = await todayScreen(page);
  assert.deepEqual(today.counters, ['0', '0', '2', '/ 20']);
  assert.deepEqual(today.rows, [['new', 'apple', 'apple新›'], ['new', 'constructor', 'constructor新›']]);
  assert.equal(today.empty, null);
  assert.equal(today.ring, '33%', 'one word of three introduced');

  // ---- a quiz by keyboard alone: Enter on the row, Space to reveal, 3 and 1 to answer.
  await page.focus('#todayQueue [data-key="apple"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#scr-review.is-open');
  let shown = await card(page);
  assert.equal(shown.count, '1 / 2');
  assert.equal(shown.word, 'apple');
  assert.ok(shown.wordHidden, 'the English stays hidden until revealed');
  assert.ok(shown.tr.includes('苹果'));
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('#rvHint').textContent === '核对答案，选择熟悉程度');
  assert.equal((await card(page)).wordHidden, false);
  await page.keyboard.press('3');

  await page.waitForFunction(() => document.querySelector('#rvCnt').textContent === '2 / 2');
  shown = await card(page);
  assert.equal(shown.word, 'constructor');
  assert.ok(shown.wordHidden);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('#rvHint').textContent === '核对答案，选择熟悉程度');
  await page.keyboard.press('1');

  await page.waitForSelector('.rv-stage .summary');
  const summary = await page.evaluate(() => ({
    title: document.querySelector('.rv-stage .summary h2').textContent,
    rate: document.querySelector('.rv-stage .summary p').textContent,
    figures: [...document.querySelectorAll('.rv-stage .summary .stat3 > div')].map((d) => d.textContent),
  }));
  assert.deepEqual(summary, {
    title: '本轮完成',
    rate: '已熟率 50%，升温词持续盯住，简单词间隔拉长——节奏自动编排好了。',
    figures: ['2本次考察', '1已熟', '1不熟'],
  });
  assert.equal(await page.textContent('#ringPct'), '100%', 'the ring follows at the summary');

  // Each answer was stored at once.
  const reviewed = await readStoredBank(page);
  const pick = (r) => ({
    introduced: r.introduced, familiarity: r.familiarity, lastReview: r.lastReview, nextReview: r.nextReview,
    history: r.history, lastFb: r.lastFb, struggleCount: r.struggleCount,
  });
  assert.deepEqual(pick(reviewed.apple), {
    introduced: true, familiarity: 1, lastReview: DAY('2025-03-01'), nextReview: DAY('2025-03-03'),
    history: [[DAY('2025-03-01'), 'recall']], lastFb: 'recall', struggleCount: 0,
  });
  assert.deepEqual(pick(reviewed.constructor), {
    introduced: true, familiarity: 0, lastReview: DAY('2025-03-01'), nextReview: DAY('2025-03-02'),
    history: [[DAY('2025-03-01'), 'forgotten']], lastFb: 'forgotten', struggleCount: 1,
  });
  assert.deepEqual(reviewed.teacher, added.teacher, 'the word not reviewed is untouched');
  for (const r of Object.values(reviewed)) assert.equal(Object.hasOwn(r, '__id'), false);

  // ---- back on the today screen: nothing left for today.
  await page.click('#rvDone');
  await page.waitForSelector('#scr-review:not(.is-open)', { state: 'attached' });
  today = await todayScreen(page);
  assert.equal(today.active, 'scr-today');
  assert.deepEqual(today.counters, ['0', '0', '0', '/ 20']);
  assert.deepEqual(today.rows, []);
  assert.equal(today.empty, '今日已清空');
  assert.equal(today.ring, '100%');

  // ---- the dashboard: levels 1, 0 and 4 of three introduced words.
  await page.click('.tab[data-scr="dash"]');
  const dash = await dashboard(page);
  assert.deepEqual(dash, {
    kpis: ['33%', '100%', '0', '1 天', '3', '0'],
    dist: ['L0:1', 'L1:1', 'L2:0', 'L3:0', 'L4:1', 'L5:0'],
    avg: '1.7',
  });

  // ---- the library: newest first, with the levels just earned.
  await page.click('.tab[data-scr="library"]');
  const lib = await library(page);
  assert.deepEqual(lib, {
    title: '词书 · 点选筛选 · 共 3 词 · 已掌握 0',
    rows: [
      ['teacher', 'L4', 'n 教师, 老师, 导师'],
      ['constructor', 'L0', 'n 建造者, 造船技师'],
      ['apple', 'L1', 'n 苹果, 家伙； 苹果'],
    ],
    books: ['全部', '小学', '中考', '高考', '四级', '考研', '托福'],
  });

  // ---- a reload finds everything as it was.
  const beforeReload = await readStoredBank(page);
  await page.reload();
  await h.waitForMount(page);
  assert.deepEqual(await readStoredBank(page), beforeReload);
  today = await todayScreen(page);
  assert.deepEqual(today.counters, ['0', '0', '0', '/ 20']);
  assert.equal(today.empty, '今日已清空');
  assert.equal(today.ring, '100%');
  await page.click('.tab[data-scr="dash"]');
  assert.deepEqual(await dashboard(page), dash, 'the same day: the streak stays 1');
  await page.click('.tab[data-scr="library"]');
  assert.deepEqual(await library(page), lib);

  // Offline, the background enrichment only met refused connections; nothing else failed
  // and nothing tried to leave the machine.
  const unexpected = h.errors(page).filter((e) => !/Failed to load resource: net::ERR_CONNECTION_REFUSED/.test(e));
  assert.deepEqual(unexpected, []);
  assert.deepEqual(h.blocked(page), []);
});
