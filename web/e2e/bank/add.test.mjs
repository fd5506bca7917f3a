// Adding words as a person does: type, look up, read the preview, maybe pick an initial
// familiarity, add. Offline on small fixture data files; online against the stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BANK_KEY, startBankHarness, openBankApp, readStoredBank, refuseBankWrites, storedRecord, toastText } from './helpers.mjs';

const DAY_MS = 86_400_000;

let env;
before(async () => { env = await startBankHarness(); });
after(async () => { await env?.close(); });

async function openAdd(opts) {
  const page = await openBankApp(env, opts);
  await page.click('#fabAdd');
  await page.waitForSelector('#scr-add.is-active');
  return page;
}

/** Types the text, presses 解析 and waits until the preview names `shown`. */
async function lookUp(page, text, shown = text.trim().toLowerCase()) {
  await page.fill('#addInput', text);
  await page.click('#resolveBtn');
  await page.waitForFunction((w) => document.querySelector('#previewWrap .w')?.textContent === w, shown);
}

function readScreen(page) {
  return page.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const texts = (s) => [...document.querySelectorAll(s)].map((n) => n.textContent);
    return {
      word: $('#previewWrap .w')?.textContent ?? null,
      ph: $('#previewWrap .ph')?.textContent ?? null,
      pos: texts('#previewWrap .mean .pos'),
      tr: $('#previewWrap .tr')?.textContent ?? null,
      trEmpty: Boolean($('#previewWrap .tr-empty')),
      tier: $('#previewWrap .tier')?.textContent ?? null,
      tierDot: Boolean($('#previewWrap .tier > .d')),
      brandChips: texts('#previewWrap .tags .chip.brand'),
      chips: texts('#previewWrap .tags .chip'),
      preview: $('#previewWrap').textContent,
      famHidden: $('#initFamField').classList.contains('hidden'),
      addHidden: $('#addBtnField').classList.contains('hidden'),
      tipHidden: $('#dailyLimitTip').classList.contains('hidden'),
      capN: $('#dailyLimitTip .cap-n').textContent,
      pendingN: $('#dailyLimitTip .pending-n').textContent,
      pressed: [...document.querySelectorAll('#initFamField [data-fam]')]
        .filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.dataset.fam),
      input: $('#addInput').value,
      hasText: $('#addInput').closest('.searchbar').classList.contains('has-text'),
    };
  });
}

test('a word typed with capitals and spaces is found in the grade list and added', async () => {
  const page = await openAdd({
    records: [storedRecord('orange', { userOrder: 5, introduced: true }), storedRecord('teacher', { userOrder: 9, introduced: true })],
  });
  await page.fill('#addInput', '  Apple ');
  assert.equal((await readScreen(page)).hasText, true);
  await page.click('#resolveBtn');
  await page.waitForSelector('#previewWrap .w');
  let s = await readScreen(page);
  assert.equal(s.word, 'apple');
  assert.equal(s.ph, "/'æp(ə)l/");
  assert.deepEqual(s.pos, ['n']);
  assert.equal(s.tr, '苹果, 家伙； 苹果');
  assert.equal(s.tier, 'L1 · 本地词库命中（学段真源）');
  assert.ok(s.tierDot);
  assert.deepEqual(s.brandChips, ['小学']);
  assert.deepEqual(s.chips, ['小学', '中考', '高考', '四级', '考研', '托福']);
  assert.equal(s.famHidden, false);
  assert.equal(s.addHidden, false);
  assert.deepEqual(s.pressed, []);

  await page.click('#confirmAdd');
  assert.equal(await toastText(page), '「apple」已加入 · 待定级（首考定级）');
  s = await readScreen(page);
  assert.equal(s.input, '');
  assert.equal(s.hasText, false);
  assert.equal(s.preview, '');
  assert.equal(s.famHidden, true);
  assert.equal(s.addHidden, true);
  assert.ok(await page.$('#scr-add.is-active'), 'the screen stays open for the next word');

  const apple = (await readStoredBank(page)).apple;
  assert.equal(apple.word, 'apple');
  assert.equal(apple.userOrder, 10, 'above the highest order, not the count of words');
  assert.equal(apple.familiarity, 0);
  assert.equal(apple.introduced, false);
  assert.equal(apple.grade, '小学');
  assert.equal(apple.exam, 'zk gk cet4 ky toefl');
  assert.equal(apple.wordLevel, 1);
  assert.equal(apple.nextReview, apple.addedAt);
  assert.equal(apple.lastReview, null);

  await page.click('#addBack');
  assert.ok(await page.$('#scr-library.is-active'), 'back to where the add screen was opened from');
  assert.deepEqual(env.h.errors(page).filter((e) => e.startsWith('pageerror')), []);
});

test('the word added is the one whose meaning was shown; built-in words resolve offline', async () => {
  const page = await openAdd();
  const cases = [
    // typed, word shown and added, tier shown, grade chip, translation
    ['ice-cream', 'icecream', 'L2 · ECDICT 基座', [], '冰淇淋'],
    // A contraction is never its compact form ("oclock" is the base's own entry).
    ["o'clock", "o'clock", 'L1 · 本地词库命中（学段真源）', ['小学'], '...点钟, 钟头'],
    ['look for', 'look for', 'L1 · 本地词库命中（学段真源）', ['小学'], '寻找；寻求'],
    ['constructor', 'constructor', 'L2 · ECDICT 基座', [], null],
    ['prototype', 'prototype', 'L2 · ECDICT 基座', [], null],
  ];
  for (const [typed, word, tier, grade, tr] of cases) {
    await lookUp(page, typed, word);
    const s = await readScreen(page);
    assert.equal(s.tier, tier, typed);
    assert.deepEqual(s.brandChips, grade, typed);
    if (tr !== null) assert.equal(s.tr, tr, typed);
    // (requests for the words added before are their background enrichment)
    assert.equal(env.dict.count(undefined, typed), 0, `${typed}: no online lookup for a built-in word`);
    await page.click('#confirmAdd');
    assert.equal(await toastText(page), `「${word}」已加入 · 待定级（首考定级）`);
  }
  const bank = await readStoredBank(page);
  assert.deepEqual(Object.keys(bank).sort(), ['constructor', 'icecream', 'look for', "o'clock", 'prototype']);
  assert.equal(bank["o'clock"].tr, '...点钟, 钟头', 'stored with its own meaning');
  assert.equal(bank.icecream.word, 'icecream');
  assert.equal(bank['look for'].tr, '寻找；寻求');
  assert.equal(bank.constructor.word, 'constructor');
  assert.equal(bank.prototype.exam, 'cet6 ky toefl ielts gre', 'exam taken from the tier keys');
  assert.equal(bank.prototype.wordLevel, 6);
  assert.deepEqual(bank.prototype.tier, ['cet6', 'ky', 'toefl', 'ielts', 'gre']);
  assert.deepEqual(bank.prototype.forms, { plural: 'prototypes' });

  // Both are kept across a reload, like any other word.
  await page.reload();
  await env.h.waitForMount(page);
  await page.click('.tab[data-scr="library"]');
  const listed = await page.$$eval('#libList .lr-w', (ns) => ns.map((n) => n.textContent));
  assert.ok(listed.includes('constructor') && listed.includes('prototype'), listed.join());
});

test('the preview of an uncountable noun and of a verb with its class', async () => {
  const page = await openAdd();
  await lookUp(page, 'information');
  let s = await readScreen(page);
  assert.deepEqual(s.pos, ['n', '[U]']);
  assert.deepEqual(s.chips, ['中考', '高考', '四级', '考研'], 'tier keys when there is no exam');
  await lookUp(page, 'must');
  s = await readScreen(page);
  assert.deepEqual(s.pos, ['n/modal']);
});

test('online lookups name the tier that answered; a miss shows the network hint', async () => {
  env.dict.setAnswer('uapi', 'serendipity', {
    entry: {
      word: 'serendipity',
      phonetics: { uk: { text: 'ˌserənˈdɪpəti' }, us: { text: 'ˌserənˈdɪpəti' } },
      definitions: [{ meaning: 'n. 意外发现珍奇事物的本领' }],
      english_definitions: [{ definition: 'good luck in making unexpected discoveries' }],
      exam_tags: ['雅思', 'GRE'],
    },
  });
  env.dict.setAnswer('server', 'quixotic', { found: true, info: { src: 'lumorel', tr: '不切实际的', pos: 'adj' } });
  const page = await openAdd();

  env.dict.reset();
  await lookUp(page, 'serendipity');
  let s = await readScreen(page);
  assert.equal(s.tier, 'L3 · UAPI 在线（主力）');
  assert.deepEqual(s.chips, ['雅思', 'GRE']);
  assert.equal(env.dict.count('server', 'serendipity'), 1, 'the account server is asked first');

  await lookUp(page, 'quixotic');
  s = await readScreen(page);
  assert.equal(s.tier, 'L5 · 备用在线词典');
  assert.equal(s.tr, '不切实际的');

  // A contraction the grade list lacks is asked online as typed, and added as typed; the
  // base's "cant" (黑话) is another word and never shown for it.
  env.dict.setAnswer('server', "can't", { found: true, info: { src: 'lumorel', tr: '不能', pos: 'v' } });
  await lookUp(page, "Can\u2019t", "can't");
  s = await readScreen(page);
  assert.equal(s.tr, '不能');
  assert.equal(env.dict.count('server', "can't"), 1);
  await page.click('#confirmAdd');
  assert.equal(await toastText(page), "「can't」已加入 · 待定级（首考定级）");
  assert.deepEqual(Object.keys(await readStoredBank(page)), ["can't"]);

  // Chinese text has no compact form: the text itself goes online, and nobody knows it.
  env.dict.reset();
  await lookUp(page, '苹果');
  s = await readScreen(page);
  assert.equal(s.tier, 'L0 · 未命中');
  assert.match(s.preview, /网络未取到「苹果」的释义。可检查网络后重试，或再次核对单词拼写是否正确。/);
  assert.equal(s.famHidden, true);
  assert.equal(s.addHidden, true, 'the earlier hit cannot be added from a miss preview');
  assert.ok(env.dict.count('uapi', '苹果') >= 1);
});

test('a slower earlier lookup never replaces the preview of the latest one', async () => {
  env.dict.setAnswer('server', 'slowpoke', { found: true, info: { src: 'uapi', tr: '慢吞吞的人' } });
  env.dict.setMode('server', 'slowpoke', { kind: 'slow-headers', ms: 1200 });
  const page = await openAdd();
  const slowAnswer = page.waitForResponse((r) => r.url().includes('slowpoke'));
  await page.fill('#addInput', 'slowpoke');
  await page.click('#resolveBtn');
  await lookUp(page, 'apple');
  await slowAnswer;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  const s = await readScreen(page);
  assert.equal(s.word, 'apple');
  await page.click('#confirmAdd');
  assert.equal(await toastText(page), '「apple」已加入 · 待定级（首考定级）');
  assert.deepEqual(Object.keys(await readStoredBank(page)), ['apple']);
});

test('Enter looks up, except while an input method is composing', async () => {
  const page = await openAdd();
  await page.fill('#addInput', 'apple');
  for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
    await page.dispatchEvent('#addInput', 'keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
  }
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  assert.equal((await readScreen(page)).preview, '', 'no lookup during composition');
  await page.press('#addInput', 'Enter');
  await page.waitForSelector('#previewWrap .w');
  assert.equal((await readScreen(page)).word, 'apple');
});

test('empty input, clearing, and a word the bank cannot hold', async () => {
  const page = await openAdd();
  await page.click('#resolveBtn');
  let s = await readScreen(page);
  assert.equal(s.preview, '请输入单词');
  assert.equal(s.addHidden, true);

  await lookUp(page, 'apple');
  await page.fill('#addInput', '');
  s = await readScreen(page);
  assert.equal(s.preview, '', 'emptying the input clears the preview');
  assert.equal(s.famHidden, true);
  assert.equal(s.hasText, false);

  await lookUp(page, 'apple');
  await page.click('#addClearBtn');
  s = await readScreen(page);
  assert.equal(s.input, '');
  assert.equal(s.preview, '');
  assert.equal(s.addHidden, true);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'addInput');

  for (const reserved of ['__proto__', '__defineGetter__']) {
    await page.fill('#addInput', reserved);
    await page.click('#resolveBtn');
    s = await readScreen(page);
    assert.match(s.preview, /不能加入词库：以 __ 开头/, reserved);
    assert.equal(s.addHidden, true, reserved);
  }
  // What a backup or another device could not take back is refused here, saying why.
  for (const marked of ['R&D', 'a<b>', 'say "hi"', 'x`y']) {
    await page.fill('#addInput', marked);
    await page.click('#resolveBtn');
    s = await readScreen(page);
    assert.equal(s.preview, `「${marked.toLowerCase()}」不能加入词库：词条不能含 " \` < > & 这些字符。`, marked);
    assert.equal(s.addHidden, true, marked);
  }
  assert.equal(env.dict.count(undefined, 'r&d'), 0, 'not looked up');
  assert.deepEqual(await readStoredBank(page), {});
});

test('invisible and control characters never reach a word; the field takes no more than a word', async () => {
  const page = await openAdd();
  // A right-to-left override would show "evilexe.png"; the lookup and the preview get the
  // characters in their stored order instead.
  env.dict.reset();
  await lookUp(page, 'evil\u202Egnp.exe\u202C', 'evilgnp.exe');
  assert.equal(env.dict.count(undefined, 'evil\u202Egnp.exe\u202C'), 0, 'no lookup of the hidden characters');

  // "apple" with a zero-width space is the same word as "apple", not a second one.
  await lookUp(page, 'apple\u200B', 'apple');
  await page.click('#confirmAdd');
  assert.equal(await toastText(page), '「apple」已加入 · 待定级（首考定级）');
  await lookUp(page, '\u2060Apple\u00AD', 'apple');
  await page.click('#confirmAdd');
  assert.deepEqual(Object.keys(await readStoredBank(page)), ['apple']);

  // A long paste is cut by the field; text set past the limit by a script is refused
  // before any lookup.
  await page.fill('#addInput', '');
  await page.focus('#addInput');
  await page.keyboard.insertText('x'.repeat(5000));
  assert.equal((await readScreen(page)).input.length, 64);
  env.dict.reset();
  await page.evaluate(() => { document.getElementById('addInput').value = 'y'.repeat(5000); });
  await page.click('#resolveBtn');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  const s = await readScreen(page);
  assert.equal(s.preview, '输入过长：单词或短语最多 64 个字符');
  assert.equal(s.addHidden, true);
  assert.equal(env.dict.count(), 0, 'no lookup was sent');
});

test('an initial familiarity places the new word', async () => {
  const page = await openAdd();
  await lookUp(page, 'banana');
  const fam = (v) => page.click(`#initFamField [data-fam="${v}"]`);
  await fam('recall');
  assert.deepEqual((await readScreen(page)).pressed, ['recall']);
  await fam('recall');
  assert.deepEqual((await readScreen(page)).pressed, [], 'a second click releases it');
  await fam('hesitant');
  await fam('recall');
  assert.deepEqual((await readScreen(page)).pressed, ['recall']);
  await page.click('#confirmAdd');
  assert.equal(await toastText(page), '「banana」已加入 · 已熟→L4');

  await lookUp(page, 'teacher');
  await fam('forgotten');
  await page.click('#confirmAdd');
  assert.equal(await toastText(page), '「teacher」已加入 · 不熟→L0');

  const bank = await readStoredBank(page);
  assert.equal(bank.banana.familiarity, 4);
  assert.equal(bank.banana.introduced, true);
  assert.equal(Date.parse(bank.banana.nextReview) - Date.parse(bank.banana.addedAt), 15 * DAY_MS);
  assert.equal(bank.teacher.familiarity, 0);
  assert.equal(bank.teacher.introduced, true);
  assert.equal(Date.parse(bank.teacher.nextReview) - Date.parse(bank.teacher.addedAt), DAY_MS);
  assert.equal(bank.teacher.userOrder, bank.banana.userOrder + 1);
});

test('the pending-word cap refuses new words but never one already in the bank', async () => {
  const page = await openAdd({
    records: [storedRecord('orange', { familiarity: 2, tr: '橙子' }), storedRecord('teacher', { userOrder: 1 })],
    settings: { daily: 2 },
  });
  let s = await readScreen(page);
  assert.equal(s.tipHidden, false, 'the tip shows as soon as the screen opens');
  assert.equal(s.capN, '2');
  assert.equal(s.pendingN, '2');

  await lookUp(page, 'apple');
  s = await readScreen(page);
  assert.equal(s.famHidden, false);
  assert.equal(s.addHidden, true, 'no add button for a new word');
  assert.equal(s.tipHidden, false);

  // The button is hidden, so press it the way a script would: still refused.
  await page.evaluate(() => document.getElementById('confirmAdd').click());
  assert.equal(await toastText(page), '待学新词已达上限 2，去「我的」放宽上限');
  assert.equal((await readStoredBank(page)).apple, undefined);

  await lookUp(page, 'orange');
  s = await readScreen(page);
  assert.equal(s.addHidden, false, 'a word already in the bank can be confirmed');
  await page.click('#initFamField [data-fam="recall"]');
  await page.click('#confirmAdd');
  assert.equal(await toastText(page), '「orange」已加入 · 已熟→L4');
  const orange = (await readStoredBank(page)).orange;
  assert.equal(orange.familiarity, 2, 'an existing record is left as it was');
  assert.equal(orange.tr, '橙子');

  await page.click('#dltGoMine');
  assert.ok(await page.$('#scr-mine.is-active'));
});

test('a cap of 0 means no cap', async () => {
  const records = Array.from({ length: 30 }, (_, i) => storedRecord(`w${i}`, { userOrder: i }));
  const page = await openAdd({ records, settings: { daily: 0 } });
  await lookUp(page, 'apple');
  const s = await readScreen(page);
  assert.equal(s.tipHidden, true);
  assert.equal(s.addHidden, false);
  await page.click('#confirmAdd');
  assert.equal(await toastText(page), '「apple」已加入 · 待定级（首考定级）');
  assert.equal((await readStoredBank(page)).apple.userOrder, 30);
});

test('after adding, examples, synonyms and forms arrive in the record', async () => {
  const page = await openAdd();
  await lookUp(page, 'apple');
  await page.click('#confirmAdd');
  await page.waitForFunction((key) => {
    const bank = JSON.parse(localStorage.getItem(key) || '{}');
    return bank.apple && bank.apple.ex.length > 0;
  }, BANK_KEY);
  const apple = (await readStoredBank(page)).apple;
  assert.ok(apple.ex.some((e) => JSON.stringify(e).includes('An apple a day.')), JSON.stringify(apple.ex));
  assert.ok(apple.syn.includes('pome'), JSON.stringify(apple.syn));
  assert.equal(apple.forms.plural, 'apples');
  assert.equal(apple.introduced, false);
});

test('a word that cannot be written is not announced as added', async () => {
  const page = await openAdd();
  await refuseBankWrites(page);
  await lookUp(page, 'apple');
  await page.click('#confirmAdd');
  const toast = await toastText(page);
  assert.equal(toast, '「apple」已加入本次会话，但未能写入本地存储');
  assert.ok(await page.$('#toast.t-warn'), 'shown as a warning that stays');
  assert.deepEqual(await readStoredBank(page), {});
});

test('the miss advice is shown whole, wrapped, at phone and desktop widths', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    env.dict.reset();
    const page = await env.h.openApp({
      viewport,
      globals: { __LUMOREL_DICT_URLS: env.dict.urls, __LUMOREL_SERVER_URL: env.dict.serverUrl },
    });
    await page.click('#fabAdd');
    await page.waitForSelector('#scr-add.is-active');
    await lookUp(page, 'qwzxvb');
    const advice = await page.evaluate(() => {
      const line = [...document.querySelectorAll('#previewWrap .tr')].find((n) => n.textContent.startsWith('网络未取到'));
      const style = getComputedStyle(line);
      const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.5;
      return {
        cut: line.scrollWidth > line.clientWidth || style.textOverflow === 'ellipsis' && style.whiteSpace === 'nowrap',
        lines: Math.round(line.getBoundingClientRect().height / lineHeight),
      };
    });
    assert.equal(advice.cut, false, `${viewport.width} px: nothing cut off`);
    assert.ok(advice.lines >= 2, `${viewport.width} px: wraps onto ${advice.lines} lines`);
    await page.context().close();
  }
});
