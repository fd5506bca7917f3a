// The word card in the real page: masking before and after the reveal, shrink-to-fit,
// the reference extras and their caps, the navigation footer, pronunciation, markup in
// dictionary data, and a word drawn from the built-in data files.
//
// Each test opens the mounted app and draws cards through the card module with a
// context of its own (same page, same skeleton), so the review state is set directly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, ARTIFACTS_DIR } from '../support/browser.mjs';
import { dataDir } from '../../../tools/page-files.mjs';
import { rankByTier } from '../../src/dict/exchange.js';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

/**
 * Opens the app and installs a card on a test context (kept on window.__cardTest):
 * loadDict, maybeReconsolidate and finish are recorded in __cardTest.calls; Audio is
 * replaced by a recorder (__cardTest.played).
 */
async function openCardPage(opts) {
  const page = await h.openApp(opts);
  await page.evaluate(async () => {
    const { createAppContext } = await import('/src/frame/ctx.js');
    const card = await import('/src/learn/card.js');
    const ctx = createAppContext();
    const t = { ctx, calls: [], played: [] };
    window.__cardTest = t;
    ctx.fns.loadDict = async (word) => { t.calls.push(['loadDict', word]); };
    ctx.fns.maybeReconsolidate = () => t.calls.push(['maybeReconsolidate']);
    ctx.fns.finish = () => t.calls.push(['finish']);
    window.Audio = class {
      constructor(url) { this.url = url; }
      addEventListener() {}
      play() { t.played.push(this.url); return Promise.resolve(); }
    };
    card.installCardRenderer(ctx);
    document.getElementById('scr-review').classList.add('is-open');
  });
  return page;
}

/** Sets the review state (and optionally the quiz default, dictApi, base) and draws. */
async function draw(page, opts) {
  await page.evaluate(async (o) => {
    const store = await import('/src/data/store.js');
    const { ctx } = window.__cardTest;
    if (o.quizDefault !== undefined) store.patchSettings({ quizDefault: o.quizDefault });
    if (o.dictApi) {
      for (const k of Object.keys(ctx.dictApi)) delete ctx.dictApi[k];
      Object.assign(ctx.dictApi, o.dictApi);
    }
    if (o.base) ctx.BOOT_ECDICT = o.base;
    if (o.records) ctx.state.Q = o.records.map((r) => ({ ...r, __id: r.word }));
    if (o.idx !== undefined) ctx.state.idx = o.idx;
    if (o.mode) ctx.state.reviewMode = o.mode;
    if (o.phase) ctx.state.phase = o.phase;
    ctx.state.revealed = o.revealed === true;
    ctx.fns.renderCard();
  }, opts);
}

/** What the card shows, read from the DOM. */
function readCard(page) {
  return page.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const vis = (el) => getComputedStyle(el).visibility;
    const cls = (el) => [...el.classList];
    return {
      hint: $('#rvHint').textContent,
      word: { text: $('#fWord').textContent, cls: cls($('#fWord')), visibility: vis($('#fWord')) },
      ph: { text: $('#fPh').textContent, cls: cls($('#fPh')), visibility: vis($('#fPh')) },
      posHidden: $('#fPos').classList.contains('hidden'),
      tr: { visibility: vis($('#fTr')), cls: cls($('#fTr')) },
      senses: [...document.querySelectorAll('#fTr .sense-line')].map((line) => [...line.children].map((c) => ({
        cls: c.className, text: c.textContent,
      }))),
      chips: [...document.querySelectorAll('#fTags .chip')].map((c) => c.textContent),
      extraHidden: $('#fExtra').classList.contains('hidden'),
      extraHtml: $('#fExtra').innerHTML,
      buttons: [...document.querySelectorAll('#rvButtons .fb-btn')].map((b) => [b.classList.contains('is-disabled'), b.getAttribute('aria-disabled')]),
      buttonsHidden: $('#rvButtons').classList.contains('hidden'),
      gesture: { html: $('#rvGesture').innerHTML, cls: cls($('#rvGesture')) },
      libnavHidden: $('#rvLibnav').classList.contains('hidden'),
      libdataHidden: $('#rvLibdata').hidden,
      peekHidden: $('#rvPeek').classList.contains('hidden'),
      peekable: $('#flash').classList.contains('peekable'),
      badge: { text: $('#rvBadge').textContent, hidden: $('#rvBadge').classList.contains('hidden') },
      cnt: $('#rvCnt').textContent,
      prog: $('#rvProg').style.width,
    };
  });
}

/** The extras as [label, [content texts]] per block. */
function readExtras(page) {
  return page.evaluate(() => [...document.querySelectorAll('#fExtra .ex-block')].map((block) => {
    const [label, ...rest] = block.children;
    return [label.tagName + ':' + label.textContent, rest.map((el) => el.textContent)];
  }));
}

const PRESENT = { word: 'present', ph: '/ˈprez(ə)nt/', pos: 'n/j/v', tr: '现在；礼物', grade: '初中', exam: 'zk cet4', count: 'U' };
const APPLE = { word: 'apple', ph: "/'æpl/", pos: 'n', tr: '苹果, 家伙', grade: '小学', exam: '', tier: ['gre'], count: 'U' };

test('quiz with the Chinese side first: the English is hidden until the reveal', async () => {
  const page = await openCardPage();
  await draw(page, { quizDefault: 'zh', mode: 'quiz', records: [PRESENT, APPLE], idx: 0 });
  let c = await readCard(page);
  assert.equal(c.hint, '轻触单词卡查看英文');
  assert.equal(c.word.text, 'present');
  assert.ok(c.word.cls.includes('masked'));
  assert.equal(c.word.visibility, 'hidden');
  assert.ok(c.ph.cls.includes('masked'));
  assert.equal(c.ph.visibility, 'hidden');
  assert.equal(c.ph.text, '', 'built-in senses carry their own phonetics');
  assert.equal(c.tr.visibility, 'visible');
  // Three built-in senses: part of speech and translation shown, no per-sense phonetic, no [U].
  assert.deepEqual(c.senses, [
    [{ cls: 'pos-inline', text: 'n' }, { cls: '', text: '礼物；现在' }],
    [{ cls: 'pos-inline', text: 'adj' }, { cls: '', text: '现在的；出席的' }],
    [{ cls: 'pos-inline', text: 'v' }, { cls: '', text: '呈现；颁发；提出' }],
  ]);
  assert.deepEqual(c.chips, ['初中', '中考', '四级']);
  assert.deepEqual(c.buttons, [[true, 'true'], [true, 'true'], [true, 'true']]);
  assert.ok(c.peekable);
  assert.ok(c.gesture.cls.includes('is-disabled'));
  assert.equal(c.gesture.html, '← 滑 不熟 · 上滑 <b>磕碰</b> · 已熟 滑 → ｜ 键盘 <b>1 / 2 / 3</b>');
  assert.ok(c.extraHidden);
  assert.equal(c.extraHtml, '');
  assert.ok(c.libnavHidden && c.libdataHidden && c.peekHidden && c.posHidden && !c.buttonsHidden);
  assert.deepEqual(c.badge, { text: '', hidden: true });
  assert.equal(c.cnt, '1 / 2');
  assert.equal(c.prog, '50%');

  await draw(page, { revealed: true });
  c = await readCard(page);
  assert.equal(c.hint, '核对答案，选择熟悉程度');
  assert.ok(!c.word.cls.includes('masked'));
  assert.equal(c.word.visibility, 'visible');
  assert.equal(c.ph.visibility, 'visible');
  assert.deepEqual(c.senses.map((line) => line.map((s) => s.text)), [
    ['/ˈprezənt/', 'n', '礼物；现在'],
    ['/ˈprezənt/', 'adj', '现在的；出席的'],
    ['/prɪˈzent/', 'v', '呈现；颁发；提出'],
  ]);
  assert.equal(c.senses[0][0].cls, 'sense-ph');
  assert.deepEqual(c.chips, ['初中', '中考', '四级'], 'chips stay after the reveal');
  assert.deepEqual(c.buttons, [[false, 'false'], [false, 'false'], [false, 'false']]);
  assert.ok(!c.peekable);
  assert.ok(!c.gesture.cls.includes('is-disabled'));
  assert.ok(c.extraHidden, 'no extras in quiz mode, even revealed');
  assert.deepEqual(h.errors(page), []);
});

test('quiz with the English side first: the senses block is hidden until the reveal', async () => {
  const page = await openCardPage();
  await draw(page, { quizDefault: 'en', mode: 'quiz', records: [PRESENT, APPLE], idx: 1 });
  let c = await readCard(page);
  assert.equal(c.hint, '轻触单词卡查看中文');
  assert.equal(c.word.visibility, 'visible');
  assert.ok(!c.word.cls.includes('masked'));
  assert.equal(c.ph.text, "/'æpl/");
  assert.equal(c.ph.visibility, 'visible');
  assert.equal(c.tr.visibility, 'hidden');
  assert.deepEqual(c.senses, [[
    { cls: 'pos-inline', text: 'n' }, { cls: 'pos-inline unc', text: '[U]' }, { cls: 'masked', text: '苹果, 家伙' },
  ]]);
  assert.deepEqual(c.chips, ['小学', 'GRE'], 'tier list stands in for an empty exam text');
  assert.equal(c.cnt, '2 / 2');
  assert.equal(c.prog, '100%');

  await draw(page, { revealed: true });
  c = await readCard(page);
  assert.equal(c.tr.visibility, 'visible');
  assert.equal(c.senses[0][2].cls, '');

  // The built-in word shows its per-sense phonetics while the English side shows.
  await draw(page, { idx: 0, revealed: false });
  c = await readCard(page);
  assert.equal(c.senses.length, 3);
  assert.equal(c.senses[2][0].text, '/prɪˈzent/');
  assert.ok(c.senses.every((line) => line.at(-1).cls === 'masked'));
  // An empty quiz default counts as the Chinese side first.
  await draw(page, { quizDefault: '', idx: 1 });
  assert.equal((await readCard(page)).hint, '轻触单词卡查看英文');
  assert.deepEqual(h.errors(page), []);
});

test('a long headword shrinks to fit the room beside the speaker, never below 28 px', async () => {
  const page = await openCardPage();
  // The headword is sized by its text (as an inline block or a flex item), so its scroll
  // width is the width the word needs.
  await page.addStyleTag({
    content: '#flash{box-sizing:border-box;width:320px;padding-left:24px;padding-right:24px}'
      + '#fWord{display:inline-block;font-size:44px;white-space:nowrap;font-family:sans-serif}',
  });
  const measure = () => page.evaluate(() => {
    const w = document.getElementById('fWord');
    const card = document.getElementById('flash');
    // The speaker (34 px) and the 8 px gap share the line.
    const room = card.clientWidth - 48 - 8 - 34 - 8;
    const applied = w.style.fontSize;
    w.style.fontSize = '';
    const natural = w.scrollWidth;
    w.style.fontSize = applied;
    return { applied, natural, room, now: w.scrollWidth, lines: Math.round(w.getBoundingClientRect().height / parseFloat(getComputedStyle(w).lineHeight)) };
  });
  await draw(page, { quizDefault: 'en', mode: 'quiz', records: [{ word: 'cat' }], idx: 0 });
  let m = await measure();
  assert.equal(m.applied, '', 'a word that fits keeps the stylesheet size');

  await draw(page, { records: [{ word: 'responsible' }] });
  m = await measure();
  assert.ok(m.natural > m.room, 'the fixture word is wider than the room');
  const expected = Math.max(28, Math.floor((44 * m.room) / m.natural));
  assert.ok(expected > 28, 'the fixture word shrinks above the floor');
  assert.equal(m.applied, `${expected}px`);
  assert.ok(m.now <= m.room, `shrunk word fits (${m.now} <= ${m.room})`);

  await draw(page, { records: [{ word: 'pneumonoultramicroscopicsilicovolcanoconiosis' }] });
  m = await measure();
  assert.equal(m.applied, '28px');
  assert.ok(m.now <= m.room, `a word too long even at 28 px breaks inside the room (${m.now} <= ${m.room})`);
  assert.ok(m.lines >= 2, 'on more lines');

  await draw(page, { records: [{ word: 'cat' }] });
  m = await measure();
  assert.equal(m.applied, '', 'the next card starts from the stylesheet size again');
  assert.equal(m.lines, 1);
  assert.deepEqual(h.errors(page), []);
});

test('long headwords stay beside the speaker and inside the card at phone and desktop widths', async () => {
  for (const width of [320, 390, 1280]) {
    const page = await openCardPage({ viewport: { width, height: 800 } });
    for (const word of ['as a matter of fact', 'internationalization', 'incomprehensibility', 'responsibility', 'cat']) {
      await draw(page, { mode: 'reference', records: [{ word, tr: '释义' }], idx: 0 });
      const g = await page.evaluate(() => {
        const w = document.getElementById('fWord');
        const spk = document.getElementById('fSpk');
        const card = document.getElementById('flash');
        const range = document.createRange();
        range.selectNodeContents(w);
        const text = range.getBoundingClientRect();
        const s = spk.getBoundingClientRect();
        const c = card.getBoundingClientRect();
        const cs = getComputedStyle(card);
        return {
          textLeft: text.left, textRight: text.right, spkLeft: s.left, spkRight: s.right,
          cardLeft: c.left + card.clientLeft + parseFloat(cs.paddingLeft),
          cardRight: c.left + card.clientLeft + card.clientWidth - parseFloat(cs.paddingRight),
          size: parseFloat(getComputedStyle(w).fontSize),
          overflow: w.scrollWidth - w.clientWidth,
        };
      });
      const at = `${word} at ${width} px`;
      assert.ok(g.textRight <= g.spkLeft - 8 + 0.5, `${at}: the word ends ${(g.textRight - g.spkLeft).toFixed(1)} px from the speaker`);
      assert.ok(g.textLeft >= g.cardLeft - 0.5, `${at}: the word starts inside the card`);
      assert.ok(g.spkRight <= g.cardRight + 0.5, `${at}: the speaker stays inside the card`);
      assert.ok(g.size >= 28, `${at}: ${g.size} px`);
      assert.ok(g.overflow <= 0, `${at}: nothing overflows the word's box`);
    }
    await draw(page, { mode: 'reference', records: [{ word: 'internationalization', tr: '国际化' }], idx: 0 });
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    await page.locator('#flash').screenshot({ path: join(ARTIFACTS_DIR, `card-headword-${width}.png`) });
    await page.close();
  }
});

test('a headword too wide even at 28 px breaks inside the word with a hyphen, and reads as the word', async () => {
  for (const width of [320, 390]) {
    const page = await openCardPage({ viewport: { width, height: 800 } });
    for (const word of ['internationalization', 'incomprehensibility']) {
      await draw(page, { mode: 'reference', records: [{ word, tr: '释义' }], idx: 0 });
      const g = await page.evaluate(() => {
        const w = document.getElementById('fWord');
        const text = w.firstChild;
        const range = document.createRange();
        // The line each letter is drawn on, and what lies between two letters on different lines.
        const letters = [];
        for (let i = 0; i < text.length; i++) {
          if (text.data[i] === '\u00AD') continue;
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          letters.push({ at: i, top: Math.round(range.getBoundingClientRect().top) });
        }
        const breaks = [];
        for (let k = 1; k < letters.length; k++) {
          if (letters[k].top > letters[k - 1].top) breaks.push(text.data.slice(letters[k - 1].at + 1, letters[k].at));
        }
        return { breaks, hyphens: getComputedStyle(w).hyphens, read: w.textContent.replaceAll('\u00AD', '') };
      });
      const at = `${word} at ${width} px`;
      assert.ok(g.breaks.length >= 1, `${at}: the word is on more than one line`);
      assert.deepEqual(g.breaks, g.breaks.map(() => '\u00AD'), `${at}: every break is at a soft hyphen, drawn as a hyphen`);
      assert.equal(g.hyphens, 'manual');
      assert.equal(g.read, word);
    }
    await page.close();
  }
});

const BASE = [
  { sw: 'happy', ph: '', en: '', forms: {}, tier: ['zk', 'gk'] },
  { sw: 'cheerful', ph: '', en: '', forms: {}, tier: ['cet4'] },
  { sw: 'glad', ph: '', en: '', forms: {}, tier: ['gre'] },
  { sw: 'joyful', ph: '', en: '', forms: {} },
  { sw: 'sad', ph: '', en: '', forms: {}, tier: ['zk'] },
];

test('reference extras: order, caps and tier ranking', async () => {
  const page = await openCardPage();
  const entry = {
    examples: ['e1', 'e2', 'e3', 'e4'],
    syn: ['s1', 'glad', 's3', 'happy', 'cheerful', 's6', 'joyful', 's8'],
    ant: ['sad'],
    forms: { plural: 'joys' },
    phrases: [1, 2, 3, 4, 5, 6, 7].map((n) => ({ p: `p${n}`, tr: n % 2 ? `义${n}` : '' })),
    relWords: ['r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8', 'r9', 'r10'],
  };
  const joy = { word: 'joy', pos: 'n', tr: '欢乐', familiarity: 3, ex: ['own'], syn: ['x'], forms: { plural: 'joys', past: 'p:joyed/d:joyed' } };
  await draw(page, { mode: 'reference', base: BASE, dictApi: { joy: entry }, records: [joy], idx: 0 });
  const extras = await readExtras(page);
  assert.deepEqual(extras, [
    ['B:例句', ['e1', 'e2', 'e3']],
    ['B:近义', ['happy · cheerful · glad · joyful · s1']],
    ['B:反义', ['sad']],
    ['B:变形', ['复数joys']],
    ['B:短语', ['p1 义1 · p2 · p3 义3 · p4 · p5 义5 · p6']],
    ['B:同根词', ['r1 · r2 · r3 · r4 · r5 · r6 · r7 · r8']],
  ]);
  const detail = await page.evaluate(() => ({
    paragraphs: document.querySelectorAll('#fExtra .ex-block p').length,
    italics: [...document.querySelectorAll('#fExtra i')].map((i) => i.textContent),
    forms: [...document.querySelectorAll('#fExtra .forms .form-row .form-item')].map((i) => [
      i.querySelector('.fk').textContent, i.querySelector('.fv').textContent]),
    hidden: document.getElementById('fExtra').classList.contains('hidden'),
  }));
  assert.equal(detail.paragraphs, 3);
  assert.deepEqual(detail.italics, ['义1', '义3', '义5']);
  assert.deepEqual(detail.forms, [['复数', 'joys']], 'the exchange-code value is dropped');
  assert.equal(detail.hidden, false);
  const c = await readCard(page);
  assert.equal(c.hint, '');
  assert.ok(c.buttonsHidden && !c.libnavHidden && c.libdataHidden && !c.peekable);
  assert.ok(c.gesture.cls.includes('hidden'));
  assert.deepEqual(await page.evaluate(() => window.__cardTest.calls), [], 'an entry present: no load');
  assert.deepEqual(h.errors(page), []);
});

test('reference extras fall back to the record, and load the missing entry', async () => {
  const page = await openCardPage();
  const rec = {
    word: 'walk', pos: 'v', vclass: 'vi', tr: '走',
    ex: ['a', 'b', 'c', 'd'], syn: ['stroll', 'amble'], ant: [],
    forms: { third: 'walks', past: 'walked', done: 'walked', ing: 'walking' },
  };
  await draw(page, { mode: 'reference', dictApi: {}, records: [rec], idx: 0 });
  assert.deepEqual(await readExtras(page), [
    ['B:例句', ['a', 'b', 'c']],
    ['B:近义', ['stroll · amble']],
    ['B:变形', ['三单walks现在分词walking过去式walked过去分词walked']],
  ]);
  const rows = await page.evaluate(() => [...document.querySelectorAll('#fExtra .form-row')].map((r) =>
    [...r.querySelectorAll('.fk')].map((k) => k.textContent)));
  assert.deepEqual(rows, [['三单'], ['现在分词'], ['过去式', '过去分词']]);
  assert.deepEqual((await readCard(page)).senses[0].map((s) => s.text), ['vi', '走']);
  await page.waitForFunction(() => window.__cardTest.calls.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__cardTest.calls), [['loadDict', 'walk']]);

  // Record and entry forms that hold only exchange codes give no forms block.
  await draw(page, {
    dictApi: { go: { examples: [], syn: [], ant: [], forms: { past: 'done:gone' } } },
    records: [{ word: 'go', forms: { past: 'p:went/d:gone' } }],
  });
  assert.deepEqual(await readExtras(page), []);
  assert.deepEqual(h.errors(page), []);
});

test('markup in records and dictionary answers is shown as text', async () => {
  const page = await openCardPage();
  const evil = '<img src=x onerror="window.__pwned=1">';
  const rec = {
    word: `w${evil}`, ph: evil, pos: 'n', tr: evil, grade: evil, exam: `zk ${evil}`, phrase: true,
    ex: [evil], forms: { plural: evil }, familiarity: 2,
  };
  const entry = { syn: [evil], ant: [evil], phrases: [{ p: evil, tr: evil }], relWords: [evil], examples: [] };
  await draw(page, { mode: 'reference', dictApi: { [rec.word]: entry }, records: [rec, { word: 'b' }], idx: 0 });
  const out = await page.evaluate(() => ({
    images: document.querySelectorAll('#scr-review img').length,
    pwned: window.__pwned === 1,
    text: document.getElementById('flash').textContent,
  }));
  assert.equal(out.images, 0);
  assert.equal(out.pwned, false);
  assert.ok(out.text.includes('<img src=x onerror="window.__pwned=1">'));
  const c = await readCard(page);
  assert.deepEqual(c.chips, [evil, '中考', '<IMG', 'SRC=X', 'ONERROR="WINDOW.__PWNED=1">', '短语词']);
  assert.deepEqual(c.senses, [[{ cls: '', text: evil }]], 'a phrase has no part of speech');
  assert.equal((await readExtras(page)).length, 6);
  assert.deepEqual(h.errors(page), []);
});

test('data of unexpected shapes does not break the card', async () => {
  const page = await openCardPage();
  const rec = {
    word: 'odd', tier: 'zk gk', exam: 42, syn: [1, null, 'fine', { w: 'x' }], ex: 'not a list',
    forms: 'p:went', familiarity: 'high', pos: ['n'], vclass: 7, tr: null, count: 'U',
  };
  const entry = {
    examples: 'no', syn: {}, ant: [null], forms: ['x'],
    phrases: [{ p: 5 }, 'plain', { p: 'ok', tr: 7 }, null], relWords: [null, 'root'], audio: 'x',
  };
  await draw(page, { mode: 'reference', dictApi: { odd: entry }, records: [rec, 'not a record'], idx: 0 });
  assert.deepEqual(await readExtras(page), [
    ['B:近义', ['fine']],
    ['B:短语', ['plain · ok 7']],
    ['B:同根词', ['root']],
  ]);
  const c = await readCard(page);
  assert.deepEqual(c.chips, []);
  assert.deepEqual(c.senses, [[{ cls: 'pos-inline unc', text: '[U]' }, { cls: '', text: '' }]]);
  assert.equal(await page.textContent('#rvLibnav b'), 'L0');
  await draw(page, { idx: 1 });
  assert.equal((await readCard(page)).cnt, '2 / 2');
  // A word such as "constructor" is drawn from its own record, not from inherited names.
  await draw(page, { records: [{ word: 'constructor', pos: 'n', tr: '建造者', exam: 'constructor' }], idx: 0 });
  const k = await readCard(page);
  assert.deepEqual(k.senses, [[{ cls: 'pos-inline', text: 'n' }, { cls: '', text: '建造者' }]]);
  assert.deepEqual(k.chips, ['CONSTRUCTOR']);
  assert.deepEqual(h.errors(page), []);
});

test('reference navigation: previous and next, ends disabled, single word invisible', async () => {
  const page = await openCardPage();
  const records = ['one', 'two', 'three'].map((word, i) => ({ word, tr: word, familiarity: i + 1 }));
  await draw(page, { mode: 'reference', dictApi: { one: {}, two: {}, three: {} }, records, idx: 0 });
  const nav = () => page.evaluate(() => {
    const p = document.getElementById('rvLibPrev');
    const n = document.getElementById('rvLibNext');
    return {
      prev: [p.textContent, p.disabled, p.style.visibility, p.className],
      next: [n.textContent, n.disabled, n.style.visibility, n.className],
      fam: document.querySelector('#rvLibnav').textContent.replace(p.textContent, '').replace(n.textContent, ''),
      bold: document.querySelector('#rvLibnav b').textContent,
      word: document.getElementById('fWord').textContent,
      cnt: document.getElementById('rvCnt').textContent,
      idx: window.__cardTest.ctx.state.idx,
    };
  });
  let n = await nav();
  assert.deepEqual(n.prev, ['◀ 上一词', true, '', 'lib-nav-btn']);
  assert.deepEqual(n.next, ['下一词 ▶', false, '', 'lib-nav-btn']);
  assert.equal(n.fam.trim(), '熟悉度 L1');
  assert.equal(n.bold, 'L1');

  await page.click('#rvLibNext');
  n = await nav();
  assert.deepEqual([n.word, n.cnt, n.idx, n.prev[1], n.next[1], n.bold], ['two', '2 / 3', 1, false, false, 'L2']);
  await page.click('#rvLibNext');
  n = await nav();
  assert.deepEqual([n.word, n.cnt, n.prev[1], n.next[1]], ['three', '3 / 3', false, true]);
  await page.click('#rvLibNext', { force: true });
  assert.equal((await nav()).idx, 2, 'the last word has no next');
  await page.click('#rvLibPrev');
  n = await nav();
  assert.deepEqual([n.word, n.idx], ['two', 1]);
  assert.equal(await page.evaluate(() => window.__cardTest.ctx.state.revealed), false);

  await draw(page, { records: [{ word: 'solo', familiarity: 0 }], idx: 0 });
  n = await nav();
  assert.deepEqual(n.prev.slice(1, 3), [true, 'hidden']);
  assert.deepEqual(n.next.slice(1, 3), [true, 'hidden']);
  assert.equal(await page.isVisible('#rvLibPrev'), false);
  assert.equal(await page.isVisible('#rvLibNext'), false);
  assert.deepEqual(h.errors(page), []);
});

test('past the end of the queue the card hands over to the session', async () => {
  const page = await openCardPage();
  await draw(page, { mode: 'quiz', records: [{ word: 'a' }], idx: 1, phase: 'main' });
  await draw(page, { phase: 're' });
  assert.deepEqual(await page.evaluate(() => window.__cardTest.calls), [['maybeReconsolidate'], ['finish']]);
});

test('the pronunciation button plays audio without starting a swipe', async () => {
  const page = await openCardPage();
  await draw(page, {
    mode: 'quiz', quizDefault: 'zh', records: [{ word: 'cat' }, { word: 'emu' }], idx: 0,
    dictApi: { cat: { audio: { uk: 'https://audio.test/cat-uk.mp3', us: 'https://audio.test/cat-us.mp3' } } },
  });
  await page.evaluate(() => {
    const t = window.__cardTest;
    t.cardEvents = [];
    const card = document.getElementById('flash');
    card.addEventListener('pointerdown', () => t.cardEvents.push('pointerdown'));
    card.addEventListener('click', () => t.cardEvents.push('click'));
  });
  await page.click('#fSpk', { force: true });
  await page.waitForFunction(() => window.__cardTest.played.length > 0);
  const t = await page.evaluate(() => ({ played: window.__cardTest.played, events: window.__cardTest.cardEvents }));
  assert.deepEqual(t.played, ['https://audio.test/cat-us.mp3']);
  assert.deepEqual(t.events, ['click'], 'the press stays on the button; the click reaches the card');

  // No audio: the entry is loaded first; still none gives the toast.
  await draw(page, { idx: 1 });
  await page.click('#fSpk', { force: true });
  await page.waitForFunction(() => document.querySelector('#toast').classList.contains('show'));
  assert.equal(await page.textContent('#toast .toast-msg'), '暂无发音');
  assert.deepEqual(await page.evaluate(() => window.__cardTest.calls), [['loadDict', 'emu']]);
});

const shipped = dataDir();
const haveData = ['lumorel_grade_merged.json', 'lumorel_ecdict_subset.json'].every((f) => existsSync(join(shipped, f)));

test('a word from the built-in data files shows every block', {
  skip: haveData ? false : `data files not found in ${shipped}`,
}, async () => {
  const page = await openCardPage();
  const syn = ['place', 'establish', 'zzzunknown', 'put', 'lay', 'position', 'fix', 'arrange'];
  const served = await page.evaluate(async (synonyms) => {
    const [gradeRes, baseRes] = await Promise.all([
      fetch('/lumorel_grade_merged.json'), fetch('/lumorel_ecdict_subset.json'),
    ]);
    const types = [gradeRes.headers.get('content-type'), baseRes.headers.get('content-type')];
    const grade = await gradeRes.json();
    const base = await baseRes.json();
    const g = grade.set;
    const b = base.find((e) => e.sw === 'set');
    // The fields a lookup of "set" fills in from the two tiers.
    const record = {
      word: 'set', ph: g.ph, pos: g.pos, tr: b.tr, en: g.en, grade: g.grade, exam: g.exam,
      tier: b.tier, vclass: b.vclass, forms: b.forms, familiarity: 4, phrase: false,
    };
    const { ctx } = window.__cardTest;
    ctx.BOOT_ECDICT = base;
    ctx.dictApi.set = {
      examples: ['Set the table. / 摆桌子。'], syn: synonyms, ant: ['remove'], forms: {},
      phrases: [{ p: 'set up', tr: '建立' }], relWords: ['setting', 'setter'],
    };
    ctx.state.Q = [record];
    ctx.state.idx = 0;
    ctx.state.reviewMode = 'reference';
    ctx.state.revealed = false;
    ctx.fns.renderCard();
    return { types, record };
  }, syn);
  assert.deepEqual(served.types, ['application/json; charset=utf-8', 'application/json; charset=utf-8']);
  const c = await readCard(page);
  assert.equal(c.word.text, 'set');
  assert.equal(c.ph.text, '/set/');
  assert.deepEqual(c.senses[0].map((s) => s.cls), ['pos-inline', '']);
  assert.equal(c.senses[0][0].text, 'n/vt/vi/adj');
  assert.equal(c.chips[0], '初中');
  assert.deepEqual(c.chips.slice(1), served.record.exam.split(' ').map((k) => ({
    zk: '中考', gk: '高考', cet4: '四级', cet6: '六级', ky: '考研', toefl: '托福', ielts: '雅思', gre: 'GRE',
  })[k]));
  const base = JSON.parse(readFileSync(join(shipped, 'lumorel_ecdict_subset.json'), 'utf8'));
  const ranked = rankByTier({ BOOT_ECDICT: base }, syn, 5);
  const extras = await readExtras(page);
  assert.deepEqual(extras.map(([label]) => label), ['B:例句', 'B:近义', 'B:反义', 'B:变形', 'B:短语', 'B:同根词']);
  assert.equal(extras[1][1][0], ranked.join(' · '));
  assert.ok(!ranked.includes('zzzunknown'));
  assert.equal(extras[3][1][0], '复数sets三单sets现在分词setting过去式set过去分词set');
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  await page.locator('#scr-review').screenshot({ path: join(ARTIFACTS_DIR, 'card-reference-set.png') });
  assert.deepEqual(h.errors(page), []);
});
