// Time per buildTodayQueue call over banks of growing size, to show how the
// today screen's redraw cost grows with the bank. Prints figures only.
import { buildTodayQueue, countDueBacklog } from '../src/learn/srs.js';

const DAY_MS = 86_400_000;
const day = new Date('2026-03-01T00:00:00.000Z');

// A bank shaped like a well-used one: about 30% due (a fifth of those
// escalated), 20% new, the rest due later; levels and days spread out.
function makeBank(size) {
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const bank = [];
  for (let i = 0; i < size; i++) {
    const kind = rand();
    const introduced = kind >= 0.2;
    const offset = introduced ? (kind < 0.5 ? -Math.floor(rand() * 10) : 1 + Math.floor(rand() * 30)) : 0;
    bank.push({
      word: `w${i}`,
      addedAt: new Date(day.getTime() - Math.floor(rand() * 200) * DAY_MS),
      introduced,
      familiarity: Math.floor(rand() * 6),
      nextReview: new Date(day.getTime() + offset * DAY_MS),
      escalated: introduced && rand() < 0.2,
      wordLevel: 1 + Math.floor(rand() * 6),
    });
  }
  return bank;
}

function measure(fn, minMs = 300) {
  for (let i = 0; i < 3; i++) fn(); // warm-up
  let calls = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < minMs) {
    fn();
    calls++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  }
  return elapsed / calls;
}

console.log('bank size   due   new   queue   ms/call buildTodayQueue   ms/call countDueBacklog');
for (const size of [1_000, 10_000, 50_000]) {
  const bank = makeBank(size);
  const due = bank.filter((r) => r.introduced && r.nextReview <= day).length;
  const fresh = bank.filter((r) => !r.introduced).length;
  const queue = buildTodayQueue(bank, day, 20, 30).length;
  const queueMs = measure(() => buildTodayQueue(bank, day, 20, 30));
  const backlogMs = measure(() => countDueBacklog(bank, day, 30));
  console.log(
    `${String(size).padStart(9)} ${String(due).padStart(5)} ${String(fresh).padStart(5)} ${String(queue).padStart(7)}`
    + `   ${queueMs.toFixed(3).padStart(23)}   ${backlogMs.toFixed(3).padStart(23)}`,
  );
}
