import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { bankStats, familiarityLevel } from '../../src/bank/dashboard.js';

const word = (familiarity, introduced, extra = {}) => ({ word: 'w', familiarity, introduced, ...extra });

describe('bankStats', () => {
  test('an empty bank gives zeros everywhere', () => {
    assert.deepEqual(bankStats([]), {
      total: 0,
      retentionRate: 0,
      reviewCompleteRate: 0,
      famDist: [0, 0, 0, 0, 0, 0],
      escalatedCount: 0,
      masteredCount: 0,
      avgFamiliarity: 0,
    });
  });

  test('two introduced words at L2 and L5 and one new word at L0', () => {
    const s = bankStats([word(2, true), word(5, true), word(0, false)]);
    assert.equal(s.total, 3);
    assert.equal(s.retentionRate, 70);
    assert.equal(Math.round(s.reviewCompleteRate * 100) / 100, 66.67);
    assert.deepEqual(s.famDist, [0, 0, 1, 0, 0, 1]);
    assert.equal(s.masteredCount, 1);
    assert.equal(s.avgFamiliarity.toFixed(1), '2.3');
  });

  test('the chart counts introduced words only; mastered and the average count every word', () => {
    const s = bankStats([word(5, false), word(5, true), word(3, false)]);
    assert.deepEqual(s.famDist, [0, 0, 0, 0, 0, 1]);
    assert.equal(s.masteredCount, 2);
    assert.equal(s.avgFamiliarity, 13 / 3);
    assert.equal(s.retentionRate, 100);
  });

  test('only introduced === true and escalated === true count', () => {
    const s = bankStats([word(1, 'yes', { escalated: 1 }), word(1, true, { escalated: true }), word(1, 1)]);
    assert.equal(s.reviewCompleteRate, (1 / 3) * 100);
    assert.equal(s.escalatedCount, 1);
  });

  test('damaged familiarity values can neither give NaN nor pass 100 %', () => {
    const records = [
      word(9, true), word(-3, true), word('abc', true), word(undefined, true),
      word(null, true), word(NaN, true), word('4', true), word(Infinity, true),
      null, 'not a record',
    ];
    const s = bankStats(records);
    assert.equal(s.total, 10);
    assert.deepEqual(s.famDist, [6, 0, 0, 0, 1, 1]);
    assert.ok(Number.isFinite(s.retentionRate) && s.retentionRate <= 100);
    assert.equal(s.retentionRate, ((5 + 4) / 8 / 5) * 100);
    assert.ok(s.avgFamiliarity <= 5);
    assert.equal(s.masteredCount, 1);
  });

  test('every word at a level beyond L5 still gives 100 % retention and an average of 5', () => {
    const s = bankStats([word(12, true), word(7, true)]);
    assert.equal(s.retentionRate, 100);
    assert.equal(s.avgFamiliarity, 5);
  });
});

describe('familiarityLevel', () => {
  const cases = [
    [3, 3], [0, 0], [5, 5], [6, 5], [-1, 0], [2.7, 2], ['3', 3], [' ', 0], ['x', 0],
    [undefined, 0], [null, 0], [true, 0], [NaN, 0], [-Infinity, 0],
  ];
  for (const [value, level] of cases) {
    test(`${JSON.stringify(value) ?? String(value)} -> L${level}`, () => {
      assert.equal(familiarityLevel({ familiarity: value }), level);
    });
  }
  test('a missing record is L0', () => assert.equal(familiarityLevel(null), 0));
});
