// The page checked by axe-core in every screen and state of the learner's journeys, in
// the light and the dark theme and in a large and a small window: adding (empty, a hit,
// a miss), the today queue, a quiz before and after the reveal, its summary, the
// dashboard, the library with a delete chip armed and its reference viewer, the
// settings screen with each account view, every pop-up, the sync card signed in, and
// the about screen. Each screen is checked scrolled from top to bottom, since axe judges
// only what is in view. Any violation fails the test, except the few that the page's
// own fixed colours and skeleton make unavoidable, named below; an entry that no state
// needs any more fails it too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHarness } from '../support/browser.mjs';
import { FIXTURE_DATA_DIR, storedRecord } from '../bank/helpers.mjs';
import { BANK_KEY } from '../support/page-state.mjs';
import { startAccountServer } from '../../test/support/account-server.mjs';
import { EMAIL, PASSWORD } from '../account/helpers.mjs';
import { encryptBundleText } from '../../src/transfer/export.js';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/**
 * The violations the page keeps on purpose: each rule with the elements it may concern
 * (`where`, selectors an element matches or lies inside; none: anywhere) and the fixed
 * colour, token or skeleton rule that forces it.
 */
export const ACCEPTED = [
  {
    rule: 'color-contrast',
    where: ['.sub', '.h-greet p', '.set-row .body span', '.trend', '.tab', '.avg-cap'],
    why: 'captions in --ink-faint (light #808886 on --paper #f5faf8, 3.4:1): section headings, screen and '
      + 'settings-row subtitles, flat trends, inactive tabs, the average-familiarity caption; rising trends '
      + 'in --f2-strong (light #108846 on white, 4.3:1)',
  },
  {
    rule: 'color-contrast',
    where: ['.pill[class*="L"]', '.fb-btn', '.field .seg > button[aria-pressed="true"]'],
    why: 'white text on the familiarity colours --L0 … --L5 and on --f0-strong, --f1-strong, --f2-strong '
      + '(pills, answer buttons, pressed initial-familiarity choices)',
  },
  {
    rule: 'color-contrast',
    where: ['.chip.brand'],
    why: 'brand chips in --brand-strong on --brand-soft (light #00826f on #dbf6ed, 4.2:1)',
  },
  {
    rule: 'color-contrast',
    where: ['.impop-ok', '.avapop-upload.brand'],
    why: 'white on --brand, the pop-ups\' confirming buttons',
  },
  {
    rule: 'color-contrast',
    where: ['#backendStatus', '.acc-act.danger', '.acc-hint.err', '.impop-err', '.lib-del.armed', '.note.warn'],
    why: 'fixed colours, the same in both themes: the storage banner, the danger red #b91c1c (sign-out, form '
      + 'errors, the armed delete chip on #ef44442e, the plain-text warning on #ef44441a) and the pop-up error '
      + 'red #dc2626, dark on the dark theme\'s surfaces',
  },
  {
    rule: 'landmark-main-is-top-level',
    why: 'the frame .phone, role "application", holds every element of the body, so the main landmark '
      + '(the screen stack) sits inside it',
  },
  { rule: 'nested-interactive', where: ['.lib-row'], why: 'a library row is a button holding its delete button' },
  {
    rule: 'label-content-name-mismatch',
    where: ['#libDir', '#profileCard', '#todayQueue [role="button"][aria-label]'],
    why: 'accessible names the skeleton and the rows fix: "切换升序 / 降序", "编辑资料（头像与昵称）", "复习 <word>"',
  },
];

/** The two windows a learner uses: a laptop's and a small one. */
const SIZES = [{ width: 1280, height: 800 }, { width: 800, height: 600 }];

let h;
let srv;
let dir;
let lockedFile;
before(async () => {
  srv = await startAccountServer();
  h = await startHarness({ dataDir: FIXTURE_DATA_DIR });
  dir = mkdtempSync(join(tmpdir(), 'lumorel-axe-'));
  lockedFile = join(dir, 'locked.lmx');
  const bundle = { version: 1, exportedAt: '2026-02-28T10:00:00.000Z', bank: {}, settings: {}, stats: {}, dictCache: {}, user: {} };
  writeFileSync(lockedFile, await encryptBundleText(JSON.stringify(bundle), 'Correct-Horse-8'));
});
after(async () => {
  await h?.close();
  await srv?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/**
 * Runs axe on the page once its transitions and animations have ended (a leaving screen
 * keeps its box until its fade is over, however short: on a busy machine it was still
 * there): the violations outside ACCEPTED, one line per element, and the indices of the
 * ACCEPTED entries that some element needed.
 */
async function scan(page) {
  return page.evaluate(async ([source, accepted]) => {
    if (!window.axe) (0, eval)(source);
    for (let moving; (moving = document.getAnimations().filter((a) => a.playState !== 'finished')).length > 0;) {
      await Promise.allSettled(moving.map((a) => a.finished));
    }
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    const lines = [];
    const used = new Set();
    for (const v of result.violations) {
      for (const node of v.nodes) {
        const target = node.target.join(' ');
        const element = document.querySelector(node.target[node.target.length - 1]);
        const at = accepted.findIndex((a) => a.rule === v.id
          && (!a.where || (element && a.where.some((sel) => element.closest(sel)))));
        if (at >= 0) used.add(at);
        else lines.push(`${v.id}: ${target} ${node.failureSummary.split('\n').slice(1, 2).join('').trim()}`);
      }
    }
    return { lines, used: [...used] };
  }, [AXE_SOURCE, ACCEPTED]);
}

/** Scrolls the shown screen to `top` (its end for Infinity); gives whether it moved; waits two frames. */
function scrollScreen(page, top) {
  return page.evaluate(async (to) => {
    const screen = document.querySelector('.screen.is-active');
    const before = screen.scrollTop;
    screen.scrollTop = to === null ? screen.scrollHeight : to;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return { moved: screen.scrollTop !== before, top: screen.scrollTop, view: screen.clientHeight, end: screen.scrollHeight };
  }, Number.isFinite(top) ? top : null);
}

const today = new Date(Date.now() + 8 * 3600 * 1000).toISOString().slice(0, 10);
const DAY = (iso) => `${iso}T00:00:00.000Z`;
function bank() {
  const words = {
    apple: { introduced: true, familiarity: 2, nextReview: DAY(today), ph: '/ˈæp.əl/', pos: 'n', grade: '小学', exam: 'zk' },
    ember: { introduced: true, familiarity: 0, escalated: true, nextReview: DAY(today), pos: 'n', exam: 'cet4' },
    quartz: { introduced: false, pos: 'n', count: 'U', exam: 'gre' },
    'look for': { introduced: true, familiarity: 5, nextReview: '2099-01-01T00:00:00.000Z', phrase: true },
  };
  return JSON.stringify(Object.fromEntries(Object.entries(words).map(([w, extra], i) => [
    w, storedRecord(w, { userOrder: i, wordLevel: 3, tr: `${w} 的释义`, lastReview: DAY('2024-05-01'), ...extra }),
  ])));
}

const usedOverall = new Set();

for (const size of SIZES) {
  for (const theme of ['light', 'dark']) {
    test(`every screen and state of the journeys, ${theme}, ${size.width}×${size.height}, has no violation outside the accepted ones`, async () => {
      const problems = [];
      srv.reset();
      await srv.createUser({ email: EMAIL, password: PASSWORD, name: 'Ann' });
      const page = await h.openApp({ viewport: size, globals: { __LUMOREL_SERVER_URL: srv.url }, localStorage: { [BANK_KEY]: bank() } });
      // Without motion every state is checked as it finally looks, not halfway through a fade.
      await page.emulateMedia({ reducedMotion: 'reduce' });
      if (theme === 'dark') await page.click('#themeBtn');
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      const checkHere = async (state) => {
        const { lines, used } = await scan(page);
        for (const at of used) usedOverall.add(at);
        for (const line of lines) problems.push(`${theme} · ${size.width}×${size.height} · ${state} · ${line}`);
      };
      // The shown screen from its top to its end, a view at a time, then back at the top.
      const check = async (state) => {
        let view = await scrollScreen(page, 0);
        await checkHere(state);
        for (let part = 2; view.top + view.view < view.end; part++) {
          view = await scrollScreen(page, view.top + Math.max(1, view.view - 40));
          if (!view.moved) break;
          await checkHere(`${state}, scrolled (${part})`);
        }
        await scrollScreen(page, 0);
      };
      const tab = async (screen) => {
        await page.click(`.tab[data-scr="${screen}"]`);
        await page.waitForSelector(`#scr-${screen}.is-active`);
      };

      // Today, a quiz, its summary.
      await page.waitForSelector('#todayQueue [role="button"]');
      await check('today');
      await page.click('#todayQueue .q-card');
      await page.waitForSelector('#scr-review.is-open');
      await checkHere('quiz');
      await page.keyboard.press('Space');
      await page.waitForSelector('#rvButtons .fb-btn[aria-disabled="false"]');
      await checkHere('quiz revealed');
      await page.keyboard.press('2');
      await page.waitForSelector('.rv-stage .summary');
      await checkHere('summary');
      await page.click('#rvDone');

      await tab('dash');
      await check('dashboard');

      // The library, a delete chip armed, its viewer, a search without match.
      await tab('library');
      await page.waitForSelector('#libList .lib-row');
      await check('library');
      await page.click('#libList .lib-del');
      await page.waitForSelector('#libList .lib-del.armed');
      await checkHere('library, a delete chip armed');
      await page.click('#libList .lib-row');
      await page.waitForSelector('#scr-review.is-open #rvLibNext');
      await checkHere('reference viewer');
      await page.click('#rvClose');
      await page.fill('#libSearch', 'zzz');
      await page.waitForSelector('#libList .lib-empty');
      await check('library, no match');
      await page.fill('#libSearch', '');

      // Adding: empty, a hit, a miss.
      await page.click('#libAdd');
      await page.waitForSelector('#scr-add.is-active');
      await check('add');
      await page.fill('#addInput', 'apple');
      await page.click('#resolveBtn');
      await page.waitForSelector('#previewWrap .preview .tier');
      await page.click('#initFamField [data-fam="recall"]');
      await check('add, a hit');
      await page.fill('#addInput', 'qwzxv');
      await page.click('#resolveBtn');
      await page.waitForSelector('#previewWrap .preview .tr.advice');
      await check('add, a miss');

      // Settings (its data card and plain-text warning once scrolled into view), signed
      // out, each account view and the pop-ups of the data card.
      await tab('mine');
      await check('mine');
      await page.click('#aboutBtn');
      await page.waitForSelector('#scr-about.is-active');
      await check('about');
      await page.click('#aboutBack');
      for (const [action, view] of [['注册新账号', 'register'], ['忘记密码', 'reset'], ['登录', 'login']]) {
        if (view !== 'register') await page.click('#accountBody .chip.ghost');
        await page.click(`#accountBody .acc-act:has-text("${action}")`);
        await page.waitForSelector('#accountBody .acc-title');
        await checkHere(`account ${view}`);
      }
      await page.click('#encExportSwitch');
      await page.waitForSelector('.impop');
      await checkHere('export confirmation');
      await page.keyboard.press('Escape');
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#importBtn')]);
      await chooser.setFiles(lockedFile);
      await page.waitForSelector('.impop .impop-pw');
      await page.click('.impop-ok');
      await page.waitForFunction(() => document.querySelector('.impop-err')?.textContent === '请输入密码');
      await checkHere('password prompt with its error');
      await page.fill('.impop-pw', 'Correct-Horse-8');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.impop .impop-ow');
      await checkHere('import choice');
      await page.keyboard.press('Escape');

      // Signed in: the merge offer for the words kept signed out, the sync card, the profile.
      await page.fill('#accountBody input[type="email"]', EMAIL);
      await page.fill('#accountBody input[type="password"]', PASSWORD);
      await page.click('#accountBody .chip.brand');
      await page.waitForSelector('#mergepop');
      await checkHere('merge offer');
      await page.click('#mergepop .avapop-upload:not(.brand)');
      await page.waitForSelector('#syncCard:not([hidden]) .sync-row');
      await check('mine, signed in');
      await page.click('#profileCard');
      await page.waitForSelector('#avapop');
      await checkHere('profile');
      await page.keyboard.press('Escape');
      await page.click('#accountBody .acc-act:has-text("修改密码")');
      await page.fill('#accountBody input[placeholder^="新密码"]', 'short');
      await checkHere('password change, too short');
      await page.context().close();
      assert.deepEqual(problems, []);
    });
  }
}

test('every accepted violation is still needed by some state', { skip: process.argv.includes('--test-name-pattern') }, () => {
  const unused = ACCEPTED.filter((_, i) => !usedOverall.has(i)).map((a) => `${a.rule} (${a.why})`);
  assert.deepEqual(unused, []);
});
