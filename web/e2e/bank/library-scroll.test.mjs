// Scrolling a long library: a fast scroll draws only the rows in view, the rows around
// the view follow once scrolling pauses, and rows go without their shadow while moving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBankHarness, openBankApp, storedRecord } from './helpers.mjs';
import { SCROLL_IDLE_MS } from '../../src/frame/row-window.js';

// A frame on Playwright's clock.
const FRAME_MS = 16;

let env;
before(async () => { env = await startBankHarness(); });
after(async () => { await env?.close(); });

const MANY = Array.from({ length: 2000 }, (_, i) => storedRecord(`s${String(i).padStart(4, '0')}`, {
  userOrder: i, introduced: true, familiarity: i % 6, pos: 'n', tr: i % 3 ? '词' : '一个较长的释义，'.repeat(i % 4 + 1), grade: '初中',
}));

// The list counts as scrolling until a while after the last scroll event, so this test
// runs the page's timers and frames on Playwright's clock: on a busy machine the real
// time between two scroll steps would otherwise end the scroll half-way.
test('a fast scroll draws the rows in view only; the rows around the view come once it pauses', async () => {
  const page = await openBankApp(env, { records: MANY, clock: true });
  await page.click('.tab[data-scr="library"]');
  await page.waitForSelector('#scr-library.is-active #libList .lib-row', { timeout: 60000 });
  await env.h.pauseClock(page);
  // Two frames of the page: the scroll's redraw, and the measuring of the rows it brought in.
  const frames = () => page.clock.runFor(2 * FRAME_MS);
  // The drawn rows against the view: how many lie wholly above it, in it and below it,
  // and the first row's shadow once its transitions have ended.
  const drawn = () => page.evaluate(async () => {
    const s = document.getElementById('scr-library');
    const list = document.getElementById('libList');
    for (let running; (running = list.firstElementChild.getAnimations()).length > 0;) await Promise.allSettled(running.map((a) => a.finished));
    const view = s.getBoundingClientRect();
    const rows = [...list.children].map((row) => row.getBoundingClientRect());
    return {
      above: rows.filter((b) => b.bottom < view.top).length,
      inView: rows.filter((b) => b.bottom >= view.top && b.top <= view.bottom).length,
      below: rows.filter((b) => b.top > view.bottom).length,
      scrolling: list.classList.contains('is-scrolling'),
      shadow: getComputedStyle(list.firstElementChild).boxShadow,
    };
  });
  await frames();
  const moving = [];
  // Twenty frames of three views each, as when the scroll bar is dragged down.
  for (let i = 0; i < 20; i++) {
    await page.evaluate(() => new Promise((done) => {
      const s = document.getElementById('scr-library');
      s.addEventListener('scroll', done, { once: true });
      s.scrollTop += 3 * s.clientHeight;
    }));
    await frames();
    moving.push(await drawn());
  }
  await page.clock.runFor(SCROLL_IDLE_MS + 10 * FRAME_MS);
  const paused = await drawn();
  for (const d of moving) {
    assert.ok(d.inView > 0, 'the view is filled');
    assert.ok(d.scrolling, 'the list counts as scrolling');
    assert.ok(d.above <= 1 && d.below <= 1, `only the view is drawn while moving fast: ${JSON.stringify(d)}`);
    assert.equal(d.shadow, 'none', 'rows have no shadow while the list moves');
  }
  assert.equal(paused.scrolling, false, 'the list no longer counts as scrolling');
  assert.ok(paused.above > 2 && paused.below > 2, `the rows around the view are drawn once scrolling pauses: ${JSON.stringify(paused)}`);
  assert.notEqual(paused.shadow, 'none', 'the shadow is back');
});

test('leaving the library and coming back keeps the rows as measured', async () => {
  const page = await openBankApp(env, { records: MANY });
  await page.click('.tab[data-scr="library"]');
  await page.waitForSelector('#scr-library.is-active #libList .lib-row', { timeout: 60000 });
  const r = await page.evaluate(async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const s = document.getElementById('scr-library');
    const list = document.getElementById('libList');
    // The list at rest: no longer scrolling, and then two frames without a change to what
    // is drawn (the margin is drawn in the frame after scrolling ends, the rows it brought
    // in are measured in the next).
    const drawnNow = () => [s.scrollTop, list.style.paddingTop, list.children.length, list.firstElementChild?.dataset.review].join();
    const settled = async () => {
      for (;;) {
        while (list.classList.contains('is-scrolling')) await frame();
        const before = drawnNow();
        await frame();
        await frame();
        if (!list.classList.contains('is-scrolling') && drawnNow() === before) return;
      }
    };
    // A screen's switch is over once its fade has ended (a leaving screen keeps its box
    // until then) and the list has seen the new size of its screen.
    const switched = async (screen) => {
      // A transition that another takes over is cancelled: wait until none runs.
      for (let running; (running = screen.getAnimations()).length > 0;) await Promise.allSettled(running.map((a) => a.finished));
      await settled();
    };
    await new Promise((done) => {
      s.addEventListener('scroll', done, { once: true });
      s.scrollTop = 40 * s.clientHeight;
    });
    await settled();
    const firstShown = () => [...document.querySelectorAll('#libList .lib-row')]
      .find((row) => row.getBoundingClientRect().bottom > s.getBoundingClientRect().top)?.dataset.review;
    const before = { top: s.scrollTop, first: firstShown() };
    // Counts the rows' height reads from here on.
    let reads = 0;
    const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight');
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get() {
        if (this.classList?.contains('lib-row')) reads++;
        return own.get.call(this);
      },
    });
    document.querySelector('.tab[data-scr="mine"]').click();
    await switched(s);
    const hidden = getComputedStyle(s).display === 'none';
    document.querySelector('.tab[data-scr="library"]').click();
    await switched(s);
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', own);
    return { before, after: { top: s.scrollTop, first: firstShown() }, reads, hidden };
  });
  assert.ok(r.hidden, 'the library was out of layout while another screen was shown');
  assert.equal(r.reads, 0, 'no row is measured again after a visit to another screen');
  assert.deepEqual(r.after, r.before, 'the view comes back where it was');
});
