// The toast as a person sees it: its text, how long it stays, warnings and their close
// button. Time is Playwright's fake clock, moved by hand.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';

let h;
let page;
before(async () => {
  h = await startHarness();
  page = await h.openApp({ clock: true });
  await h.pauseClock(page);
  // The page's own toast code over the page's own #toast element.
  await page.evaluate(async () => {
    const { createAppContext } = await import('/src/frame/ctx.js');
    window.__toastUnderTest = createAppContext().toast;
  });
});
after(() => h?.close());

const toast = (text, opts) => page.evaluate(([t, o]) => window.__toastUnderTest(t, o), [text, opts]);
const seen = () =>
  page.$eval('#toast', (t) => ({
    shown: t.classList.contains('show'),
    warn: t.classList.contains('t-warn'),
    text: t.querySelector('.toast-msg').textContent,
  }));
const shown = async () => (await seen()).shown;

beforeEach(async () => {
  // Start every case from a closed toast with no timer pending (the close button is
  // only visible on warnings, so press it from script).
  await page.$eval('.toast-close', (b) => b.click());
});

describe('ordinary toasts', () => {
  test('show the text and hide after 2,200 ms', async () => {
    await toast('单词已删除');
    assert.deepEqual(await seen(), { shown: true, warn: false, text: '单词已删除' });
    assert.equal(await page.isVisible('.toast-close'), false, 'no close button on ordinary toasts');
    await page.clock.runFor(2199);
    assert.equal(await shown(), true);
    await page.clock.runFor(1);
    assert.equal(await shown(), false);
  });

  test('a given duration holds instead', async () => {
    await toast('重置邮件已发送', { duration: 6000 });
    await page.clock.runFor(5000);
    assert.equal(await shown(), true);
    await page.clock.runFor(1000);
    assert.equal(await shown(), false);
  });

  test('duration 0 hides at once', async () => {
    await toast('瞬间', { duration: 0 });
    await page.clock.runFor(0);
    assert.equal(await shown(), false);
  });

  test('a new toast replaces the text and restarts the time', async () => {
    await toast('一');
    await page.clock.runFor(2000);
    await toast('二');
    await page.clock.runFor(2000);
    assert.deepEqual(await seen(), { shown: true, warn: false, text: '二' });
    await page.clock.runFor(200);
    assert.equal(await shown(), false);
  });
});

describe('warnings', () => {
  test('stay until closed, whatever duration they are given', async () => {
    await toast('⚠ 机器密钥写入失败', { kind: 'warn', duration: 10000 });
    await page.clock.runFor(120_000);
    assert.deepEqual(await seen(), { shown: true, warn: true, text: '⚠ 机器密钥写入失败' });
    assert.equal(await page.isVisible('.toast-close'), true, 'a warning offers its close button');
    await page.click('.toast-close');
    assert.equal(await shown(), false);
  });

  test('an ordinary toast after a warning loses the warning look and hides on time', async () => {
    await toast('⚠ 警告', { kind: 'warn' });
    await toast('已保存');
    assert.deepEqual(await seen(), { shown: true, warn: false, text: '已保存' });
    await page.clock.runFor(2200);
    assert.equal(await shown(), false);
  });

  test('a warning after an ordinary toast is not hidden by the earlier timer', async () => {
    await toast('已保存');
    await page.clock.runFor(1000);
    await toast('⚠ 存储异常', { kind: 'warn' });
    await page.clock.runFor(10_000);
    assert.deepEqual(await seen(), { shown: true, warn: true, text: '⚠ 存储异常' });
  });
});

describe('hostile text', () => {
  test('is shown as text and never becomes markup', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>粗</b>';
    await toast(hostile);
    const got = await page.$eval('#toast .toast-msg', (m) => ({ text: m.textContent, elements: m.children.length }));
    assert.deepEqual(got, { text: hostile, elements: 0 });
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});
