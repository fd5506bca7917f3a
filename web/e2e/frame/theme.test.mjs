// The light/dark theme: the status-bar button, the settings switch, and a fresh start.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';
import { repairsDone } from '../support/page-state.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const look = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    button: document.getElementById('themeBtn').textContent,
    switch: document.getElementById('themeSwitch').getAttribute('aria-checked'),
  }));
const LIGHT = { theme: 'light', button: '🌙', switch: 'false' };
const DARK = { theme: 'dark', button: '☀️', switch: 'true' };

describe('theme', () => {
  test('starts light', async () => {
    const page = await h.openApp();
    assert.deepEqual(await look(page), LIGHT);
  });

  test('the status-bar button toggles, and two clicks return to light', async () => {
    const page = await h.openApp();
    await page.click('#themeBtn');
    assert.deepEqual(await look(page), DARK);
    await page.click('#themeBtn');
    assert.deepEqual(await look(page), LIGHT);
  });

  test('the dark-mode switch on the mine screen toggles the same theme', async () => {
    const page = await h.openApp();
    await page.click('.tab[data-scr="mine"]');
    await page.click('#themeSwitch');
    assert.deepEqual(await look(page), DARK);
    await page.click('#themeBtn');
    assert.deepEqual(await look(page), LIGHT);
    await page.click('#themeSwitch');
    assert.deepEqual(await look(page), DARK);
  });

  test('colours change at once on the switch: no transition runs, whichever control switches', async () => {
    const page = await h.openApp();
    // Elements whose colours have transitions for hover and press.
    const watched = ['#themeBtn', '.tab[data-scr="library"]', '#quizDefSeg .seg-btn', '#libDir', '#clearBtn'];
    for (const control of ['#themeBtn', '#themeSwitch', '#themeBtn']) {
      const seen = await page.evaluate(({ control, watched }) => {
        const colours = () => watched.map((sel) => {
          const cs = getComputedStyle(document.querySelector(sel));
          return [cs.backgroundColor, cs.color, cs.borderColor].join(' ');
        });
        document.querySelector(control).click();
        // Read in the same task as the click: a running transition would still show the old colours.
        const now = colours();
        const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition)
          .map((a) => `${a.effect.target.id || a.effect.target.className}: ${a.transitionProperty}`);
        return new Promise((resolve) => setTimeout(() => resolve({ now, later: colours(), transitions }), 400));
      }, { control, watched });
      assert.deepEqual(seen.transitions, [], control);
      assert.deepEqual(seen.now, seen.later, `${control}: the colours right after the switch are the final ones`);
    }
    // The hover and press transitions are still there afterwards.
    assert.match(await page.$eval('#themeBtn', (b) => getComputedStyle(b).transitionProperty), /background-color/);
  });

  test('the page colour does not follow the theme', async () => {
    const page = await h.openApp();
    await page.click('#themeBtn');
    assert.equal(await page.getAttribute('meta[name="theme-color"]', 'content'), '#3DD4B0');
  });

  test('the choice is not stored: a reload starts light again', async () => {
    const page = await h.openApp();
    // The start-up repairs store their flags once the data files are in.
    await repairsDone(page);
    const keysBefore = await page.evaluate(() => Object.keys(localStorage).sort());
    await page.click('#themeBtn');
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).sort()), keysBefore);
    await page.reload();
    await h.waitForMount(page);
    assert.deepEqual(await look(page), LIGHT);
  });
});
