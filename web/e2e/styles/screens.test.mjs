// Takes a picture of every screen in both themes, narrow and wide, for a person to look
// at (test-artifacts/screens/; nothing is compared), and checks that every part of the
// stylesheet loaded.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, ARTIFACTS_DIR } from '../support/browser.mjs';
import { BANK_KEY } from '../support/page-state.mjs';

const SHOTS_DIR = join(ARTIFACTS_DIR, 'screens');
const LONG_AGO = '2020-01-01T00:00:00.000Z';

let order = 0;
function record(word, extra = {}) {
  return {
    word, ph: '', pos: 'n', tr: '', introduced: true, familiarity: 2, addedAt: LONG_AGO,
    lastReview: LONG_AGO, nextReview: LONG_AGO, history: [], struggleCount: 0,
    consecutiveCorrect: 0, consecutiveForgotten: 0, escalated: false, wordLevel: 3,
    userOrder: order++, updatedAt: 1, ...extra,
  };
}

// A small bank with every kind of row: escalated, due at several levels, new, a phrase.
const WORDS = [
  record('apple', { ph: '/ˈæpl/', tr: '苹果', grade: '小学', exam: 'zk', familiarity: 1, escalated: true, struggleCount: 3 }),
  record('think', { ph: '/θɪŋk/', pos: 'v', vclass: 'vtvi', tr: '想；认为', exam: 'zk gk', familiarity: 3 }),
  record('water', { ph: '/ˈwɔːtə(r)/', tr: '水', count: 'U', grade: '小学', familiarity: 4 }),
  record('architecture', { ph: '/ˈɑːkɪtektʃə(r)/', tr: '建筑学；建筑风格', exam: 'cet4 ielts', familiarity: 0 }),
  record('get off', { phrase: true, pos: '', tr: '下车；离开', familiarity: 2 }),
  record('measure', { ph: '/ˈmeʒə(r)/', pos: 'n/v', tr: '措施；测量', exam: 'gk', familiarity: 5, nextReview: '2099-01-01T00:00:00.000Z' }),
  record('serendipity', { ph: '/ˌserənˈdɪpəti/', tr: '意外发现珍宝的运气', introduced: false, familiarity: 0, nextReview: null }),
  record('ocean', { ph: '/ˈəʊʃn/', tr: '海洋', introduced: false, familiarity: 0, nextReview: null }),
];
const SEED = { [BANK_KEY]: JSON.stringify(Object.fromEntries(WORDS.map((w) => [w.word, w]))) };

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(SHOTS_DIR, { recursive: true });
});
after(() => h?.close());

const settle = (page) =>
  page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((r) => setTimeout(r, 50));
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
  });

async function openSeeded(viewport) {
  const page = await h.newPage({ viewport, localStorage: SEED });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(h.url);
  await h.waitForMount(page);
  return page;
}

// How to reach each screen from wherever the page is.
const SCREENS = {
  today: (page) => page.click('.tab[data-scr="today"]'),
  dash: (page) => page.click('.tab[data-scr="dash"]'),
  library: (page) => page.click('.tab[data-scr="library"]'),
  mine: (page) => page.click('.tab[data-scr="mine"]'),
  add: async (page) => {
    await page.click('#fabAdd');
    await page.fill('#addInput', 'apple');
    await page.click('#resolveBtn');
    await page.waitForSelector('#previewWrap .preview', { timeout: 10_000 }).catch(() => {});
  },
  about: async (page) => {
    await page.click('.tab[data-scr="mine"]');
    await page.click('#aboutBtn');
    // Shown through the skeleton's classes when the settings area is not wired (yet).
    await page.evaluate(() => {
      const about = document.getElementById('scr-about');
      if (about.classList.contains('is-active')) return;
      for (const s of document.querySelectorAll('.screen')) s.classList.toggle('is-active', s === about);
    });
    await page.mouse.move(0, 0);
  },
  quiz: async (page) => {
    await page.click('.tab[data-scr="today"]');
    await page.click('#todayQueue .q-card');
    await page.waitForSelector('#scr-review.is-open');
    await page.click('#flash');
  },
  reference: async (page) => {
    await page.click('.tab[data-scr="library"]');
    await page.click('#libList .lib-row');
    await page.waitForSelector('#scr-review.is-open');
  },
};

const closeOverlay = (page) =>
  page.evaluate(() => {
    const rv = document.getElementById('scr-review');
    if (rv.classList.contains('is-open')) document.getElementById('rvClose').click();
  });

describe('screens', () => {
  test('every part of the stylesheet loads', async () => {
    const page = await h.newPage();
    await page.goto(h.url);
    const sheets = await page.evaluate(() => {
      const main = [...document.styleSheets].find((s) => s.href?.endsWith('/styles/app.css'));
      if (!main) return null;
      return [...main.cssRules]
        .filter((r) => r instanceof CSSImportRule)
        .map((r) => ({ href: r.href, rules: r.styleSheet ? r.styleSheet.cssRules.length : 0 }));
    });
    assert.ok(sheets, 'app.css is linked');
    assert.ok(sheets.length >= 7, JSON.stringify(sheets));
    for (const s of sheets) assert.ok(s.rules > 0, `${s.href} loaded with rules`);
  });

  for (const viewport of [{ width: 400, height: 860 }, { width: 1280, height: 900 }]) {
    test(`pictures of every screen in both themes at ${viewport.width} px`, async () => {
      const page = await openSeeded(viewport);
      const written = [];
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        for (const [name, go] of Object.entries(SCREENS)) {
          await closeOverlay(page);
          await go(page);
          await settle(page);
          const path = join(SHOTS_DIR, `${name}-${theme}-${viewport.width}.png`);
          await page.screenshot({ path });
          written.push(path);
        }
      }
      await closeOverlay(page);
      for (const path of written) assert.ok(statSync(path).size > 5000, path);
    });
  }
});
