// Spaced-review model: familiarity levels with fixed intervals, the three answers,
// the escalated state of words that keep failing, the loose route, placement of a
// new word, the today queue and its backlog, and per-answer summary counters.
// Pure functions over WordRecord values; the only clock read is the page clock
// (nowMs) for the `updatedAt` sync stamp. Callers pass the day (a UTC+8 day value).
import { addDays, nowMs } from '../data/records.js';

export const Feedback = Object.freeze({
  RECALL: 'recall',
  HESITANT: 'hesitant',
  FORGOTTEN: 'forgotten',
});

// Review interval in days, indexed by the familiarity a word has after the answer.
export const INTERVAL_DAYS = Object.freeze([1, 2, 4, 7, 15, 30]);

export const MAX_FAMILIARITY = 5;
export const ESCALATED_FACTOR = 0.6;
export const ESCALATED_SHARE = 0.5;
export const ESCALATE_STRUGGLE_AT = 3;
export const ESCALATE_FORGOTTEN_AT = 2;
export const DEESCALATE_CORRECT_AT = 2;
export const LOOSE_ROUTE_DISTANCE = 2;
export const DEFAULT_DAILY = 20;
export const DEFAULT_DUE_CAP = 20;
export const UNKNOWN_WORD_LEVEL = 6;

// Difficulty level of a school-grade or exam key.
export const LEVEL_OF = Object.freeze({
  '小学': 1,
  '初中': 2,
  '高中': 3,
  zk: 1,
  gk: 2,
  cet4: 3,
  cet6: 4,
  ky: 4,
  ielts: 5,
  toefl: 5,
  gre: 6,
});

const FEEDBACK_VALUES = new Set(Object.values(Feedback));

function levelOfKey(key) {
  return Object.hasOwn(LEVEL_OF, key) ? LEVEL_OF[key] : undefined;
}

export function wordLevelOf(grade, exam) {
  if (typeof grade === 'string' && grade !== '') {
    const level = levelOfKey(grade);
    if (level !== undefined) return level;
  }
  if (typeof exam === 'string' && exam !== '') {
    let best = 0;
    for (const piece of exam.split(/\s+/)) {
      const level = levelOfKey(piece);
      if (level !== undefined && level > best) best = level;
    }
    if (best > 0) return best;
  }
  return UNKNOWN_WORD_LEVEL;
}

function hasBookStage(record) {
  return record.bookStage !== null && record.bookStage !== undefined;
}

export function isLooseRoute(record) {
  return hasBookStage(record)
    && Math.abs(record.wordLevel - record.bookStage) >= LOOSE_ROUTE_DISTANCE;
}

function gapOf(record) {
  if (!hasBookStage(record)) return 0;
  const gap = Math.abs(record.wordLevel - record.bookStage);
  return Number.isFinite(gap) ? gap : 0;
}

// Older or imported records may lack a counter or hold junk in it; counting on
// from NaN would leave the word unable to escalate ever again.
function counter(value) {
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

function familiarityOf(record) {
  return Math.min(MAX_FAMILIARITY, counter(record.familiarity));
}

function requireFeedback(feedback) {
  if (!FEEDBACK_VALUES.has(feedback)) {
    throw new RangeError(`unknown review answer: ${String(feedback)}`);
  }
}

function appendHistory(record, day, feedback) {
  if (!Array.isArray(record.history)) record.history = [];
  record.history.push([new Date(day.getTime()), feedback]);
}

export function applyFeedback(record, feedback, day) {
  requireFeedback(feedback);
  appendHistory(record, day, feedback);
  record.lastReview = new Date(day.getTime());
  record.introduced = true;
  record.lastFb = feedback;
  record.updatedAt = nowMs();
  record.gap = gapOf(record);

  if (feedback === Feedback.RECALL) {
    record.consecutiveCorrect = counter(record.consecutiveCorrect) + 1;
    record.consecutiveForgotten = 0;
    if (record.escalated && record.consecutiveCorrect >= DEESCALATE_CORRECT_AT) {
      record.struggleCount = 0;
      record.escalated = false;
    }
    if (isLooseRoute(record)) {
      record.familiarity = MAX_FAMILIARITY;
      record.escalated = false;
      record.nextReview = addDays(day, INTERVAL_DAYS[MAX_FAMILIARITY]);
      return;
    }
    const familiarity = Math.min(MAX_FAMILIARITY, familiarityOf(record) + 1);
    record.familiarity = familiarity;
    let interval = INTERVAL_DAYS[familiarity];
    if (record.escalated && familiarity < 2) {
      // Math.round takes halves upward for positive numbers.
      interval = Math.max(1, Math.round(interval * ESCALATED_FACTOR));
    }
    record.nextReview = addDays(day, interval);
    return;
  }

  if (feedback === Feedback.HESITANT) {
    record.consecutiveCorrect = 0;
    record.consecutiveForgotten = 0;
    record.struggleCount = counter(record.struggleCount) + 1;
    if (!record.escalated && record.struggleCount >= ESCALATE_STRUGGLE_AT) record.escalated = true;
    record.nextReview = addDays(day, 1);
    return;
  }

  // Forgotten: escalates only through a run of forgotten answers, not struggleCount.
  record.familiarity = 0;
  record.consecutiveCorrect = 0;
  record.consecutiveForgotten = counter(record.consecutiveForgotten) + 1;
  record.struggleCount = counter(record.struggleCount) + 1;
  if (!record.escalated && record.consecutiveForgotten >= ESCALATE_FORGOTTEN_AT) record.escalated = true;
  record.nextReview = addDays(day, 1);
}

// Places a freshly added word at the level the learner chose; never escalates.
export function applyInitialFamiliarity(record, feedback, day) {
  requireFeedback(feedback);
  record.introduced = true;
  record.lastReview = new Date(day.getTime());
  record.lastFb = feedback;
  record.updatedAt = nowMs();
  record.gap = gapOf(record);
  appendHistory(record, day, feedback);

  if (feedback === Feedback.RECALL) {
    record.familiarity = 4;
    record.consecutiveCorrect = counter(record.consecutiveCorrect) + 1;
    record.consecutiveForgotten = 0;
    record.nextReview = addDays(day, INTERVAL_DAYS[4]);
  } else if (feedback === Feedback.HESITANT) {
    record.familiarity = 2;
    record.struggleCount = counter(record.struggleCount) + 1;
    record.consecutiveCorrect = 0;
    record.consecutiveForgotten = 0;
    record.nextReview = addDays(day, 1);
  } else {
    record.familiarity = 0;
    record.struggleCount = counter(record.struggleCount) + 1;
    record.consecutiveCorrect = 0;
    record.consecutiveForgotten = counter(record.consecutiveForgotten) + 1;
    record.nextReview = addDays(day, 1);
  }
}

// Milliseconds of a day value; NaN for anything that is not a valid date.
function dayMs(value) {
  return value instanceof Date ? value.getTime() : NaN;
}

function isRecord(value) {
  return value !== null && typeof value === 'object';
}

function isDue(record, limitMs) {
  return Boolean(record.introduced) && dayMs(record.nextReview) <= limitMs;
}

// A dueCap that is not a number of zero or more falls back to the default,
// so a damaged setting neither empties the queue nor lifts its cap.
function dueCapOf(dueCap) {
  return typeof dueCap === 'number' && dueCap >= 0 ? dueCap : DEFAULT_DUE_CAP;
}

function numberOr0(value) {
  return Number.isFinite(value) ? value : 0;
}

function compareDue(a, b) {
  return (b.escalated - a.escalated)
    || (a.familiarity - b.familiarity)
    || (a.next - b.next)
    || (b.wordLevel - a.wordLevel)
    || (a.index - b.index);
}

// Newest first; equal days keep the bank's order.
function compareNew(a, b) {
  return b.added > a.added ? 1 : b.added < a.added ? -1 : a.index - b.index;
}

/**
 * The first `limit` items offered, in the order `compare` sorts them (a total order:
 * ties are broken by index), kept in a bounded max-heap instead of sorting them all.
 * An infinite limit keeps everything and sorts it.
 */
class Best {
  constructor(limit, compare) {
    this.limit = limit;
    this.compare = compare;
    this.heap = [];
  }

  offer(item) {
    const { heap, compare, limit } = this;
    if (heap.length < limit) {
      heap.push(item);
      if (limit !== Infinity) this._up(heap.length - 1);
    } else if (heap.length > 0 && compare(item, heap[0]) < 0) {
      heap[0] = item;
      this._down(0);
    }
  }

  sorted() {
    return this.heap.sort(this.compare);
  }

  // The heap keeps the item that sorts last on top.
  _up(i) {
    const { heap, compare } = this;
    const item = heap[i];
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (compare(heap[parent], item) >= 0) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = item;
  }

  _down(i) {
    const { heap, compare } = this;
    const n = heap.length;
    const item = heap[i];
    for (;;) {
      let child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && compare(heap[child + 1], heap[child]) > 0) child++;
      if (compare(heap[child], item) <= 0) break;
      heap[i] = heap[child];
      i = child;
    }
    heap[i] = item;
  }
}

/**
 * The today queue of `records` and what it leaves out, from one pass over them:
 *   due      [{ record, index }] the due part, in queue order
 *   fresh    [{ record, index }] the new part, in queue order
 *   dueCount   every due word (introduced, nextReview on or before the day)
 *   dueBacklog the due words beyond dueCap, as countDueBacklog counts them
 *   newCount   every word not introduced
 * `index` is the record's position in `records`. The parts are those the full sorts
 * of the rules give: escalated words first, then by familiarity, due day and level,
 * with at most ceil(dueCap × 0.5) escalated words and dueCap words in all; new words
 * newest first, at most `daily` of them when that is a number above 0.
 */
export function todayQueueParts(records, day, daily = DEFAULT_DAILY, dueCap = DEFAULT_DUE_CAP) {
  const scan = new TodayQueueScan(records, day, daily, dueCap);
  scan.step(Infinity);
  return scan.parts();
}

/**
 * todayQueueParts over as many steps as the caller likes: `step(n)` reads the next `n`
 * records and gives whether all are read; `parts()` reads what is left and gives the
 * parts. A bank of tens of thousands of words is so planned a slice at a time.
 */
export class TodayQueueScan {
  constructor(records, day, daily = DEFAULT_DAILY, dueCap = DEFAULT_DUE_CAP) {
    this.list = Array.isArray(records) ? records : [];
    this.limitMs = dayMs(day);
    this.cap = dueCapOf(dueCap);
    this.dueLimit = Math.floor(this.cap);
    this.escalated = new Best(Math.min(Math.ceil(this.cap * ESCALATED_SHARE), this.dueLimit), compareDue);
    this.others = new Best(this.dueLimit, compareDue);
    this.fresh = new Best(Number.isFinite(daily) && daily > 0 ? Math.floor(daily) : Infinity, compareNew);
    this.dueCount = 0;
    this.newCount = 0;
    this.next = 0;
  }

  step(n) {
    const { list, limitMs, escalated, others, fresh } = this;
    const end = Math.min(list.length, this.next + n);
    for (let i = this.next; i < end; i++) {
      const record = list[i];
      if (!isRecord(record)) continue;
      if (!record.introduced) {
        this.newCount++;
        const added = dayMs(record.addedAt);
        fresh.offer({ record, added: Number.isNaN(added) ? -Infinity : added, index: i });
      }
      if (!isDue(record, limitMs)) continue;
      this.dueCount++;
      const item = {
        record,
        escalated: record.escalated ? 1 : 0,
        familiarity: numberOr0(record.familiarity),
        next: record.nextReview.getTime(),
        wordLevel: numberOr0(record.wordLevel),
        index: i,
      };
      (item.escalated ? escalated : others).offer(item);
    }
    this.next = end;
    return end >= list.length;
  }

  parts() {
    this.step(Infinity);
    const { cap, dueLimit, dueCount, newCount } = this;
    const due = this.escalated.sorted();
    for (const item of this.others.sorted()) {
      if (due.length >= dueLimit) break;
      due.push(item);
    }
    const part = (items) => items.map(({ record, index }) => ({ record, index }));
    const dueBacklog = dueCount > cap ? dueCount - Math.floor(cap) : 0;
    return { due: part(due), fresh: part(this.fresh.sorted()), dueCount, dueBacklog, newCount };
  }
}

export function buildTodayQueue(records, day, daily = DEFAULT_DAILY, dueCap = DEFAULT_DUE_CAP) {
  const { due, fresh } = todayQueueParts(records, day, daily, dueCap);
  return [...due, ...fresh].map((item) => item.record);
}

export function countDueBacklog(records, day, dueCap = DEFAULT_DUE_CAP) {
  const list = Array.isArray(records) ? records : [];
  const limitMs = dayMs(day);
  const cap = dueCapOf(dueCap);
  let count = 0;
  for (const record of list) if (isRecord(record) && isDue(record, limitMs)) count++;
  return count > cap ? count - Math.floor(cap) : 0;
}

export function summaryDelta(feedback) {
  requireFeedback(feedback);
  return {
    prompt: feedback === Feedback.RECALL ? 1 : 0,
    hes: feedback === Feedback.HESITANT ? 1 : 0,
    forg: feedback === Feedback.FORGOTTEN ? 1 : 0,
  };
}
