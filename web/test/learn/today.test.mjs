import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { backlogText, effectiveDaily, effectiveDueCap, planToday } from '../../src/learn/today.js';
import { addDays } from '../../src/data/records.js';

const DAY = new Date('2026-03-01T00:00:00.000Z');

function due(word, extra = {}) {
  return { word, introduced: true, familiarity: 2, nextReview: addDays(DAY, -1), addedAt: addDays(DAY, -10), ...extra };
}
function fresh(word, daysAgo = 0) {
  return { word, introduced: false, familiarity: 0, addedAt: addDays(DAY, -daysAgo) };
}
function bankOf(...records) {
  const bank = Object.create(null);
  for (const r of records) bank[r.word] = r;
  return bank;
}

describe('backlogText', () => {
  const cases = [
    [0, 0, null],
    [10, 5, '积压 15 条（复习 10 · 新词 5），明天继续 →'],
    [3, 0, '积压 3 条（复习 3），明天继续 →'],
    [0, 7, '积压 7 条（新词 7），明天继续 →'],
  ];
  for (const [d, n, text] of cases) {
    test(`due ${d}, new ${n}`, () => assert.equal(backlogText(d, n), text));
  }
});

describe('effective caps', () => {
  const daily = [[0, Infinity], [5, 5], [undefined, 20], [-3, 20], ['10', 20], [NaN, 20]];
  for (const [value, cap] of daily) {
    test(`daily ${String(value)} -> ${cap}`, () => assert.equal(effectiveDaily({ daily: value }), cap));
  }
  const dueCap = [[0, 20], [25, 25], [undefined, 20], [null, 20], ['30', 20]];
  for (const [value, cap] of dueCap) {
    test(`dueCap ${String(value)} -> ${cap}`, () => assert.equal(effectiveDueCap({ dueCap: value }), cap));
  }
});

describe('planToday', () => {
  test('40 due words at dueCap 30 and 25 new words at daily 20 leave 10 + 5 for later', () => {
    const records = [];
    for (let i = 0; i < 40; i++) records.push(due(`d${i}`));
    for (let i = 0; i < 25; i++) records.push(fresh(`n${i}`));
    const plan = planToday(bankOf(...records), { daily: 20, dueCap: 30 }, DAY);
    assert.equal(plan.due.length, 30);
    assert.equal(plan.escalated.length, 0);
    assert.equal(plan.fresh.length, 20);
    assert.equal(plan.dueBacklog, 10);
    assert.equal(plan.newBacklog, 5);
    assert.equal(backlogText(plan.dueBacklog, plan.newBacklog), '积压 15 条（复习 10 · 新词 5），明天继续 →');
  });

  test('daily 0 takes every new word and leaves no new backlog', () => {
    const records = [];
    for (let i = 0; i < 30; i++) records.push(fresh(`n${i}`));
    const plan = planToday(bankOf(...records), { daily: 0, dueCap: 30 }, DAY);
    assert.equal(plan.unlimited, true);
    assert.equal(plan.fresh.length, 30);
    assert.equal(plan.newBacklog, 0);
  });

  test('escalated due words form their own section, ahead of the rest', () => {
    const plan = planToday(bankOf(due('a'), due('b', { escalated: true }), fresh('c')), {}, DAY);
    assert.deepEqual(plan.escalated.map((i) => i.key), ['b']);
    assert.deepEqual(plan.due.map((i) => i.key), ['a']);
    assert.deepEqual(plan.fresh.map((i) => i.key), ['c']);
  });

  test('each row carries the bank key, also when the record names another word', () => {
    const bank = Object.create(null);
    bank['imported-key'] = due('apple');
    bank.constructor = fresh('constructor');
    const plan = planToday(bank, {}, DAY);
    assert.equal(plan.due[0].key, 'imported-key');
    assert.equal(plan.due[0].record.word, 'apple');
    assert.equal(plan.fresh[0].key, 'constructor');
  });

  test('words due later and an empty bank give nothing', () => {
    assert.equal(planToday(bankOf(due('x', { nextReview: addDays(DAY, 1) })), {}, DAY).due.length, 0);
    const empty = planToday(Object.create(null), {}, DAY);
    assert.equal(empty.escalated.length + empty.due.length + empty.fresh.length, 0);
    assert.equal(empty.daily, 20);
  });
});
