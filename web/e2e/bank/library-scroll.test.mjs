// Scrolling a long library: a fast scroll draws only the rows in view, the rows around
// the view follow once scrolling pauses, and rows go without their shadow while moving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBankHarness, openBankApp, storedRecord } from './helpers.mjs';

let env;
before(async () => { env = await startBankHarness(); });
after(async () => { await env?.close(); });

const MANY = Array.from({ length: 2000 }, (_, i) => storedRecord(`s${String(i).padStart(4, '0')}`, {
  userOrder: i, introduced: true, familiarity: i % 6, pos: 'n', tr: i % 3 ? '词' : '一个较长的释义，'.repeat(i % 4 + 1), grade: '初中',
}));

test('a fast scroll draws the rows in view only; the rows around the view come once it pauses', async () => {
  const page = await openBankApp(env, { records: MANY });
  await page.click('.tab[data-scr="library"]');
  await page.waitForSelector('#scr-library.is-active #libList .lib-row', { timeout: 60000 });
  const r = await page.evaluate(async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const s = document.getElementById('scr-library');
    const list = document.getElementById('libList');
    // The drawn rows against the view: how many lie wholly above it, in it and below it.
    const drawn = () => {
      const view = s.getBoundingClientRect();
      const rows = [...list.children].map((row) => row.getBoundingClientRect());
      return {
        above: rows.filter((b) => b.bottom < view.top).length,
        inView: rows.filter((b) => b.bottom >= view.top && b.top <= view.bottom).length,
        below: rows.filter((b) => b.top > view.bottom).length,
        shadow: getComputedStyle(list.firstElementChild).boxShadow,
      };
    };
    await frame();
    const moving = [];
    // Twenty frames of three views each, as when the scroll bar is dragged down.
    for (let i = 0; i < 20; i++) {
      s.scrollTop += 3 * s.clientHeight;
      await frame();
      await frame();
      moving.push(drawn());
    }
    await new Promise((done) => setTimeout(done, 400));
    await frame();
    await frame();
    return { moving, paused: drawn() };
  });
  for (const d of r.moving) {
    assert.ok(d.inView > 0, 'the view is filled');
    assert.ok(d.above <= 1 && d.below <= 1, `only the view is drawn while moving fast: ${JSON.stringify(d)}`);
    assert.equal(d.shadow, 'none', 'rows have no shadow while the list moves');
  }
  assert.ok(r.paused.above > 2 && r.paused.below > 2, `the rows around the view are drawn once scrolling pauses: ${JSON.stringify(r.paused)}`);
  assert.notEqual(r.paused.shadow, 'none', 'the shadow is back');
});

test('leaving the library and coming back keeps the rows as measured', async () => {
  const page = await openBankApp(env, { records: MANY });
  await page.click('.tab[data-scr="library"]');
  await page.waitForSelector('#scr-library.is-active #libList .lib-row', { timeout: 60000 });
  const r = await page.evaluate(async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const s = document.getElementById('scr-library');
    s.scrollTop = 40 * s.clientHeight;
    await new Promise((done) => setTimeout(done, 400));
    await frame();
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
    await new Promise((done) => setTimeout(done, 400));
    document.querySelector('.tab[data-scr="library"]').click();
    await new Promise((done) => setTimeout(done, 400));
    await frame();
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', own);
    return { before, after: { top: s.scrollTop, first: firstShown() }, reads };
  });
  assert.equal(r.reads, 0, 'no row is measured again after a visit to another screen');
  assert.deepEqual(r.after, r.before, 'the view comes back where it was');
});
