// Review sessions in the real page, driven as a person would: open a today row, reveal,
// answer by key, button and swipe, see the summary, return. Playwright's clock holds
// the 200 ms and 260 ms delays; every answer is checked in the stored bank at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { motionEnded, startHarness } from '../support/browser.mjs';
import { refuseBankWrites } from '../support/page-state.mjs';
import { DATA_DIR, dueWord, newWord, seed, storedBank, openOnClock, TOMORROW } from './fixtures/banks.mjs';
import { TYPE_WARM_DELAY_MS } from '../../src/learn/review.js';

let h;
before(async () => { h = await startHarness({ dataDir: DATA_DIR }); });
after(async () => { await h?.close(); });

const words = (...list) => list.map((w) => dueWord(w));

/** What the overlay shows right now. */
function overlay(page) {
  return page.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const rv = $('#scr-review');
    const summary = $('.rv-stage .summary');
    return {
      open: rv.classList.contains('is-open'),
      ariaHidden: rv.getAttribute('aria-hidden'),
      cnt: $('#rvCnt').textContent,
      word: $('#fWord').textContent,
      revealed: $('#rvButtons .fb-btn').getAttribute('aria-disabled') === 'false',
      consolNote: !$('#rvConsolNote').hidden,
      summary: summary ? {
        title: summary.querySelector('h2, h3')?.textContent,
        text: summary.querySelector('p')?.textContent,
        figures: [...summary.querySelectorAll('.stat3 b')].map((b) => b.textContent),
        captions: [...summary.querySelectorAll('.stat3 span')].map((s) => s.textContent),
        role: summary.getAttribute('role'),
      } : null,
      footHidden: $('.rv-foot').classList.contains('hidden'),
      cardHidden: $('#flash').classList.contains('hidden'),
      toast: $('#toast').classList.contains('show') ? $('#toast .toast-msg').textContent : null,
    };
  });
}

/** A drag on the card by (dx, dy) with the mouse, as pointer events. */
async function drag(page, dx, dy) {
  const box = await page.locator('#flash').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2);
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
}

const answer = (page, fb) => page.click(`#rvButtons .fb-btn[data-fb="${fb}"]`);
const nextCard = (page) => page.clock.runFor(200);
const dueRows = (page) => page.$$eval('#todayQueue .q-card', (rows) => rows.map((r) => r.dataset.key));

test('a whole session: key, button and swipe answers, the summary and the way back', async () => {
  const page = await openOnClock(h, seed(words('alpha', 'bravo', 'charlie')));
  assert.deepEqual(await dueRows(page), ['alpha', 'bravo', 'charlie']);
  await page.click('#todayQueue [data-key="alpha"]');
  let o = await overlay(page);
  assert.equal(o.open, true);
  assert.equal(o.ariaHidden, 'false');
  assert.equal(o.cnt, '1 / 3');
  assert.equal(o.revealed, false);

  // 1 before the reveal only reveals.
  await page.keyboard.press('1');
  o = await overlay(page);
  assert.equal(o.revealed, true);
  assert.equal((await storedBank(page)).alpha.lastFb, undefined);

  // 3 answers recall; stored before the next card shows; a second 3 inside the delay does nothing.
  await page.keyboard.press('3');
  let bank = await storedBank(page);
  assert.equal(bank.alpha.lastFb, 'recall');
  assert.equal(bank.alpha.familiarity, 3);
  await page.keyboard.press('3');
  await page.clock.runFor(199);
  assert.equal((await overlay(page)).cnt, '1 / 3');
  await page.clock.runFor(1);
  o = await overlay(page);
  assert.equal(o.cnt, '2 / 3');
  assert.equal(o.revealed, false);
  assert.equal((await storedBank(page)).bravo.lastFb, undefined);

  // A tap reveals, then the middle button answers hesitant.
  await page.click('#flash');
  assert.equal((await overlay(page)).revealed, true);
  await answer(page, 'hesitant');
  assert.equal((await storedBank(page)).bravo.lastFb, 'hesitant');
  await nextCard(page);
  assert.equal((await overlay(page)).cnt, '3 / 3');

  // A long drag on the hidden side only reveals; a drag left past 80 px answers forgotten.
  await drag(page, -200, 0);
  o = await overlay(page);
  assert.equal(o.revealed, true);
  assert.equal(o.cnt, '3 / 3');
  assert.equal((await storedBank(page)).charlie.lastFb, undefined);
  await drag(page, -120, 0);
  assert.equal((await storedBank(page)).charlie.lastFb, 'forgotten');
  await nextCard(page);

  o = await overlay(page);
  assert.deepEqual(o.summary, {
    title: '本轮完成',
    text: '已熟率 33%，升温词持续盯住，简单词间隔拉长——节奏自动编排好了。',
    figures: ['3', '1', '1'],
    captions: ['本次考察', '已熟', '不熟'],
    role: 'status',
  });
  assert.equal(o.footHidden, true);
  assert.equal(o.cardHidden, true);
  assert.equal(await page.isVisible('#rvHint'), false, 'the answer hint goes with the card');
  assert.equal(await page.textContent('#ringPct'), '100%');

  // Escape on the summary does nothing; 返回 closes and redraws the today screen.
  await page.keyboard.press('Escape');
  assert.equal((await overlay(page)).open, true);
  await page.click('#rvDone');
  o = await overlay(page);
  assert.equal(o.open, false);
  assert.equal(o.ariaHidden, 'true');
  assert.equal(await page.getAttribute('#scr-today', 'class'), 'screen is-active');
  assert.equal(await page.textContent('#todayQueue .empty-state .es-title'), '今日已清空');
  assert.equal(await page.textContent('#ovDue'), '0');

  bank = await storedBank(page);
  assert.deepEqual(
    ['alpha', 'bravo', 'charlie'].map((w) => [bank[w].lastFb, bank[w].familiarity, bank[w].nextReview, bank[w].history.length]),
    [['recall', 3, '2026-03-08T00:00:00.000Z', 1], ['hesitant', 2, TOMORROW, 1], ['forgotten', 0, TOMORROW, 1]],
  );
  for (const w of Object.keys(bank)) assert.equal(Object.hasOwn(bank[w], '__id'), false, `${w} stored with __id`);
  assert.deepEqual(h.errors(page), []);
});

test('with consolidation on, the hesitant and forgotten words come back once', async () => {
  const page = await openOnClock(h, seed(words('one', 'two', 'three'), { settings: { consol: true } }));
  await page.click('#todayQueue [data-key="one"]');
  for (const key of ['3', '2', '1']) {
    await page.keyboard.press(' ');
    await page.keyboard.press(key);
    await nextCard(page);
  }
  let o = await overlay(page);
  assert.equal(o.toast, '同场巩固 · 再认一次（仅一次）');
  assert.equal(o.consolNote, true);
  assert.equal(o.summary, null);
  // The round's first card comes 260 ms after the round starts.
  assert.equal(o.cnt, '3 / 3');
  // A key inside the delay is ignored: the round's first card comes unrevealed.
  await page.keyboard.press(' ');
  await page.clock.runFor(259);
  assert.equal((await overlay(page)).cnt, '3 / 3');
  await page.clock.runFor(1);
  o = await overlay(page);
  assert.equal(o.cnt, '1 / 2');
  assert.equal(o.word, 'two');
  assert.equal(o.revealed, false);
  for (const expected of ['two', 'three']) {
    assert.equal((await overlay(page)).word, expected);
    await page.click('#flash');
    await answer(page, 'recall');
    await nextCard(page);
  }
  o = await overlay(page);
  assert.equal(o.consolNote, false);
  assert.equal(o.summary.text, '已熟率 60%，升温词持续盯住，简单词间隔拉长——节奏自动编排好了。');
  assert.deepEqual(o.summary.figures, ['5', '3', '1']);
  const bank = await storedBank(page);
  assert.deepEqual(bank.two.history.map((e) => e[1]), ['hesitant', 'recall']);
  assert.deepEqual(bank.three.history.map((e) => e[1]), ['forgotten', 'recall']);
  assert.equal(bank.one.history.length, 1);
});

test('a word forgotten in the pass and again in the round becomes escalated; every-recall sessions get no round', async () => {
  const page = await openOnClock(h, seed([dueWord('hard'), newWord('easy')], { settings: { consol: true } }));
  await page.click('#todayQueue [data-key="hard"]');
  await page.click('#flash');
  await page.keyboard.press('1');
  await page.clock.runFor(200 + 260);
  assert.equal((await overlay(page)).cnt, '1 / 1');
  await page.click('#flash');
  await page.keyboard.press('1');
  await nextCard(page);
  const o = await overlay(page);
  assert.deepEqual(o.summary.figures, ['2', '0', '2']);
  assert.equal(o.summary.text.startsWith('已熟率 0%'), true);
  const bank = await storedBank(page);
  assert.equal(bank.hard.escalated, true);
  assert.equal(bank.hard.consecutiveForgotten, 2);

  await page.click('#rvDone');
  await page.click('#todayQueue [data-key="easy"]');
  assert.equal(await page.textContent('#rvHint'), '轻触单词卡查看英文', 'the next session shows its hint again');
  assert.equal(await page.isVisible('#rvHint'), true);
  await page.click('#flash');
  await page.keyboard.press('3');
  await nextCard(page);
  const again = await overlay(page);
  assert.equal(again.consolNote, false);
  assert.deepEqual(again.summary.figures, ['1', '1', '0']);
});

test('swipe thresholds: short drags snap back, long ones answer, horizontal before vertical', async () => {
  const page = await openOnClock(h, seed(words('w1', 'w2', 'w3', 'w4')));
  await page.click('#todayQueue [data-key="w1"]');
  await page.click('#flash');
  await drag(page, -60, 0);
  const snapped = await page.evaluate(() => {
    const c = document.getElementById('flash');
    return { transform: c.style.transform, opacity: c.style.opacity, swipe: c.classList.contains('swipe') };
  });
  assert.deepEqual(snapped, { transform: '', opacity: '1', swipe: false });
  assert.equal((await storedBank(page)).w1.lastFb, undefined);
  await drag(page, -81, 0);
  const flying = await page.evaluate(() => {
    const c = document.getElementById('flash');
    return { transition: c.style.transition, transform: c.style.transform, opacity: c.style.opacity };
  });
  assert.equal(flying.transition, 'transform .26s var(--e-out-quart),opacity .26s var(--e-out-quart)');
  assert.equal(flying.transform, 'translate(-40px, 0px) scale(0.96)');
  assert.equal(flying.opacity, '0');
  await nextCard(page);

  const drags = [['w2', -100, -100], ['w3', 0, -90], ['w4', 90, 0]];
  for (const [, dx, dy] of drags) {
    await page.click('#flash');
    await drag(page, dx, dy);
    await nextCard(page);
  }
  const bank = await storedBank(page);
  assert.deepEqual(['w1', 'w2', 'w3', 'w4'].map((w) => bank[w].lastFb), ['forgotten', 'forgotten', 'hesitant', 'recall']);
  assert.notEqual((await overlay(page)).summary, null);
});

test('the card follows a drag and fades with the distance', async () => {
  const page = await openOnClock(h, seed(words('follow')));
  await page.click('#todayQueue [data-key="follow"]');
  await page.click('#flash');
  const box = await page.locator('#flash').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x - 150, y - 20);
  const look = await page.evaluate(() => {
    const c = document.getElementById('flash');
    return { transform: c.style.transform, opacity: c.style.opacity, swipe: c.classList.contains('swipe') };
  });
  assert.deepEqual(look, { transform: 'translateX(-150px)', opacity: '0.5', swipe: true });
  await page.mouse.move(x - 10, y - 40);
  assert.equal(await page.evaluate(() => document.getElementById('flash').style.transform), 'translateY(-40px)');
  await page.mouse.up();
  assert.equal((await storedBank(page)).follow.lastFb, undefined);
});

test('closing mid-session keeps the answers and redraws the list underneath', async () => {
  const page = await openOnClock(h, seed(words('k1', 'k2', 'k3', 'k4', 'k5')));
  await page.click('#todayQueue [data-key="k1"]');
  for (let i = 0; i < 2; i++) {
    await page.click('#flash');
    await page.keyboard.press('3');
    await nextCard(page);
  }
  await page.keyboard.press('Escape');
  assert.equal((await overlay(page)).open, false);
  const bank = await storedBank(page);
  assert.deepEqual(['k1', 'k2', 'k3'].map((w) => bank[w].lastFb), ['recall', 'recall', undefined]);
  assert.deepEqual(await dueRows(page), ['k3', 'k4', 'k5']);
  assert.equal(await page.textContent('#ovDue'), '3');
  assert.equal(await page.textContent('#ringPct'), '100%');

  // The next session starts clean; ✕ closes it at any time.
  await page.click('#todayQueue [data-key="k4"]');
  let o = await overlay(page);
  assert.equal(o.cnt, '2 / 3');
  assert.equal(o.revealed, false);
  await page.click('#rvClose');
  o = await overlay(page);
  assert.equal(o.open, false);
  assert.deepEqual(await dueRows(page), ['k3', 'k4', 'k5']);
});

test('a delay left over from a closed session does not touch the next one', async () => {
  const page = await openOnClock(h, seed(words('p1', 'p2', 'p3')));
  await page.click('#todayQueue [data-key="p3"]');
  await page.click('#flash');
  await page.keyboard.press('3');
  await page.keyboard.press('Escape');
  await page.click('#todayQueue [data-key="p1"]');
  await page.clock.runFor(500);
  const o = await overlay(page);
  assert.equal(o.open, true);
  assert.equal(o.cnt, '1 / 2');
  assert.equal(o.summary, null);
  await page.click('#flash');
  assert.equal((await overlay(page)).revealed, true);
});

test('held keys, modifier keys and buttons before the reveal do not answer', async () => {
  const page = await openOnClock(h, seed(words('r1', 'r2')));
  await page.click('#todayQueue [data-key="r1"]');
  await page.keyboard.press('Control+1');
  assert.equal((await overlay(page)).revealed, false);
  await page.locator('#rvButtons .fb-btn[data-fb="recall"]').dispatchEvent('click');
  assert.equal((await storedBank(page)).r1.lastFb, undefined);

  await page.keyboard.press('x');
  await page.keyboard.down('3');
  await nextCard(page);
  // Holding the key on: the repeats neither reveal nor answer the next card.
  await page.keyboard.down('3');
  await page.keyboard.down('3');
  await page.keyboard.up('3');
  const o = await overlay(page);
  assert.equal(o.cnt, '2 / 2');
  assert.equal(o.revealed, false);
  const bank = await storedBank(page);
  assert.deepEqual([bank.r1.lastFb, bank.r2.lastFb], ['recall', undefined]);
});

test('words removed from the bank are skipped; a list with none left opens nothing', async () => {
  const page = await openOnClock(h, seed(words('s1', 's2', 's3')));
  await page.evaluate(async () => {
    const store = await import('/src/data/store.js');
    store.deleteWord('s2');
  });
  await page.click('#todayQueue [data-key="s2"]');
  let o = await overlay(page);
  assert.equal(o.cnt, '2 / 2');
  assert.equal(o.word, 's3');
  await page.keyboard.press('Escape');

  await page.evaluate(async () => {
    const store = await import('/src/data/store.js');
    store.deleteWord('s1');
    store.deleteWord('s3');
  });
  await page.click('#todayQueue [data-key="s1"]');
  o = await overlay(page);
  assert.equal(o.open, false);
  assert.deepEqual(h.errors(page), []);
});

test('answers that storage refuses are told at the first one, and nothing claims they were kept', async () => {
  const page = await openOnClock(h, seed(words('u1', 'u2', 'u3')));
  const before = await storedBank(page);
  await refuseBankWrites(page);
  await page.click('#todayQueue [data-key="u1"]');
  await page.click('#flash');
  await page.keyboard.press('3');
  const warning = () => page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') ? { text: t.querySelector('.toast-msg').textContent, warn: t.classList.contains('t-warn') } : null;
  });
  assert.deepEqual(await warning(), {
    text: '⚠ 回答未能写入本地存储（存储空间可能已满）：可以继续复习，但关闭或刷新页面后，这些回答会丢失',
    warn: true,
  });
  // Answering goes on; the warning stays up.
  await nextCard(page);
  await page.click('#flash');
  await page.keyboard.press('1');
  await nextCard(page);
  await page.click('#flash');
  await page.keyboard.press('3');
  await page.clock.runFor(10_000);
  assert.equal((await warning())?.warn, true, 'the warning stays until it is closed');

  const o = await overlay(page);
  assert.deepEqual(o.summary, {
    title: '本轮回答未保存',
    text: '已熟率 67%。有 3 个回答未能写入本地存储：关闭或刷新页面后，这些词会照旧到期。',
    figures: ['3', '2', '1'],
    captions: ['本次考察', '已熟', '不熟'],
    role: 'status',
  });
  await page.click('#rvDone');
  assert.equal(await page.textContent('#todayQueue .empty-state .es-title'), '今日回答未保存');
  assert.deepEqual(await storedBank(page), before, 'storage holds none of the answers');

  // After a reload the words are due again, as the warning said.
  await page.reload();
  await h.waitForMount(page);
  assert.deepEqual(await dueRows(page), ['u1', 'u2', 'u3']);
});

test('a write that succeeds after a refused one keeps every answer, and the summary says so', async () => {
  const page = await openOnClock(h, seed(words('v1', 'v2')));
  await page.evaluate(() => { window.__setItem = Storage.prototype.setItem; });
  await refuseBankWrites(page);
  await page.click('#todayQueue [data-key="v1"]');
  await page.click('#flash');
  await page.keyboard.press('2');
  assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('t-warn')), true);
  await page.evaluate(() => { Storage.prototype.setItem = window.__setItem; });
  await nextCard(page);
  await page.click('#flash');
  await page.keyboard.press('3');
  await nextCard(page);
  const o = await overlay(page);
  assert.equal(o.summary.title, '本轮完成');
  assert.equal(o.summary.text, '已熟率 50%，升温词持续盯住，简单词间隔拉长——节奏自动编排好了。');
  const bank = await storedBank(page);
  assert.deepEqual([bank.v1.lastFb, bank.v2.lastFb], ['hesitant', 'recall'], 'the whole bank was written with the second answer');
});

test('while the overlay is open everything behind it is inert or hidden; closing gives the focus back', async () => {
  const page = await openOnClock(h, seed(words('f1', 'f2', 'f3')));
  await page.focus('#todayQueue [data-key="f2"]');
  await page.keyboard.press('Enter');
  const where = () => page.evaluate(() => {
    const a = document.activeElement;
    return a === document.body ? 'body' : a.closest('#scr-review') ? 'overlay' : a.closest('#toast') ? 'toast' : a.outerHTML.slice(0, 80);
  });
  const inert = () => page.evaluate(() => {
    const behind = ['#themeBtn', '.tabbar .tab[data-scr="library"]', '#fabAdd'];
    return {
      behind: behind.map((sel) => Boolean(document.querySelector(sel).closest('[inert]'))),
      overlay: Boolean(document.getElementById('scr-review').closest('[inert]')),
      toast: Boolean(document.getElementById('toast').closest('[inert]')),
    };
  });
  assert.deepEqual(await inert(), { behind: [true, true, true], overlay: false, toast: false });
  // The screen under the overlay is covered at once, and hidden once the overlay has
  // faded in: its rows take neither clicks nor the focus, and are not shown.
  const row = '#todayQueue [data-key="f1"]';
  const hit = () => page.evaluate((sel) => {
    const box = document.querySelector(sel).getBoundingClientRect();
    return Boolean(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest('#scr-review'));
  }, row);
  assert.equal(await hit(), true);
  await page.waitForFunction((sel) => !document.querySelector(sel).checkVisibility({ visibilityProperty: true }), row);
  assert.equal(await hit(), true);
  await page.evaluate((sel) => document.querySelector(sel).focus(), row);
  assert.equal(await where(), 'overlay');

  // Tab (after the reveal, so keys no longer reveal) only ever lands inside the overlay.
  await page.keyboard.press(' ');
  const seen = new Set();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    seen.add(await where());
  }
  assert.deepEqual([...seen].filter((w) => w !== 'overlay' && w !== 'body'), []);
  assert.ok(seen.has('overlay'));

  // Clicks on what shows around the overlay do nothing.
  for (const sel of ['#themeBtn', '.tabbar .tab[data-scr="library"]']) {
    const box = await page.locator(sel).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  }
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  assert.ok(await page.$('#scr-today.is-active'));
  assert.equal((await overlay(page)).open, true);

  await page.keyboard.press('Escape');
  assert.equal((await overlay(page)).open, false);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset?.key), 'f2', 'the focus is back on the row');
  assert.deepEqual(await inert(), { behind: [false, false, false], overlay: false, toast: false });
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).checkVisibility({ visibilityProperty: true }), row), true);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[inert]').length), 0);

  // The summary's return button hands the focus back the same way.
  await page.focus('#todayQueue [data-key="f3"]');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#rvCnt'), '3 / 3');
  await page.click('#flash');
  await page.keyboard.press('2');
  await nextCard(page);
  assert.equal(await where(), 'overlay', 'the summary takes the focus');
  await page.keyboard.press('Enter');
  assert.equal((await overlay(page)).open, false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[inert]').length), 0);
  assert.deepEqual(await dueRows(page), ['f1', 'f2']);
});

/** A swipe on the card by (dx, dy) with a real touch point, through the browser's input pipeline. */
async function touchSwipe(page, dx, dy) {
  const box = await page.locator('#flash').boundingBox();
  const x = Math.round(box.x + box.width / 2);
  const y = Math.round(box.y + box.height / 2);
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  await touch('touchStart', [{ x, y }]);
  const steps = 8;
  for (let i = 1; i <= steps; i++) {
    await touch('touchMove', [{ x: Math.round(x + (dx * i) / steps), y: Math.round(y + (dy * i) / steps) }]);
  }
  await touch('touchEnd', []);
  await cdp.detach();
}

test('on a touch screen all three swipes answer a card that does not scroll', async () => {
  const page = await openOnClock(h, seed(words('t1', 't2', 't3')), { hasTouch: true });
  await page.click('#todayQueue [data-key="t1"]');
  for (const [dx, dy, fb] of [[0, -140, 'hesitant'], [-140, 0, 'forgotten'], [140, 0, 'recall']]) {
    // Each swipe starts on the card where it has come to rest: one begun while it still
    // flies in would start beside it on a loaded machine.
    await motionEnded(page);
    const word = await page.textContent('#fWord');
    assert.equal(await page.evaluate(() => document.getElementById('flash').classList.contains('scrolls')), false);
    await touchSwipe(page, dx, dy);
    assert.equal((await overlay(page)).revealed, true, `${word}: the first swipe reveals`);
    // The answer is swiped once the reveal's motion has ended, as a person would see it.
    await motionEnded(page);
    await touchSwipe(page, dx, dy);
    assert.equal((await storedBank(page))[word].lastFb, fb, `${word}: swiped ${dx}, ${dy}`);
    await nextCard(page);
  }
  assert.equal((await overlay(page)).summary?.figures[0], '3');
});

test('on a touch screen a card whose content scrolls keeps vertical scrolling', async () => {
  const long = Array.from({ length: 60 }, (_, i) => `第 ${i + 1} 条释义`).join('；');
  const page = await openOnClock(h, seed([dueWord('tall', 2, { tr: long })], { settings: { quizDefault: 'en' } }), { hasTouch: true });
  await page.click('#todayQueue [data-key="tall"]');
  await page.click('#flash');
  const scroll = () => page.$eval('#flash', (c) => ({ scrolls: c.classList.contains('scrolls'), top: c.scrollTop, room: c.scrollHeight - c.clientHeight }));
  const before = await scroll();
  assert.equal(before.scrolls, true);
  assert.ok(before.room > 100, `the card's content is taller than the card (${before.room} px)`);
  await touchSwipe(page, 0, -140);
  await page.clock.runFor(1000);
  const after = await scroll();
  assert.ok(after.top > 0, 'the upward swipe scrolled the card');
  assert.equal((await storedBank(page)).tall.lastFb, undefined, 'and answered nothing');
  // A sideways swipe still answers.
  await touchSwipe(page, 140, 0);
  assert.equal((await storedBank(page)).tall.lastFb, 'recall');
});

test('a while after the start a sample card and summary are laid out unseen, once, and leave nothing behind', async () => {
  // Every node put into the review's stage from the first load on, as it was when put there.
  const watchStage = () => document.addEventListener('DOMContentLoaded', () => {
    globalThis.__samples = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          globalThis.__samples.push({
            cls: n.className, id: n.id, ids: n.querySelectorAll('[id]').length, hidden: n.getAttribute('aria-hidden'),
            shown: n.checkVisibility({ visibilityProperty: true }), gone: !n.isConnected, at: performance.now(),
          });
        }
      }
    }).observe(document.querySelector('.rv-stage'), { childList: true });
  });
  const page = await openOnClock(h, seed(words('w1')), { init: watchStage });
  // The clock jumped over the start, firing each timer due then once: the summary's
  // sample, which the card's puts off to the next task, comes with the next step.
  await page.clock.runFor(1);
  const samples = await page.evaluate(() => globalThis.__samples);
  assert.deepEqual(samples.map(({ at, ...s }) => s), [
    { cls: 'flash', id: '', ids: 0, hidden: 'true', shown: false, gone: true },
    { cls: 'summary', id: '', ids: 0, hidden: 'true', shown: false, gone: true },
  ]);
  assert.ok(samples[0].at >= TYPE_WARM_DELAY_MS);
  assert.equal(await page.$$eval('.rv-stage > *', (nodes) => nodes.filter((n) => n.getAttribute('aria-hidden') === 'true').length), 0);
  // The first session is as it always was.
  await page.click('#todayQueue [data-key="w1"]');
  await page.click('#flash');
  await page.keyboard.press('3');
  await page.clock.runFor(200);
  assert.equal((await overlay(page)).summary.title, '本轮完成');
  assert.deepEqual(h.errors(page), []);
});
