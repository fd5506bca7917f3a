// The page checked by axe-core in every screen and state of the learner's journeys, in
// the light and the dark theme: adding (empty, a hit, a miss), the today queue, a quiz
// before and after the reveal, its summary, the dashboard, the library and its
// reference viewer, the settings screen with each account view, every pop-up, the sync
// card signed in, and the about screen. Any violation fails the test, except the few
// that the page's own fixed colours and skeleton make unavoidable, named below.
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
 * (`where`, selectors an element matches or lies inside; none: anywhere) and why.
 */
export const ACCEPTED = [
  {
    rule: 'color-contrast',
    // Colours the design fixes: the faint ink of section headings, screen subtitles,
    // settings-row subtitles, flat trends and inactive tabs; white on the familiarity
    // colours (pills, pressed choices) and on the answer colours (answer buttons); the
    // gesture hint, dimmed until the card is revealed; the brand chips and the tier badge;
    // white on the brand colour of the pop-ups' confirming buttons; the storage banner,
    // the danger and the error reds, the same in both themes.
    where: ['.sub', '.h-greet p', '.set-row .body span', '.trend', '.tab', '.pill[class*="L"]', '.fb-btn',
      '.field .seg > button[aria-pressed="true"]', '.rv-gesture.is-disabled', '.chip.brand', '.tier',
      '.impop-ok', '.avapop-upload.brand', '#backendStatus', '.acc-act.danger', '.acc-hint.err', '.impop-err'],
    why: 'colours the design fixes',
  },
  { rule: 'landmark-one-main', why: 'the page skeleton has no main landmark' },
  { rule: 'nested-interactive', where: ['.lib-row'], why: 'a library row is a button holding its delete button' },
  {
    rule: 'label-content-name-mismatch',
    where: ['#libDir', '#profileCard', '#todayQueue [role="button"][aria-label]'],
    why: 'accessible names the design fixes',
  },
  { rule: 'page-has-heading-one', whileReviewOpen: true, why: 'the screen headings are inert under the review overlay' },
];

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

/** Runs axe on the page; gives the violations outside ACCEPTED, one line per element. */
async function unexpectedViolations(page) {
  return page.evaluate(async ([source, accepted]) => {
    if (!window.axe) (0, eval)(source);
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    const reviewOpen = document.getElementById('scr-review').classList.contains('is-open');
    const lines = [];
    for (const v of result.violations) {
      for (const node of v.nodes) {
        const target = node.target.join(' ');
        const element = document.querySelector(node.target[node.target.length - 1]);
        const ok = accepted.some((a) => a.rule === v.id
          && (!a.where || (element && a.where.some((sel) => element.closest(sel))))
          && (!a.whileReviewOpen || reviewOpen));
        if (!ok) lines.push(`${v.id}: ${target} ${node.failureSummary.split('\n').slice(1, 2).join('').trim()}`);
      }
    }
    return lines;
  }, [AXE_SOURCE, ACCEPTED]);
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

test('every screen and state of the journeys, light and dark, has no violation outside the accepted ones', async () => {
  const problems = [];
  for (const theme of ['light', 'dark']) {
    srv.reset();
    await srv.createUser({ email: EMAIL, password: PASSWORD, name: 'Ann' });
    const page = await h.openApp({ globals: { __LUMOREL_SERVER_URL: srv.url }, localStorage: { [BANK_KEY]: bank() } });
    // Without motion every state is checked as it finally looks, not halfway through a fade.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    if (theme === 'dark') await page.click('#themeBtn');
    assert.equal(await page.getAttribute('html', 'data-theme'), theme);
    const check = async (state) => {
      for (const line of await unexpectedViolations(page)) problems.push(`${theme} · ${state} · ${line}`);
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
    await check('quiz');
    await page.keyboard.press('Space');
    await page.waitForSelector('#rvButtons .fb-btn[aria-disabled="false"]');
    await check('quiz revealed');
    await page.keyboard.press('2');
    await page.waitForSelector('.rv-stage .summary');
    await check('summary');
    await page.click('#rvDone');

    await tab('dash');
    await check('dashboard');

    // The library, its viewer, a search without match.
    await tab('library');
    await page.waitForSelector('#libList .lib-row');
    await check('library');
    await page.click('#libList .lib-row');
    await page.waitForSelector('#scr-review.is-open #rvLibNext');
    await check('reference viewer');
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

    // Settings, signed out, each account view and the pop-ups of the data card.
    await tab('mine');
    await check('mine');
    await page.click('#scr-mine .about-row, #aboutBtn');
    await page.waitForSelector('#scr-about.is-active');
    await check('about');
    await page.click('#aboutBack');
    for (const [action, view] of [['注册新账号', 'register'], ['忘记密码', 'reset'], ['登录', 'login']]) {
      if (view !== 'register') await page.click('#accountBody .chip.ghost');
      await page.click(`#accountBody .acc-act:has-text("${action}")`);
      await page.waitForSelector('#accountBody .acc-title');
      await check(`account ${view}`);
    }
    await page.click('#encExportSwitch');
    await page.waitForSelector('.impop');
    await check('export confirmation');
    await page.keyboard.press('Escape');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#importBtn')]);
    await chooser.setFiles(lockedFile);
    await page.waitForSelector('.impop .impop-pw');
    await page.click('.impop-ok');
    await page.waitForFunction(() => document.querySelector('.impop-err')?.textContent === '请输入密码');
    await check('password prompt with its error');
    await page.fill('.impop-pw', 'Correct-Horse-8');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.impop .impop-ow');
    await check('import choice');
    await page.keyboard.press('Escape');

    // Signed in: the merge offer for the words kept signed out, the sync card, the profile.
    await page.fill('#accountBody input[type="email"]', EMAIL);
    await page.fill('#accountBody input[type="password"]', PASSWORD);
    await page.click('#accountBody .chip.brand');
    await page.waitForSelector('#mergepop');
    await check('merge offer');
    await page.click('#mergepop .avapop-upload:not(.brand)');
    await page.waitForSelector('#syncCard:not([hidden]) .sync-row');
    await check('mine, signed in');
    await page.click('#profileCard');
    await page.waitForSelector('#avapop');
    await check('profile');
    await page.keyboard.press('Escape');
    await page.click('#accountBody .acc-act:has-text("修改密码")');
    await page.fill('#accountBody input[placeholder^="新密码"]', 'short');
    await check('password change, too short');
    await page.context().close();
  }
  assert.deepEqual(problems, []);
});
