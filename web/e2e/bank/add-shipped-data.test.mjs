// Adding phrases on the shipped data files ($LUMOREL_DATA_DIR, default ../shared/data),
// whose base keeps multi-word headwords by their compact form ("lookfor", "getup"): the
// preview and the word added are the phrase's own entry, or the word whose meaning it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { dataDir } from '../../../tools/page-files.mjs';
import { startBankHarness, openBankApp, readStoredBank, toastText } from './helpers.mjs';

const missing = ['lumorel_grade_merged.json', 'lumorel_ecdict_subset.json'].some((f) => !existsSync(join(dataDir(), f)));
const skip = missing && 'data files not found';

let env;
before(async () => { if (!missing) env = await startBankHarness({ dataDir: dataDir() }); });
after(async () => { await env?.close(); });

function preview(page) {
  return page.evaluate(() => ({
    word: document.querySelector('#previewWrap .w')?.textContent ?? null,
    tr: document.querySelector('#previewWrap .mean .tr')?.textContent ?? null,
    tier: document.querySelector('#previewWrap .tier')?.textContent ?? null,
    grade: [...document.querySelectorAll('#previewWrap .tags .chip.brand')].map((n) => n.textContent),
  }));
}

test('phrases show and add their own entry, or the word whose meaning it is', { skip }, async () => {
  const page = await openBankApp(env);
  await page.click('#fabAdd');
  await page.waitForSelector('#scr-add.is-active');
  const L1 = 'L1 · 本地词库命中（学段真源）';
  const cases = [
    // typed, word shown and added, tier, grade chip, translation
    ['may be', 'maybe', L1, ['初中'], '也许, 大概；可能性'],
    ['look for', 'look for', L1, ['小学'], '寻找；寻求'],
    ['get up', 'get up', L1, ['小学'], '站起；起床'],
    ['ice-cream', 'icecream', 'L2 · ECDICT 基座', [], '冰淇淋'],
  ];
  for (const [typed, word, tier, grade, tr] of cases) {
    await page.fill('#addInput', typed);
    await page.click('#resolveBtn');
    // Each confirmation empties the preview, so the badge is this lookup's.
    await page.waitForSelector('#previewWrap .tier');
    assert.deepEqual(await preview(page), { word, tr, tier, grade }, typed);
    await page.click('#confirmAdd');
    const added = `「${word}」已加入 · 待定级（首考定级）`;
    await page.waitForFunction((t) => document.querySelector('#toast.show .toast-msg')?.textContent === t, added);
    assert.equal(await toastText(page), added, typed);
  }
  const bank = await readStoredBank(page);
  assert.deepEqual(Object.keys(bank).sort(), ['get up', 'icecream', 'look for', 'maybe']);
  assert.deepEqual([bank.maybe.grade, bank.maybe.tr], ['初中', '也许, 大概；可能性']);
  assert.deepEqual([bank['look for'].grade, bank['look for'].wordLevel], ['小学', 1]);
  assert.deepEqual([bank['get up'].grade, bank['get up'].tr], ['小学', '站起；起床']);
  assert.equal(env.dict.count('uapi', 'may be') + env.dict.count('server', 'may be'), 0, 'no online lookup for a built-in phrase');
});
