// A failure the desktop host reports reads as a Chinese reason where the learner sees
// it, while the host's own words stay in the console log: the data-folder row of the
// settings screen, and the pop-up of a close whose write failed, whose text wraps
// inside its card however long a path in it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DATA_DIR, createFakeHost } from '../../test/support/fake-host.mjs';
import { startBankHarness, toastText } from '../bank/helpers.mjs';
import { connectPageHost } from '../support/page-host.mjs';

let env;
before(async () => { env = await startBankHarness(); });
after(async () => { await env?.close(); });

async function openInHost(host) {
  const page = await env.h.newPage({ globals: { __LUMOREL_DICT_URLS: env.dict.urls, __LUMOREL_SERVER_URL: env.dict.serverUrl } });
  await connectPageHost(page, host);
  await page.goto(env.h.url);
  await env.h.waitForMount(page);
  return page;
}

const logged = (page, text) => env.h.console(page).some((line) => line.text.includes(text));

test('the data-folder row: what the host reports reads in Chinese, the host\'s text is in the log', async () => {
  const cases = [
    ['reveal_in_explorer', '启动文件管理器失败：no handler for folders',
      '打开数据文件夹失败：启动文件管理器失败：系统中没有可以打开文件夹的程序（文件管理器）'],
    ['reveal_in_explorer', '启动文件管理器失败：Failed to execute child process “nautilus” (No such file or directory)',
      '打开数据文件夹失败：启动文件管理器失败：文件管理器无法启动'],
    ['get-data-dir', '获取应用数据目录失败：Permission denied', '打开数据文件夹失败：获取应用数据目录失败：没有权限（请检查数据文件夹的权限）'],
    ['reveal_in_explorer', '越界路径：仅允许打开应用数据目录', '打开数据文件夹失败：越界路径：仅允许打开应用数据目录'],
  ];
  for (const [command, hostText, shown] of cases) {
    const host = createFakeHost().on(command, () => { throw hostText; });
    const page = await openInHost(host);
    await page.click('.tab[data-scr="mine"]');
    await page.click('#openDataFolder');
    await page.waitForFunction((t) => document.querySelector('#toast.show .toast-msg')?.textContent === t, shown);
    assert.equal(await toastText(page), shown);
    assert.ok(logged(page, hostText), `the host's text is in the log: ${hostText}`);
    await page.context().close();
  }
});

test('a close whose write failed: the reason in Chinese, the host\'s text in the log, a long path wrapped in the card', async () => {
  const longPath = `${DATA_DIR}/${'backups'.repeat(8)}/${'x'.repeat(70)}/store.json.tmp`;
  const cases = [
    [`failed to write ${DATA_DIR}/store.json.tmp: Is a directory`, '原因：写入「store.json.tmp」失败：该位置是一个文件夹，不是文件。'],
    [`failed to write ${DATA_DIR}/store.json.tmp: No space left on device`, '原因：写入「store.json.tmp」失败：磁盘空间不足。'],
    // The host's own Chinese wording with a path stays; the path wraps inside the card.
    [`写入失败：${longPath}`, `原因：写入失败：${longPath}。`],
  ];
  for (const [why, shown] of cases) {
    const host = createFakeHost();
    const page = await openInHost(host);
    // The store's writes fail as the host reported it (whatever the store writes).
    await page.evaluate(async (reason) => {
      const { getBackend } = await import('/src/data/storage.js');
      const backend = getBackend();
      await backend.ready();
      backend.flush = async () => false;
      backend.unsavedKeys = () => ['lmrl_u_local_bank_v1'];
      backend.unsavedReason = () => reason;
    }, why);
    host.emit('flush-before-close');
    const card = await page.waitForSelector('.impop .impop-card');
    const r = await card.evaluate((c) => {
      const box = c.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(c).paddingRight);
      const hint = c.querySelector('.impop-hint');
      const range = document.createRange();
      range.selectNodeContents(hint);
      const rights = [...range.getClientRects()].map((q) => q.right);
      return {
        title: c.querySelector('.impop-title').textContent,
        hint: hint.textContent,
        overflows: c.scrollWidth > c.clientWidth || hint.scrollWidth > hint.clientWidth,
        insidePadding: rights.every((right) => right <= box.right - pad + 0.5),
      };
    });
    assert.equal(r.title, '关闭前未能保存');
    assert.ok(r.hint.includes(shown), r.hint);
    assert.deepEqual({ overflows: r.overflows, insidePadding: r.insidePadding }, { overflows: false, insidePadding: true }, why);
    assert.ok(logged(page, why), 'the host\'s text is in the log');
    await page.context().close();
  }
});
