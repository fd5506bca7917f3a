// Exporting as a person does on the settings screen: the password rule, the encrypted
// download, switching encryption off through its confirmation, the compressed and the
// plain download, and a host that cannot save failing the export.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { gunzipSync } from 'node:zlib';
import { decryptBundleText } from '../../src/transfer/export.js';
import {
  startTransferHarness, openMine, storedRecord, toasts, waitForToasts, exportByClick, typeExportPassword, popup, clickBackdrop,
} from './helpers.mjs';

let env;
before(async () => { env = await startTransferHarness(); });
after(async () => { await env?.close(); });

const RECORDS = [
  storedRecord('apple', { userOrder: 0, tr: '苹果', nextReview: null }),
  storedRecord('constructor', { userOrder: 1, tr: '构造者' }),
];
const STAMPED = /^lumorel-export-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d/;

function encryptionUi(page) {
  return page.evaluate(() => ({
    checked: document.getElementById('encExportSwitch').getAttribute('aria-checked'),
    passHidden: document.getElementById('encExportPassWrap').hidden,
    pass: document.getElementById('encExportPass').value,
  }));
}

test('encryption is on at start; a short password is refused; eight characters give an encrypted download', async () => {
  const page = await openMine(env, { records: RECORDS, settings: { daily: 15 } });
  assert.deepEqual(await encryptionUi(page), { checked: 'true', passHidden: false, pass: '' });

  let downloads = 0;
  page.on('download', () => { downloads++; });
  await page.click('#exportBtn');
  await typeExportPassword(page, '1234567');
  await page.click('#exportBtn');
  assert.deepEqual(await waitForToasts(page, 2), ['加密导出需设置至少 8 位密码', '加密导出需设置至少 8 位密码']);
  assert.equal(downloads, 0);

  await typeExportPassword(page, 'Pässwörd');
  const { name, bytes } = await exportByClick(page);
  assert.match(name, new RegExp(STAMPED.source + '\\.lmx$'));
  const text = bytes.toString('latin1');
  assert.ok(text.startsWith('LMEX1:'));
  assert.equal(text[30], '.');
  const bundle = JSON.parse(await decryptBundleText(text, 'Pässwörd'));
  assert.deepEqual(Object.keys(bundle.bank), ['apple', 'constructor']);
  assert.equal(bundle.bank.apple.nextReview, null);
  assert.equal(bundle.bank.constructor.addedAt, '2024-05-01T00:00:00.000Z');
  assert.equal(bundle.settings.daily, 15);
  await assert.rejects(decryptBundleText(text, 'pässwörd'), 'the password is case-sensitive');
  assert.equal((await waitForToasts(page, 3))[2], '已加密导出 lumorel-export-*.lmx（含 2 词，AES-GCM 保护）');

  // The row answers the keyboard too.
  await page.focus('#exportBtn');
  const [again] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  assert.match(again.suggestedFilename(), /\.lmx$/);
});

test('switching encryption off asks first; cancelling keeps it on; confirming gives a gzip download', async () => {
  const page = await openMine(env, { records: RECORDS });
  await typeExportPassword(page, 'secret-pass');

  await page.click('#encExportSwitch');
  assert.deepEqual(await popup(page), {
    title: '关闭加密导出？',
    hint: '明文备份会暴露全部词库与释义（含隐私数据），经云盘/IM 分享即隐私泄露面。',
    sub: null,
    err: null,
    buttons: [['impop-btn impop-cn', '取消'], ['impop-btn impop-ok', '确定']],
  });
  await page.click('.impop-cn');
  assert.equal(await popup(page), null);
  await page.click('#encExportSwitch');
  await page.keyboard.press('Escape');
  assert.equal(await popup(page), null);
  await page.click('#encExportSwitch');
  await clickBackdrop(page);
  assert.equal(await popup(page), null);
  assert.deepEqual(await encryptionUi(page), { checked: 'true', passHidden: false, pass: 'secret-pass' });
  assert.deepEqual(await toasts(page), [], 'a cancelled confirmation changes nothing');

  await page.click('#encExportSwitch');
  await page.click('.impop-ok');
  assert.deepEqual(await encryptionUi(page), { checked: 'false', passHidden: true, pass: '' });
  assert.deepEqual(await waitForToasts(page, 1), ['⚠ 已切换为明文导出（不推荐，隐私风险）']);

  const { name, bytes } = await exportByClick(page);
  assert.match(name, new RegExp(STAMPED.source + '\\.json\\.gz$'));
  assert.deepEqual([bytes[0], bytes[1]], [0x1f, 0x8b]);
  const text = gunzipSync(bytes).toString('utf8');
  assert.equal(text, JSON.stringify(JSON.parse(text), null, 2));
  assert.deepEqual(Object.keys(JSON.parse(text).bank), ['apple', 'constructor']);
  assert.equal((await waitForToasts(page, 2))[1], '已导出 lumorel-export-*.json.gz（含 2 词）');

  // Back on: the password area returns, empty.
  await page.click('#encExportSwitch');
  assert.equal(await popup(page), null, 'turning on asks nothing');
  assert.deepEqual(await encryptionUi(page), { checked: 'true', passHidden: false, pass: '' });
  assert.equal((await waitForToasts(page, 3))[2], '加密导出已开启（默认 · AES-GCM 保护）');
});

test('without compression streams the plain form; an empty bank counts 0 words', async () => {
  const page = await openMine(env, { init: () => { delete window.CompressionStream; } });
  await page.click('#encExportSwitch');
  await page.click('.impop-ok');
  const { name, bytes } = await exportByClick(page);
  assert.match(name, new RegExp(STAMPED.source + '\\.json$'));
  const bundle = JSON.parse(bytes.toString('utf8'));
  assert.deepEqual(bundle.bank, {});
  assert.equal((await waitForToasts(page, 2))[1], '已导出 lumorel-export-*.json（含 0 词）');
});

test('inside a host that cannot save the export, the export fails and says so; nothing is downloaded', async () => {
  const page = await openMine(env, {
    records: RECORDS,
    init: () => {
      window.__SHELL_IPC__ = {
        calls: [],
        invoke(cmd) {
          this.calls.push(cmd);
          return Promise.reject(new Error('写入导出文件失败：磁盘已满'));
        },
        transfer(cmd) {
          this.calls.push(cmd);
          return Promise.reject(new Error('写入导出文件失败：磁盘已满'));
        },
        transformCallback: () => 1,
        unregisterCallback() {},
      };
    },
  });
  let downloads = 0;
  page.on('download', () => { downloads++; });
  await typeExportPassword(page, 'long enough');
  await page.click('#exportBtn');
  const last = (await waitForToasts(page, 1)).at(-1);
  assert.equal(last, '导出失败：导出文件未能写入数据文件夹');
  assert.ok((await page.evaluate(() => window.__SHELL_IPC__.calls)).includes('save-export'));
  assert.equal(downloads, 0);
});
