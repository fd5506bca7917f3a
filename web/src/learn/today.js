// The today screen: the progress ring, the three counters, the day's queue in three
// sections (escalated, other due, new words), the backlog line and the empty state.
// A row opens a quiz on its own section. The same installer registers the dashboard.
import * as store from '../data/store.js';
import { today } from '../data/records.js';
import { recordsOfKeys } from '../data/bank-entries.js';
import { TodayQueueScan, DEFAULT_DAILY, DEFAULT_DUE_CAP, MAX_FAMILIARITY } from './srs.js';
import { familiarityLevel, installDashboard } from '../bank/dashboard.js';
import { el, onRowActivate, placeChildren } from '../frame/dom.js';
import { slicePauser } from '../data/sliced-work.js';

export const RING_CIRCUMFERENCE = 2 * Math.PI * 38;

/** The daily new-word cap in force: Infinity for 0 (no cap), the setting when above 0, else 20. */
export function effectiveDaily(settings) {
  const v = settings?.daily;
  if (v === 0) return Infinity;
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : DEFAULT_DAILY;
}

/** The due cap in force: the setting when set and not 0, else 20. */
export function effectiveDueCap(settings) {
  const v = settings?.dueCap;
  return typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : DEFAULT_DUE_CAP;
}

/** The backlog line, or null when nothing is left for later. */
export function backlogText(dueBacklog, newBacklog) {
  const total = dueBacklog + newBacklog;
  if (!(total > 0)) return null;
  let detail;
  if (dueBacklog > 0 && newBacklog > 0) detail = `（复习 ${dueBacklog} · 新词 ${newBacklog}）`;
  else if (dueBacklog > 0) detail = `（复习 ${dueBacklog}）`;
  else detail = `（新词 ${newBacklog}）`;
  return `积压 ${total} 条${detail}，明天继续 →`;
}

const isRecord = (v) => v !== null && typeof v === 'object';

// New rows a frame when the queue is drawn underneath the review: each is styled and
// laid out anew, a millisecond or more apiece on a slow machine.
const NEW_ROWS_PER_FRAME = 8;
// The longest a plan made ahead holds the page's thread between its pauses.
const PLAN_AHEAD_SLICE_MS = 4;

/** How many of records[from…to) are introduced. */
function countIntroduced(records, from, to) {
  let introduced = 0;
  for (let i = from; i < to; i++) {
    const record = records[i];
    if (isRecord(record) && record.introduced === true) introduced++;
  }
  return introduced;
}

/** The share of `records` introduced, in percent (0 for none). */
function introducedPercent(records) {
  return records.length > 0 ? (countIntroduced(records, 0, records.length) / records.length) * 100 : 0;
}

/** The ring's figure: the share of the bank's words introduced, in percent (bankStats' reviewCompleteRate). */
export function introducedShare(bank) {
  return introducedPercent(Object.values(bank));
}

/**
 * The today plan of a bank (word -> record) on `day` under `settings`: the three
 * sections as lists of { key, record }, the counters and the backlog.
 */
export function planToday(bank, settings, day = today()) {
  return startTodayPlan(bank, settings, day).plan();
}

/** Records a step of startTodayPlan reads: a few milliseconds on a slow machine. */
export const PLAN_STEP_RECORDS = 4096;

/**
 * planToday a step at a time, for a bank too large to plan in one task: `step()` does the
 * next part and gives whether all is read (the bank's keys, then its records, then
 * PLAN_STEP_RECORDS records at a time); `plan()` does what is left and gives planToday's
 * plan. The bank must not change in between. `knownKeys`, when given, are the bank's
 * keys as Object.keys gives them.
 */
export function startTodayPlan(bank, settings, day = today(), knownKeys = null) {
  const daily = effectiveDaily(settings);
  const dueCap = effectiveDueCap(settings);
  const unlimited = daily === Infinity;
  // Reading the keys of a bank of 100,000 words takes tens of milliseconds on a slow
  // machine, the records about half that: each is a step of its own, and keys read
  // before (Object.keys(bank), the bank's words unchanged since) are taken as they are.
  let keys = knownKeys;
  let records = null;
  let scan = null;
  let introduced = 0;
  let read = 0;
  const step = (n) => {
    if (keys === null) {
      keys = Object.keys(bank);
      return false;
    }
    if (records === null) {
      records = recordsOfKeys(bank, keys);
      scan = new TodayQueueScan(records, day, unlimited ? 0 : daily, dueCap);
      return records.length === 0;
    }
    const end = Math.min(records.length, read + n);
    introduced += countIntroduced(records, read, end);
    read = end;
    scan.step(n);
    return read >= records.length;
  };
  return {
    step: () => step(PLAN_STEP_RECORDS),
    /** The bank's keys, once read. */
    keys: () => keys,
    plan() {
      while (!step(Infinity));
      const parts = scan.parts();
      const escalated = [];
      const due = [];
      const fresh = [];
      const item = ({ record, index }) => ({ key: keys[index], record });
      for (const entry of parts.due) (entry.record.escalated ? escalated : due).push(item(entry));
      for (const entry of parts.fresh) fresh.push(item(entry));

      const { dueBacklog } = parts;
      const newBacklog = unlimited ? 0 : Math.max(0, parts.newCount - daily);
      // The ring's share of introduced words, from the same read of the bank.
      const completeRate = records.length > 0 ? (introduced / records.length) * 100 : 0;
      return { daily, unlimited, escalated, due, fresh, dueBacklog, newBacklog, completeRate };
    },
  };
}

function wordOf(record) {
  return typeof record.word === 'string' ? record.word : String(record.word ?? '');
}

function rowShell(className, label, item, section, pos) {
  const row = el('div', className);
  row.setAttribute('role', 'button');
  row.tabIndex = 0;
  row.dataset.review = wordOf(item.record);
  // The bank key, which may differ from the record's word (an imported record).
  row.dataset.key = item.key;
  row.dataset.section = section;
  row.dataset.pos = String(pos);
  row.setAttribute('aria-label', label);
  return row;
}

function escalatedRow(item, pos) {
  const word = wordOf(item.record);
  const row = rowShell('card tap esc-card', `复习 ${word}`, item, 'esc', pos);
  const left = MAX_FAMILIARITY - familiarityLevel(item.record);
  const body = el('div', 'esc-body');
  body.append(
    el('b', 'q-word', word),
    el('span', 'esc-line', '连续磕碰 · 已压缩至隔日'),
    el('span', 'esc-line', `距稳定还差 ${left} 次`),
  );
  row.append(el('span', 'esc-ic', '🔥'), body, el('span', 'tag esc-tag', '升温中'));
  return row;
}

function dueRow(item, pos) {
  const word = wordOf(item.record);
  const row = rowShell('card tap q-card', `复习 ${word}`, item, 'due', pos);
  const level = familiarityLevel(item.record);
  row.append(el('span', 'q-word', word));
  if (item.record.phrase === true) row.append(el('span', 'chip', '短语'));
  row.append(el('span', `pill L${level}`, `L${level}`), el('span', 'arrow', '›'));
  return row;
}

function newRow(item, pos) {
  const word = wordOf(item.record);
  const row = rowShell('card tap q-card', `录入新词 ${word}`, item, 'new', pos);
  row.append(el('span', 'q-word', word), el('span', 'chip brand', '新'), el('span', 'arrow', '›'));
  return row;
}

// What a node of the queue stands for: a row its section and bank key, anything else
// (a section head, the backlog line, the empty state) its look and text.
function queueNodeKey(node) {
  return node.dataset.key !== undefined ? `row\n${node.dataset.section}\n${node.dataset.key}` : `${node.className}\n${node.textContent}`;
}

/** Whether `old` looks exactly as `node` does, its position in the section aside. */
function sameApartFromPos(old, node) {
  const pos = node.dataset.pos;
  if (pos === undefined) return old.isEqualNode(node);
  node.dataset.pos = old.dataset.pos;
  const same = old.isEqualNode(node);
  node.dataset.pos = pos;
  return same;
}

/**
 * The queue's nodes with every one that looks exactly as a node drawn last swapped for
 * that node (its position brought up to date), and the nodes by key for the next draw.
 * The nodes kept stay in the document, so a redraw after a few answers styles and lays
 * out only the rows that changed.
 */
function keepDrawn(drawn, fresh) {
  const next = new Map();
  const nodes = fresh.map((node) => {
    const key = queueNodeKey(node);
    const old = drawn.get(key);
    let kept = node;
    if (old && !next.has(key) && sameApartFromPos(old, node)) {
      if (node.dataset.pos !== undefined && old.dataset.pos !== node.dataset.pos) old.dataset.pos = node.dataset.pos;
      kept = old;
    }
    if (!next.has(key)) next.set(key, kept);
    return kept;
  });
  return { nodes, next };
}

/** What the store's today plan is made from: a plan holds while none of it has changed. */
function storePlanSource() {
  return {
    bank: store.bank,
    settings: store.settings,
    changes: store.changeCount(),
    keyChanges: store.keyChangeCount(),
    day: today().getTime(),
  };
}

function sameSource(a, b) {
  return a.bank === b.bank && a.settings === b.settings && a.changes === b.changes && a.day === b.day;
}

/**
 * The today plan of the bank as it is now, made again only once the bank, the settings
 * or the day has changed (`source` gives them, with the store's count of changes).
 * `ahead()` makes the next plan a step at a time with pauses in between, so that at the
 * end of a round the next draw of the queue finds it made; a change meanwhile drops it.
 */
export class TodayPlanner {
  #source;
  #pauser;
  #made = null;
  #ahead = null;
  // The bank's keys as the last plan read them, for the next plans while no word is added or removed.
  #keys = null;

  constructor({ source = storePlanSource, pauser = () => slicePauser(PLAN_AHEAD_SLICE_MS) } = {}) {
    this.#source = source;
    this.#pauser = pauser;
  }

  /** The plan made for the bank as it is now, or null when none is made yet. */
  madeAlready() {
    return this.#made && sameSource(this.#made.source, this.#source()) ? this.#made.plan : null;
  }

  /** The plan of the bank as it is now: the one made, else one being made ahead finished, else a new one. */
  current() {
    const made = this.madeAlready();
    if (made) return made;
    const source = this.#source();
    const ahead = this.#ahead;
    this.#ahead = null;
    const planning = ahead && sameSource(ahead.source, source) ? ahead.planning : this.#start(source);
    const plan = planning.plan();
    this.#keys = { bank: source.bank, keyChanges: source.keyChanges, keys: planning.keys() };
    this.#made = { source, plan };
    return plan;
  }

  #start(source) {
    const known = this.#keys;
    const keys = known && known.bank === source.bank && known.keyChanges === source.keyChanges ? known.keys : null;
    return startTodayPlan(source.bank, source.settings, new Date(source.day), keys);
  }

  /** Whether a plan is being made ahead for the bank as it is now. */
  planningAhead() {
    return this.#ahead !== null && sameSource(this.#ahead.source, this.#source());
  }

  /**
   * Makes the plan of the bank as it is now a step at a time, unless it is made or being
   * made; gives a promise that settles once that plan is made or dropped.
   */
  ahead() {
    const source = this.#source();
    if (this.madeAlready()) return Promise.resolve();
    if (this.#ahead && sameSource(this.#ahead.source, source)) return this.#ahead.done;
    const mine = { source, planning: this.#start(source), done: null };
    this.#ahead = mine;
    mine.done = this.#makeAhead(mine);
    return mine.done;
  }

  async #makeAhead(mine) {
    const pause = this.#pauser();
    while (!mine.planning.step()) {
      await pause();
      if (this.#ahead !== mine) return;
      if (!sameSource(mine.source, this.#source())) {
        this.#ahead = null;
        return;
      }
    }
    if (this.#ahead === mine) this.current();
  }
}

/** Registers renderTodayQueue and refreshRing (and the dashboard's renderKpis). */
export function installTodayAndDash(ctx) {
  const container = ctx.$('#todayQueue');
  // Bank keys of the sections drawn last, for the rows' review sessions.
  let sections = { esc: [], due: [], new: [] };
  // The queue's nodes drawn last, by queueNodeKey.
  let drawn = new Map();

  function setText(id, text) {
    const node = ctx.$(`#${id}`);
    if (node) node.textContent = text;
  }

  function drawRing(rate) {
    const p = Math.round(rate);
    const fg = ctx.$('#ringFg');
    if (fg) fg.setAttribute('stroke-dashoffset', String(RING_CIRCUMFERENCE * (1 - p / 100)));
    setText('ringPct', `${p}%`);
  }

  function refreshRing() {
    // Only the share of introduced words: the rest of the bank's figures are not drawn here.
    // A plan being made ahead draws the ring once it is made (the next draw of the queue);
    // until then the ring, under the review, stays as it is.
    const plan = planner.madeAlready();
    if (plan) drawRing(plan.completeRate);
    else if (!planner.planningAhead()) drawRing(introducedShare(store.bank));
  }

  function emptyState() {
    const box = el('div', 'empty-state');
    const go = el('button', 'primary-btn', '去词库加点新词');
    go.type = 'button';
    go.id = 'emptyGoLib';
    go.addEventListener('click', () => ctx.fns.show('library'));
    // Answers that storage refused live only in memory: the day is not really cleared.
    const unsaved = ctx.state.unsavedAnswers > 0;
    box.append(
      el('div', 'es-ic', unsaved ? '⚠️' : '🌿'),
      el('div', 'es-title', unsaved ? '今日回答未保存' : '今日已清空'),
      el('p', 'es-text', unsaved
        ? '刚才的回答未能写入本地存储，只在本次打开期间有效：关闭或刷新页面后，这些词会再次到期。'
        : '没有到期或待学的新词了。去词库加点词，明天接着背。'),
      go,
    );
    return box;
  }

  // Each draw's number: a draw spread over frames stops once a later one has begun.
  let draws = 0;
  // The plans of the bank as it is, and the plan the queue's nodes were drawn for last.
  const planner = new TodayPlanner();
  let lastDraw = { plan: null, nodes: null, unsaved: false };

  /**
   * Puts the queue's `nodes` in place a few new ones a frame, while the screen is hidden
   * under the review; the nodes kept from the last draw stay. Stops when another draw begins.
   */
  function placeOverFrames(nodes, draw) {
    const placed = new Set(nodes.filter((node) => node.parentNode === container));
    let upto = 0;
    const step = () => {
      if (draw !== draws) return;
      for (let added = 0; upto < nodes.length && added < NEW_ROWS_PER_FRAME; upto++) {
        if (placed.has(nodes[upto])) continue;
        placed.add(nodes[upto]);
        added++;
      }
      placeChildren(container, nodes.filter((node) => placed.has(node)));
      if (upto < nodes.length) requestAnimationFrame(step);
    };
    step();
  }

  /**
   * Draws the counters, the queue and the ring. With `overFrames`, the queue's new rows
   * go in a few a frame (see placeOverFrames).
   */
  function renderTodayQueue({ overFrames = false } = {}) {
    const draw = ++draws;
    const plan = planner.current();
    setText('ovDue', String(plan.escalated.length + plan.due.length));
    setText('ovEsc', String(plan.escalated.length));
    setText('ovNew', String(plan.fresh.length));
    setText('ovDaily', plan.unlimited ? '/ ∞' : `/ ${plan.daily}`);
    sections = {
      esc: plan.escalated.map((i) => i.key),
      due: plan.due.map((i) => i.key),
      new: plan.fresh.map((i) => i.key),
    };

    // The nodes of this plan's draw stand while the plan does (the empty state also
    // tells whether answers went unsaved).
    const unsaved = ctx.state.unsavedAnswers > 0;
    if (container && lastDraw.plan === plan && lastDraw.unsaved === unsaved) {
      if (overFrames) placeOverFrames(lastDraw.nodes, draw);
      else placeChildren(container, lastDraw.nodes);
    } else if (container) {
      const parts = [];
      if (plan.escalated.length + plan.due.length + plan.fresh.length === 0) {
        parts.push(emptyState());
      } else {
        parts.push(el('div', 'sub', '重点升温 · 置顶优先'));
        plan.escalated.forEach((item, i) => parts.push(escalatedRow(item, i)));
        parts.push(el('div', 'sub', '到期复习 · 由弱到强'));
        plan.due.forEach((item, i) => parts.push(dueRow(item, i)));
        parts.push(el('div', 'sub', `待学新词 · ${plan.unlimited ? '不限额' : `默认 ${plan.daily} / 日`}`));
        plan.fresh.forEach((item, i) => parts.push(newRow(item, i)));
        const backlog = backlogText(plan.dueBacklog, plan.newBacklog);
        if (backlog !== null) parts.push(el('div', 'backlog-note', backlog));
      }
      const { nodes, next } = keepDrawn(drawn, parts);
      drawn = next;
      lastDraw = { plan, nodes, unsaved };
      if (overFrames) placeOverFrames(nodes, draw);
      else placeChildren(container, nodes);
    }
    drawRing(plan.completeRate);
  }

  function openRow(row) {
    const keys = Object.hasOwn(sections, row.dataset.section) ? sections[row.dataset.section] : [];
    ctx.fns.startReview(keys, 'today', 'quiz', Number(row.dataset.pos) || 0);
  }

  if (container) onRowActivate(container, '[data-key]', openRow);

  ctx.fns.renderTodayQueue = () => renderTodayQueue();
  // The today screen brought up to date underneath the review's summary, so that 返回
  // finds it drawn: only the rows that changed are styled and laid out, a few a frame.
  // A plan being made ahead is waited for, not finished at once; `wanted` tells whether
  // the draw is still wanted by then.
  ctx.fns.prepareTodayQueue = (wanted = () => true) => {
    planner.ahead()
      .then(() => {
        if (wanted()) renderTodayQueue({ overFrames: true });
      })
      .catch((err) => console.error('[today] 今日队列预备失败：', err));
  };
  ctx.fns.refreshRing = refreshRing;
  // Begun after the next frame: reading the bank's keys and records alone takes tens of
  // milliseconds in a large bank, which the answer that asks for the plan need not wait for.
  ctx.fns.planTodayAhead = () => {
    requestAnimationFrame(() => setTimeout(() => {
      planner.ahead().catch((err) => console.error('[today] 今日计划预备失败：', err));
    }, 0));
  };
  installDashboard(ctx);
}
