// The pure side of adding a word: typed text cleaned, lookup steps and the word they name,
// the new record field by field, the pending-word cap and the enrichment copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  typedWord,
  isTooLong,
  MAX_WORD_LENGTH,
  compactForm,
  lookupSteps,
  resolveTypedWord,
  isHit,
  canHoldWord,
  refusalText,
  examTextOf,
  nextUserOrder,
  buildNewWordRecord,
  capOf,
  isRefusedByCap,
  enrichedRecord,
  tierLabel,
  placementLabel,
} from '../../src/bank/new-word.js';
import { makeEcdictLookup, resolveWord } from '../../src/dict/resolve.js';
import { applyInitialFamiliarity } from '../../src/learn/srs.js';
import { addDays } from '../../src/data/records.js';
import { validateBank } from '../../src/transfer/import.js';

const DAY = new Date(Date.UTC(2024, 4, 10));
const NOW = DAY.getTime() + 3 * 3600_000;

test('typed text becomes the bank word and its compact lookup form', () => {
  for (const [typed, word, compact] of [
    ['  Apple ', 'apple', 'apple'],
    ['Ice-Cream', 'ice-cream', 'icecream'],
    ["o'clock", "o'clock", 'oclock'],
    ['look  for', 'look  for', 'lookfor'],
    ['苹果', '苹果', ''],
    ['C++ 11', 'c++ 11', 'c11'],
  ]) {
    assert.equal(typedWord(typed), word, typed);
    assert.equal(compactForm(word), compact, typed);
  }
});

test('format and control characters never reach a typed word', () => {
  const cases = [
    // bidirectional override and pop: the text shown reversed is the text stored
    ['evil\u202Egnp.exe\u202C', 'evilgnp.exe'],
    ['apple\u200B', 'apple'],
    ['\uFEFFap\u200Dp\u200Cle\u2060', 'apple'],
    ['in\u00ADcredible', 'incredible'],
    ['\u2066look\u2069 for', 'look for'],
    ['apple\u0000\u0007\u001B\u007F\u009B', 'apple'],
    // pasted line breaks and tabs still part the words of a phrase
    ['look\tfor', 'look for'],
    ['look\r\nfor\n', 'look  for'],
    ['\u200B\u200B', ''],
    // letters of other scripts and marks that are part of words stay
    ['café', 'café'],
    ['苹果\u200B', '苹果'],
  ];
  for (const [typed, word] of cases) assert.equal(typedWord(typed), word, JSON.stringify(typed));
  assert.equal(typedWord('Apple\u200B'), typedWord('apple'), 'two words that look the same are one word');
});

test('the add field takes words up to its length limit', () => {
  assert.equal(MAX_WORD_LENGTH, 64);
  assert.equal(isTooLong('a'.repeat(MAX_WORD_LENGTH)), false);
  assert.equal(isTooLong('a'.repeat(MAX_WORD_LENGTH + 1)), true);
  assert.equal(isTooLong('as a matter of fact'), false);
  assert.equal(isTooLong('pneumonoultramicroscopicsilicovolcanoconiosis'), false);
});

test('lookup steps: a phrase as typed offline, then the compact form offline, then the text online', () => {
  const phrases = { 'look for': {}, 'get up': {}, 'set up': {}, setup: {} };
  const cases = [
    // typed, grade list, steps as [word, online, word added]
    ['apple', {}, [['apple', true, 'apple']]],
    ['苹果', {}, [['苹果', true, '苹果']]],
    ['ice-cream', {}, [['icecream', false, 'icecream'], ['ice-cream', true, 'ice-cream']]],
    // The compact form of a phrase the grade list holds is that phrase: it keeps its spaces.
    ['look  for', phrases, [['look  for', false, 'look  for'], ['lookfor', false, 'look  for'], ['look  for', true, 'look  for']]],
    // Otherwise the compact form is a word of its own, and that is the word added.
    ['may be', phrases, [['may be', false, 'may be'], ['maybe', false, 'maybe'], ['may be', true, 'may be']]],
    ['look for', {}, [['look for', false, 'look for'], ['lookfor', false, 'lookfor'], ['look for', true, 'look for']]],
    // "setup" is a word of the grade list beside the phrase "set up".
    ['set  up', phrases, [['set  up', false, 'set  up'], ['setup', false, 'setup'], ['set  up', true, 'set  up']]],
    ['ice-cream cone', phrases, [['ice-cream cone', false, 'ice-cream cone'], ['icecreamcone', false, 'icecreamcone'], ['ice-cream cone', true, 'ice-cream cone']]],
    // Contractions never take the compact step: their compact forms are other words.
    ...["we'll", "can't", "i'll", "she'll", "won't", "it's", "o'clock", "let's"].map((w) => [w, {}, [[w, true, w]]]),
  ];
  for (const [typed, overlay, steps] of cases) {
    assert.deepEqual(lookupSteps(typed, overlay).map((s) => [s.word, s.useOnline, s.named]), steps, typed);
  }
});

test('a typographic apostrophe is typed as the plain one', () => {
  assert.equal(typedWord('We\u2019ll'), "we'll");
  assert.equal(typedWord('o\u2018clock'), "o'clock");
});

// A grade list and a base shaped like the shipped files, cut down to the words in play.
// The base's headwords lost their apostrophes: "well", "cant" and "oclock" are its own
// entries for other words.
const OVERLAY = Object.assign(Object.create(null), {
  apple: { ph: "/'æpl/", pos: 'n', tr: '苹果', en: 'n. fruit', grade: '小学', exam: 'zk gk' },
  'ice-cream': { ph: '/aɪs kri:m/', pos: '', tr: '冰激凌', en: 'n. frozen dessert', grade: '初中', exam: null },
  'look for': { ph: '', pos: 'phr.', tr: '寻找；寻求', en: 'v. try to locate', grade: '小学', exam: null },
  "can't": { ph: '/kɑːnt/', pos: 'v', tr: '不能', en: 'cannot', grade: '小学', exam: null },
  "we'll": { ph: '/wiːl/', pos: '', tr: '我们将', en: '', grade: '小学', exam: null },
  "o'clock": { ph: "/ə'klɒk/", pos: 'adv', tr: '……点钟', en: '', grade: '小学', exam: null },
});
const BASE = [
  { sw: 'icecream', ph: 'aɪs kri:m', en: 'n. frozen dessert', forms: {}, tr: '冰淇淋' },
  { sw: 'oclock', ph: "ə'klɒk", en: '', forms: {}, tr: '...点钟', pos: 'n' },
  { sw: 'cant', ph: 'kænt', en: 'n. stock phrases', forms: {}, tr: '黑话；隐语', pos: 'n' },
  { sw: 'well', ph: 'wel', en: 'n. a deep hole for water', forms: {}, tr: '井, 泉水', pos: 'n' },
  { sw: 'prototype', ph: "'prəʊtətaɪp", en: 'n. a standard', forms: { plural: 'prototypes' }, tr: '原型', pos: 'n', tier: ['cet6', 'gre'] },
];

function offlineOptions(base = BASE) {
  // Any online step would leave the machine: fail loudly instead.
  const serverLookup = () => { throw new Error('online step reached'); };
  return { overlay: OVERLAY, ecdict: makeEcdictLookup(base), serverLookup };
}

test('the word added is the one whose meaning was found: the compact form when it answered', async () => {
  const cases = [
    // typed, word added, tier, grade, translation
    ['ice-cream', 'icecream', 'ecdict', undefined, '冰淇淋'],
    ["can't", "can't", 'overlay', '小学', '不能'],
    ["we'll", "we'll", 'overlay', '小学', '我们将'],
    ["o'clock", "o'clock", 'overlay', '小学', '……点钟'],
    ['look for', 'look for', 'overlay', '小学', '寻找；寻求'],
    ['prototype', 'prototype', 'ecdict', undefined, '原型'],
  ];
  for (const [typed, word, src, grade, tr] of cases) {
    const r = await resolveTypedWord(typed, offlineOptions());
    assert.deepEqual([r.w, r.src, r.grade, r.tr], [word, src, grade, tr], typed);
  }
});

test('a phrase takes the grade list\'s own entry, never another word\'s', async () => {
  const base = [
    ...BASE,
    { sw: 'lookfor', ph: '', en: 'v. search', forms: {}, tr: '寻找' },
    { sw: 'maybe', ph: "'meɪbiː", en: 'r. by chance', forms: {}, tr: '也许, 大概', pos: 'adv/n', tier: ['zk'] },
  ];
  const overlay = { ...OVERLAY, maybe: { ph: "/'meɪbiː/", pos: 'r/n', tr: '也许, 大概；可能性', en: 'r. by chance', grade: '初中', exam: 'zk' } };
  const options = { ...offlineOptions(base), overlay };
  const cases = [
    // typed, word added, tier, grade, translation
    ['look for', 'look for', 'overlay', '小学', '寻找；寻求'],
    // Two spaces: the base's compacted phrase answers, under the typed spelling.
    ['look  for', 'look  for', 'ecdict', undefined, '寻找'],
    ['may be', 'maybe', 'overlay', '初中', '也许, 大概；可能性'],
    ['ice-cream', 'icecream', 'ecdict', undefined, '冰淇淋'],
  ];
  for (const [typed, word, src, grade, tr] of cases) {
    const r = await resolveTypedWord(typed, options);
    assert.deepEqual([r.w, r.src, r.grade, r.tr], [word, src, grade, tr], typed);
  }
});

test('the built-in base never answers for a text with an apostrophe', async () => {
  // Even a base whose headword kept the apostrophe is not asked.
  const base = makeEcdictLookup([{ sw: "she'll", tr: '壳' }, { sw: 'shell', tr: '壳' }]);
  const r = await resolveWord("she'll", { overlay: {}, ecdict: base, useOnline: false });
  assert.equal(isHit(r), false);
  assert.equal(r.w, "she'll");
  // Offline and not in the grade list, a contraction is an honest miss under its own spelling.
  const calls = [];
  const miss = await resolveTypedWord("she'll", {}, async (w, opts) => { calls.push([w, opts.useOnline]); return { w, src: 'overlay' }; });
  assert.deepEqual(calls, [["she'll", true]]);
  assert.deepEqual([miss.w, isHit(miss)], ["she'll", false]);
});

test('a typed word whose compact form misses offline is asked online as typed', async () => {
  const calls = [];
  const fake = async (word, opts) => {
    calls.push([word, opts.useOnline]);
    return opts.useOnline ? { w: word, src: 'uapi', tr: '在线' } : { w: word, src: 'overlay' };
  };
  const r = await resolveTypedWord('zz-top', {}, fake);
  assert.deepEqual(calls, [['zztop', false], ['zz-top', true]]);
  assert.deepEqual({ w: r.w, src: r.src, tr: r.tr }, { w: 'zz-top', src: 'uapi', tr: '在线' });

  const miss = await resolveTypedWord('zz-top', {}, async (w) => ({ w, src: 'overlay' }));
  assert.equal(miss.w, 'zz-top', 'a miss names the typed word');
  assert.equal(isHit(miss), false);
  const chinese = await resolveTypedWord('苹果', {}, async (w) => ({ w, src: 'overlay' }));
  assert.equal(chinese.w, '苹果');
});

test('hits, and words the bank can hold', () => {
  assert.equal(isHit({ ph: '', pos: '', tr: '', en: 'x' }), true);
  assert.equal(isHit({ ph: '', tr: '', grade: '小学' }), false);
  assert.equal(isHit(null), false);
  for (const w of ['constructor', 'prototype', 'hasOwnProperty', 'a_b', "we'll", 'look for', 'rd']) assert.equal(canHoldWord(w), true, w);
  for (const w of ['__proto__', '__x', '', 'r&d', 'a"b', 'a`b', '<b>', 'x>y']) assert.equal(canHoldWord(w), false, w);
});

test('the add screen refuses what the import and the sync would refuse, saying why', () => {
  const cases = [
    ['r&d', '「r&d」不能加入词库：词条不能含 " ` < > & 这些字符。'],
    ['<b>', '「<b>」不能加入词库：词条不能含 " ` < > & 这些字符。'],
    ['__x', '「__x」不能加入词库：以 __ 开头的词条无法保存。'],
    ['apple', null],
    ["we'll", null],
  ];
  for (const [word, text] of cases) assert.equal(refusalText(word), text, word);
  // Every word the screen takes passes the import's check of a whole record.
  for (const word of ['apple', "we'll", 'look for', 'constructor', 'café']) {
    const record = buildNewWordRecord({ w: word, tr: '义' }, []);
    assert.equal(validateBank({ [word]: { ...record, addedAt: '2026-03-01T00:00:00.000Z', nextReview: '2026-03-01T00:00:00.000Z' } }), null, word);
  }
});

test('exam text: exam keys (text or list), else tier keys, else empty', () => {
  assert.equal(examTextOf({ exam: 'zk gk' }), 'zk gk');
  assert.equal(examTextOf({ exam: ['cet4', 'ky'] }), 'cet4 ky');
  assert.equal(examTextOf({ exam: '', tier: ['cet6', 'gre'] }), 'cet6 gre');
  assert.equal(examTextOf({ exam: null, tier: [] }), '');
  assert.equal(examTextOf({}), '');
});

test('userOrder is one above the highest numeric order, also after deletions', () => {
  assert.equal(nextUserOrder([]), 0);
  assert.equal(nextUserOrder([{ userOrder: 0 }, { userOrder: 7 }, { userOrder: 3 }]), 8);
  assert.equal(nextUserOrder([{ userOrder: 'x' }, { userOrder: NaN }, {}, null]), 0);
  assert.equal(nextUserOrder([{ userOrder: -5 }]), -4);
});

test('a new record from a grade-list result, field by field', () => {
  const result = { w: 'apple', src: 'overlay', ph: "/'æpl/", pos: 'n', tr: '苹果', en: 'n. fruit', grade: '小学', exam: 'zk gk', count: 'U' };
  const rec = buildNewWordRecord(result, [{ userOrder: 4 }], { now: NOW, day: DAY });
  assert.deepEqual(rec, {
    word: 'apple',
    addedAt: DAY,
    updatedAt: NOW,
    userOrder: 5,
    familiarity: 0,
    lastReview: null,
    nextReview: DAY,
    struggleCount: 0,
    consecutiveCorrect: 0,
    consecutiveForgotten: 0,
    introduced: false,
    history: [],
    wordLevel: 1,
    bookStage: 1,
    gap: 0,
    escalated: false,
    lastFb: null,
    ph: "/'æpl/",
    pos: 'n',
    tr: '苹果',
    en: 'n. fruit',
    grade: '小学',
    exam: 'zk gk',
    count: 'U',
    ex: [],
    syn: [],
    ant: [],
    phrase: false,
    exchange: '',
    forms: {},
  });
  assert.equal(Object.hasOwn(rec, 'tier'), false);
  assert.equal(Object.hasOwn(rec, 'vclass'), false);
  assert.notEqual(rec.addedAt, rec.nextReview, 'two day objects, not one shared');
});

test('a base result with a tier and no exam: exam and level follow the tier', () => {
  const forms = { plural: 'prototypes' };
  const tier = ['cet6', 'gre'];
  const rec = buildNewWordRecord({ w: 'prototype', src: 'ecdict', tr: '原型', pos: 'n', tier, forms, vclass: 'vt' }, [], { now: NOW, day: DAY });
  assert.equal(rec.word, 'prototype');
  assert.equal(rec.exam, 'cet6 gre');
  assert.equal(rec.wordLevel, 6);
  assert.equal(rec.bookStage, 6);
  assert.deepEqual(rec.tier, ['cet6', 'gre']);
  assert.equal(rec.vclass, 'vt');
  assert.equal(Object.hasOwn(rec, 'ph'), false);
  assert.equal(Object.hasOwn(rec, 'grade'), false);
  assert.equal(rec.userOrder, 0);
  rec.forms.past = 'x';
  rec.tier.push('ky');
  assert.deepEqual(forms, { plural: 'prototypes' }, 'the result keeps its own forms');
  assert.deepEqual(tier, ['cet6', 'gre'], 'the result keeps its own tier');
});

test('an unknown word gets the unknown level and empty exam', () => {
  const rec = buildNewWordRecord({ w: 'zyzzyva', src: 'uapi', en: 'a weevil' }, [], { now: NOW, day: DAY });
  assert.equal(rec.exam, '');
  assert.equal(rec.wordLevel, 6);
  assert.deepEqual(rec.forms, {});
});

test('placed with 已熟: introduced, L4, due in 15 days', () => {
  const rec = buildNewWordRecord({ w: 'apple', tr: '苹果' }, [], { now: NOW, day: DAY });
  applyInitialFamiliarity(rec, 'recall', DAY);
  assert.equal(rec.introduced, true);
  assert.equal(rec.familiarity, 4);
  assert.equal(rec.nextReview.getTime(), addDays(DAY, 15).getTime());
});

test('the cap refuses only new words, and only when reached', () => {
  const pending = (n) => {
    const bank = Object.create(null);
    for (let i = 0; i < n; i++) bank[`w${i}`] = { word: `w${i}`, introduced: false };
    bank.old = { word: 'old', introduced: true };
    return bank;
  };
  const cases = [
    // cap, pending words, word, refused
    [20, 20, 'fresh', true],
    [20, 20, 'w3', false],
    [20, 20, 'old', false],
    [20, 19, 'fresh', false],
    [0, 500, 'fresh', false],
    [1, 1, 'constructor', true],
  ];
  for (const [cap, n, word, refused] of cases) {
    assert.equal(isRefusedByCap(cap, pending(n), word), refused, `cap ${cap}, ${n} pending, ${word}`);
  }
});

test('the cap setting: positive numbers cap, anything else does not', () => {
  for (const [daily, cap] of [[20, 20], [0, 0], [-3, 0], ['15', 15], [null, 0], [undefined, 0], ['x', 0]]) {
    assert.equal(capOf({ daily }), cap, String(daily));
  }
  assert.equal(capOf(null), 0);
});

test('enrichment copies non-empty lists and lays forms over the record', () => {
  const rec = buildNewWordRecord({ w: 'apple', tr: '苹果', forms: { plural: 'apples', past: 'old' } }, [], { now: NOW, day: DAY });
  rec.familiarity = 3; // a change made while the lookup ran
  const entry = {
    examples: [{ en: 'An apple a day.', zh: '一天一苹果。' }],
    syn: ['pome'],
    ant: [],
    forms: { past: 'new', ing: 'appling' },
  };
  const copy = enrichedRecord(rec, entry, NOW + 5);
  assert.deepEqual(copy.ex, entry.examples);
  assert.deepEqual(copy.syn, ['pome']);
  assert.deepEqual(copy.ant, [], 'an empty list leaves the record as it was');
  assert.deepEqual(copy.forms, { plural: 'apples', past: 'new', ing: 'appling' });
  assert.equal(copy.updatedAt, NOW + 5);
  assert.equal(copy.familiarity, 3);
  assert.ok(copy.addedAt instanceof Date);
  assert.deepEqual(rec.ex, [], 'the bank record is not changed in place');
  assert.deepEqual(rec.forms, { plural: 'apples', past: 'old' });

  const noForms = enrichedRecord(rec, { examples: [], syn: [], ant: ['x'], forms: {} }, NOW);
  assert.deepEqual(noForms.forms, rec.forms);
  assert.deepEqual(noForms.ant, ['x']);
  assert.equal(enrichedRecord(rec, null), null);
});

test('tier and placement labels', () => {
  for (const [src, label] of [
    ['overlay', 'L1 · 本地词库命中（学段真源）'],
    ['ecdict', 'L2 · ECDICT 基座'],
    ['uapi', 'L3 · UAPI 在线（主力）'],
    ['ruseo', 'L4 · ruseo 在线（备份+同根词）'],
    ['dictdev', 'L5 · 备用在线词典'],
    ['free', 'L5 · 备用在线词典'],
    ['lumorel-server', 'L5 · 备用在线词典'],
    ['constructor', 'L5 · 备用在线词典'],
  ]) assert.equal(tierLabel(src), label, src);
  assert.equal(placementLabel('forgotten'), '不熟→L0');
  assert.equal(placementLabel('hesitant'), '磕碰→L2');
  assert.equal(placementLabel('recall'), '已熟→L4');
  assert.equal(placementLabel(null), '待定级（首考定级）');
  assert.equal(placementLabel('toString'), '待定级（首考定级）');
});
