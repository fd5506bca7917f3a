import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  swipeFeedback, dragStyle, flyOutTransform, summaryFigures, storedRecordOf, buildSessionQueue,
} from '../../src/learn/review.js';
import { Feedback } from '../../src/learn/srs.js';

describe('swipeFeedback', () => {
  const cases = [
    ['60 px left snaps back', -60, 0, null],
    ['80 px left is not past the threshold', -80, 0, null],
    ['81 px left is forgotten', -81, 0, Feedback.FORGOTTEN],
    ['81 px right is recall', 81, 0, Feedback.RECALL],
    ['81 px up is hesitant', 0, -81, Feedback.HESITANT],
    ['81 px down snaps back', 0, 81, null],
    ['100 left and 100 up: horizontal is checked first', -100, -100, Feedback.FORGOTTEN],
    ['100 right and 100 up: recall', 100, -100, Feedback.RECALL],
  ];
  for (const [name, dx, dy, fb] of cases) test(name, () => assert.equal(swipeFeedback(dx, dy), fb));
});

describe('dragStyle', () => {
  const cases = [
    [30, 10, 'translateX(30px)', 0.9],
    [10, -50, 'translateY(-50px)', 1 - 10 / 300],
    [-600, 0, 'translateX(-600px)', 0.4],
    [20, 20, 'translateY(20px)', 1 - 20 / 300],
  ];
  for (const [dx, dy, transform, opacity] of cases) {
    test(`dx ${dx}, dy ${dy}`, () => {
      const s = dragStyle(dx, dy);
      assert.equal(s.transform, transform);
      assert.ok(Math.abs(s.opacity - opacity) < 1e-9);
    });
  }
});

test('fly-out offsets per answer', () => {
  assert.equal(flyOutTransform(Feedback.FORGOTTEN), 'translate(-40px, 0px) scale(.96)');
  assert.equal(flyOutTransform(Feedback.RECALL), 'translate(40px, 0px) scale(.96)');
  assert.equal(flyOutTransform(Feedback.HESITANT), 'translate(0px, -30px) scale(.96)');
});

describe('summaryFigures', () => {
  const cases = [
    [{ prompt: 1, hes: 1, forg: 1 }, { total: 3, rate: 33, prompt: 1, forg: 1 }],
    [{ prompt: 3, hes: 1, forg: 1 }, { total: 5, rate: 60, prompt: 3, forg: 1 }],
    [{ prompt: 0, hes: 0, forg: 0 }, { total: 0, rate: 0, prompt: 0, forg: 0 }],
    [{ prompt: 2, hes: 1, forg: 0 }, { total: 3, rate: 67, prompt: 2, forg: 0 }],
  ];
  for (const [stats, figures] of cases) {
    test(JSON.stringify(stats), () => assert.deepEqual(summaryFigures(stats), figures));
  }
});

test('the stored record has no __id and its own history list', () => {
  const copy = { __id: 'apple', word: 'apple', familiarity: 2, history: [[new Date(0), 'recall']] };
  const stored = storedRecordOf(copy);
  assert.equal(Object.hasOwn(stored, '__id'), false);
  assert.equal(JSON.stringify(stored).includes('__id'), false);
  assert.deepEqual(stored.history, copy.history);
  copy.history.push([new Date(1), 'forgotten']);
  assert.equal(stored.history.length, 1);
  assert.equal(copy.__id, 'apple');
});

describe('buildSessionQueue', () => {
  const bank = Object.create(null);
  for (const w of ['a', 'b', 'c', 'd']) bank[w] = { word: w, history: [[new Date(0), 'recall']] };
  bank.constructor = { word: 'constructor', history: [] };

  test('copies the records deeply and tags each with its key', () => {
    const { Q, idx } = buildSessionQueue(bank, ['a', 'constructor'], 1);
    assert.deepEqual(Q.map((r) => r.__id), ['a', 'constructor']);
    assert.equal(idx, 1);
    assert.notEqual(Q[0], bank.a);
    assert.notEqual(Q[0].history, bank.a.history);
    assert.ok(Q[0].history[0][0] instanceof Date);
    assert.equal(Object.hasOwn(bank.a, '__id'), false);
  });

  const cases = [
    ['keys no longer in the bank are skipped; the start follows its word', ['a', 'gone', 'c'], 2, ['a', 'c'], 1],
    ['a start on a removed word moves to the next kept one', ['a', 'gone', 'c'], 1, ['a', 'c'], 1],
    ['a start past every kept word falls back to the last', ['a', 'b', 'gone'], 2, ['a', 'b'], 1],
    ['a start out of range or not a whole number gives 0', ['a', 'b'], -4, ['a', 'b'], 0],
    ['inherited names are not bank keys', ['toString', '__proto__', 'b'], 0, ['b'], 0],
    ['nothing left gives an empty queue', ['gone', 'lost'], 0, [], 0],
  ];
  for (const [name, words, start, keys, idx] of cases) {
    test(name, () => {
      const q = buildSessionQueue(bank, words, start);
      assert.deepEqual(q.Q.map((r) => r.__id), keys);
      assert.equal(q.idx, idx);
    });
  }
  test('a list that is not a list gives an empty queue', () => {
    assert.deepEqual(buildSessionQueue(bank, null).Q, []);
  });
  test('a lazy queue copies a record only when its place is read, and keeps that copy', () => {
    const seen = [];
    const big = Object.create(null);
    for (let i = 0; i < 1000; i++) {
      const record = { word: `w${i}`, history: [[new Date(0), 'recall']] };
      // A getter notes which records are copied (the copy reads every field).
      Object.defineProperty(record, 'lastFb', { enumerable: true, get: () => { seen.push(i); return null; } });
      big[`w${i}`] = record;
    }
    const { Q, idx } = buildSessionQueue(big, ['w5', 'gone', ...Object.keys(big)], 2, { lazy: true });
    assert.equal(idx, 1);
    assert.ok(Array.isArray(Q));
    assert.equal(Q.length, 1001);
    assert.deepEqual(seen, []);
    const card = Q[idx];
    assert.equal(card.__id, 'w0');
    assert.deepEqual(seen, [0]);
    assert.notEqual(card, big.w0);
    assert.notEqual(card.history, big.w0.history);
    assert.equal(Q[idx], card, 'the same copy on every read');
    assert.equal(Object.hasOwn(big.w0, '__id'), false);
    assert.equal(Q[1000].__id, 'w999');
    assert.deepEqual(seen, [0, 999]);
    // Read as an array, every place is there, in order.
    assert.deepEqual(Q.slice(0, 3).map((r) => r.__id), ['w5', 'w0', 'w1']);
    assert.equal(idx in Q, true);
    assert.equal(Q.indexOf(card), 1);
  });
});
