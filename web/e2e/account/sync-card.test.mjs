// The sync card and the merge offer in the real page, signed in against the local
// account server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';
import { toastText } from '../support/page-state.mjs';
import { FIXTURE_DATA_DIR, storedRecord } from '../bank/helpers.mjs';
import { startAccountServer } from '../../test/support/account-server.mjs';
import { EMAIL, signedInStorage } from './helpers.mjs';

const POCKET_KEY = 'lmrl_u_local_bank_v1';

let h;
let srv;
before(async () => {
  srv = await startAccountServer();
  h = await startHarness({ dataDir: FIXTURE_DATA_DIR });
});
after(async () => {
  await h?.close();
  await srv?.close();
});

const bankOf = (...words) => JSON.stringify(Object.fromEntries(words.map((w, i) => [w, storedRecord(w, { userOrder: i, wordLevel: 3 })])));

/** Signs in on the stand-in; gives the page storage of that session with these banks. */
async function signedInBanks({ account = [], pocket = [], extra = {} } = {}) {
  srv.reset();
  const { user, storage } = await signedInStorage(srv);
  storage[`lmrl_u_${user.id}_bank_v1`] = bankOf(...account);
  Object.assign(storage, extra);
  if (pocket.length) storage[POCKET_KEY] = bankOf(...pocket);
  return { storage, user };
}

async function openMine(localStorage) {
  const page = await h.openApp({ globals: { __LUMOREL_SERVER_URL: srv.url }, localStorage });
  await page.click('.tab[data-scr="mine"]');
  await page.waitForSelector('#scr-mine.is-active');
  return page;
}

// The account area draws the card through renderAccount; here it is drawn directly.
// The start-up enrichment asks the online dictionaries for the bank's words; the harness
// keeps every request on this machine, so those are refused, and only they may be.
const pageErrors = (page) => h.errors(page).filter((e) => !e.includes('net::ERR_BLOCKED_BY_CLIENT'));

const drawCard = (page) => page.evaluate(async () => (await import('/src/account/sync.js')).renderSyncCard());

function readCard(page) {
  return page.evaluate(() => {
    const card = document.getElementById('syncCard');
    return {
      hidden: card.hidden,
      rows: [...card.querySelectorAll('.sync-row')].map((row) => ({
        title: row.querySelector('.sync-info b').textContent,
        line: row.querySelector('.sync-info .sync-time').textContent,
        button: [row.querySelector('button').textContent, row.querySelector('button').className, row.querySelector('button').type],
      })),
    };
  });
}

const waitForToast = (page, text) =>
  page.waitForFunction((t) => document.querySelector('#toast.show .toast-msg')?.textContent === t, text);

test('signed out the card is hidden and empty', async () => {
  const page = await openMine({ [POCKET_KEY]: bankOf('apple') });
  await drawCard(page);
  assert.deepEqual(await readCard(page), { hidden: true, rows: [] });
  assert.deepEqual(pageErrors(page), []);
});

test('signed in: sync row, pocket row, a visible run and the merge from the card', async () => {
  const { storage, user } = await signedInBanks({ account: ['apple', 'banana'], pocket: ['cherry', 'date', 'egg'] });
  const page = await openMine(storage);
  await drawCard(page);
  assert.deepEqual(await readCard(page), {
    hidden: false,
    rows: [
      { title: '数据同步', line: '尚未同步', button: ['立即同步', 'chip brand', 'button'] },
      { title: '本机另有 3 条未并入记录', line: '登录前的设备数据 · 并入后进入当前账号并同步', button: ['并入', 'chip', 'button'] },
    ],
  });

  // A run shows its progress on the row, then the result as a toast and the time on the card.
  srv.fail('POST /api/v1/sync', { kind: 'slow', ms: 1500 }, { times: 1 });
  await page.click('#syncCard .sync-row:first-child button');
  assert.equal(await page.textContent('#syncCard .sync-row:first-child .sync-time'), '同步中…');
  await waitForToast(page, '同步完成：上传 2 条（冲突 0，异常 0），合并 0 条');
  const afterRun = await readCard(page);
  assert.match(afterRun.rows[0].line, /^上次同步：\S/);
  assert.deepEqual([...srv.syncStore(EMAIL).keys()].sort(), ['apple', 'banana']);

  // The pocket row merges the signed-out words, then a full run sends them.
  await page.click('#syncCard .sync-row:nth-child(2) button');
  await waitForToast(page, '已并入 3 条本机记录，开始同步…');
  await waitForToast(page, '同步完成：上传 5 条（冲突 0，异常 0），合并 0 条');
  assert.deepEqual([...srv.syncStore(EMAIL).keys()].sort(), ['apple', 'banana', 'cherry', 'date', 'egg']);
  const stored = await page.evaluate((k) => localStorage.getItem(k), POCKET_KEY);
  assert.equal(stored, null);
  const bank = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), `lmrl_u_${user.id}_bank_v1`);
  assert.deepEqual(Object.keys(bank).sort(), ['apple', 'banana', 'cherry', 'date', 'egg']);
  assert.equal((await readCard(page)).rows.length, 1);
  assert.deepEqual(pageErrors(page), []);
});

test('a server error text is shown as text', async () => {
  const { storage } = await signedInBanks({ account: ['apple'] });
  const page = await openMine(storage);
  await drawCard(page);
  const evil = '<img src=x onerror="window.__pwned=1">坏了';
  srv.fail('POST /api/v1/sync', { kind: 'error', status: 500, body: { error: evil } });
  await page.click('#syncCard .sync-row:first-child button');
  await waitForToast(page, `同步失败：${evil}`);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#toast img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await toastText(page), `同步失败：${evil}`);
});

test('the card is hidden while a form view of the account area is open', async () => {
  const { storage } = await signedInBanks();
  const page = await openMine(storage);
  await page.evaluate(async () => {
    const m = await import('/src/account/sync.js');
    m.installSync({ toast() {}, fns: Object.create(null), state: { accountView: 'login' } });
    m.renderSyncCard();
  });
  assert.deepEqual(await readCard(page), { hidden: true, rows: [] });
});

// ---- the merge offer ------------------------------------------------------------

/** Calls offerPocketMerge with a context whose toasts are collected in window.__toasts. */
const offer = (page) => page.evaluate(async () => {
  const merge = await import('/src/account/merge.js');
  const sync = await import('/src/account/sync.js');
  window.__toasts = window.__toasts || [];
  merge.offerPocketMerge({
    toast: (t) => window.__toasts.push(t),
    fns: { syncNow: (el) => sync.syncNow(el), renderMine() {} },
  });
});

function readPrompt(page) {
  return page.evaluate(() => {
    const pops = document.querySelectorAll('#mergepop');
    const pop = pops[0];
    if (!pop) return null;
    const q = (s) => pop.querySelector(s);
    return {
      count: pops.length,
      inPhone: pop.parentElement.classList.contains('phone'),
      className: pop.className,
      title: q('.avapop-card > .avapop-title').textContent,
      sub: q('.avapop-sub').textContent,
      hint: q('.acc-hint').textContent,
      buttons: [...pop.querySelectorAll('.avapop-row button')].map((b) => [b.textContent, b.className, b.type]),
      flag: [q('label.merge-flag input').type, q('label.merge-flag').textContent],
      flagStyle: (() => {
        const s = getComputedStyle(q('label.merge-flag'));
        return [s.display, s.gap, s.fontSize, s.marginTop, s.cursor, s.justifyContent];
      })(),
    };
  });
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

test('the offer after a sign-in: its content, one at a time, and the backdrop that only closes it', async () => {
  const { storage } = await signedInBanks({ pocket: ['cherry', 'date'] });
  const page = await openMine(storage);
  await offer(page);
  await offer(page);
  assert.deepEqual(await readPrompt(page), {
    count: 1,
    inPhone: true,
    className: 'avapop',
    title: '合并本机记录',
    sub: '发现本机有 2 个单词的学习记录（登录前添加，未同步到任何账号）。',
    hint: '并入后这些记录将进入当前账号并同步；保留则仅存本机，可稍后在「数据同步」卡手动并入。',
    buttons: [['并入本账号', 'avapop-upload brand', 'button'], ['保留在本机', 'avapop-upload', 'button']],
    flag: ['checkbox', '不再询问，始终保留在本机'],
    flagStyle: ['flex', '6px', '12px', '8px', 'pointer', 'center'],
  });
  await page.check('#mergepop .merge-flag input');
  // Outside the card (and away from the frame's rounded corner).
  await page.click('#mergepop', { position: { x: 40, y: 40 } });
  assert.equal(await readPrompt(page), null);
  assert.equal(await stored(page, 'lmrl_merge_log_v1'), null, 'nothing is logged');
  assert.equal(await stored(page, 'lmrl_device_flags_v1'), null, 'the box is not read');
  await offer(page);
  assert.equal((await readPrompt(page)).count, 1, 'offered again');
});

test('ticking the box and merging merges now and never offers again, for any account', async () => {
  const { storage } = await signedInBanks({ pocket: ['cherry', 'date'], extra: { lmrl_device_flags_v1: '{"other":"kept"}' } });
  const page = await openMine(storage);
  await offer(page);
  await page.check('#mergepop .merge-flag input');
  await page.click('#mergepop .avapop-upload.brand');
  // The run it starts reports through the page's own toast.
  await waitForToast(page, '同步完成：上传 2 条（冲突 0，异常 0），合并 0 条');
  assert.equal(await readPrompt(page), null);
  assert.deepEqual(await stored(page, 'lmrl_device_flags_v1'), { other: 'kept', mergePromptOff: true });
  assert.equal(await stored(page, POCKET_KEY), null);
  const log = await stored(page, 'lmrl_merge_log_v1');
  assert.deepEqual(log.map((e) => [e.choice, e.count]), [['merge', 2]]);
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['已并入 2 条本机记录，开始同步…']);
  assert.deepEqual([...srv.syncStore(EMAIL).keys()].sort(), ['cherry', 'date']);
  // New pocket words later: still no offer.
  await page.evaluate((k) => localStorage.setItem(k, JSON.stringify({ fig: { word: 'fig' } })), POCKET_KEY);
  await offer(page);
  assert.equal(await readPrompt(page), null);
});

test('keeping logs the choice and leaves the pocket words; an empty pocket offers nothing', async () => {
  const { storage } = await signedInBanks({ pocket: ['cherry'] });
  const page = await openMine(storage);
  await offer(page);
  await page.click('#mergepop .avapop-row button:not(.brand)');
  assert.equal(await readPrompt(page), null);
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['已保留在本机（未并入任何账号）']);
  assert.deepEqual((await stored(page, 'lmrl_merge_log_v1')).map((e) => [e.choice, e.count, e.from]), [['keep', 0, 'device']]);
  assert.ok((await stored(page, POCKET_KEY)).cherry);
  assert.equal(await stored(page, 'lmrl_device_flags_v1'), null);

  const empty = await openMine((await signedInBanks()).storage);
  await offer(empty);
  assert.equal(await readPrompt(empty), null);
});
