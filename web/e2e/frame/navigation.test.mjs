// Screen switching through the tab bar and the `show` operation.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';

let h;
let page;
before(async () => {
  h = await startHarness();
  page = await h.openApp();
});
after(() => h?.close());

const activeScreens = () => page.$$eval('.screen.is-active', (els) => els.map((e) => e.id));
const activeTabs = () => page.$$eval('.tabbar .active', (els) => els.map((e) => e.dataset.scr ?? e.id));

describe('mounting', () => {
  test('mounts without a start-up failure and logs its banner line', () => {
    const bootErrors = h.errors(page).filter((e) => e.startsWith('pageerror') || e.includes('[boot]'));
    assert.deepEqual(bootErrors, []);
    assert.ok(h.console(page).some((l) => l.type === 'log' && l.text.startsWith('%cLumorel 高保真原型')));
  });

  test('the today screen is shown and its tab highlighted', async () => {
    assert.deepEqual(await activeScreens(), ['scr-today']);
    assert.deepEqual(await activeTabs(), ['today']);
  });
});

describe('tab bar', () => {
  const tabs = [
    ['library', 'scr-library'],
    ['dash', 'scr-dash'],
    ['mine', 'scr-mine'],
    ['today', 'scr-today'],
  ];
  for (const [key, section] of tabs) {
    test(`the ${key} tab shows ${section} alone and is the only highlighted tab`, async () => {
      await page.click(`.tab[data-scr="${key}"]`);
      assert.deepEqual(await activeScreens(), [section]);
      assert.deepEqual(await activeTabs(), [key]);
    });
  }

  test('switching screens leaves the review overlay closed', async () => {
    await page.click('.tab[data-scr="dash"]');
    assert.equal(await page.getAttribute('#scr-review', 'aria-hidden'), 'true');
    assert.equal(await page.$eval('#scr-review', (e) => e.classList.contains('is-open')), false);
  });
});

// `show` on the real page, through a context of its own whose render hooks count calls.
describe('show', () => {
  const showAndReport = (keys) =>
    page.evaluate(async (keys) => {
      const { createAppContext, showScreen } = await import('/src/frame/ctx.js');
      const ctx = createAppContext();
      const calls = [];
      for (const hook of ['renderTodayQueue', 'renderLibrary', 'renderKpis', 'renderAdd', 'renderMine']) {
        ctx.fns[hook] = () => calls.push(hook);
      }
      for (const key of keys) showScreen(ctx, key);
      return {
        calls,
        screens: [...document.querySelectorAll('.screen.is-active')].map((e) => e.id),
        tabs: [...document.querySelectorAll('.tabbar .active')].map((e) => e.dataset.scr ?? e.id),
      };
    }, keys);

  const cases = [
    { keys: ['add'], screens: ['scr-add'], tabs: [], calls: ['renderAdd'] },
    { keys: ['about'], screens: ['scr-about'], tabs: [], calls: [] },
    { keys: ['mine'], screens: ['scr-mine'], tabs: ['mine'], calls: ['renderMine'] },
    { keys: ['today', 'today'], screens: ['scr-today'], tabs: ['today'], calls: ['renderTodayQueue', 'renderTodayQueue'] },
    { keys: ['library', 'nowhere'], screens: ['scr-library'], tabs: [], calls: ['renderLibrary'] },
    { keys: ['dash', 'review'], screens: ['scr-dash'], tabs: [], calls: ['renderKpis'] },
  ];
  for (const c of cases) {
    test(`show ${c.keys.join(' then ')}`, async () => {
      const got = await showAndReport(c.keys);
      assert.deepEqual(got, { calls: c.calls, screens: c.screens, tabs: c.tabs });
    });
  }

  test('a key that only looks like one of the table\'s keys changes no section', async () => {
    await showAndReport(['library']);
    const got = await showAndReport(['constructor', 'toString', '__proto__']);
    assert.deepEqual(got.screens, ['scr-library']);
    assert.deepEqual(got.calls, []);
  });

  test('the floating add button is never highlighted', async () => {
    for (const key of ['today', 'add', 'library']) await showAndReport([key]);
    assert.equal(await page.$eval('#fabAdd', (e) => e.classList.contains('active')), false);
  });
});
