// The light/dark theme: the status-bar button, the settings switch, and a fresh start.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';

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

  test('the page colour does not follow the theme', async () => {
    const page = await h.openApp();
    await page.click('#themeBtn');
    assert.equal(await page.getAttribute('meta[name="theme-color"]', 'content'), '#3DD4B0');
  });

  test('the choice is not stored: a reload starts light again', async () => {
    const page = await h.openApp();
    // The start-up repairs store their flags once the data files are in.
    await page.waitForFunction(() => localStorage.getItem('lmrl_mig_v1') !== null);
    const keysBefore = await page.evaluate(() => Object.keys(localStorage).sort());
    await page.click('#themeBtn');
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).sort()), keysBefore);
    await page.reload();
    await h.waitForMount(page);
    assert.deepEqual(await look(page), LIGHT);
  });
});
