// The account area as a learner uses it, against the local account server: register
// (with the verification demand), sign in, sync, change the password, ask for a reset,
// sign out with the word count, and sign in again on a fresh profile to find the words.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';
import { toastText } from '../support/page-state.mjs';
import { FIXTURE_DATA_DIR, storedRecord } from '../bank/helpers.mjs';
import { startAccountServer } from '../../test/support/account-server.mjs';
import { EMAIL, PASSWORD } from './helpers.mjs';

let h;
let srv;
before(async () => {
  srv = await startAccountServer({ requireVerification: true });
  h = await startHarness({ dataDir: FIXTURE_DATA_DIR });
});
after(async () => {
  await h?.close();
  await srv?.close();
});

async function openMine() {
  const page = await h.openApp({ globals: { __LUMOREL_SERVER_URL: srv.url } });
  await page.click('.tab[data-scr="mine"]');
  await page.waitForSelector('#scr-mine.is-active');
  return page;
}

const act = (page, label) => page.click(`#accountBody .acc-act:has-text("${label}")`);
const fill = (page, placeholder, value) => page.fill(`#accountBody input[placeholder="${placeholder}"]`, value);
const press = (page, label) => page.click(`#accountBody button:text-is("${label}")`);
const view = (page) => page.evaluate(() => ({
  title: document.querySelector('#accountBody .acc-title')?.textContent ?? null,
  actions: [...document.querySelectorAll('#accountBody .acc-act')].map((b) => b.firstChild.textContent),
  fields: [...document.querySelectorAll('#accountBody input')].map((i) => [i.placeholder, i.type, i.value]),
}));
const signedIn = (page) => page.evaluate(() => localStorage.getItem('lmrl_srv_v1') !== null);
const waitToast = async (page, pattern) => {
  await page.waitForFunction((src) => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') && new RegExp(src).test(t.querySelector('.toast-msg').textContent);
  }, pattern.source);
  return toastText(page);
};

test('the whole account journey', async () => {
  srv.reset();
  const page = await openMine();
  assert.deepEqual((await view(page)).actions, ['登录', '注册新账号', '忘记密码']);
  assert.equal(await page.$eval('#mineEnrolled', (e) => e.textContent), '登录后可同步词库、设置头像与昵称');
  assert.ok(await page.$eval('#avaBtn', (e) => e.classList.contains('guest')));

  // Registration: checked before sending, then the verification demand.
  await act(page, '注册新账号');
  assert.equal((await view(page)).title, '注册新账号');
  await fill(page, '邮箱', ` ${EMAIL} `);
  await fill(page, '密码（至少 8 位）', 'short77');
  await press(page, '注册');
  assert.equal(await toastText(page), '密码至少 8 位');
  assert.equal(srv.count('POST', '/api/v1/register'), 0);
  await fill(page, '密码（至少 8 位）', PASSWORD);
  await fill(page, '昵称（可选）', ' Ann ');
  await press(page, '注册');
  assert.equal(await waitToast(page, /^注册成功！/), '注册成功！请到邮箱点击验证链接，然后回来登录。');
  const v = await view(page);
  assert.equal(v.title, '登录');
  assert.deepEqual(v.fields.map((f) => f[2]), ['', ''], 'the sign-in form opens empty');
  assert.equal(await signedIn(page), false);
  assert.equal(srv.user(EMAIL).name, 'Ann');

  // Sign-in: an empty password sends nothing; after verification it signs in. The
  // stand-in compares addresses as sent, so the screen must trim what was typed.
  await fill(page, '邮箱', `  ${EMAIL} `);
  await press(page, '登录');
  assert.equal(await toastText(page), '请输入邮箱和密码');
  assert.equal(srv.count('POST', '/api/v1/login'), 0);
  await fill(page, '密码', PASSWORD);
  await press(page, '登录');
  assert.match(await waitToast(page, /^登录失败：/), /^登录失败：/);
  srv.verify(EMAIL);
  await press(page, '登录');
  assert.equal(await waitToast(page, /^已登录/), `已登录 ${EMAIL}`);
  assert.deepEqual((await view(page)).actions, ['修改密码', '忘记密码', '登出']);
  assert.equal(await page.$eval('#mineEnrolled', (e) => e.textContent), `已登录 · ${EMAIL}`);
  assert.equal(await page.$eval('#mineName', (e) => e.textContent), 'Ann');

  // Two words, synced from the card.
  await page.evaluate(async (records) => {
    const store = await import('/src/data/store.js');
    const { normalizeWordRecord } = await import('/src/data/records.js');
    for (const r of records) store.upsertWord(r.word, normalizeWordRecord({ ...r, updatedAt: Date.now() }));
  }, [storedRecord('apple'), storedRecord('teacher')]);
  await page.click('#syncCard button:text-is("立即同步")');
  assert.match(await waitToast(page, /^同步完成/), /^同步完成：上传 2 条/);
  assert.deepEqual([...srv.syncStore(EMAIL).keys()].sort(), ['apple', 'teacher']);

  // Password change with its live check.
  await act(page, '修改密码');
  const hint = () => page.$eval('#accountBody .acc-hint', (e) => [e.textContent, e.classList.contains('err')]);
  const saveDisabled = () => page.$eval('#accountBody button:text-is("保存")', (b) => b.disabled);
  assert.equal(await saveDisabled(), true);
  await fill(page, '当前密码', PASSWORD);
  await fill(page, '新密码（至少 8 位）', 'seven77');
  assert.deepEqual(await hint(), ['新密码至少 8 位字符', true]);
  assert.ok(await page.$eval('#accountBody input[placeholder="新密码（至少 8 位）"]', (e) => e.classList.contains('invalid')));
  assert.equal(await saveDisabled(), true);
  const NEW_PASSWORD = 'battery staple 2';
  await fill(page, '新密码（至少 8 位）', NEW_PASSWORD);
  await fill(page, '确认新密码', `${NEW_PASSWORD}x`);
  assert.deepEqual(await hint(), ['两次输入的新密码不一致', true]);
  await fill(page, '确认新密码', NEW_PASSWORD);
  assert.deepEqual(await hint(), ['新密码至少 8 位字符', false]);
  await press(page, '保存');
  assert.equal(await waitToast(page, /^密码已修改/), '密码已修改（其他设备已登出）');
  assert.deepEqual((await view(page)).actions, ['修改密码', '忘记密码', '登出']);

  // Reset request: the confirmation stays for 6 s.
  await act(page, '忘记密码');
  await fill(page, '账号邮箱', EMAIL);
  await press(page, '发送重置邮件');
  assert.match(await waitToast(page, /^若该邮箱已注册/), /10 分钟内最多 5 次/);
  assert.ok(srv.mails.some((m) => m.kind === 'reset' && m.email === EMAIL));

  // Sign-out keeps the words on the device and says how many.
  await act(page, '登出');
  assert.equal(await waitToast(page, /^已登出/), `已登出。账号 ${EMAIL} 的 2 个词已保留在本机，重新登录即可继续。`);
  assert.equal(await signedIn(page), false);
  assert.deepEqual((await view(page)).actions, ['登录', '注册新账号', '忘记密码']);

  // A fresh profile: signing in brings the words back through the silent sync.
  const fresh = await openMine();
  await act(fresh, '登录');
  await fill(fresh, '邮箱', EMAIL);
  await fill(fresh, '密码', NEW_PASSWORD);
  await press(fresh, '登录');
  assert.equal(await waitToast(fresh, /^已登录/), `已登录 ${EMAIL}`);
  // The silent sync run after the sign-in stores the account's words.
  await fresh.waitForFunction((id) => Object.keys(JSON.parse(localStorage.getItem(`lmrl_u_${id}_bank_v1`) || '{}')).length === 2, srv.user(EMAIL).id);
  await fresh.click('.tab[data-scr="library"]');
  await fresh.waitForSelector('#libList .lib-row');
  const words = await fresh.$$eval('#libList .lib-row .lr-w', (ns) => ns.map((n) => n.textContent).sort());
  assert.deepEqual(words, ['apple', 'teacher']);
  // The refused sign-in before verification is a 403 the browser reports; nothing else.
  assert.deepEqual(h.errors(page).filter((e) => !e.includes('Failed to load resource')), []);
});

test('the reset form carries what was typed from the sign-in form, and the signed-out list opens it empty', async () => {
  srv.reset();
  const page = await openMine();
  await act(page, '登录');
  await fill(page, '邮箱', '  typed@example.test ');
  await page.click('#accountBody .acc-link:text-is("忘记密码？")');
  assert.equal((await view(page)).fields[0][2], 'typed@example.test');
  await press(page, '返回');
  await act(page, '忘记密码');
  assert.equal((await view(page)).fields[0][2], '');

  await press(page, '返回');
  await act(page, '登录');
  await page.click('#accountBody .acc-link:text-is("重发验证邮件")');
  assert.equal(await toastText(page), '请先填写邮箱，再点重发验证邮件');
  await fill(page, '邮箱', EMAIL);
  await page.click('#accountBody .acc-link:text-is("重发验证邮件")');
  assert.match(await waitToast(page, /验证邮件已发送|发送失败/), /^(验证邮件已发送|发送失败：)/);
  assert.equal(await page.$eval('#accountBody .acc-link:text-is("重发验证邮件")', (b) => b.disabled), false);
});

test('server errors are shown with the action\'s words in front, as text', async () => {
  srv.reset();
  srv.fail('POST /api/v1/login', { kind: 'error', status: 400, body: { error: '<b>bold</b> refusal' } });
  const page = await openMine();
  await act(page, '登录');
  await fill(page, '邮箱', EMAIL);
  await fill(page, '密码', 'whatever1');
  await press(page, '登录');
  assert.equal(await waitToast(page, /^登录失败/), '登录失败：<b>bold</b> refusal');
  assert.equal(await page.$eval('#toast .toast-msg', (e) => e.children.length), 0);
  assert.equal((await view(page)).title, '登录', 'the form stays open with what was typed');
  assert.equal((await view(page)).fields[0][2], EMAIL);
});
