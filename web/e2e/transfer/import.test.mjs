// Importing as a person does: a real file through the picker, the password prompt, the
// overwrite/append choice, the reload; the hostile corpus refused with nothing changed;
// markup from a file shown as text only; a store that refuses the write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { gzipSync } from 'node:zlib';
import { encryptBundleText } from '../../src/transfer/export.js';
import { MAX_IMPORT_BYTES, MAX_INFLATE_BYTES, MSG_BAD_GZIP } from '../../src/transfer/import.js';
import {
  startTransferHarness, openMine, storedRecord, toasts, waitForToasts, loads, storedRecords, readStoredBank,
  refuseBankWrites, exportByClick, typeExportPassword, chooseImportFile, popup, clickBackdrop, SETTINGS_KEY,
} from './helpers.mjs';

let env;
before(async () => { env = await startTransferHarness(); });
after(async () => { await env?.close(); });

const PASSWORD = 'Correct-Horse-8';
const LIVE = {
  records: [storedRecord('apple', { userOrder: 3, familiarity: 4, introduced: true, tr: '苹果' })],
  settings: { daily: 30, dueCap: 20, lastSyncAt: 1771000000000 },
  stats: { streak: 3, lastActiveDate: '2026-03-01' },
  dictCache: { apple: { examples: ['an apple a day'], syn: [], ant: [], forms: {} } },
};

const json = (v) => JSON.stringify(v, null, 2);
function bundle(records, extra = {}) {
  const bank = {};
  for (const r of records) bank[r.word] = r;
  return {
    version: 1,
    exportedAt: '2026-02-28T10:00:00.000Z',
    bank,
    settings: { daily: 10, dueCap: 25, lastSyncAt: 1772000000000 },
    stats: { streak: 9, lastActiveDate: '2026-02-28' },
    dictCache: {},
    user: {},
    ...extra,
  };
}

test('an encrypted export imported by overwrite on another device, through the prompt and the choice', async () => {
  // Active today, so that the start-up's streak rule leaves these statistics as they are.
  const todayKey = new Date(Date.now() + 8 * 3600 * 1000).toISOString().slice(0, 10);
  const source = await openMine(env, {
    records: [
      storedRecord('kiwi', { userOrder: 0, familiarity: 5, introduced: true, tr: '猕猴桃' }),
      storedRecord('fig', { userOrder: 1, tr: '无花果' }),
    ],
    settings: { daily: 5, dueCap: 25, lastSyncAt: 1772000000000 },
    stats: { streak: 12, lastActiveDate: todayKey },
    dictCache: { kiwi: { examples: ['kiwi!'], syn: ['fruit'], ant: [], forms: {} } },
  });
  await typeExportPassword(source, PASSWORD);
  const exported = await exportByClick(source);
  const path = env.file(exported.name, exported.bytes);

  const page = await openMine(env, LIVE);
  await chooseImportFile(page, path);
  await page.waitForSelector('.impop .impop-pw');
  assert.deepEqual(await popup(page), {
    title: '该备份已加密',
    hint: '导出时设置的密码（区分大小写，输错只提示不泄露）',
    sub: null,
    err: '',
    buttons: [['impop-btn impop-cn', '取消'], ['impop-btn impop-ok', '确认']],
  });
  assert.equal(await page.evaluate(() => document.activeElement.className), 'impop-pw', 'the input has the focus');
  assert.equal(await page.getAttribute('.impop-pw', 'placeholder'), '请输入密码');
  await page.click('.impop-ok');
  assert.equal((await popup(page)).err, '请输入密码', 'an empty password is refused in place');

  await page.fill('.impop-pw', PASSWORD);
  await page.press('.impop-pw', 'Enter');
  await page.waitForSelector('.impop .impop-ow');
  assert.deepEqual(await popup(page), {
    title: '选择导入方式',
    hint: null,
    sub: '当前词库 1 词 · 文件含 2 词',
    err: null,
    buttons: [
      ['impop-btn impop-ow', '覆盖导入（替换全部本地数据）'],
      ['impop-btn impop-ap', '追加导入（保留现有，仅加入新词）'],
      ['impop-btn impop-cn', '取消'],
    ],
  });
  await Promise.all([page.waitForEvent('load'), page.click('.impop-ow')]);
  await env.h.waitForMount(page);

  assert.deepEqual(await toasts(page), ['已导入 2 词，刷新中…']);
  assert.equal(await loads(page), 2);
  assert.deepEqual(Object.keys(await readStoredBank(page)), ['kiwi', 'fig']);
  const [, settings, stats, dict] = (await storedRecords(page)).map((t) => JSON.parse(t));
  assert.equal(settings.daily, 5);
  assert.equal(settings.lastSyncAt, null, 'the exporter\'s last sync is not carried over');
  assert.deepEqual(stats, { streak: 12, lastActiveDate: todayKey });
  assert.deepEqual(Object.keys(dict), ['kiwi']);
  assert.equal(await page.evaluate(() => document.querySelector('.screen.is-active').id), 'scr-today');
  // The reload started everything afresh: encryption on, no password.
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('encExportSwitch').getAttribute('aria-checked'),
    document.getElementById('encExportPass').value,
  ]), ['true', '']);
});

test('a compressed export appended: only the missing words, the settings kept', async () => {
  const source = await openMine(env, {
    records: [storedRecord('apple', { userOrder: 0, familiarity: 0, tr: 'other' }), storedRecord('pear', { userOrder: 1 }), storedRecord('plum', { userOrder: 2 })],
  });
  await source.click('#encExportSwitch');
  await source.click('.impop-ok');
  const exported = await exportByClick(source);
  assert.match(exported.name, /\.json\.gz$/);

  const page = await openMine(env, LIVE);
  await chooseImportFile(page, env.file(exported.name, exported.bytes));
  await page.waitForSelector('.impop .impop-ap');
  assert.equal((await popup(page)).sub, '当前词库 1 词 · 文件含 3 词');
  await Promise.all([page.waitForEvent('load'), page.click('.impop-ap')]);
  await env.h.waitForMount(page);

  assert.deepEqual(await toasts(page), ['已追加 2 词，刷新中…']);
  const bank = await readStoredBank(page);
  assert.deepEqual(Object.keys(bank), ['apple', 'pear', 'plum']);
  assert.equal(bank.apple.familiarity, 4, 'a word already present keeps its progress');
  assert.equal(bank.apple.tr, '苹果');
  assert.deepEqual([bank.pear.userOrder, bank.plum.userOrder], [4, 5]);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY), JSON.stringify(LIVE.settings));
});

test('the hostile corpus: each file refused with its toast, bank, settings and statistics unchanged', async () => {
  const cipherText = await encryptBundleText(json(bundle([storedRecord('kiwi')])), PASSWORD);
  const damaged = gzipSync(json(bundle([storedRecord('kiwi')])));
  for (let i = 12; i < damaged.length - 8; i += 3) damaged[i] ^= 0x5a;
  const MIB = 1024 * 1024;
  const deep = () => json(bundle([storedRecord('kiwi', { deep: 'DEEP' })])).replace('"DEEP"', '['.repeat(100_000) + ']'.repeat(100_000));
  const corpus = [
    [env.sparseFile('big.json', MAX_IMPORT_BYTES + 1), null, `文件过大（超过 ${MAX_IMPORT_BYTES / MIB}MB），已拒绝导入`],
    ['bomb.json.gz', gzipSync(Buffer.alloc(MAX_INFLATE_BYTES + 1, 0x20)), `导入失败：解压超出上限（${MAX_INFLATE_BYTES / MIB}MB），已中止`],
    ['damaged.json.gz', damaged, `导入失败：${MSG_BAD_GZIP}`],
    // A small file whose key is 50 MB long: the toast names only its head.
    ['long-key.json.gz', gzipSync(json(bundle([], { bank: { ['k'.repeat(50_000_000)]: storedRecord('k') } }))),
      `导入失败：bank 校验失败：bank 键「${'k'.repeat(40)}…」过长（超过 256 个字符）`],
    ['deep.json', deep(), '导入失败：bank 校验失败：bank 记录「kiwi」嵌套过深（超过 32 层）'],
    ['look-alike.json', json(bundle([storedRecord('ap\u200bple', { word: 'ap\u200bple' })])),
      '导入失败：bank 校验失败：bank 键「ap\u200bple」含不可见的控制或格式字符'],
    ['huge-tr.json', json(bundle([storedRecord('kiwi', { tr: '义'.repeat(6_000_000) })])),
      '导入失败：bank 校验失败：bank 记录「kiwi」字段 tr 过长（超过 20000 个字符）'],
    ['wrong-password.lmx', cipherText, '密码错误或文件损坏，导入失败', 'not-the-password'],
    ['cut.lmx', cipherText.slice(0, cipherText.length - 40), '密码错误或文件损坏，导入失败', PASSWORD],
    ['not-a-bundle.json', '{"words": ["apple"]}', '导入失败：缺少 version 字段'],
    ['array.json', '[{"version": 1}]', '导入失败：根节点不是对象'],
    ['leading-space.lmx', ' ' + cipherText, '导入失败：JSON 解析失败'],
    ['entries.json', json(bundle([], { bank: { kiwi: 'kiwi', fig: [1] } })), '导入失败：bank 校验失败：bank 键「kiwi」不是对象'],
    ['proto.json', '{"version":1,"bank":{"__proto__":{"word":"__proto__","familiarity":0,"wordLevel":1}},"settings":{},"stats":{},"dictCache":{}}',
      '导入失败：bank 校验失败：bank 键「__proto__」为保留键，拒绝导入'],
    ['word-markup.json', json(bundle([storedRecord('<b>', { word: '<b>' })])), '导入失败：bank 校验失败：bank 键「<b>」含非法字符'],
  ];
  const page = await openMine(env, LIVE);
  const before = await storedRecords(page);
  let shown = 0;
  for (const [name, content, toast, password] of corpus) {
    await chooseImportFile(page, content === null ? name : env.file(name, content));
    if (password !== undefined) {
      await page.waitForSelector('.impop .impop-pw');
      await page.fill('.impop-pw', password);
      await page.click('.impop-ok');
    }
    // The bomb is inflated up to the cap before it is refused: minutes on a loaded machine.
    const all = await waitForToasts(page, ++shown, { timeout: 300_000 });
    if (toast instanceof RegExp) assert.match(all.at(-1), toast, name);
    else assert.equal(all.at(-1), toast, name);
    assert.equal(all.length, shown, `${name}: exactly one toast`);
    assert.equal(await popup(page), null, `${name}: no pop-up left`);
    assert.deepEqual(await storedRecords(page), before, `${name}: nothing stored`);
  }
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(await loads(page), 1, 'no reload');
  assert.equal((await toasts(page)).length, corpus.length);
});

test('cancelling the password prompt or the choice stops the import', async () => {
  const cipherText = await encryptBundleText(json(bundle([storedRecord('kiwi')])), PASSWORD);
  const page = await openMine(env, LIVE);
  const before = await storedRecords(page);

  await chooseImportFile(page, env.file('a.lmx', cipherText));
  await page.waitForSelector('.impop .impop-pw');
  await page.keyboard.press('Escape');
  assert.deepEqual(await waitForToasts(page, 1), ['未输入密码，导入已取消']);

  await chooseImportFile(page, env.file('b.lmx', cipherText));
  await page.waitForSelector('.impop .impop-pw');
  await clickBackdrop(page);
  assert.equal((await waitForToasts(page, 2))[1], '未输入密码，导入已取消');

  await chooseImportFile(page, env.file('c.json', json(bundle([storedRecord('kiwi')]))));
  await page.waitForSelector('.impop .impop-ow');
  await clickBackdrop(page);
  assert.equal((await waitForToasts(page, 3))[2], '已取消导入');

  await chooseImportFile(page, env.file('d.json', json(bundle([storedRecord('kiwi')]))));
  await page.click('.impop .impop-cn');
  assert.equal((await waitForToasts(page, 4))[3], '已取消导入');

  // Escape cancels the choice like its "取消".
  await chooseImportFile(page, env.file('e.json', json(bundle([storedRecord('kiwi')]))));
  await page.waitForSelector('.impop .impop-ow');
  await page.keyboard.press('Escape');
  assert.equal((await waitForToasts(page, 5))[4], '已取消导入');
  assert.equal(await popup(page), null);
  assert.deepEqual(await storedRecords(page), before);
  assert.equal(await loads(page), 1);
});

test('markup in text fields is imported and shown as text only', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1"><b>粗</b>';
  const file = env.file('markup.json', json(bundle([
    storedRecord('hack', { userOrder: 0, tr: hostile, en: '<script>window.__pwned=2</script>', ph: '<i>/x/</i>', pos: '<u>n</u>' }),
  ])));
  const page = await openMine(env, LIVE);
  await chooseImportFile(page, file);
  await page.waitForSelector('.impop .impop-ow');
  await Promise.all([page.waitForEvent('load'), page.click('.impop-ow')]);
  await env.h.waitForMount(page);
  assert.equal((await readStoredBank(page)).hack.tr, hostile);

  await page.click('.tab[data-scr="library"]');
  await page.waitForSelector('#libList .lib-row');
  const shown = await page.evaluate(() => ({
    def: document.querySelector('#libList .lib-row .lr-def').textContent,
    ph: document.querySelector('#libList .lib-row .lr-ph').textContent,
    injected: document.querySelectorAll('#libList img, #libList b, #libList script, #libList i, #libList u').length,
    pwned: window.__pwned ?? null,
  }));
  assert.ok(shown.def.includes(hostile), shown.def);
  assert.equal(shown.ph, '<i>/x/</i>');
  assert.equal(shown.injected, 0);
  assert.equal(shown.pwned, null);
});

test('a store that refuses the write: said so, never "已导入", nothing changed, no reload', async () => {
  const page = await openMine(env, LIVE);
  const before = await storedRecords(page);
  await refuseBankWrites(page);
  for (const [name, button] of [['o.json', '.impop-ow'], ['a.json', '.impop-ap']]) {
    await chooseImportFile(page, env.file(name, json(bundle([storedRecord('kiwi'), storedRecord('fig')]))));
    await page.waitForSelector(`.impop ${button}`);
    await page.click(button);
  }
  const all = await waitForToasts(page, 2);
  assert.deepEqual(all, [
    '导入失败：数据未能保存（存储已满或不可写），已恢复导入前的数据',
    '导入失败：数据未能保存（存储已满或不可写），已恢复导入前的数据',
  ]);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(await loads(page), 1);
  assert.deepEqual(await storedRecords(page), before);
  await page.click('.tab[data-scr="library"]');
  assert.deepEqual(await page.$$eval('#libList .lib-row .lr-w', (n) => n.map((x) => x.textContent)), ['apple']);
});
