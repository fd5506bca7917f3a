// Design tokens as the engine paints them, in both themes, and the frame's size rules.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const setTheme = (page, theme) =>
  page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);

// The colour tokens with their light and dark values; null: the light value in both.
const COLOURS = {
  '--paper': ['#f5faf8', '#0d1311'],
  '--surface-1': ['#ffffff', '#171f1d'],
  '--surface-2': ['#e6edeb', '#242e2b'],
  '--ink': ['#1d2624', '#e5edeb'],
  '--ink-soft': ['#4f5855', '#b6c0bd'],
  '--ink-faint': ['#808886', '#8b9592'],
  '--line': ['#d9e0de', '#313a37'],
  '--line-strong': ['#bdc7c3', '#4a5652'],
  '--brand': ['#3cd3af', '#23dbc1'],
  '--brand-strong': ['#00826f', '#00b294'],
  '--brand-soft': ['#dbf6ed', '#003127'],
  '--brand-tint': ['#e5f6f1', '#052b23'],
  '--brand-ink': ['#0e352f', '#00473c'],
  '--on-brand': ['#f5fefb', '#04100d'],
  '--f0': ['#dc5e5b', '#e66e6a'],
  '--f0-strong': ['#bf3e43', '#f9837d'],
  '--f0-soft': ['#ffe8e6', '#451817'],
  '--f1': ['#e7b64a', '#e0af43'],
  '--f1-strong': ['#a16f00', '#efba64'],
  '--f1-soft': ['#fff0d0', '#3b2800'],
  '--f2': ['#5cb572', '#6cc180'],
  '--f2-strong': ['#108846', '#7fd497'],
  '--f2-soft': ['#d8f9dd', '#0c2e16'],
  '--L0': ['#7cb1a2', null],
  '--L1': ['#59b19e', null],
  '--L2': ['#4abba1', null],
  '--L3': ['#32a88e', null],
  '--L4': ['#389560', null],
  '--L5': ['#258343', null],
};

const rgbOf = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

/**
 * Paints each token through a 1x1 canvas and returns its sRGB bytes, so the check holds
 * whatever form (hex or Lab) the engine picked for the token.
 */
function paintTokens(page, names) {
  return page.evaluate((list) => {
    const probe = document.createElement('div');
    document.body.append(probe);
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const out = {};
    for (const name of list) {
      probe.style.color = `var(${name})`;
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = getComputedStyle(probe).color;
      ctx.fillRect(0, 0, 1, 1);
      out[name] = { css: getComputedStyle(probe).color, rgb: [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)] };
    }
    probe.remove();
    return out;
  }, names);
}

function assertClose(actual, expected, label) {
  const off = actual.rgb.some((v, i) => Math.abs(v - expected[i]) > 1);
  assert.ok(!off, `${label}: painted ${actual.rgb} (${actual.css}), expected ${expected}`);
}

describe('colour tokens', () => {
  for (const [theme, column] of [['light', 0], ['dark', 1]]) {
    test(`every colour token paints its ${theme} value`, async () => {
      const page = await h.openPage();
      await setTheme(page, theme);
      const painted = await paintTokens(page, Object.keys(COLOURS));
      for (const [name, values] of Object.entries(COLOURS)) {
        assertClose(painted[name], rgbOf(values[column] ?? values[0]), `${theme} ${name}`);
      }
    });
  }

  test('the theme switch changes colours at once, with no transition on the theme itself', async () => {
    const page = await h.openPage();
    await setTheme(page, 'dark');
    const phone = await page.evaluate(() => getComputedStyle(document.querySelector('.phone')).backgroundColor);
    const expected = await paintTokens(page, ['--paper']);
    assert.equal(phone, expected['--paper'].css);
  });
});

describe('theme-independent looks', () => {
  // Read once the toast's colour transitions have run their course.
  const looks = (page) =>
    page.evaluate(async () => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      const banner = document.getElementById('backendStatus');
      banner.className = 'bs-warn';
      const toast = document.getElementById('toast');
      toast.classList.add('t-warn');
      await new Promise((r) => setTimeout(r, 50));
      await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
      const out = {
        phoneShadow: style('.phone').boxShadow,
        cardShadow: style('.card').boxShadow,
        banner: [style('#backendStatus').color, style('#backendStatus').backgroundColor, style('#backendStatus').borderTopColor],
        warnToast: [style('#toast').color, style('#toast').backgroundColor, style('#toast').borderTopColor, style('#toast').boxShadow],
      };
      banner.className = 'hidden';
      toast.classList.remove('t-warn');
      return out;
    });

  test('shadow --sh-3, the storage banner and the warning toast keep their light look in dark mode', async () => {
    const page = await h.openPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const light = await looks(page);
    await setTheme(page, 'dark');
    const dark = await looks(page);
    assert.equal(dark.phoneShadow, light.phoneShadow);
    assert.deepEqual(dark.banner, light.banner);
    assert.deepEqual(dark.warnToast, light.warnToast);
    assert.notEqual(dark.cardShadow, light.cardShadow, 'the small card shadow has its own dark value');
    assert.deepEqual(light.banner, ['rgb(185, 28, 28)', 'rgba(239, 68, 68, 0.1)', 'rgba(239, 68, 68, 0.4)']);
  });
});

describe('frame size', () => {
  // Body padding is 20px vertically and 12px horizontally; the frame has no breakpoints.
  const CASES = [
    { viewport: { width: 400, height: 700 }, width: 376, height: 658 },
    { viewport: { width: 1280, height: 1000 }, width: 430, height: 920 },
    { viewport: { width: 1280, height: 800 }, width: 430, height: 752 },
  ];
  for (const { viewport, width, height } of CASES) {
    test(`a ${viewport.width} by ${viewport.height} window shows a ${width} by ${height} frame`, async () => {
      const page = await h.openPage({ viewport });
      const box = await page.evaluate(() => {
        const r = document.querySelector('.phone').getBoundingClientRect();
        return { width: Math.round(r.width), height: Math.round(r.height), left: Math.round(r.left) };
      });
      assert.equal(box.width, width);
      assert.ok(Math.abs(box.height - height) <= 1, `height ${box.height}, expected ${height}`);
      assert.equal(box.left, Math.round((viewport.width - width) / 2), 'the frame is centred');
    });
  }
});
