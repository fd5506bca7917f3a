// Every pop-up and the review overlay used from the keyboard alone, as a screen-reader
// user meets them: each pop-up is a named modal dialog that takes the focus, keeps Tab
// inside, leaves the page behind inert, cancels on Escape and gives the focus back; a
// second press never stacks a second one. At the first start and after each change of
// screen or view the focus is on what the learner acts on next, never left on the page
// body, with motion and without, in a large and a small window; on the add screen what
// the learner types goes into the word field.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHarness } from '../support/browser.mjs';
import { FIXTURE_DATA_DIR, storedRecord } from '../bank/helpers.mjs';
import { BANK_KEY } from '../support/page-state.mjs';
import { startAccountServer } from '../../test/support/account-server.mjs';
import { EMAIL, PASSWORD, signedInStorage } from '../account/helpers.mjs';
import { encryptBundleText } from '../../src/transfer/export.js';

let h;
let srv;
let dir;
before(async () => {
  srv = await startAccountServer();
  h = await startHarness({ dataDir: FIXTURE_DATA_DIR });
  dir = mkdtempSync(join(tmpdir(), 'lumorel-keys-'));
});
after(async () => {
  await h?.close();
  await srv?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const bankOf = (...words) => JSON.stringify(Object.fromEntries(words.map((w, i) => [
  w, storedRecord(w, { userOrder: i, wordLevel: 3, tr: `${w} 释义` }),
])));

// One page at a time: a page left open in the background would share the keyboard's
// window focus with the next one.
let lastPage = null;
async function open(localStorage, screen, { viewport, reducedMotion } = {}) {
  await lastPage?.context().close();
  const page = reducedMotion
    ? await h.newPage({ viewport, globals: { __LUMOREL_SERVER_URL: srv.url }, localStorage })
    : await h.openApp({ viewport, globals: { __LUMOREL_SERVER_URL: srv.url }, localStorage });
  if (reducedMotion) {
    // The preference is there from the first load, as a learner's system setting is.
    await page.emulateMedia({ reducedMotion });
    await page.goto(h.url);
    await h.waitForMount(page);
  }
  lastPage = page;
  // Records every pop-up count the frame ever holds, to see that none was stacked.
  await page.evaluate(() => {
    window.__mostPopups = 0;
    const count = () => document.querySelectorAll('.phone > .impop, .phone > .avapop').length;
    new MutationObserver(() => { window.__mostPopups = Math.max(window.__mostPopups, count()); })
      .observe(document.querySelector('.phone'), { childList: true });
  });
  if (screen) await goTo(page, screen);
  return page;
}

/** Goes to a screen by its tab, from the keyboard. */
async function goTo(page, screen) {
  await page.focus(`.tab[data-scr="${screen}"]`);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`#scr-${screen}.is-active`);
}

/** What a screen reader learns about the focused element and the open dialog. */
function focusState(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    const dialog = document.querySelector('.phone > .impop [role="dialog"], .phone > .avapop [role="dialog"]');
    const nameOf = (d) => {
      if (!d) return null;
      const ids = d.getAttribute('aria-labelledby');
      if (ids) return ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
      return d.getAttribute('aria-label');
    };
    const describe = (n) => {
      if (!n || n === document.body) return 'body';
      if (n.id) return `#${n.id}`;
      return `${n.tagName.toLowerCase()}.${[...n.classList].join('.')}:${n.textContent.trim().slice(0, 20)}`;
    };
    return {
      focus: describe(a),
      dialog: dialog ? { name: nameOf(dialog), modal: dialog.getAttribute('aria-modal') } : null,
      focusInDialog: !!dialog && dialog.contains(a),
      behindInert: ['.statusbar', '.stack', '.tabbar'].map((s) => document.querySelector(s).inert),
      popups: document.querySelectorAll('.phone > .impop, .phone > .avapop').length,
    };
  });
}

/** Presses Tab (or Shift+Tab) once more than the dialog has controls: the focus never leaves it. */
async function tabsStayInside(page, key) {
  const stops = await page.evaluate(() => {
    const d = document.querySelector('.phone [role="dialog"]');
    return [...d.querySelectorAll('button, input')].filter((n) => !n.hidden && n.getClientRects().length > 0).length;
  });
  const seen = new Set();
  for (let i = 0; i <= stops; i++) {
    await page.keyboard.press(key);
    const s = await focusState(page);
    assert.ok(s.focusInDialog, `${key} ${i + 1}: focus left the dialog for ${s.focus}`);
    seen.add(s.focus);
  }
  assert.equal(seen.size, stops, `${key} reaches each of the ${stops} controls`);
}

const toastIs = (page, text) => page.waitForFunction(
  (t) => document.querySelector('#toast.show .toast-msg')?.textContent === t, text);

test('export: the switch\'s confirmation is a modal dialog; pressed twice it stacks nothing; Escape cancels', async () => {
  const page = await open({ [BANK_KEY]: bankOf('apple') }, 'mine');
  await page.focus('#encExportSwitch');
  await page.keyboard.press('Space');
  await page.waitForSelector('.impop');
  assert.deepEqual(await focusState(page), {
    focus: 'button.impop-btn.impop-cn:取消',
    dialog: { name: '关闭加密导出？', modal: 'true' },
    focusInDialog: true,
    behindInert: [true, true, true],
    popups: 1,
  });
  // The second press lands in the dialog (on "取消"): encryption stays on, nothing stacked.
  await page.keyboard.press('Space');
  await page.waitForFunction(() => !document.querySelector('.impop'));
  assert.equal(await page.getAttribute('#encExportSwitch', 'aria-checked'), 'true');
  assert.equal((await focusState(page)).focus, '#encExportSwitch', 'focus back on the switch');

  // Asked again while one is open (a script, or a press that got past), no second one.
  await page.keyboard.press('Enter');
  await page.waitForSelector('.impop');
  await page.evaluate(() => document.getElementById('encExportSwitch').click());
  await tabsStayInside(page, 'Tab');
  await tabsStayInside(page, 'Shift+Tab');
  // Enter behind the dialog cannot start an export: the export row is inert.
  assert.equal(await page.evaluate(() => !!document.getElementById('exportBtn').closest('[inert]')), true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.impop'));
  assert.deepEqual(await focusState(page), {
    focus: '#encExportSwitch', dialog: null, focusInDialog: false, behindInert: [false, false, false], popups: 0,
  });
  assert.equal(await page.getAttribute('#encExportSwitch', 'aria-checked'), 'true');
  assert.equal(await page.evaluate(() => window.__mostPopups), 1, 'never two pop-ups at once');

  // Confirmed from the keyboard: Tab to "确定", Enter.
  await page.keyboard.press('Space');
  await page.waitForSelector('.impop');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.impop'));
  assert.equal(await page.getAttribute('#encExportSwitch', 'aria-checked'), 'false');
  assert.equal((await focusState(page)).focus, '#encExportSwitch');
  assert.deepEqual(h.errors(page), []);
});

test('import: the password prompt and the mode chooser are modal dialogs that Escape cancels', async () => {
  const bundle = { version: 1, exportedAt: '2026-02-28T10:00:00.000Z', bank: {}, settings: {}, stats: {}, dictCache: {}, user: {} };
  const path = join(dir, 'locked.lmx');
  writeFileSync(path, await encryptBundleText(JSON.stringify(bundle), 'Correct-Horse-8'));
  const page = await open({ [BANK_KEY]: bankOf('apple') }, 'mine');
  // Listening from the start: the browser intercepts the picker only once someone
  // listens, and a key press opens it sooner than a listener added with it takes hold.
  let takeChooser = null;
  page.on('filechooser', (chooser) => takeChooser?.(chooser));
  const chooseByKey = async () => {
    const opened = new Promise((resolve) => { takeChooser = resolve; });
    await page.focus('#importBtn');
    await page.keyboard.press('Enter');
    const chooser = await opened;
    await chooser.setFiles(path);
    await page.waitForSelector('.impop .impop-pw');
  };

  await chooseByKey();
  assert.deepEqual(await focusState(page), {
    focus: 'input.impop-pw:',
    dialog: { name: '该备份已加密', modal: 'true' },
    focusInDialog: true,
    behindInert: [true, true, true],
    popups: 1,
  });
  await tabsStayInside(page, 'Tab');
  await page.keyboard.press('Escape');
  await toastIs(page, '未输入密码，导入已取消');
  assert.equal((await focusState(page)).focus, '#importBtn', 'focus back on the import row');

  await chooseByKey();
  await page.keyboard.type('Correct-Horse-8');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.impop .impop-ow');
  assert.deepEqual(await focusState(page), {
    focus: 'button.impop-btn.impop-cn:取消',
    dialog: { name: '选择导入方式', modal: 'true' },
    focusInDialog: true,
    behindInert: [true, true, true],
    popups: 1,
  });
  await tabsStayInside(page, 'Shift+Tab');
  await page.keyboard.press('Escape');
  await toastIs(page, '已取消导入');
  assert.deepEqual(await focusState(page), {
    focus: '#importBtn', dialog: null, focusInDialog: false, behindInert: [false, false, false], popups: 0,
  });
  assert.equal(await page.evaluate(() => window.__mostPopups), 1);
  assert.deepEqual(h.errors(page), []);
});

test('account: the views take the focus, the merge prompt after a sign-in is a modal dialog', async () => {
  srv.reset();
  await srv.createUser({ email: EMAIL, password: PASSWORD, name: 'Ann' });
  const page = await open({ [BANK_KEY]: bankOf('cherry', 'date') }, 'mine');
  const press = async (...keys) => { for (const k of keys) await page.keyboard.press(k); };
  const focused = async () => (await focusState(page)).focus;

  // Signed out, the profile card opens the sign-in form: the focus goes into it.
  await page.focus('#profileCard');
  await press('Enter');
  assert.equal(await focused(), 'input.acc-in:');
  assert.equal(await page.evaluate(() => document.activeElement.placeholder), '邮箱');
  // Its back button returns to the list, onto its first action; the list opens the
  // registration form, whose first field takes the focus.
  await page.focus('#accountBody .chip.ghost');
  await press('Enter');
  assert.equal(await focused(), 'button.acc-act:登录›');
  await press('Tab', 'Enter');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#accountBody .acc-title').textContent, document.activeElement.placeholder]),
    ['注册新账号', '邮箱']);
  await page.focus('#accountBody .chip.ghost');
  await press('Enter');
  assert.equal(await focused(), 'button.acc-act:登录›');

  // Sign in by keys alone; the merge offer follows and holds the keyboard.
  await press('Enter');
  await page.keyboard.type(EMAIL);
  await press('Tab');
  await page.keyboard.type(PASSWORD);
  await page.focus('#accountBody .chip.brand');
  await press('Enter');
  await page.waitForSelector('#mergepop');
  assert.deepEqual(await focusState(page), {
    focus: 'button.avapop-upload.brand:并入本账号',
    dialog: { name: '合并本机记录', modal: 'true' },
    focusInDialog: true,
    behindInert: [true, true, true],
    popups: 1,
  });
  await tabsStayInside(page, 'Tab');
  await press('Escape');
  await page.waitForFunction(() => !document.getElementById('mergepop'));
  assert.equal(await focused(), 'button.acc-act:修改密码›', 'back on the account card\'s first action');
  assert.equal(await page.evaluate(() => localStorage.getItem('lmrl_merge_log_v1')), null, 'Escape only closes it');
  assert.deepEqual(h.errors(page).filter((e) => !e.includes('net::ERR_BLOCKED_BY_CLIENT')), []);
});

test('profile: the popup is a modal dialog; an emoji chosen by Enter closes it onto the profile card', async () => {
  srv.reset();
  const { storage } = await signedInStorage(srv);
  const page = await open(storage, 'mine');
  await page.focus('#profileCard');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#avapop');
  // A second Enter lands in the popup; it never opens a second one.
  assert.deepEqual(await focusState(page), {
    focus: 'button.avapop-em:📚️',
    dialog: { name: '编辑资料', modal: 'true' },
    focusInDialog: true,
    behindInert: [true, true, true],
    popups: 1,
  });
  await tabsStayInside(page, 'Shift+Tab');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('avapop'));
  assert.equal((await focusState(page)).focus, '#profileCard');

  await page.keyboard.press('Enter');
  await page.waitForSelector('#avapop');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await toastIs(page, '已更新头像');
  assert.deepEqual(await focusState(page), {
    focus: '#profileCard', dialog: null, focusInDialog: false, behindInert: [false, false, false], popups: 0,
  });
  assert.equal(await page.textContent('#avaBtn'), '🔤');
  assert.equal(await page.evaluate(() => window.__mostPopups), 1);
  assert.deepEqual(h.errors(page).filter((e) => !e.includes('net::ERR_BLOCKED_BY_CLIENT')), []);
});

test('review and library: the focus goes onto the card, back after "返回", and to the next row after a delete', async () => {
  const today = new Date(Date.now() + 8 * 3600 * 1000).toISOString().slice(0, 10);
  const due = (w, i) => [w, storedRecord(w, {
    userOrder: i, wordLevel: 3, tr: `${w} 释义`, introduced: true, familiarity: 2,
    nextReview: `${today}T00:00:00.000Z`, lastReview: '2024-05-01T00:00:00.000Z',
  })];
  const page = await open({ [BANK_KEY]: JSON.stringify(Object.fromEntries(['apple', 'pear', 'plum'].map(due))) });
  const focused = async () => (await focusState(page)).focus;

  // Today: the first due row opens the quiz by Enter; the card has the focus.
  await page.waitForSelector('#todayQueue [data-key]');
  await page.focus('#todayQueue [data-key]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#scr-review.is-open');
  assert.equal(await focused(), '#flash');
  await page.waitForFunction(() => !document.querySelector('.stack > .screen.is-active').checkVisibility({ visibilityProperty: true }));
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('rvHint').textContent === '核对答案，选择熟悉程度');
    await page.keyboard.press('3');
    await page.waitForFunction((n) => document.querySelector('.rv-stage .summary') || document.getElementById('rvCnt').textContent.startsWith(`${n + 2} `), i);
  }
  await page.waitForSelector('.rv-stage .summary');
  assert.equal(await focused(), '#rvDone');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('scr-review').classList.contains('is-open'));
  const back = await focused();
  assert.notEqual(back, 'body', 'after "返回" the focus is on the today screen');
  assert.ok(await page.evaluate(() => document.querySelector('#scr-today.is-active, .tab.active').contains(document.activeElement)
    || document.activeElement.classList.contains('tab')), `focus on ${back}`);

  // Library: a row opens the reference viewer on "下一词", which keeps the focus while paging.
  await goTo(page, 'library');
  await page.focus('#libList .lib-row');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#scr-review.is-open');
  assert.equal(await focused(), '#rvLibNext');
  await page.keyboard.press('Enter');
  assert.equal(await focused(), '#rvLibNext');
  await page.keyboard.press('Enter');
  assert.equal(await focused(), '#rvLibPrev', 'at the end, onto the button still usable');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('scr-review').classList.contains('is-open'));
  assert.match(await focused(), /^div\.card\.tap\.lib-row/);

  // Delete by keys: the row that takes the deleted one's place has the focus.
  const rows = () => page.$$eval('#libList .lib-row', (rs) => rs.map((r) => r.dataset.review));
  const [first, second] = await rows();
  await page.focus(`#libList .lib-del[data-del="${first}"]`);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.waitForFunction((w) => !document.querySelector(`#libList [data-review="${w}"]`), first);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.review), second);
  for (const word of await rows()) {
    await page.focus(`#libList .lib-del[data-del="${word}"]`);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.waitForFunction((w) => !document.querySelector(`#libList [data-review="${w}"]`), word);
  }
  assert.equal(await focused(), '#libAdd', 'an empty list leaves the focus on the add button');
  assert.deepEqual(h.errors(page).filter((e) => !e.includes('net::ERR_BLOCKED_BY_CLIENT')), []);
});

const todayIso = new Date(Date.now() + 8 * 3600 * 1000).toISOString().slice(0, 10);
const dueBank = (...words) => JSON.stringify(Object.fromEntries(words.map((w, i) => [w, storedRecord(w, {
  userOrder: i, wordLevel: 3, tr: `${w} 释义`, introduced: true, familiarity: 2,
  nextReview: `${todayIso}T00:00:00.000Z`, lastReview: '2024-05-01T00:00:00.000Z',
})])));
const SIZES = [{ width: 1280, height: 800 }, { width: 800, height: 600 }];
const MOTIONS = ['no-preference', 'reduce'];

test('at the first start the focus is on the today screen\'s first control', async () => {
  for (const [bank, first] of [[dueBank('apple', 'pear'), /^div\.card\.tap\.q-card:apple/], ['{}', /^#emptyGoLib$/]]) {
    const page = await open({ [BANK_KEY]: bank });
    assert.match((await focusState(page)).focus, first);
  }
});

for (const reducedMotion of MOTIONS) {
  for (const viewport of SIZES) {
    const where = `${reducedMotion === 'reduce' ? 'reduced motion' : 'motion'}, ${viewport.width}×${viewport.height}`;

    test(`add screen (${where}): what is typed goes into the word field on entering, after an addition, a miss and a refusal`, async () => {
      const page = await open({ [BANK_KEY]: '{}' }, null, { viewport, reducedMotion });
      const field = () => page.inputValue('#addInput');
      const typed = async (text) => {
        await page.keyboard.type(text);
        return field();
      };
      // By the floating "+", with the mouse: the focus would stay on the button.
      await page.click('#fabAdd');
      await page.waitForSelector('#scr-add.is-active');
      assert.equal(await typed('apple'), 'apple');
      await page.click('#resolveBtn');
      await page.waitForSelector('#previewWrap .preview .tier');
      // The add button is in view above the tab bar, also in the small window.
      assert.ok(await page.evaluate(() => {
        const b = document.getElementById('confirmAdd').getBoundingClientRect();
        const fab = document.getElementById('fabAdd').getBoundingClientRect();
        const screen = document.getElementById('scr-add').getBoundingClientRect();
        return b.top >= screen.top && b.bottom <= fab.top + 1;
      }), 'the add button is above the tab bar');
      await page.click('#confirmAdd');
      await toastIs(page, '「apple」已加入 · 待定级（首考定级）');
      assert.equal(await typed('qwzxv'), 'qwzxv', 'after an addition');
      await page.click('#resolveBtn');
      await page.waitForSelector('#previewWrap .preview .tr.advice');
      assert.equal(await typed('q'), 'qwzxvq', 'after a miss');
      await page.fill('#addInput', '');
      await page.keyboard.type('__proto__');
      await page.click('#resolveBtn');
      await page.waitForFunction(() => !document.querySelector('#previewWrap .preview .tr.advice'));
      assert.equal(await typed('x'), '__proto__x', 'after a refused word');
      // The pending-word cap reached after the preview: the addition is refused.
      await page.fill('#addInput', 'teacher');
      await page.click('#resolveBtn');
      await page.waitForSelector('#addBtnField:not(.hidden)');
      await page.evaluate(async () => (await import('/src/data/store.js')).patchSettings({ daily: 1 }));
      await page.click('#confirmAdd');
      await page.waitForSelector('#dailyLimitTip:not(.hidden)');
      await page.fill('#addInput', '');
      assert.equal(await typed('plum'), 'plum', 'after a refused addition');
      // Back, and in again by the library's add button.
      await page.click('#addBack');
      await page.waitForSelector('#scr-library.is-active');
      await page.click('#libAdd');
      await page.waitForSelector('#scr-add.is-active');
      assert.equal(await typed('fig'), 'fig');
      assert.deepEqual(h.errors(page), []);
    });

    test(`screen changes (${where}): the focus lands on the card, the viewer, the add field, back buttons, never the body`, async () => {
      const page = await open({ [BANK_KEY]: dueBank('apple', 'pear') }, null, { viewport, reducedMotion });
      const focused = async () => (await focusState(page)).focus;
      const landed = async (expected, what) => {
        const at = await focused();
        if (expected instanceof RegExp) assert.match(at, expected, what);
        else assert.equal(at, expected, what);
      };

      // The quiz from the today screen: onto the card; its summary: onto "返回".
      await page.waitForSelector('#todayQueue [data-key]');
      await page.focus('#todayQueue [data-key]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#scr-review.is-open');
      await landed('#flash', 'the quiz card');
      for (let i = 0; i < 2; i++) {
        await page.keyboard.press('Space');
        await page.waitForFunction(() => document.getElementById('rvHint').textContent === '核对答案，选择熟悉程度');
        await page.keyboard.press('3');
        await page.waitForFunction((n) => document.querySelector('.rv-stage .summary') || document.getElementById('rvCnt').textContent.startsWith(`${n + 2} `), i);
      }
      await page.waitForSelector('.rv-stage .summary');
      await landed('#rvDone', 'the summary');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.getElementById('scr-review').classList.contains('is-open'));
      await landed('#emptyGoLib', 'the day is done: its button');

      // The empty day's button opens the library; a row there opens the viewer.
      await page.keyboard.press('Enter');
      await page.waitForSelector('#scr-library.is-active');
      await landed('#libAdd', 'the library\'s first control');
      await page.focus('#libList .lib-row');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#scr-review.is-open');
      await landed('#rvLibNext', 'the viewer');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('scr-review').classList.contains('is-open'));
      await landed(/^div\.card\.tap\.lib-row/, 'back on the row');

      // The add screen and its back button.
      await page.focus('#libAdd');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#scr-add.is-active');
      await landed('#addInput', 'the word field');
      await page.focus('#addBack');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#scr-library.is-active');
      await landed('#libAdd', 'back on the button that opened it');

      // The about screen and back.
      await goTo(page, 'mine');
      await page.focus('#aboutBtn');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#scr-about.is-active');
      await landed('#aboutBack', 'the about screen\'s back button');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#scr-mine.is-active');
      await landed('#aboutBtn', 'back on the about row');
      assert.deepEqual(h.errors(page).filter((e) => !e.includes('net::ERR_BLOCKED_BY_CLIENT')), []);
    });
  }
}
