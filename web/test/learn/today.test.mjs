import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  backlogText, effectiveDaily, effectiveDueCap, planToday, startTodayPlan, TodayPlanner, PLAN_STEP_RECORDS,
} from '../../src/learn/today.js';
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

// A bank larger than two steps of a plan, with every kind of word, in no sorted order.
function mixedBank(size) {
  const records = [];
  for (let i = 0; i < size; i++) {
    const spread = (i * 7919) % 97;
    if (i % 3 === 0) records.push(fresh(`n${i}`, spread % 30));
    else if (i % 3 === 1) records.push(due(`d${i}`, { familiarity: spread % 5, nextReview: addDays(DAY, -(spread % 11)), escalated: spread % 13 === 0 }));
    else records.push(due(`l${i}`, { nextReview: addDays(DAY, 1 + (spread % 4)) }));
  }
  return bankOf(...records);
}

describe('startTodayPlan', () => {
  test('a plan made a step at a time is the plan made at once, however far it was stepped', () => {
    const bank = mixedBank(2 * PLAN_STEP_RECORDS + 5);
    const settings = { daily: 20, dueCap: 30 };
    const whole = planToday(bank, settings, DAY);
    assert.ok(whole.escalated.length > 0 && whole.due.length > 0 && whole.fresh.length === 20 && whole.dueBacklog > 0);
    // The keys, the records, then three steps of records.
    const all = [false, false, false, false, true];
    for (let steps = 0; steps <= all.length; steps++) {
      const planning = startTodayPlan(bank, settings, DAY);
      const done = [];
      for (let i = 0; i < steps; i++) done.push(planning.step());
      assert.deepEqual(done, all.slice(0, steps), `${steps} steps`);
      assert.deepEqual(planning.plan(), whole, `${steps} steps`);
    }
  });
});

describe('TodayPlanner', () => {
  // A source the test changes by hand, and pauses it lets go one at a time.
  function fixture(size = 2 * PLAN_STEP_RECORDS + 5) {
    const source = { bank: mixedBank(size), settings: { daily: 20, dueCap: 30 }, changes: 0, day: DAY.getTime() };
    const waiting = [];
    const planner = new TodayPlanner({
      source: () => ({ ...source }),
      pauser: () => () => new Promise((resolve) => waiting.push(resolve)),
    });
    const letGo = async () => { waiting.shift()?.(); await new Promise((d) => setImmediate(d)); };
    return { source, planner, waiting, letGo };
  }

  test('the plan is made again only when the bank, the settings or the day changed', () => {
    const { source, planner } = fixture(40);
    const first = planner.current();
    assert.equal(planner.current(), first);
    assert.equal(planner.madeAlready(), first);
    const changes = [
      ['a change counted', () => { source.bank.d1.nextReview = addDays(DAY, 5); source.changes++; }],
      ['a word added', () => { source.bank.zz = fresh('zz'); source.changes++; source.keyChanges = 1; }],
      ['new settings', () => { source.settings = { daily: 3, dueCap: 30 }; }],
      ['another bank', () => { source.bank = mixedBank(10); }],
      ['the next day', () => { source.day = addDays(DAY, 1).getTime(); }],
    ];
    let last = first;
    for (const [name, change] of changes) {
      change();
      assert.equal(planner.madeAlready(), null, name);
      const plan = planner.current();
      assert.notEqual(plan, last, name);
      assert.deepEqual(plan, planToday(source.bank, source.settings, new Date(source.day)), name);
      if (name === 'a word added') assert.ok(plan.fresh.some((item) => item.key === 'zz'));
      last = plan;
    }
  });

  test('a plan made ahead pauses between its steps and is the next current plan', async () => {
    const { source, planner, waiting, letGo } = fixture();
    const done = planner.ahead();
    let pauses = 0;
    while (waiting.length > 0) {
      assert.equal(planner.madeAlready(), null);
      pauses++;
      await letGo();
    }
    await done;
    assert.equal(pauses, 4);
    const plan = planner.madeAlready();
    assert.deepEqual(plan, planToday(source.bank, source.settings, DAY));
    assert.equal(planner.current(), plan);
    // Asked again with nothing changed, nothing is made.
    await planner.ahead();
    assert.equal(waiting.length, 0);
  });

  test('a plan made ahead is finished when asked for, and dropped when the bank changes first', async () => {
    const finished = fixture();
    const running = finished.planner.ahead();
    const plan = finished.planner.current();
    assert.deepEqual(plan, planToday(finished.source.bank, finished.source.settings, DAY));
    await finished.letGo();
    await running;
    assert.equal(finished.planner.current(), plan);

    const dropped = fixture();
    const stale = dropped.planner.ahead();
    const gone = planToday(dropped.source.bank, dropped.source.settings, DAY).due[0].key;
    dropped.source.bank[gone].nextReview = addDays(DAY, 5);
    dropped.source.changes++;
    await dropped.letGo();
    await stale;
    assert.equal(dropped.waiting.length, 0);
    assert.equal(dropped.planner.madeAlready(), null);
    const fresh = dropped.planner.current();
    assert.ok(!fresh.due.some((item) => item.key === gone));
    assert.deepEqual(fresh, planToday(dropped.source.bank, dropped.source.settings, DAY));
  });
});
