// The review controller on its own, in the real page skeleton without the app mounted:
// reference viewing (as the library opens it) and the session's entry checks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';
import { DATA_DIR, dueWord, seed, storedBank, pauseAfterStart, T0 } from './fixtures/banks.mjs';

let h;
before(async () => { h = await startHarness({ dataDir: DATA_DIR }); });
after(async () => { await h?.close(); });

/**
 * The skeleton with the store, the card and the review controller installed on a test
 * context (window.__rv: ctx, shown screens, ring refreshes); the app itself is not started.
 */
async function controllerPage(records) {
  const page = await h.newPage({ localStorage: seed(records), clock: { time: T0 } });
  await page.route('**/src/main.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
  await page.goto(h.url);
  await page.evaluate(async () => {
    const store = await import('/src/data/store.js');
    await store.initStore();
    const { createAppContext } = await import('/src/frame/ctx.js');
    const { installCardRenderer } = await import('/src/learn/card.js');
    const { installReviewController } = await import('/src/learn/review.js');
    const ctx = createAppContext();
    const t = { ctx, shown: [], rings: 0 };
    ctx.fns.show = (key) => t.shown.push(key);
    ctx.fns.refreshRing = () => { t.rings++; };
    ctx.fns.loadDict = async () => {};
    installCardRenderer(ctx);
    installReviewController(ctx);
    window.__rv = t;
  });
  await pauseAfterStart(page);
  return page;
}

const start = (page, ...args) => page.evaluate((a) => window.__rv.ctx.fns.startReview(...a), args);
const view = (page) => page.evaluate(() => ({
  open: document.getElementById('scr-review').classList.contains('is-open'),
  cnt: document.getElementById('rvCnt').textContent,
  word: document.getElementById('fWord').textContent,
  idx: window.__rv.ctx.state.idx,
  mode: window.__rv.ctx.state.reviewMode,
  revealed: window.__rv.ctx.state.revealed,
}));

test('reference mode: swipes, number keys and taps change nothing; only previous and next move', async () => {
  const records = ['ra', 'rb', 'rc'].map((w) => dueWord(w));
  const page = await controllerPage(records);
  const before = await storedBank(page);
  assert.equal(await start(page, ['ra', 'rb', 'rc'], 'library', undefined, 1), true);
  let v = await view(page);
  assert.deepEqual([v.open, v.mode, v.cnt, v.word], [true, 'reference', '2 / 3', 'rb']);

  await page.click('#flash');
  for (const key of ['1', '2', '3', ' ']) await page.keyboard.press(key);
  const box = await page.locator('#flash').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 150, box.y + box.height / 2);
  await page.mouse.up();
  await page.clock.runFor(500);
  v = await view(page);
  assert.deepEqual([v.cnt, v.revealed], ['2 / 3', false]);
  assert.equal(await page.evaluate(() => document.getElementById('flash').style.transform), '');
  assert.deepEqual(await storedBank(page), before);

  await page.click('#rvLibNext');
  assert.equal((await view(page)).word, 'rc');
  await page.click('#rvLibPrev');
  await page.click('#rvLibPrev');
  assert.equal((await view(page)).word, 'ra');

  // Closing a session without answers redraws nothing.
  await page.keyboard.press('Escape');
  assert.equal((await view(page)).open, false);
  assert.deepEqual(await page.evaluate(() => window.__rv.shown), []);
});

test('startReview opens nothing on an empty list or on keys no longer in the bank', async () => {
  const page = await controllerPage([dueWord('only')]);
  for (const args of [[[], 'today', 'quiz'], [['gone'], 'today', 'quiz'], [['__proto__', 'toString'], 'library']]) {
    assert.equal(await start(page, ...args), false);
    assert.equal((await view(page)).open, false);
  }
  assert.equal(await start(page, ['gone', 'only'], 'today', 'quiz', 0), true);
  const v = await view(page);
  assert.deepEqual([v.open, v.mode, v.cnt, v.word], [true, 'quiz', '1 / 1', 'only']);
});

test('the summary button returns to the origin screen; the ring is refreshed when the summary shows', async () => {
  const page = await controllerPage([dueWord('solo')]);
  await start(page, ['solo'], 'library', 'quiz');
  await page.click('#flash');
  await page.keyboard.press('2');
  await page.clock.runFor(200);
  assert.equal(await page.evaluate(() => window.__rv.rings), 1);
  await page.click('#rvDone');
  assert.deepEqual(await page.evaluate(() => window.__rv.shown), ['library']);
  const stage = await page.evaluate(() => ({
    summary: !!document.querySelector('.rv-stage .summary'),
    cardHidden: document.getElementById('flash').classList.contains('hidden'),
    footHidden: document.querySelector('.rv-foot').classList.contains('hidden'),
    prog: document.getElementById('rvProg').style.width,
  }));
  assert.deepEqual(stage, { summary: false, cardHidden: false, footHidden: false, prog: '0px' });
  assert.equal((await storedBank(page)).solo.lastFb, 'hesitant');
});
