// The library's pure parts: books of the bank and their order, book matching, the
// search, the three sorts in both directions, the title and the row tags.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BOOK_ORDER,
  collectBooks,
  bookMatches,
  libraryRows,
  createLibraryRows,
  libraryTitle,
  rowTags,
} from '../../src/bank/library.js';

const bankOf = (...records) => {
  const bank = Object.create(null);
  for (const r of records) bank[r.word] = r;
  return bank;
};

test('books: stages and exams in the fixed order, other grades after, tiers make none', () => {
  const books = collectBooks([
    { word: 'a', exam: 'toefl', grade: '' },
    { word: 'b', grade: '初中', exam: 'gk' },
    { word: 'c', tier: ['cet4', 'gre'] },
    { word: 'd', grade: '大学', exam: ['zk', 'xyz'] },
    { word: 'e', grade: '研究生' },
    { word: 'f', exam: 'constructor __proto__' },
  ]);
  assert.deepEqual(books, [
    { key: '初中', name: '初中' },
    { key: 'zk', name: '中考' },
    { key: 'gk', name: '高考' },
    { key: 'toefl', name: '托福' },
    { key: '大学', name: '大学' },
    { key: '研究生', name: '研究生' },
  ]);
  assert.equal(BOOK_ORDER.length, 11);
});

test('the example bank: 全部 aside, the chips are 初中, 高考, 托福', () => {
  const names = collectBooks([
    { word: 'x', grade: '初中', exam: 'toefl' },
    { word: 'y', exam: 'gk' },
  ]).map((b) => b.name);
  assert.deepEqual(names, ['初中', '高考', '托福']);
});

test('book matching by exam key (text or list) or grade', () => {
  const cases = [
    // record, filter, matches
    [{ exam: 'zk gk' }, 'gk', true],
    [{ exam: 'zk  gk\tcet4' }, 'cet4', true],
    [{ exam: ['ky', 'gre'] }, 'gre', true],
    [{ exam: 'cet4' }, 'cet6', false],
    [{ tier: ['gk'] }, 'gk', false],
    [{ grade: '初中' }, '初中', true],
    [{ grade: '初中', exam: 'gk' }, '高中', false],
    [{ grade: '大学' }, '大学', true],
    [{}, 'all', true],
    [{ exam: 'constructor' }, 'constructor', false],
  ];
  for (const [record, filter, expected] of cases) {
    assert.equal(bookMatches(record, filter), expected, `${JSON.stringify(record)} / ${filter}`);
  }
});

const BANK = bankOf(
  { word: 'banana', userOrder: 2, familiarity: 3, tr: '香蕉', grade: '小学', exam: 'zk' },
  { word: 'apple', userOrder: 0, familiarity: 5, tr: '苹果', grade: '小学', exam: 'zk gk' },
  { word: 'Cherry', userOrder: 1, familiarity: 3, tr: '樱桃', exam: ['gk'] },
  { word: 'date', userOrder: 3, familiarity: 0, tr: '日期；枣' },
);
const words = (rows) => rows.map((r) => r.record.word);

test('sorting: entry order, word and familiarity, both directions', () => {
  const cases = [
    [{ key: 'seq', dir: 'desc' }, ['date', 'banana', 'Cherry', 'apple']],
    [{ key: 'seq', dir: 'asc' }, ['apple', 'Cherry', 'banana', 'date']],
    [{ key: 'alpha', dir: 'asc' }, ['apple', 'banana', 'Cherry', 'date']],
    [{ key: 'alpha', dir: 'desc' }, ['date', 'Cherry', 'banana', 'apple']],
    // banana and Cherry tie at L3 and keep bank key order in both directions
    [{ key: 'fam', dir: 'asc' }, ['date', 'banana', 'Cherry', 'apple']],
    [{ key: 'fam', dir: 'desc' }, ['apple', 'banana', 'Cherry', 'date']],
  ];
  for (const [view, expected] of cases) assert.deepEqual(words(libraryRows(BANK, view)), expected, JSON.stringify(view));
});

test('absent userOrder and familiarity count as 0', () => {
  const bank = bankOf({ word: 'x', userOrder: 1, familiarity: 2 }, { word: 'y' }, { word: 'z', userOrder: -1, familiarity: 'bad' });
  assert.deepEqual(words(libraryRows(bank, { key: 'seq', dir: 'asc' })), ['z', 'y', 'x']);
  assert.deepEqual(words(libraryRows(bank, { key: 'fam', dir: 'asc' })), ['y', 'z', 'x']);
});

test('search in word and translation, trimmed and case-folded; book filter first', () => {
  const cases = [
    [{ q: 'AN' }, ['banana']],
    [{ q: '  cherry ' }, ['Cherry']],
    [{ q: '枣' }, ['date']],
    [{ q: '   ' }, ['date', 'banana', 'Cherry', 'apple']],
    [{ q: 'zzz' }, []],
    [{ filter: 'gk' }, ['Cherry', 'apple']],
    [{ filter: '小学', q: '蕉' }, ['banana']],
    [{ filter: 'ielts' }, []],
  ];
  for (const [view, expected] of cases) assert.deepEqual(words(libraryRows(BANK, view)), expected, JSON.stringify(view));
});

test('rows need a word; "constructor" and "prototype" are words like others', () => {
  const bank = bankOf({ word: 'constructor', tr: '建造者' }, { word: 'prototype', tr: '原型' });
  bank.empty = { word: '' };
  bank.broken = null;
  assert.deepEqual(words(libraryRows(bank, {})).sort(), ['constructor', 'prototype']);
});

test('title: totals for all, a percentage for a book', () => {
  const rows = (n, mastered) => Array.from({ length: n }, (_, i) => ({ key: `w${i}`, record: { familiarity: i < mastered ? 5 : 2 } }));
  assert.equal(libraryTitle(rows(4, 1), 'all', 5), '词书 · 点选筛选 · 共 4 词 · 已掌握 1');
  assert.equal(libraryTitle(rows(8, 3), 'gk', 5), '词书 · 点选筛选 · 高考 · 8 词 · 已掌握 38%');
  assert.equal(libraryTitle(rows(0, 0), '初中', 5), '词书 · 点选筛选 · 初中 · 0 词 · 已掌握 0%');
  assert.equal(libraryTitle(rows(2, 1), '大学', 5), '词书 · 点选筛选 · 大学 · 2 词 · 已掌握 50%');
});

test('row tags: grade and exam labels, tier only when those give none', () => {
  assert.deepEqual(rowTags({ grade: '初中', exam: 'zk gk xyz' }), ['初中', '中考', '高考', 'XYZ']);
  assert.deepEqual(rowTags({ exam: ['cet4'], tier: ['gre'] }), ['四级']);
  assert.deepEqual(rowTags({ exam: '', tier: ['cet6', 'gre'] }), ['六级', 'GRE']);
  assert.deepEqual(rowTags({}), []);
});

// The view keeps the sorted bank between draws; whatever happens to the bank or the
// view in between, its rows must be the rows libraryRows gives for that moment.
test('the kept sort gives the rows libraryRows gives, through changes of bank and view', () => {
  let seed = 5;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const WORDS = ['apple', 'Apple', 'banana', 'éclair', 'zebra', 'ant', 'Ant', 'look for', '42', '7', 'constructor'];
  const record = (word) => ({
    word: rand() < 0.05 ? '' : word,
    userOrder: pick([0, 1, 2, 2, 5, undefined, NaN, -3]),
    familiarity: pick([0, 1, 5, 5, '3', undefined]),
    introduced: pick([true, false, undefined]),
    tr: pick(['苹果', '香蕉 Banana', '', undefined]),
    grade: pick(['初中', '高中', '']),
    exam: pick(['gk', 'gk toefl', ['zk'], '']),
  });
  const bank = Object.create(null);
  for (let i = 0; i < 40; i++) bank[`${pick(WORDS)}${i % 7 === 0 ? '' : i}`] = record(pick(WORDS));
  bank.odd = 7;
  const rows = createLibraryRows();
  const view = { key: 'seq', dir: 'desc', filter: 'all', q: '' };
  const changes = [
    () => { view.key = pick(['seq', 'alpha', 'fam', 'nope']); },
    () => { view.dir = pick(['asc', 'desc']); },
    () => { view.filter = pick(['all', 'gk', 'toefl', '初中', 'zk', 'none']); },
    () => { view.q = pick(['', 'a', 'AN', '苹', '  ', 'zz']); },
    () => { const k = pick(Object.keys(bank)); bank[k] = record(pick(WORDS)); },
    () => { const k = pick(Object.keys(bank)); if (bank[k] && typeof bank[k] === 'object') bank[k].familiarity = pick([0, 2, 5]); },
    () => { const k = pick(Object.keys(bank)); if (bank[k] && typeof bank[k] === 'object') bank[k].userOrder = pick([0, 9, -1]); },
    () => { const k = pick(Object.keys(bank)); if (bank[k] && typeof bank[k] === 'object') bank[k].word = pick(WORDS); },
    () => { const k = pick(Object.keys(bank)); if (bank[k] && typeof bank[k] === 'object') bank[k].tr = pick(['苹果', 'ANT']); },
    () => { delete bank[pick(Object.keys(bank))]; },
    () => { bank[`${pick(WORDS)}${Math.floor(rand() * 1000)}`] = record(pick(WORDS)); },
    // A word taken out and put back moves to the end of the bank's key order.
    () => { const k = pick(Object.keys(bank)); const r = bank[k]; delete bank[k]; bank[k] = r; },
    // Many words at once.
    () => { for (let i = 0; i < 80; i++) bank[`bulk${Math.floor(rand() * 1e6)}`] = record(pick(WORDS)); },
    () => {},
  ];
  for (let step = 0; step < 600; step++) {
    pick(changes)();
    const got = rows(bank, view).map((r) => r.key);
    const want = libraryRows(bank, view).map((r) => r.key);
    assert.deepEqual(got, want, `step ${step}: ${JSON.stringify(view)}`);
  }
});
