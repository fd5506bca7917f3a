// Pruning the library as a person does: book chips, search, the three sorts and their
// direction, opening a reference review from a row, and the two-click delete (within
// and after its five seconds, on Playwright's clock).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBankHarness, openBankApp, readStoredBank, refuseBankWrites, repairsDone, storedRecord, toastText } from './helpers.mjs';

let env;
before(async () => { env = await startBankHarness(); });
after(async () => { await env?.close(); });

const BANK = [
  storedRecord('apple', { userOrder: 0, introduced: true, familiarity: 5, ph: "/'æpl/", pos: 'n', tr: '苹果', grade: '初中', exam: 'zk gk' }),
  storedRecord('berry', { userOrder: 3, introduced: true, familiarity: 2, pos: 'n', tr: '香蕉', exam: ['gk', 'toefl'] }),
  storedRecord('Cherry', { userOrder: 1, introduced: false, tr: '樱桃', grade: '初中' }),
  storedRecord('prototype', { userOrder: 2, introduced: true, familiarity: 3, pos: 'n', tr: '原型', tier: ['cet6', 'gre'] }),
  storedRecord('advice', { userOrder: 4, introduced: true, familiarity: 5, pos: 'n', count: 'U', tr: '建议', exam: 'gk' }),
  storedRecord('look for', { userOrder: 5, introduced: true, familiarity: 1, pos: 'v', phrase: true, tr: '寻找', grade: '小学' }),
];

async function openLibrary(opts = {}) {
  const page = await openBankApp(env, { records: BANK, ...opts });
  // The start-up record repairs change records of this bank in place (a word with tiers
  // but no exam text gets one); its screen is read once they are done, as a person finds
  // it. The long banks of other tests hold nothing they change that the tests read, and
  // their repairs would first prefetch every word from the dictionary stand-in.
  if (!opts.records) await repairsDone(page);
  await page.click('.tab[data-scr="library"]');
  await page.waitForSelector('#scr-library.is-active');
  return page;
}

// The list follows the search field once typing pauses, and is marked busy meanwhile.
async function search(page, text) {
  await page.fill('#libSearch', text);
  await page.waitForSelector('#libList:not([aria-busy])', { state: 'attached' });
}

function readLibrary(page) {
  return page.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    return {
      title: $('#libBookTitle').textContent,
      chips: [...document.querySelectorAll('#bookBar .book-chip')].map((c) => [c.textContent, c.dataset.bk, c.classList.contains('active')]),
      words: [...document.querySelectorAll('#libList .lib-row .lr-w')].map((n) => n.textContent),
      empty: [...document.querySelectorAll('#libList .lib-empty > *')].map((n) => n.textContent),
      hidden: ['bookDetail', 'libSub', 'libSum'].map((id) => document.getElementById(id).hidden),
    };
  });
}

function readRow(page, word) {
  return page.evaluate((w) => {
    const row = [...document.querySelectorAll('#libList .lib-row')].find((r) => r.querySelector('.lr-w').textContent === w);
    const del = row.querySelector('.lib-del');
    return {
      key: row.dataset.review,
      role: row.getAttribute('role'),
      tabIndex: row.tabIndex,
      order: [...row.children].map((c) => c.className),
      ph: row.querySelector('.lr-ph').textContent,
      pill: [row.querySelector('.lr-meta .pill').className, row.querySelector('.lr-meta .pill').textContent],
      del: [del.textContent, del.title, del.getAttribute('aria-label'), del.dataset.del],
      def: row.querySelector('.lr-def').textContent,
      pos: [...row.querySelectorAll('.lr-def .lr-pos')].map((n) => [n.className, n.textContent]),
      tags: [...row.querySelectorAll('.lr-tags .lr-gr')].map((n) => n.textContent),
    };
  }, word);
}

test('book chips, newest first, and what each row shows', async () => {
  const page = await openLibrary();
  const lib = await readLibrary(page);
  assert.deepEqual(lib.chips, [
    ['全部', 'all', true],
    ['小学', '小学', false],
    ['初中', '初中', false],
    ['中考', 'zk', false],
    ['高考', 'gk', false],
    ['六级', 'cet6', false],
    ['托福', 'toefl', false],
    ['GRE', 'gre', false],
  ]);
  assert.deepEqual(lib.words, ['look for', 'advice', 'berry', 'prototype', 'Cherry', 'apple']);
  assert.equal(lib.title, '词书 · 点选筛选 · 共 6 词 · 已掌握 2');
  assert.deepEqual(lib.hidden, [true, true, true]);

  const apple = await readRow(page, 'apple');
  assert.equal(apple.key, 'apple');
  assert.equal(apple.role, 'button');
  assert.equal(apple.tabIndex, 0);
  assert.deepEqual(apple.order, ['lr-w', 'lr-ph', 'lr-meta', 'chip danger lib-del', 'lr-def', 'lr-tags']);
  assert.equal(apple.ph, "/'æpl/");
  assert.deepEqual(apple.pill, ['pill L5', 'L5']);
  assert.deepEqual(apple.del, ['删除', '删除单词', '删除单词 apple', 'apple']);
  assert.equal(apple.def, 'n 苹果');
  assert.deepEqual(apple.tags, ['初中', '中考', '高考']);

  const cherry = await readRow(page, 'Cherry');
  assert.deepEqual(cherry.pill, ['pill lib-new', '新词']);
  assert.equal(cherry.def, '樱桃');

  const advice = await readRow(page, 'advice');
  assert.deepEqual(advice.pos, [['lr-pos', 'n'], ['lr-pos unc', '[U]']]);
  assert.equal(advice.def, 'n [U] 建议');

  assert.equal((await readRow(page, 'look for')).def, '寻找', 'a phrase shows no part of speech');
  // A word stored with tiers but no exam text was given its tiers as exam text at start.
  assert.deepEqual((await readRow(page, 'prototype')).tags, ['六级', 'GRE']);
  assert.deepEqual((await readRow(page, 'berry')).tags, ['高考', '托福'], 'an exam list reads like an exam text');
});

test('filtering by book, with the title in percent, and a vanished book', async () => {
  const page = await openLibrary();
  await page.click('#bookBar .book-chip[data-bk="gk"]');
  let lib = await readLibrary(page);
  assert.deepEqual(lib.words, ['advice', 'berry', 'apple']);
  assert.equal(lib.title, '词书 · 点选筛选 · 高考 · 3 词 · 已掌握 67%');
  assert.deepEqual(lib.chips.filter((c) => c[2]).map((c) => c[1]), ['gk']);

  await page.click('#bookBar .book-chip[data-bk="初中"]');
  lib = await readLibrary(page);
  assert.deepEqual(lib.words, ['Cherry', 'apple']);
  assert.equal(lib.title, '词书 · 点选筛选 · 初中 · 2 词 · 已掌握 50%');

  // Deleting the last word of a book leaves the filter set on an empty list.
  await page.click('#bookBar .book-chip[data-bk="小学"]');
  await page.click('#libList .lib-del');
  await page.click('#libList .lib-del');
  lib = await readLibrary(page);
  assert.deepEqual(lib.words, []);
  assert.deepEqual(lib.empty, ['还没有录入单词。', '点下方 ＋ 添加第一个吧。']);
  assert.equal(lib.title, '词书 · 点选筛选 · 小学 · 0 词 · 已掌握 0%');
  assert.ok(!lib.chips.some((c) => c[1] === '小学'));
  assert.ok(!lib.chips.some((c) => c[2]), 'no chip is active');

  await page.click('#bookBar .book-chip[data-bk="all"]');
  assert.equal((await readLibrary(page)).words.length, 5);
});

// A deletion mends the list it was drawn as; what it shows must be what drawing the
// screen afresh shows. Each step: the view (book, search, sort), then the word deleted.
test('after each deletion the list, title and chips read as the screen drawn again', async () => {
  const page = await openLibrary();
  const steps = [
    { book: 'gk', q: '', sort: 'seq', del: 'berry' }, // toefl loses its only word
    { book: 'all', q: '', sort: 'fam', del: 'apple' }, // a mastered word; zk goes
    { book: 'all', q: 'r', sort: 'alpha', del: 'Cherry' }, // 初中 goes, under a search
    { book: '小学', q: '', sort: 'seq', del: 'look for' }, // the filter's book goes
  ];
  for (const step of steps) {
    await page.click(`#bookBar .book-chip[data-bk="${step.book}"]`).catch(() => {});
    await search(page, step.q);
    await page.click(`.lib-seg button[data-sort="${step.sort}"]`);
    await page.click(`#libList .lib-del[data-del="${step.del}"]`);
    await page.click(`#libList .lib-del[data-del="${step.del}"]`);
    const mended = await readLibrary(page);
    assert.ok(!mended.words.includes(step.del), `${step.del} is gone`);
    await page.click('.tab[data-scr="today"]');
    await page.click('.tab[data-scr="library"]');
    assert.deepEqual(mended, await readLibrary(page), `after deleting ${step.del}`);
  }
  const chips = (await readLibrary(page)).chips.map((c) => c[1]);
  for (const gone of ['toefl', 'zk', '初中', '小学']) assert.ok(!chips.includes(gone), `${gone} has no chip`);
  assert.ok(chips.includes('gk'));
});

test('eight words of a book with three mastered: 38%', async () => {
  const records = Array.from({ length: 8 }, (_, i) =>
    storedRecord(`w${i}`, { userOrder: i, introduced: true, familiarity: i < 3 ? 5 : 1, exam: 'gk' }));
  const page = await openLibrary({ records });
  await page.click('#bookBar .book-chip[data-bk="gk"]');
  assert.equal((await readLibrary(page)).title, '词书 · 点选筛选 · 高考 · 8 词 · 已掌握 38%');
});

test('search by word or translation; the counts follow the search', async () => {
  const page = await openLibrary();
  await search(page, 'BER');
  assert.deepEqual((await readLibrary(page)).words, ['berry']);
  await search(page, '原');
  let lib = await readLibrary(page);
  assert.deepEqual(lib.words, ['prototype']);
  assert.equal(lib.title, '词书 · 点选筛选 · 共 1 词 · 已掌握 0');

  await search(page, '   ');
  assert.equal((await readLibrary(page)).words.length, 6, 'spaces filter nothing');
  await page.click('#bookBar .book-chip[data-bk="toefl"]');
  assert.deepEqual((await readLibrary(page)).words, ['berry']);
  // A search of spaces over a list that is empty anyway still counts as a search.
  await page.click('#libList .lib-del');
  await page.click('#libList .lib-del');
  assert.deepEqual((await readLibrary(page)).empty, ['没有匹配的单词。', '换个关键词试试。']);
  await page.click('#bookBar .book-chip[data-bk="all"]');

  await search(page, 'zzz');
  lib = await readLibrary(page);
  assert.deepEqual(lib.words, []);
  assert.deepEqual(lib.empty, ['没有匹配的单词。', '换个关键词试试。']);

  // Filter, search and sort are as they were when the screen is shown again.
  await page.click('.tab[data-scr="today"]');
  await page.click('.tab[data-scr="library"]');
  assert.equal(await page.inputValue('#libSearch'), 'zzz');
  assert.deepEqual((await readLibrary(page)).empty, ['没有匹配的单词。', '换个关键词试试。']);
});

test('an empty bank shows the first-word hint', async () => {
  const page = await openLibrary({ records: [] });
  const lib = await readLibrary(page);
  assert.deepEqual(lib.empty, ['还没有录入单词。', '点下方 ＋ 添加第一个吧。']);
  assert.equal(lib.title, '词书 · 点选筛选 · 共 0 词 · 已掌握 0');
  assert.deepEqual(lib.chips.map((c) => c[0]), ['全部']);
});

test('three sorts and the direction', async () => {
  const page = await openLibrary();
  const sortState = () => page.evaluate(() => ({
    pressed: [...document.querySelectorAll('.lib-seg button')].map((b) => b.getAttribute('aria-pressed')),
    dir: [document.getElementById('libDir').textContent, document.getElementById('libDir').getAttribute('aria-pressed')],
  }));
  await page.click('.lib-seg button[data-sort="alpha"]');
  assert.deepEqual(await sortState(), { pressed: ['false', 'true', 'false'], dir: ['↓ 倒序', 'false'] });
  assert.deepEqual((await readLibrary(page)).words, ['prototype', 'look for', 'Cherry', 'berry', 'apple', 'advice']);

  await page.click('#libDir');
  assert.deepEqual((await sortState()).dir, ['↑ 正序', 'true']);
  assert.deepEqual((await readLibrary(page)).words, ['advice', 'apple', 'berry', 'Cherry', 'look for', 'prototype']);

  // Familiarity ascending: Cherry (no level yet) counts as 0; apple and advice tie at 5
  // and keep the bank's order.
  await page.click('.lib-seg button[data-sort="fam"]');
  assert.deepEqual((await readLibrary(page)).words, ['Cherry', 'look for', 'berry', 'prototype', 'apple', 'advice']);
  await page.click('#libDir');
  assert.deepEqual((await sortState()).dir, ['↓ 倒序', 'false']);
  assert.deepEqual((await readLibrary(page)).words, ['apple', 'advice', 'prototype', 'berry', 'look for', 'Cherry']);

  await page.click('.lib-seg button[data-sort="seq"]');
  assert.deepEqual((await readLibrary(page)).words, ['look for', 'advice', 'berry', 'prototype', 'Cherry', 'apple']);
});

/** The words of the open review, paged through from the first card. */
async function reviewWords(page) {
  const words = [];
  while (await page.$eval('#rvLibPrev', (b) => !b.disabled).catch(() => false)) await page.click('#rvLibPrev');
  for (;;) {
    words.push(await page.textContent('#fWord'));
    const more = await page.$eval('#rvLibNext', (b) => !b.disabled).catch(() => false);
    if (!more) break;
    await page.click('#rvLibNext');
  }
  return words;
}

test('a row opens a reference review over exactly the shown list, at that row', async () => {
  const page = await openLibrary();
  await page.click('#bookBar .book-chip[data-bk="gk"]');
  await page.click('.lib-seg button[data-sort="alpha"]');
  await page.click('#libDir');
  assert.deepEqual((await readLibrary(page)).words, ['advice', 'apple', 'berry']);

  await page.click('#libList .lib-row:nth-child(3)');
  await page.waitForSelector('#scr-review.is-open');
  assert.equal(await page.textContent('#fWord'), 'berry');
  assert.equal(await page.textContent('#rvCnt'), '3 / 3');
  assert.deepEqual(await reviewWords(page), ['advice', 'apple', 'berry']);
  await page.click('#rvClose');
  // Closed, and its fade over (until then it is still visible).
  await page.waitForSelector('#scr-review', { state: 'hidden' });
  assert.equal(await page.$('#scr-review.is-open'), null);
  assert.ok(await page.$('#scr-library.is-active'), 'closing returns to the library');

  // From the keyboard: Enter on a focused row.
  await page.focus('#libList .lib-row:nth-child(2)');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#scr-review.is-open');
  assert.equal(await page.textContent('#fWord'), 'apple');
  assert.equal(await page.textContent('#rvCnt'), '2 / 3');
});

test('delete needs a second click within 5 s, and never opens the review', async () => {
  const page = await openLibrary({ clock: true });
  await env.h.pauseClock(page);
  const del = (word) => `#libList .lib-del[data-del="${word}"]`;

  await page.click(del('berry'));
  assert.equal(await page.textContent(del('berry')), '再点确认（5 秒内）');
  assert.ok(await page.$eval(del('berry'), (b) => b.classList.contains('armed')));
  assert.equal(await toastText(page), '⚠ 再点确认（5 秒内）');
  assert.equal(await page.$('#scr-review.is-open'), null, 'the row under the button did not open');

  await page.clock.runFor(4999);
  assert.equal(await page.textContent(del('berry')), '再点确认（5 秒内）');
  await page.clock.runFor(1);
  assert.equal(await page.textContent(del('berry')), '删除');
  assert.equal(await page.$eval(del('berry'), (b) => b.classList.contains('armed')), false);
  assert.ok((await readStoredBank(page)).berry, 'nothing deleted after the time ran out');

  // Armed again, the first timer of this button is gone: a second click 4 s later deletes.
  await page.click(del('berry'));
  await page.clock.runFor(4000);
  await page.click(del('berry'));
  assert.equal(await toastText(page), '单词已删除');
  assert.equal(await page.$('#scr-review.is-open'), null);
  assert.equal((await readStoredBank(page)).berry, undefined);
  const lib = await readLibrary(page);
  assert.deepEqual(lib.words, ['look for', 'advice', 'prototype', 'Cherry', 'apple']);
  assert.ok(!lib.chips.some((c) => c[1] === 'toefl'), 'the toefl book went with its only word');
  // The dashboard and the today screen show the bank without the word once they are shown.
  await page.click('.tab[data-scr="dash"]');
  assert.equal(await page.textContent('#kpiTotal'), '5');
  await page.click('.tab[data-scr="today"]');
  assert.equal(await page.$('#todayQueue [data-key="berry"]'), null);
});

test('a deleted word stays deleted, and a new word still comes first', async () => {
  const page = await openLibrary();
  await page.click('#libList .lib-del[data-del="look for"]');
  await page.click('#libList .lib-del[data-del="look for"]');
  await page.click('#libAdd');
  await page.waitForSelector('#scr-add.is-active');
  await page.fill('#addInput', 'teacher');
  await page.click('#resolveBtn');
  await page.waitForSelector('#previewWrap .w');
  await page.click('#confirmAdd');
  await page.click('#addBack');
  await page.waitForSelector('#scr-library.is-active');
  const lib = await readLibrary(page);
  assert.equal(lib.words[0], 'teacher');
  assert.ok(!lib.words.includes('look for'));
  const bank = await readStoredBank(page);
  assert.equal(bank.teacher.userOrder, 5, 'above the highest order left in the bank');
});

test('a deletion that cannot be written is not announced as done', async () => {
  const page = await openLibrary();
  await refuseBankWrites(page);
  await page.click('#libList .lib-del[data-del="berry"]');
  await page.click('#libList .lib-del[data-del="berry"]');
  assert.equal(await toastText(page), '「berry」已从本次会话删除，但未能写入本地存储');
  assert.ok(await page.$('#toast.t-warn'), 'shown as a warning that stays');
  assert.ok(!(await readLibrary(page)).words.includes('berry'), 'gone from this session');
  assert.ok((await readStoredBank(page)).berry, 'still in storage');
});

test('a long list draws the rows near the view, in order, and every row is reachable by scrolling', async () => {
  const many = Array.from({ length: 400 }, (_, i) => storedRecord(`w${String(i).padStart(3, '0')}`, {
    userOrder: i, introduced: true, familiarity: i % 6, pos: 'n', tr: i % 2 ? '词' : '一个很长的释义，'.repeat(i % 5 + 1), grade: i % 3 ? '初中' : '',
  }));
  const page = await openLibrary({ records: many });
  const drawn = () => page.evaluate(() => [...document.querySelectorAll('#libList > *')].map((r) => [r.className, r.dataset.pos, r.querySelector('.lr-w').textContent]));
  let rows = await drawn();
  assert.equal((await readLibrary(page)).title, '词书 · 点选筛选 · 共 400 词 · 已掌握 66');
  assert.ok(rows.length > 5 && rows.length < 100, `${rows.length} rows in the document`);
  assert.deepEqual(rows[0], ['card tap lib-row', '0', 'w399']);
  rows.forEach((r, i) => assert.deepEqual([r[0], r[1]], ['card tap lib-row', String(i)]));

  // Down to the end of the list, a screenful at a time.
  const seen = new Set();
  for (let guard = 0; guard < 200; guard++) {
    for (const r of await drawn()) seen.add(r[2]);
    const atEnd = await page.evaluate(async () => {
      const s = document.getElementById('scr-library');
      const before = s.scrollTop;
      s.scrollTop += s.clientHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return s.scrollTop === before;
    });
    if (atEnd) break;
  }
  assert.equal(seen.size, 400, 'every word was drawn on the way down');
  rows = await drawn();
  assert.deepEqual(rows.at(-1).slice(1), ['399', 'w000']);
  for (let i = 1; i < rows.length; i++) assert.equal(Number(rows[i][1]), Number(rows[i - 1][1]) + 1, 'drawn rows are consecutive');
  const last = await page.evaluate(() => {
    const row = document.querySelector('#libList > :last-child').getBoundingClientRect();
    const view = document.getElementById('scr-library').getBoundingClientRect();
    return row.bottom <= view.bottom + 1 && row.top >= view.top;
  });
  assert.ok(last, 'the last row is in view at the end of the list');

  // The last row opens the review on the whole list, at its place.
  await page.click('#libList > :last-child');
  await page.waitForSelector('#scr-review.is-open');
  assert.equal(await page.textContent('#fWord'), 'w000');
  assert.equal(await page.textContent('#rvCnt'), '400 / 400');
  await page.click('#rvLibPrev');
  assert.equal(await page.textContent('#fWord'), 'w001');
});

test('a deletion in a long list keeps the other rows drawn and reads as the list drawn again', async () => {
  const many = Array.from({ length: 400 }, (_, i) => storedRecord(`d${String(i).padStart(3, '0')}`, {
    userOrder: i, introduced: true, familiarity: i % 6, pos: 'n', tr: i % 2 ? '词' : '一个很长的释义，'.repeat(i % 5 + 1), grade: '初中',
  }));
  const page = await openLibrary({ records: many });
  const drawn = () => page.evaluate(() => [...document.querySelectorAll('#libList > *')].map((r) => [r.dataset.pos, r.dataset.review]));
  await page.evaluate(async () => {
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))));
    window.__rows = new Map([...document.querySelectorAll('#libList > .lib-row')].map((r) => [r.dataset.review, r]));
  });
  await page.click('#libList .lib-del[data-del="d397"]');
  await page.click('#libList .lib-del[data-del="d397"]');
  const after = await drawn();
  // Rows drawn before and after the deletion: each is still the element it was.
  const redrawn = await page.evaluate(() => [...document.querySelectorAll('#libList > .lib-row')]
    .filter((r) => window.__rows.has(r.dataset.review) && window.__rows.get(r.dataset.review) !== r).map((r) => r.dataset.review));
  assert.ok(!after.some(([, key]) => key === 'd397'), 'the word is gone');
  assert.deepEqual(after.slice(0, 3), [['0', 'd399'], ['1', 'd398'], ['2', 'd396']]);
  after.forEach(([pos], i) => assert.equal(pos, String(i), 'drawn rows are consecutive from the top'));
  assert.deepEqual(redrawn, [], 'no row drawn before is built again');
  assert.equal((await readLibrary(page)).title, '词书 · 点选筛选 · 共 399 词 · 已掌握 66');
  await page.click('.tab[data-scr="today"]');
  await page.click('.tab[data-scr="library"]');
  assert.deepEqual(await drawn(), after, 'the list drawn again is the same');
});

test('a scroll frame measures only the rows it brings in, and the list start is not read again', async () => {
  const many = Array.from({ length: 400 }, (_, i) => storedRecord(`m${String(i).padStart(3, '0')}`, {
    userOrder: i, introduced: true, familiarity: i % 6, pos: 'n', tr: '词', grade: '初中',
  }));
  const page = await openLibrary({ records: many });
  const r = await page.evaluate(async () => {
    const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))));
    const s = document.getElementById('scr-library');
    const list = document.getElementById('libList');
    await frames();
    const reads = { height: 0, listBox: 0 };
    const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight');
    const box = Element.prototype.getBoundingClientRect;
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get() { if (this.classList.contains('lib-row')) reads.height++; return height.get.call(this); },
    });
    Element.prototype.getBoundingClientRect = function () { if (this === list) reads.listBox++; return box.call(this); };
    const before = new Set(list.children);
    s.scrollTop += 300;
    await frames();
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', height);
    Element.prototype.getBoundingClientRect = box;
    const added = [...list.children].filter((row) => !before.has(row)).length;
    return { ...reads, added, drawn: list.children.length };
  });
  assert.ok(r.added > 0, 'the scroll brought rows in');
  assert.ok(r.height <= r.added, `${r.height} heights read for ${r.added} new rows of ${r.drawn} drawn`);
  assert.equal(r.listBox, 0);
});

test('drawing the library again keeps the book chips while the books stay the same', async () => {
  const page = await openLibrary();
  const kept = await page.evaluate(async () => {
    window.__chip = document.querySelector('#bookBar .book-chip[data-bk="gk"]');
    document.querySelector('.tab[data-scr="today"]').click();
    document.querySelector('.tab[data-scr="library"]').click();
    return document.querySelector('#bookBar .book-chip[data-bk="gk"]') === window.__chip;
  });
  assert.ok(kept, 'the same chip element');
  await page.click('#bookBar .book-chip[data-bk="gk"]');
  assert.ok(await page.$eval('#bookBar .book-chip[data-bk="gk"]', (c) => c.classList.contains('active')), 'a chosen book still shows as chosen');
});
