// The settings screen in the real page: the caps with their clamping, the switches and
// the quiz default, the reminder controls once their block is shown, clearing all local
// data (arming, expiry, every user's data gone), and the about texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBankHarness, SETTINGS_KEY, BANK_KEY, toastText } from './helpers.mjs';

let env;
before(async () => { env = await startBankHarness(); });
after(async () => { await env?.close(); });

const settingsOf = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || '{}'), SETTINGS_KEY);
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const attr = (page, sel, name) => page.$eval(sel, (e, n) => e.getAttribute(n), name);

async function openMine(opts = {}) {
  const page = await env.h.openApp(opts);
  await page.click('.tab[data-scr="mine"]');
  return page;
}

test('new-word cap: steps of five, 0 means no cap, clamped at 50 and lifted from off-grid values', async () => {
  const page = await openMine({ localStorage: { [SETTINGS_KEY]: JSON.stringify({ daily: 5 }) } });
  assert.equal(await text(page, '#dailyVal'), '5');
  await page.click('#dailyMinus');
  assert.equal(await text(page, '#dailyVal'), '不限');
  assert.equal(await toastText(page), '待学新词：不限额（当日录入全部显示）');
  assert.equal((await settingsOf(page)).daily, 0);
  await page.click('#dailyMinus');
  assert.equal((await settingsOf(page)).daily, 0, 'below 0 stays at no cap');
  await page.click('#dailyPlus');
  assert.equal(await text(page, '#dailyVal'), '5');
  assert.equal(await toastText(page), '待学新词上限 5');

  for (let i = 0; i < 12; i++) await page.click('#dailyPlus');
  assert.equal(await text(page, '#dailyVal'), '50');
  assert.equal((await settingsOf(page)).daily, 50);

  const offGrid = await openMine({ localStorage: { [SETTINGS_KEY]: JSON.stringify({ daily: 7 }) } });
  await offGrid.click('#dailyMinus');
  assert.equal((await settingsOf(offGrid)).daily, 5);
  await offGrid.evaluate((k) => localStorage.setItem(k, JSON.stringify({ daily: 7 })), SETTINGS_KEY);
  await offGrid.reload();
  await env.h.waitForMount(offGrid);
  await offGrid.click('.tab[data-scr="mine"]');
  await offGrid.click('#dailyPlus');
  assert.equal((await settingsOf(offGrid)).daily, 12);
  assert.deepEqual(env.h.errors(page), []);
});

test('due-queue cap moves between 20 and 30 and says so', async () => {
  const page = await openMine();
  assert.equal(await text(page, '#dueCapVal'), '30');
  await page.click('#dueCapPlus');
  assert.equal(await text(page, '#dueCapVal'), '30');
  assert.equal(await toastText(page), '到期队列上限 30');
  await page.click('#dueCapMinus');
  await page.click('#dueCapMinus');
  await page.click('#dueCapMinus');
  assert.equal(await text(page, '#dueCapVal'), '20');
  assert.equal((await settingsOf(page)).dueCap, 20);
});

test('reconsolidation switch and quiz default are stored and shown', async () => {
  const page = await openMine();
  assert.equal(await attr(page, '#consolSwitch', 'aria-checked'), 'false');
  await page.click('#consolSwitch');
  assert.equal(await attr(page, '#consolSwitch', 'aria-checked'), 'true');
  assert.equal(await toastText(page), '同场巩固已开启');
  assert.equal((await settingsOf(page)).consol, true);
  await page.click('#consolSwitch');
  assert.equal(await toastText(page), '同场巩固已关闭');
  assert.equal((await settingsOf(page)).consol, false);

  await page.click('#quizDefSeg .seg-btn[data-v="en"]');
  assert.equal((await settingsOf(page)).quizDefault, 'en');
  assert.equal(await toastText(page), '考察默认：先看英文，回忆中文');
  assert.deepEqual(await page.$$eval('#quizDefSeg .seg-btn', (bs) => bs.map((b) => b.classList.contains('active'))), [false, true]);

  // Shown again from storage after a reload.
  await page.reload();
  await env.h.waitForMount(page);
  await page.click('.tab[data-scr="mine"]');
  assert.deepEqual(await page.$$eval('#quizDefSeg .seg-btn', (bs) => bs.map((b) => b.classList.contains('active'))), [false, true]);
});

test('a setting that storage refuses says so in place of its confirmation', async () => {
  const page = await openMine({ localStorage: { [SETTINGS_KEY]: JSON.stringify({ daily: 5, consol: false }) } });
  await page.evaluate(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (String(key).endsWith('mine_v1')) throw new DOMException('full', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  });
  const warning = '⚠ 设置未能写入本机存储（存储已满或不可写），仅本次打开期间有效';
  await page.click('#dailyPlus');
  assert.equal(await toastText(page), warning);
  assert.equal(await text(page, '#dailyVal'), '10', 'the change holds for this session');
  assert.equal((await settingsOf(page)).daily, 5, 'storage kept the old value');
  await page.click('#consolSwitch');
  assert.equal(await toastText(page), warning);
  await page.click('#dueCapMinus');
  assert.equal(await toastText(page), warning);
});

test('the reminder block is hidden, and its controls work once shown', async () => {
  // Notifications denied by the platform.
  const denyNotifications = () => {
    Object.defineProperty(Notification, 'permission', { get: () => 'denied' });
  };
  const page = await openMine({ init: denyNotifications });
  assert.equal(await page.$eval('#reminderBlock', (e) => e.hidden), true);
  await page.evaluate(() => { document.getElementById('reminderBlock').hidden = false; });

  await page.click('#reminderSwitch');
  assert.equal(await attr(page, '#reminderSwitch', 'aria-checked'), 'true');
  assert.equal(await toastText(page), '浏览器已禁止通知 · 请到站点设置开启');
  assert.equal(await text(page, '#reminderHint'), '每天 21:00 · 未授权');
  assert.equal(await text(page, '#reminderStatus'), '已禁止 · 请到浏览器设置');
  assert.equal((await settingsOf(page)).reminder, true, 'the setting stays on without permission');
  assert.equal(await page.$eval('#reminderTimeRow', (e) => e.hidden), false);

  const chips = () => page.$$eval('#reminderTimesList .rem-chip', (cs) => cs.map((c) => c.firstChild.textContent));
  await page.click('#reminderTimesList .rem-chip-x');
  assert.equal(await toastText(page), '至少保留一个提醒时点');

  const add = async (time) => {
    await page.fill('#reminderTimeAdd', time);
    await page.click('#reminderTimeAddBtn');
    return toastText(page);
  };
  assert.equal(await add('07:30'), '已添加提醒 · 07:30');
  assert.deepEqual(await chips(), ['07:30', '21:00']);
  assert.equal(await page.$eval('#reminderTimeAdd', (e) => e.value), '');
  assert.equal(await add('07:30'), '该时点已存在');
  for (const t of ['08:00', '12:15', '18:45']) await add(t);
  assert.equal(await add('22:00'), '最多 5 个提醒时点');
  assert.deepEqual((await settingsOf(page)).reminderTimes, ['07:30', '08:00', '12:15', '18:45', '21:00']);
  assert.equal(await page.$eval('#reminderTimeAdd', (e) => { e.value = ''; return e.value; }), '');
  await page.click('#reminderTimeAddBtn');
  assert.equal(await toastText(page), '请选择有效时间');

  const remove = await page.$('#reminderTimesList .rem-chip-x[data-time="12:15"]');
  assert.equal(await remove.getAttribute('aria-label'), '删除提醒时点 12:15');
  await remove.click();
  assert.equal(await toastText(page), '已删除提醒 · 12:15');
  assert.deepEqual(await chips(), ['07:30', '08:00', '18:45', '21:00']);

  await page.click('#reminderSwitch');
  assert.equal(await toastText(page), '已关闭复习提醒');
  assert.equal(await page.$eval('#reminderTimeRow', (e) => e.hidden), true);
  assert.equal(await text(page, '#reminderHint'), '到期间自动提醒');
});

test('clear local data: arms, expires after 5 s, and on the second click removes every user\'s data', async () => {
  const other = 'lmrl_u_u9_bank_v1';
  const page = await openMine({
    clock: true,
    localStorage: {
      [BANK_KEY]: JSON.stringify({ apple: { word: 'apple', familiarity: 2 } }),
      [other]: JSON.stringify({ run: { word: 'run' } }),
      lmrl_merge_log_v1: '[]',
    },
  });
  assert.equal(await page.$eval('#openDataFolder', (e) => e.hidden), true, 'no data-folder row in a browser');

  await page.click('#clearBtn');
  assert.equal(await text(page, '#clearBtn'), '再点一次确认（5 秒内）');
  assert.equal(await toastText(page), '⚠ 再点一次确认（5 秒内）');
  await page.clock.runFor(5100);
  assert.equal(await text(page, '#clearBtn'), '清除本地数据');
  assert.ok(await page.evaluate((k) => localStorage.getItem(k) !== null, other), 'an expired arming clears nothing');

  await page.click('#clearBtn');
  await Promise.all([page.waitForEvent('load'), page.click('#clearBtn')]);
  await env.h.waitForMount(page);
  // The new start stores its own records again (an empty bank, the streak, the repair
  // flags); nothing of before is left.
  const stored = await page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  assert.ok(!Object.keys(stored).some((k) => k.startsWith('lmrl_u_u9_') || k.includes('merge_log')), `left after clearing: ${Object.keys(stored)}`);
  assert.ok(!(BANK_KEY in stored) || stored[BANK_KEY] === '{}', `the bank after clearing: ${stored[BANK_KEY]}`);
});

test('clear local data that cannot reach storage says so and does not reload into the old data', async () => {
  const page = await openMine({ localStorage: { [BANK_KEY]: JSON.stringify({ apple: { word: 'apple' } }) } });
  await page.evaluate(() => {
    window.__notReloaded = true;
    Storage.prototype.removeItem = () => { throw new DOMException('locked', 'SecurityError'); };
  });
  await page.click('#clearBtn');
  await page.click('#clearBtn');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('t-warn'));
  assert.match(await toastText(page), /^⚠ 清除未完成：本地数据仍在磁盘上/);
  assert.equal(await page.evaluate(() => window.__notReloaded), true);
});

test('about texts and the about screen', async () => {
  const page = await openMine();
  assert.equal(await text(page, '#aboutVerMine'), 'v0.3.4 · 桌面版 · 本地加密 · 澄明的恒心');
  assert.equal(await text(page, '#aboutVerTitle'), 'Lumorel v0.3.4');
  await page.click('#aboutBtn');
  assert.ok(await page.$eval('#scr-about', (e) => e.classList.contains('is-active')));
  await page.click('#aboutBack');
  assert.ok(await page.$eval('#scr-mine', (e) => e.classList.contains('is-active')));
  // The about row also answers the keyboard.
  await page.focus('#aboutBtn');
  await page.keyboard.press('Enter');
  assert.ok(await page.$eval('#scr-about', (e) => e.classList.contains('is-active')));
});
