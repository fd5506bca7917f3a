// The dashboard in the real page: the figures, the familiarity chart whose bars grow
// when the screen is switched to, the average bar, and records with damaged values.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';
import { DATA_DIR, dueWord, newWord, laterWord, seed, openOnClock } from '../learn/fixtures/banks.mjs';

let h;
before(async () => { h = await startHarness({ dataDir: DATA_DIR }); });
after(async () => { await h?.close(); });

function dashboard(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const cols = [...document.querySelectorAll('#dist > *')];
    const avg = document.getElementById('avgMastery');
    return {
      figures: ['kpiRet', 'kpiDone', 'kpiEsc', 'kpiStreak', 'kpiTotal', 'kpiMastered'].map(text),
      counts: cols.map((c) => c.querySelector('.ct').textContent),
      labels: cols.map((c) => c.querySelector('.lv').textContent),
      targets: cols.map((c) => c.querySelector('.bar').dataset.h),
      heights: cols.map((c) => c.querySelector('.bar').style.height),
      colours: cols.map((c) => c.querySelector('.bar').style.background),
      avgText: avg.firstElementChild?.textContent,
      avgFill: avg.querySelector('.avg-fill')?.style.width,
      avgCaption: avg.lastElementChild?.textContent,
    };
  });
}

test('an empty bank: zeros, flat bars and an empty average', async () => {
  const page = await openOnClock(h, {});
  const d = await dashboard(page);
  assert.deepEqual(d.figures, ['0%', '0%', '0', '1 天', '0', '0']);
  assert.deepEqual(d.counts, ['0', '0', '0', '0', '0', '0']);
  assert.deepEqual(d.labels, ['L0', 'L1', 'L2', 'L3', 'L4', 'L5']);
  assert.deepEqual(d.heights, ['0px', '0px', '0px', '0px', '0px', '0px']);
  assert.deepEqual(d.colours, [0, 1, 2, 3, 4, 5].map((l) => `var(--L${l})`));
  assert.equal(d.avgText, '0.0 / 5 平均熟练度');
  assert.equal(d.avgFill, '0%');
  assert.equal(d.avgCaption, '全部 0 词的熟悉度均值（L0 生疏 → L5 已掌握）');
  assert.deepEqual(h.errors(page), []);
});

test('figures of a small bank; the bars stay flat until the dashboard is shown, then grow', async () => {
  const records = [laterWord('two', 2), laterWord('five', 5, { escalated: true }), newWord('zero')];
  const page = await openOnClock(h, seed(records, { stats: { streak: 6, lastActiveDate: '2026-02-28' } }));
  let d = await dashboard(page);
  assert.deepEqual(d.figures, ['70%', '67%', '1', '7 天', '3', '1']);
  assert.deepEqual(d.counts, ['0', '0', '1', '0', '0', '1']);
  assert.deepEqual(d.targets, ['0%', '0%', '100%', '0%', '0%', '100%']);
  assert.deepEqual(d.heights, ['0px', '0px', '0px', '0px', '0px', '0px']);
  assert.equal(d.avgText, '2.3 / 5 平均熟练度');
  assert.equal(d.avgFill, '47%');
  assert.equal(d.avgCaption, '全部 3 词的熟悉度均值（L0 生疏 → L5 已掌握）');

  await page.click('.tab[data-scr="dash"]');
  d = await dashboard(page);
  assert.deepEqual(d.heights, d.targets);
  // The transition ends with the L2 and L5 bars as tall as their columns allow.
  await page.waitForFunction(() => {
    const bars = document.querySelectorAll('#dist .bar');
    return bars[2].getBoundingClientRect().height > 40 && bars[0].getBoundingClientRect().height === 0;
  });

  // Leaving and coming back draws fresh bars that grow again.
  await page.click('.tab[data-scr="today"]');
  await page.click('.tab[data-scr="dash"]');
  d = await dashboard(page);
  assert.deepEqual(d.heights, d.targets);
});

test('records with damaged familiarity show no NaN and no share above 100 %', async () => {
  const records = [
    laterWord('big', 9),
    laterWord('text', 'abc'),
    laterWord('neg', -4),
    laterWord('numeric', '4'),
    dueWord('missing', 0, { familiarity: undefined }),
  ];
  const page = await openOnClock(h, seed(records));
  await page.click('.tab[data-scr="dash"]');
  const d = await dashboard(page);
  // Levels 5, 0, 0, 4, 0: retention (9 / 5 / 5) = 36 %.
  assert.deepEqual(d.figures, ['36%', '100%', '0', '1 天', '5', '1']);
  assert.deepEqual(d.counts, ['3', '0', '0', '0', '1', '1']);
  assert.deepEqual(d.targets, ['100%', '0%', '0%', '0%', '33%', '33%']);
  assert.equal(d.avgText, '1.8 / 5 平均熟练度');
  for (const v of [...d.figures, ...d.counts, ...d.targets, d.avgText, d.avgFill]) assert.ok(!String(v).includes('NaN'), v);
});

test('answers in a review show on the dashboard when it is shown next', async () => {
  const page = await openOnClock(h, seed([dueWord('quick', 4)]));
  await page.click('#todayQueue [data-key="quick"]');
  await page.click('#flash');
  await page.keyboard.press('3');
  await page.clock.runFor(200);
  await page.click('#rvDone');
  await page.click('.tab[data-scr="dash"]');
  const d = await dashboard(page);
  assert.deepEqual(d.figures.slice(0, 2), ['100%', '100%']);
  assert.deepEqual(d.counts, ['0', '0', '0', '0', '0', '1']);
  assert.equal(d.figures[5], '1');
});
