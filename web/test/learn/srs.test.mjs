import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';

import {
  Feedback,
  INTERVAL_DAYS,
  LEVEL_OF,
  wordLevelOf,
  isLooseRoute,
  applyFeedback,
  applyInitialFamiliarity,
  buildTodayQueue,
  countDueBacklog,
  summaryDelta,
} from '../../src/learn/srs.js';
import { setClock } from '../../src/data/records.js';

const DAY = 86_400_000;
const D = new Date('2026-03-01T00:00:00.000Z');
const day = (n) => new Date(D.getTime() + n * DAY);
const NOW = Date.UTC(2026, 2, 1, 9, 30);

// A word as the add screen leaves it once placed: counters 0, not escalated,
// wordLevel equal to bookStage (so off the loose route).
function rec(fields = {}) {
  return {
    word: 'apple',
    addedAt: day(-10),
    updatedAt: 1,
    familiarity: 0,
    introduced: true,
    lastReview: null,
    nextReview: D,
    lastFb: null,
    history: [],
    struggleCount: 0,
    consecutiveCorrect: 0,
    consecutiveForgotten: 0,
    escalated: false,
    wordLevel: 3,
    bookStage: 3,
    gap: 0,
    ...fields,
  };
}

const LOOSE = { wordLevel: 5, bookStage: 3 };

before(() => setClock(() => NOW));
after(() => setClock(null));

describe('constants', () => {
  test('answers carry the persisted values and intervals grow by level', () => {
    assert.deepEqual({ ...Feedback }, { RECALL: 'recall', HESITANT: 'hesitant', FORGOTTEN: 'forgotten' });
    assert.deepEqual([...INTERVAL_DAYS], [1, 2, 4, 7, 15, 30]);
    assert.equal(LEVEL_OF['初中'], 2);
    assert.equal(LEVEL_OF.gre, 6);
  });
});

describe('wordLevelOf', () => {
  const cases = [
    ['grade wins over higher exam keys', '初中', 'cet4 ielts', 2],
    ['highest exam key', null, 'zk cet6 gre', 6],
    ['two exam keys', null, 'zk cet4', 3],
    ['no known exam key', null, 'abc xyz', 6],
    ['neither grade nor exam', null, null, 6],
    ['empty texts', '', '', 6],
    ['grade alone', '小学', null, 1],
    ['senior grade alone', '高中', '', 3],
    ['grade that is no key falls back to exam', '大学', 'gk', 2],
    ['grade keys count among exam pieces', null, '高中 zk', 3],
    ['runs of white space and edges', null, '  zk\t\tcet6 \n ', 4],
    ['keys are case-sensitive', null, 'CET4 GRE', 6],
    ['inherited name as grade falls back to exam', 'constructor', 'cet4', 3],
    ['inherited name as grade with no exam', 'toString', null, 6],
    ['inherited names as exam pieces', null, 'constructor toString hasOwnProperty __proto__ valueOf', 6],
    ['inherited names beside a real key', 'toString', 'constructor ky', 4],
    ['grade that is not a text', 2, 'zk', 1],
    ['exam that is not a text', null, ['gre'], 6],
  ];
  for (const [name, grade, exam, want] of cases) {
    test(name, () => assert.equal(wordLevelOf(grade, exam), want));
  }
});

describe('isLooseRoute', () => {
  const cases = [
    [5, 3, true],
    [1, 3, true],
    [6, 1, true],
    [4, 3, false],
    [3, 3, false],
    [5, null, false],
    [5, undefined, false],
  ];
  for (const [wordLevel, bookStage, want] of cases) {
    test(`wordLevel ${wordLevel}, bookStage ${bookStage}`, () => {
      assert.equal(isLooseRoute(rec({ wordLevel, bookStage })), want);
    });
  }
});

describe('applyFeedback worked sequence', () => {
  test('forgotten, forgotten, recall, recall from L3 on consecutive days', () => {
    const r = rec({ familiarity: 3 });
    const steps = [
      ['forgotten', { familiarity: 0, consecutiveCorrect: 0, consecutiveForgotten: 1, struggleCount: 1, escalated: false, next: 1 }],
      ['forgotten', { familiarity: 0, consecutiveCorrect: 0, consecutiveForgotten: 2, struggleCount: 2, escalated: true, next: 2 }],
      ['recall', { familiarity: 1, consecutiveCorrect: 1, consecutiveForgotten: 0, struggleCount: 2, escalated: true, next: 3 }],
      ['recall', { familiarity: 2, consecutiveCorrect: 2, consecutiveForgotten: 0, struggleCount: 0, escalated: false, next: 7 }],
    ];
    steps.forEach(([answer, want], i) => {
      applyFeedback(r, answer, day(i));
      const { next, ...fields } = want;
      for (const [key, value] of Object.entries(fields)) assert.equal(r[key], value, `day ${i}: ${key}`);
      assert.deepEqual(r.nextReview, day(next), `day ${i}: nextReview`);
      assert.deepEqual(r.lastReview, day(i), `day ${i}: lastReview`);
      assert.equal(r.lastFb, answer);
      assert.equal(r.introduced, true);
      assert.equal(r.updatedAt, NOW);
      assert.equal(r.gap, 0);
      assert.equal(r.history.length, i + 1);
    });
    assert.deepEqual(r.history, [[day(0), 'forgotten'], [day(1), 'forgotten'], [day(2), 'recall'], [day(3), 'recall']]);
  });

  test('three hesitant answers keep the level and escalate at the third', () => {
    const r = rec({ familiarity: 2 });
    const escalatedAfter = [false, false, true];
    for (let i = 0; i < 3; i++) {
      applyFeedback(r, 'hesitant', day(i));
      assert.equal(r.familiarity, 2);
      assert.equal(r.struggleCount, i + 1);
      assert.equal(r.escalated, escalatedAfter[i], `after answer ${i + 1}`);
      assert.deepEqual(r.nextReview, day(i + 1));
    }
  });
});

describe('applyFeedback recall at every level', () => {
  // familiarity before -> [familiarity after, interval, interval while escalated]
  const RECALL = [
    [0, 1, 2, 1],
    [1, 2, 4, 4],
    [2, 3, 7, 7],
    [3, 4, 15, 15],
    [4, 5, 30, 30],
    [5, 5, 30, 30],
  ];
  for (const [from, to, interval, escalatedInterval] of RECALL) {
    for (const escalated of [false, true]) {
      for (const correctBefore of [0, 1]) {
        test(`L${from}, escalated ${escalated}, consecutiveCorrect ${correctBefore}, off the loose route`, () => {
          const r = rec({ familiarity: from, escalated, consecutiveCorrect: correctBefore, consecutiveForgotten: 1, struggleCount: 4 });
          applyFeedback(r, 'recall', D);
          const deescalated = escalated && correctBefore + 1 >= 2;
          const stillEscalated = escalated && !deescalated;
          assert.equal(r.familiarity, to);
          assert.deepEqual(r.nextReview, day(stillEscalated ? escalatedInterval : interval));
          assert.equal(r.escalated, stillEscalated);
          assert.equal(r.struggleCount, deescalated ? 0 : 4);
          assert.equal(r.consecutiveCorrect, correctBefore + 1);
          assert.equal(r.consecutiveForgotten, 0);
        });
        test(`L${from}, escalated ${escalated}, consecutiveCorrect ${correctBefore}, on the loose route`, () => {
          const r = rec({ ...LOOSE, familiarity: from, escalated, consecutiveCorrect: correctBefore, consecutiveForgotten: 1, struggleCount: 4 });
          applyFeedback(r, 'recall', D);
          const deescalated = escalated && correctBefore + 1 >= 2;
          assert.equal(r.familiarity, 5);
          assert.deepEqual(r.nextReview, day(30));
          assert.equal(r.escalated, false);
          assert.equal(r.struggleCount, deescalated ? 0 : 4);
          assert.equal(r.consecutiveCorrect, correctBefore + 1);
          assert.equal(r.consecutiveForgotten, 0);
          assert.equal(r.gap, 2);
        });
      }
    }
  }
});

describe('applyFeedback hesitant and forgotten at every level', () => {
  for (let from = 0; from <= 5; from++) {
    for (const escalated of [false, true]) {
      for (const loose of [false, true]) {
        const where = loose ? 'on' : 'off';
        test(`hesitant on L${from}, escalated ${escalated}, ${where} the loose route`, () => {
          const r = rec({ ...(loose ? LOOSE : {}), familiarity: from, escalated, consecutiveCorrect: 1, consecutiveForgotten: 1, struggleCount: 0 });
          applyFeedback(r, 'hesitant', D);
          assert.equal(r.familiarity, from);
          assert.deepEqual(r.nextReview, day(1));
          assert.equal(r.escalated, escalated);
          assert.equal(r.struggleCount, 1);
          assert.equal(r.consecutiveCorrect, 0);
          assert.equal(r.consecutiveForgotten, 0);
          assert.equal(r.gap, loose ? 2 : 0);
        });
        test(`forgotten on L${from}, escalated ${escalated}, ${where} the loose route`, () => {
          const r = rec({ ...(loose ? LOOSE : {}), familiarity: from, escalated, consecutiveCorrect: 3, consecutiveForgotten: 0, struggleCount: 5 });
          applyFeedback(r, 'forgotten', D);
          assert.equal(r.familiarity, 0);
          assert.deepEqual(r.nextReview, day(1));
          // One forgotten answer escalates nothing, however high struggleCount is.
          assert.equal(r.escalated, escalated);
          assert.equal(r.struggleCount, 6);
          assert.equal(r.consecutiveCorrect, 0);
          assert.equal(r.consecutiveForgotten, 1);
          assert.equal(r.gap, loose ? 2 : 0);
        });
      }
    }
  }
});

describe('escalation thresholds', () => {
  const cases = [
    ['hesitant bringing struggleCount to 3', { struggleCount: 2 }, 'hesitant', true],
    ['hesitant bringing struggleCount to 2', { struggleCount: 1 }, 'hesitant', false],
    ['forgotten bringing consecutiveForgotten to 2', { consecutiveForgotten: 1 }, 'forgotten', true],
    ['forgotten with high struggleCount only', { struggleCount: 9 }, 'forgotten', false],
    ['hesitant after a forgotten run', { consecutiveForgotten: 1, struggleCount: 1 }, 'hesitant', false],
  ];
  for (const [name, fields, answer, want] of cases) {
    test(name, () => {
      const r = rec(fields);
      applyFeedback(r, answer, D);
      assert.equal(r.escalated, want);
    });
  }

  test('hesitant on an escalated word keeps it escalated and resets both runs', () => {
    const r = rec({ escalated: true, consecutiveCorrect: 1, consecutiveForgotten: 2, struggleCount: 3, familiarity: 1 });
    applyFeedback(r, 'hesitant', D);
    assert.equal(r.escalated, true);
    assert.equal(r.consecutiveCorrect, 0);
    assert.equal(r.consecutiveForgotten, 0);
    assert.equal(r.struggleCount, 4);
  });
});

describe('applyFeedback bookkeeping', () => {
  test('gap follows wordLevel and bookStage', () => {
    const cases = [
      [{ wordLevel: 5, bookStage: 3 }, 2],
      [{ wordLevel: 1, bookStage: 4 }, 3],
      [{ wordLevel: 4, bookStage: null }, 0],
      [{ wordLevel: 4, bookStage: undefined }, 0],
      [{ wordLevel: undefined, bookStage: 3 }, 0],
    ];
    for (const [fields, gap] of cases) {
      const r = rec({ ...fields, gap: 7 });
      applyFeedback(r, 'hesitant', D);
      assert.equal(r.gap, gap, JSON.stringify(fields));
    }
  });

  test('a new word answered from the queue becomes introduced', () => {
    const r = rec({ introduced: false, nextReview: D });
    applyFeedback(r, 'recall', D);
    assert.equal(r.introduced, true);
    assert.equal(r.familiarity, 1);
    assert.deepEqual(r.nextReview, day(2));
  });

  test('history keeps earlier entries and gets its own copy of the day', () => {
    const earlier = [day(-3), 'hesitant'];
    const r = rec({ history: [earlier] });
    const answerDay = day(0);
    applyFeedback(r, 'forgotten', answerDay);
    assert.deepEqual(r.history, [earlier, [day(0), 'forgotten']]);
    answerDay.setTime(0);
    assert.deepEqual(r.history[1][0], day(0));
    assert.deepEqual(r.lastReview, day(0));
  });

  test('a record missing counters, familiarity and history still counts on', () => {
    const r = { word: 'old', introduced: true, nextReview: D, wordLevel: 3, bookStage: 3 };
    applyFeedback(r, 'recall', D);
    assert.equal(r.familiarity, 1);
    assert.deepEqual(r.nextReview, day(2));
    assert.equal(r.consecutiveCorrect, 1);
    assert.deepEqual(r.history, [[D, 'recall']]);

    const s = { word: 'old', consecutiveForgotten: 'x', struggleCount: NaN, familiarity: null };
    applyFeedback(s, 'forgotten', D);
    applyFeedback(s, 'forgotten', day(1));
    assert.equal(s.consecutiveForgotten, 2);
    assert.equal(s.struggleCount, 2);
    assert.equal(s.escalated, true);
    applyFeedback(s, 'hesitant', day(2));
    assert.equal(s.familiarity, 0);
  });

  test('an unknown answer throws and leaves the record as it was', () => {
    for (const answer of ['RECALL', 'known', undefined, null]) {
      const r = rec({ familiarity: 2 });
      const before = structuredClone(r);
      assert.throws(() => applyFeedback(r, answer, D), RangeError);
      assert.deepEqual(r, before);
    }
  });
});

describe('applyInitialFamiliarity', () => {
  const cases = [
    ['recall', { familiarity: 4, consecutiveCorrect: 1, consecutiveForgotten: 0, struggleCount: 0 }, 15],
    ['hesitant', { familiarity: 2, consecutiveCorrect: 0, consecutiveForgotten: 0, struggleCount: 1 }, 1],
    ['forgotten', { familiarity: 0, consecutiveCorrect: 0, consecutiveForgotten: 1, struggleCount: 1 }, 1],
  ];
  for (const [answer, fields, interval] of cases) {
    for (const loose of [false, true]) {
      test(`${answer}${loose ? ' on the loose route' : ''}`, () => {
        const r = rec({ ...(loose ? LOOSE : {}), introduced: false, nextReview: D, addedAt: D, gap: 9 });
        applyInitialFamiliarity(r, answer, D);
        for (const [key, value] of Object.entries(fields)) assert.equal(r[key], value, key);
        assert.deepEqual(r.nextReview, day(interval));
        assert.deepEqual(r.lastReview, D);
        assert.deepEqual(r.history, [[D, answer]]);
        assert.equal(r.introduced, true);
        assert.equal(r.escalated, false);
        assert.equal(r.lastFb, answer);
        assert.equal(r.updatedAt, NOW);
        assert.equal(r.gap, loose ? 2 : 0);
      });
    }
  }

  test('an unknown answer throws and leaves the record as it was', () => {
    const r = rec({ introduced: false });
    const before = structuredClone(r);
    assert.throws(() => applyInitialFamiliarity(r, 'maybe', D), RangeError);
    assert.deepEqual(r, before);
  });
});

// Due words named by `word`; `n` words with the given fields.
function dueWords(prefix, n, fields = {}) {
  return Array.from({ length: n }, (_, i) => rec({ word: `${prefix}${i}`, ...fields }));
}
function newWords(prefix, n, fields = {}) {
  return Array.from({ length: n }, (_, i) => rec({ word: `${prefix}${i}`, introduced: false, nextReview: D, ...fields }));
}
const words = (list) => list.map((r) => r.word);

describe('buildTodayQueue due part', () => {
  test('an empty bank gives an empty queue and no backlog', () => {
    assert.deepEqual(buildTodayQueue([], D, 20, 30), []);
    assert.equal(countDueBacklog([], D, 30), 0);
  });

  test('40 due, 25 escalated, dueCap 30: 15 escalated then 15 others, backlog 10', () => {
    const bank = [...dueWords('p', 15), ...dueWords('e', 25, { escalated: true })];
    const queue = buildTodayQueue(bank, D, 20, 30);
    assert.equal(queue.length, 30);
    assert.deepEqual(words(queue.slice(0, 15)), words(bank.slice(15, 30)));
    assert.deepEqual(words(queue.slice(15)), words(bank.slice(0, 15)));
    assert.equal(countDueBacklog(bank, D, 30), 10);
  });

  test('20 due, all escalated, dueCap 30: 15 words and no backlog', () => {
    const bank = dueWords('e', 20, { escalated: true });
    assert.deepEqual(words(buildTodayQueue(bank, D, 20, 30)), words(bank.slice(0, 15)));
    assert.equal(countDueBacklog(bank, D, 30), 0);
  });

  test('the escalated share is ceil(dueCap / 2)', () => {
    const cases = [[20, 10], [25, 13], [30, 15], [1, 1], [0, 0], [3, 2]];
    for (const [dueCap, share] of cases) {
      const bank = [...dueWords('e', 40, { escalated: true }), ...dueWords('p', 40)];
      const queue = buildTodayQueue(bank, D, 0, dueCap);
      assert.equal(queue.length, dueCap, `dueCap ${dueCap}`);
      assert.equal(queue.filter((r) => r.escalated).length, share, `dueCap ${dueCap}`);
    }
  });

  test('escalated words beyond the share are dropped, not moved behind the others', () => {
    const bank = [...dueWords('e', 3, { escalated: true }), ...dueWords('p', 1)];
    assert.deepEqual(words(buildTodayQueue(bank, D, 0, 4)), ['e0', 'e1', 'p0']);
  });

  test('sort keys: escalated, lower familiarity, earlier due day, higher wordLevel', () => {
    const bank = [
      rec({ word: 'fam3', familiarity: 3 }),
      rec({ word: 'fam1-today-lv2', familiarity: 1, wordLevel: 2 }),
      rec({ word: 'esc-fam4', familiarity: 4, escalated: true }),
      rec({ word: 'fam1-yesterday', familiarity: 1, nextReview: day(-1) }),
      rec({ word: 'fam1-today-lv5', familiarity: 1, wordLevel: 5 }),
      rec({ word: 'fam1-today-nolevel', familiarity: 1, wordLevel: undefined }),
      rec({ word: 'esc-fam2', familiarity: 2, escalated: true }),
      rec({ word: 'fam0-lastweek', familiarity: 0, nextReview: day(-7) }),
    ];
    assert.deepEqual(words(buildTodayQueue(bank, D, 0, 30)), [
      'esc-fam2', 'esc-fam4', 'fam0-lastweek', 'fam1-yesterday',
      'fam1-today-lv5', 'fam1-today-lv2', 'fam1-today-nolevel', 'fam3',
    ]);
  });

  test('yesterday before today at equal level; higher wordLevel first on the same day', () => {
    const bank = [rec({ word: 'today' }), rec({ word: 'yesterday', nextReview: day(-1) })];
    assert.deepEqual(words(buildTodayQueue(bank, D)), ['yesterday', 'today']);
    const sameDay = [rec({ word: 'low', wordLevel: 1 }), rec({ word: 'high', wordLevel: 4 })];
    assert.deepEqual(words(buildTodayQueue(sameDay, D)), ['high', 'low']);
  });

  test('full ties keep the bank order', () => {
    const bank = dueWords('w', 12, { familiarity: 2, nextReview: day(-2), wordLevel: 4 });
    const reversed = [...bank].reverse();
    assert.deepEqual(words(buildTodayQueue(bank, D)), words(bank));
    assert.deepEqual(words(buildTodayQueue(reversed, D)), words(reversed));
  });

  test('only introduced words with a due day on or before the day are due', () => {
    const bank = [
      rec({ word: 'today' }),
      rec({ word: 'tomorrow', nextReview: day(1) }),
      rec({ word: 'no-due-day', nextReview: null }),
      rec({ word: 'bad-due-day', nextReview: new Date(NaN) }),
      rec({ word: 'new', introduced: false, nextReview: day(-3) }),
    ];
    assert.deepEqual(words(buildTodayQueue(bank, D, 20, 30)), ['today', 'new']);
    assert.equal(countDueBacklog(bank, D, 0), 1);
  });

  test('dueCap caps the due part; Infinity lifts it; a damaged dueCap counts as 20', () => {
    const bank = dueWords('p', 50);
    const cases = [[5, 5], [Infinity, 50], [undefined, 20], [NaN, 20], [-3, 20], [null, 20], ['30', 20], [20.5, 20]];
    for (const [dueCap, want] of cases) {
      assert.equal(buildTodayQueue(bank, D, 0, dueCap).length, want, `dueCap ${String(dueCap)}`);
    }
  });

  test('the input list and its records stay as they were', () => {
    const bank = [rec({ word: 'b', familiarity: 3 }), rec({ word: 'a', escalated: true }), ...newWords('n', 2)];
    const before = structuredClone(bank);
    const queue = buildTodayQueue(bank, D);
    assert.notEqual(queue, bank);
    assert.deepEqual(bank, before);
    assert.equal(queue[0], bank[1], 'the queue holds the records themselves');
  });

  test('entries that are not records are skipped', () => {
    const bank = [null, rec({ word: 'a' }), undefined, 'x', ...newWords('n', 1)];
    assert.deepEqual(words(buildTodayQueue(bank, D)), ['a', 'n0']);
    assert.equal(countDueBacklog(bank, D, 0), 1);
  });
});

describe('buildTodayQueue new part', () => {
  const twelve = () => newWords('n', 12);
  const cases = [
    ['daily 5 keeps 5', 5, 5],
    ['daily 0 keeps all', 0, 12],
    ['negative daily keeps all', -4, 12],
    ['NaN daily keeps all', NaN, 12],
    ['Infinity daily keeps all', Infinity, 12],
    ['-Infinity daily keeps all', -Infinity, 12],
    ['daily above the count keeps all', 30, 12],
    ['omitted daily with fewer than 20 new words keeps them all', undefined, 12],
    ['fractional daily keeps its whole part', 2.5, 2],
  ];
  for (const [name, daily, want] of cases) {
    test(name, () => assert.equal(buildTodayQueue(twelve(), D, daily).length, want));
  }

  test('omitted daily caps at 20', () => {
    assert.equal(buildTodayQueue(newWords('n', 25), D).length, 20);
  });

  test('newest first; words added on the same day keep the bank order', () => {
    const bank = [
      rec({ word: 'old', introduced: false, addedAt: day(-5) }),
      rec({ word: 'mid-a', introduced: false, addedAt: day(-2) }),
      rec({ word: 'new', introduced: false, addedAt: day(0) }),
      rec({ word: 'mid-b', introduced: false, addedAt: day(-2) }),
      rec({ word: 'mid-c', introduced: false, addedAt: day(-2) }),
    ];
    assert.deepEqual(words(buildTodayQueue(bank, D)), ['new', 'mid-a', 'mid-b', 'mid-c', 'old']);
    assert.deepEqual(words(buildTodayQueue(bank, D, 3)), ['new', 'mid-a', 'mid-b']);
  });

  test('a word without a usable addedAt goes last', () => {
    const bank = [
      rec({ word: 'none', introduced: false, addedAt: undefined }),
      rec({ word: 'a', introduced: false, addedAt: day(-5) }),
      rec({ word: 'bad', introduced: false, addedAt: new Date(NaN) }),
      rec({ word: 'b', introduced: false, addedAt: day(-1) }),
    ];
    assert.deepEqual(words(buildTodayQueue(bank, D)), ['b', 'a', 'none', 'bad']);
  });

  test('the due part comes before the new part, each capped on its own', () => {
    const bank = [...newWords('n', 4), ...dueWords('d', 4)];
    assert.deepEqual(words(buildTodayQueue(bank, D, 2, 3)), ['d0', 'd1', 'd2', 'n0', 'n1']);
  });
});

describe('countDueBacklog', () => {
  const cases = [
    ['fewer due than dueCap', 10, {}, 30, 0],
    ['exactly dueCap', 30, {}, 30, 0],
    ['beyond dueCap', 33, {}, 30, 3],
    ['default dueCap 20', 26, {}, undefined, 6],
    ['escalated left out by the share are not counted', 20, { escalated: true }, 30, 0],
    ['Infinity dueCap', 26, {}, Infinity, 0],
    ['damaged dueCap counts as 20', 26, {}, NaN, 6],
  ];
  for (const [name, n, fields, dueCap, want] of cases) {
    test(name, () => assert.equal(countDueBacklog(dueWords('w', n, fields), D, dueCap), want));
  }

  test('new words and words due later are not counted', () => {
    const bank = [...dueWords('d', 3), ...newWords('n', 5), ...dueWords('t', 5, { nextReview: day(1) })];
    assert.equal(countDueBacklog(bank, D, 1), 2);
  });
});

describe('summaryDelta', () => {
  const cases = [
    ['recall', { prompt: 1, hes: 0, forg: 0 }],
    ['hesitant', { prompt: 0, hes: 1, forg: 0 }],
    ['forgotten', { prompt: 0, hes: 0, forg: 1 }],
  ];
  for (const [answer, want] of cases) test(answer, () => assert.deepEqual(summaryDelta(answer), want));

  test('an unknown answer throws', () => {
    assert.throws(() => summaryDelta('skip'), RangeError);
  });
});

// The queue is picked without sorting every candidate; on any bank it must be the
// queue the full sorts of the rules give. The reference below is those sorts, step by
// step as the rules state them.
describe('buildTodayQueue matches the full sorts', () => {
  const num = (v) => (Number.isFinite(v) ? v : 0);
  const ms = (v) => (v instanceof Date ? v.getTime() : NaN);
  function fullSortQueue(records, today, daily, dueCap) {
    const cap = typeof dueCap === 'number' && dueCap >= 0 ? dueCap : 20;
    const due = records
      .map((record, index) => ({ record, index }))
      .filter(({ record }) => record !== null && typeof record === 'object' && record.introduced && ms(record.nextReview) <= ms(today))
      .sort((a, b) => ((b.record.escalated ? 1 : 0) - (a.record.escalated ? 1 : 0))
        || (num(a.record.familiarity) - num(b.record.familiarity))
        || (ms(a.record.nextReview) - ms(b.record.nextReview))
        || (num(b.record.wordLevel) - num(a.record.wordLevel))
        || (a.index - b.index));
    const share = Math.ceil(cap * 0.5);
    const taken = [];
    let escalated = 0;
    for (const { record } of due) {
      if (record.escalated) {
        if (escalated >= share) continue;
        escalated++;
      }
      taken.push(record);
    }
    if (taken.length > cap) taken.length = Math.floor(cap);
    const added = (r) => (Number.isNaN(ms(r.addedAt)) ? -Infinity : ms(r.addedAt));
    const fresh = records
      .map((record, index) => ({ record, index }))
      .filter(({ record }) => record !== null && typeof record === 'object' && !record.introduced)
      .sort((a, b) => (added(b.record) > added(a.record) ? 1 : added(b.record) < added(a.record) ? -1 : a.index - b.index))
      .map(({ record }) => record);
    const kept = Number.isFinite(daily) && daily > 0 ? fresh.slice(0, Math.floor(daily)) : fresh;
    return [...taken, ...kept];
  }

  // Banks with many ties (few distinct levels and days) and damaged values.
  function randomBank(rand, size) {
    const pickOf = (list) => list[Math.floor(rand() * list.length)];
    return Array.from({ length: size }, (_, i) => {
      if (rand() < 0.02) return pickOf([null, 7, 'x']);
      return {
        word: `w${i}`,
        introduced: pickOf([true, true, true, false, 1, 0, undefined]),
        escalated: pickOf([false, false, false, true, 1, undefined]),
        familiarity: pickOf([0, 1, 2, 3, 4, 5, 5, undefined, NaN, '2']),
        nextReview: pickOf([day(-3), day(-1), D, D, day(1), null, new Date(NaN)]),
        addedAt: pickOf([day(-20), day(-5), day(-5), D, new Date(NaN), undefined]),
        wordLevel: pickOf([1, 3, 3, 6, undefined, Infinity]),
      };
    });
  }

  test('on random banks, for every cap, the same records in the same order', () => {
    let seed = 99;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    const caps = [[20, 30], [20, 20], [0, 30], [5, 1], [1, 0], [3, 0.5], [2.5, 2.5], [Infinity, Infinity], [-1, -3], [NaN, 7], [undefined, undefined]];
    for (let round = 0; round < 60; round++) {
      const bank = randomBank(rand, 1 + Math.floor(rand() * 400));
      for (const [daily, dueCap] of caps) {
        const got = daily === undefined ? buildTodayQueue(bank, D) : buildTodayQueue(bank, D, daily, dueCap);
        const want = fullSortQueue(bank, D, daily ?? 20, dueCap ?? 20);
        assert.equal(got.length, want.length, `round ${round}, daily ${daily}, dueCap ${dueCap}`);
        got.forEach((r, i) => assert.equal(r, want[i], `round ${round}, daily ${daily}, dueCap ${dueCap}, place ${i}`));
      }
    }
  });
});
