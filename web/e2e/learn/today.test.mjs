// The today screen in the real page: counters, the three sections, the backlog line,
// the empty state, the ring, and rows that open a quiz on their own section.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';
import { DATA_DIR, dueWord, newWord, laterWord, seed, storedBank, openOnClock } from './fixtures/banks.mjs';

let h;
before(async () => { h = await startHarness({ dataDir: DATA_DIR }); });
after(async () => { await h?.close(); });

/** Counters, section heads, rows and the backlog line as shown. */
function screen(page) {
  return page.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const text = (s) => $(s)?.textContent ?? null;
    const rows = (cls) => [...document.querySelectorAll(`#todayQueue .${cls}`)].map((r) => ({
      key: r.dataset.key,
      word: r.dataset.review,
      label: r.getAttribute('aria-label'),
      role: r.getAttribute('role'),
      tabIndex: r.tabIndex,
      text: r.textContent,
    }));
    return {
      counters: [text('#ovDue'), text('#ovEsc'), text('#ovNew'), text('#ovDaily')],
      heads: [...document.querySelectorAll('#todayQueue > .sub')].map((s) => s.textContent),
      esc: rows('esc-card'),
      rows: rows('q-card'),
      backlog: text('#todayQueue .backlog-note'),
      empty: $('#todayQueue .empty-state')
        ? [...$('#todayQueue .empty-state').children].map((c) => c.textContent) : null,
      ring: text('#ringPct'),
      offset: Number($('#ringFg').getAttribute('stroke-dashoffset')),
    };
  });
}

const CIRCUMFERENCE = 2 * Math.PI * 38;

test('an empty bank shows the empty state, zero counters and an empty ring; its button goes to the library', async () => {
  const page = await openOnClock(h, {});
  const s = await screen(page);
  assert.deepEqual(s.counters, ['0', '0', '0', '/ 20']);
  assert.deepEqual(s.empty, ['🌿', '今日已清空', '没有到期或待学的新词了。去词库加点词，明天接着背。', '去词库加点新词']);
  assert.equal(s.ring, '0%');
  assert.ok(Math.abs(s.offset - CIRCUMFERENCE) < 1e-9);
  assert.equal(await page.textContent('#todayDate'), '3 月 1 日 · 周日');
  await page.click('#emptyGoLib');
  assert.equal(await page.getAttribute('#scr-library', 'class'), 'screen is-active');
  assert.deepEqual(h.errors(page), []);
});

test('sections, rows and counters of a mixed bank', async () => {
  const records = [
    dueWord('steady', 3),
    dueWord('burning', 0, { escalated: true }),
    dueWord('warm', 3, { escalated: true }),
    dueWord('get off', 1, { phrase: true }),
    newWord('fresh'),
    laterWord('later'),
  ];
  const page = await openOnClock(h, seed(records));
  const s = await screen(page);
  assert.deepEqual(s.counters, ['4', '2', '1', '/ 20']);
  assert.deepEqual(s.heads, ['重点升温 · 置顶优先', '到期复习 · 由弱到强', '待学新词 · 默认 20 / 日']);
  assert.deepEqual(s.esc.map((r) => [r.key, r.label, r.role, r.tabIndex]), [
    ['burning', '复习 burning', 'button', 0],
    ['warm', '复习 warm', 'button', 0],
  ]);
  assert.equal(s.esc[0].text, '🔥burning连续磕碰 · 已压缩至隔日距稳定还差 5 次升温中');
  assert.ok(s.esc[1].text.includes('距稳定还差 2 次'));
  assert.deepEqual(s.rows.map((r) => [r.key, r.label, r.text]), [
    ['get off', '复习 get off', 'get off短语L1›'],
    ['steady', '复习 steady', 'steadyL3›'],
    ['fresh', '录入新词 fresh', 'fresh新›'],
  ]);
  assert.equal(await page.getAttribute('#todayQueue [data-key="steady"] .pill', 'class'), 'pill L3');
  assert.equal(await page.getAttribute('#todayQueue [data-key="fresh"] .chip', 'class'), 'chip brand');
  assert.equal(s.backlog, null);
  // 5 of 6 words introduced.
  assert.equal(s.ring, '83%');
  assert.ok(Math.abs(s.offset - CIRCUMFERENCE * (1 - 0.83)) < 1e-9);
});

test('the backlog line and the caps', async () => {
  const many = [];
  for (let i = 0; i < 40; i++) many.push(dueWord(`due${i}`));
  for (let i = 0; i < 25; i++) many.push(newWord(`new${i}`));
  let page = await openOnClock(h, seed(many, { settings: { daily: 20, dueCap: 30 } }));
  let s = await screen(page);
  assert.deepEqual(s.counters, ['30', '0', '20', '/ 20']);
  assert.equal(s.rows.length, 50);
  assert.equal(s.backlog, '积压 15 条（复习 10 · 新词 5），明天继续 →');

  page = await openOnClock(h, seed(many, { settings: { daily: 0, dueCap: 30 } }));
  s = await screen(page);
  assert.deepEqual(s.counters, ['30', '0', '25', '/ ∞']);
  assert.equal(s.heads[2], '待学新词 · 不限额');
  assert.equal(s.backlog, '积压 10 条（复习 10），明天继续 →');
});

test('a bank of escalated due words only still shows every head', async () => {
  const page = await openOnClock(h, seed([dueWord('hot', 1, { escalated: true })]));
  const s = await screen(page);
  assert.deepEqual(s.heads, ['重点升温 · 置顶优先', '到期复习 · 由弱到强', '待学新词 · 默认 20 / 日']);
  assert.equal(s.rows.length, 0);
  assert.equal(s.esc.length, 1);
});

test('ten words with four introduced fill the ring to 40 %', async () => {
  const records = [];
  for (let i = 0; i < 4; i++) records.push(laterWord(`in${i}`));
  for (let i = 0; i < 6; i++) records.push(newWord(`out${i}`));
  const page = await openOnClock(h, seed(records));
  const s = await screen(page);
  assert.equal(s.ring, '40%');
  assert.ok(Math.abs(s.offset - CIRCUMFERENCE * 0.6) < 1e-9);
});

test('a row opens a quiz on its own section only, at its own position', async () => {
  const records = [
    dueWord('e1', 0, { escalated: true }),
    dueWord('d1'), dueWord('d2'), dueWord('d3'), dueWord('d4'),
    newWord('n1'),
  ];
  const page = await openOnClock(h, seed(records));
  await page.click('#todayQueue [data-key="d3"]');
  const state = () => page.evaluate(() => ({
    open: document.getElementById('scr-review').classList.contains('is-open'),
    cnt: document.getElementById('rvCnt').textContent,
    word: document.getElementById('fWord').textContent,
    hint: document.getElementById('rvHint').textContent,
  }));
  assert.deepEqual(await state(), { open: true, cnt: '3 / 4', word: 'd3', hint: '轻触单词卡查看英文' });
  for (let i = 0; i < 2; i++) {
    await page.click('#flash');
    await page.keyboard.press('3');
    await page.clock.runFor(200);
  }
  // The due section ends there: no escalated or new word follows.
  assert.ok(await page.isVisible('.rv-stage .summary'));
  await page.click('#rvDone');

  await page.click('#todayQueue [data-key="n1"]');
  assert.deepEqual(await state(), { open: true, cnt: '1 / 1', word: 'n1', hint: '轻触单词卡查看英文' });
  await page.keyboard.press('Escape');
  await page.click('#todayQueue [data-key="e1"]');
  assert.equal((await state()).cnt, '1 / 1');
});

test('Enter and Space on a focused row open the review without revealing the card', async () => {
  const page = await openOnClock(h, seed([dueWord('k1'), dueWord('k2')]));
  for (const key of ['Enter', ' ']) {
    await page.focus('#todayQueue [data-key="k2"]');
    await page.keyboard.press(key);
    const s = await page.evaluate(() => ({
      open: document.getElementById('scr-review').classList.contains('is-open'),
      cnt: document.getElementById('rvCnt').textContent,
      revealed: document.querySelector('#rvButtons .fb-btn').getAttribute('aria-disabled') === 'false',
      focusOnRow: !!document.activeElement?.closest?.('#todayQueue'),
    }));
    assert.deepEqual(s, { open: true, cnt: '2 / 2', revealed: false, focusOnRow: false }, key);
    // The same key again now acts in the session: it reveals, it does not restart.
    await page.keyboard.press(key);
    assert.equal(await page.getAttribute('#rvButtons .fb-btn', 'aria-disabled'), 'false');
    assert.equal(await page.textContent('#rvCnt'), '2 / 2');
    await page.keyboard.press('Escape');
  }
});

test('a record kept under a key other than its word is reviewed and stored under that key', async () => {
  const page = await openOnClock(h, seed([{ ...dueWord('apple'), key: 'apple (imported)' }]));
  const s = await screen(page);
  assert.deepEqual(s.rows.map((r) => [r.key, r.word]), [['apple (imported)', 'apple']]);
  await page.click('#todayQueue .q-card');
  await page.click('#flash');
  await page.keyboard.press('3');
  const bank = await storedBank(page);
  assert.deepEqual(Object.keys(bank), ['apple (imported)']);
  assert.equal(bank['apple (imported)'].lastFb, 'recall');
});

test('words with markup are shown as text', async () => {
  const word = '<img src=x onerror="window.__hit=1">';
  const page = await openOnClock(h, seed([dueWord(word), newWord('<b>bold</b>')]));
  const s = await screen(page);
  assert.deepEqual(s.rows.map((r) => r.word), [word, '<b>bold</b>']);
  assert.equal(await page.$$eval('#todayQueue img, #todayQueue b:not(.q-word)', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
});

test('a redraw keeps the rows that did not change, in place, and moves the positions up', async () => {
  const records = [dueWord('d1', 1), dueWord('d2', 2), dueWord('d3', 3), newWord('n1'), newWord('n2', 1)];
  const page = await openOnClock(h, seed(records));
  // Each node of the queue gets a mark that only the same element can carry on.
  await page.evaluate(() => {
    [...document.getElementById('todayQueue').children].forEach((n, i) => { n.__mark = i; });
  });
  const queue = () => page.evaluate(() => [...document.getElementById('todayQueue').children]
    .map((n) => [n.dataset.key ?? n.className, n.dataset.pos ?? null, n.__mark ?? null]));
  const before = await queue();

  // Shown again with nothing changed: every node is the one drawn before.
  await page.click('.tab[data-scr="library"]');
  await page.click('.tab[data-scr="today"]');
  assert.deepEqual(await queue(), before);

  // d1 answered: its row goes, the rows after it keep their nodes with their new positions.
  await page.click('#todayQueue [data-key="d1"]');
  await page.click('#flash');
  await page.keyboard.press('3');
  await page.keyboard.press('Escape');
  const after = await queue();
  assert.deepEqual(after.map(([k, pos]) => [k, pos]), [
    ['sub', null], ['sub', null], ['d2', '0'], ['d3', '1'], ['sub', null], ['n1', '0'], ['n2', '1'],
  ]);
  assert.deepEqual(after.filter(([k]) => k !== 'sub').map(([k, , mark]) => [k, mark]),
    before.filter(([k]) => ['d2', 'd3', 'n1', 'n2'].includes(k)).map(([k, , mark]) => [k, mark]));
  // The kept row opens its session at its new position.
  await page.click('#todayQueue [data-key="d3"]');
  assert.equal(await page.textContent('#rvCnt'), '2 / 2');
  assert.equal(await page.textContent('#fWord'), 'd3');
  await page.keyboard.press('Escape');

  // A row whose look changed is drawn anew.
  await page.evaluate(async () => {
    const store = await import('/src/data/store.js');
    store.upsertWord('d2', { ...store.bank.d2, phrase: true });
  });
  await page.click('.tab[data-scr="library"]');
  await page.click('.tab[data-scr="today"]');
  const changed = Object.fromEntries((await queue()).filter(([k]) => k !== 'sub').map(([k, , mark]) => [k, mark]));
  assert.equal(changed.d2, null);
  assert.equal(await page.textContent('#todayQueue [data-key="d2"]'), 'd2短语L2›');
  assert.equal(changed.d3, before.find(([k]) => k === 'd3')[2]);
  assert.deepEqual(h.errors(page), []);
});

test('while a round\'s summary is shown the queue underneath is brought up to date, and 返回 keeps what it drew', async () => {
  const records = [dueWord('d1', 1), dueWord('d2', 2), newWord('n1')];
  for (let i = 0; i < 12; i++) records.push(newWord(`m${i}`, 2 + i));
  const page = await openOnClock(h, seed(records));
  await page.click('#todayQueue [data-key="d1"]');
  for (let i = 0; i < 2; i++) {
    await page.click('#flash');
    await page.keyboard.press('3');
    await page.clock.runFor(200);
  }
  assert.ok(await page.isVisible('.rv-stage .summary'));
  const underneath = () => page.evaluate(() => ({
    due: document.getElementById('ovDue').textContent,
    keys: [...document.querySelectorAll('#todayQueue [data-key]')].map((n) => n.dataset.key),
  }));
  // The answers are in the queue underneath once frames have run: no due word is left,
  // and every new word is drawn, more of them than one frame takes.
  await page.clock.runFor(500);
  const drawn = await underneath();
  assert.deepEqual(drawn, { due: '0', keys: ['n1', ...Array.from({ length: 12 }, (_, i) => `m${i}`)] });
  await page.evaluate(() => {
    for (const n of document.querySelectorAll('#todayQueue [data-key]')) n.__mark = n.dataset.key;
  });
  await page.click('#rvDone');
  assert.equal(await page.getAttribute('#scr-today', 'class'), 'screen is-active');
  assert.deepEqual(await underneath(), drawn);
  assert.deepEqual(await page.$$eval('#todayQueue [data-key]', (rows) => rows.filter((n) => n.__mark !== n.dataset.key).length), 0);
  assert.deepEqual(h.errors(page), []);
});

test('the queue follows every change of the bank, the settings and the day', async () => {
  const records = [dueWord('d1', 1), dueWord('d2', 2), laterWord('soon', 3, { nextReview: '2026-03-02T00:00:00.000Z' })];
  for (let i = 0; i < 4; i++) records.push(newWord(`n${i}`, i));
  const page = await openOnClock(h, seed(records));
  const keys = () => page.$$eval('#todayQueue [data-key]', (rows) => rows.map((r) => r.textContent));
  const shownAgain = async () => {
    await page.click('.tab[data-scr="library"]');
    await page.click('.tab[data-scr="today"]');
    return keys();
  };
  assert.deepEqual(await keys(), ['d1L1›', 'd2L2›', 'n0新›', 'n1新›', 'n2新›', 'n3新›']);
  const steps = [
    ['a record changed in place, then stored', async () => page.evaluate(async () => {
      const store = await import('/src/data/store.js');
      store.bank.d2.phrase = true;
      store.saveWords(['d2']);
    }), ['d1L1›', 'd2短语L2›', 'n0新›', 'n1新›', 'n2新›', 'n3新›']],
    ['a word deleted', async () => page.evaluate(async () => {
      (await import('/src/data/store.js')).deleteWord('n0');
    }), ['d1L1›', 'd2短语L2›', 'n1新›', 'n2新›', 'n3新›']],
    ['the daily cap lowered', async () => page.evaluate(async () => {
      (await import('/src/data/store.js')).patchSettings({ daily: 2 });
    }), ['d1L1›', 'd2短语L2›', 'n1新›', 'n2新›']],
    ['the next day', async () => page.clock.runFor(24 * 3600 * 1000), ['d1L1›', 'd2短语L2›', 'soonL3›', 'n1新›', 'n2新›']],
  ];
  for (const [name, change, expected] of steps) {
    await change();
    assert.deepEqual(await shownAgain(), expected, name);
  }
  assert.deepEqual(h.errors(page), []);
});
