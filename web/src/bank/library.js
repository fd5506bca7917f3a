// The library screen: every word of the bank, filtered by a book chip (a school stage
// or an exam) and a search text, ordered by entry, word or familiarity in either
// direction. A row opens a reference review over the shown list; its delete button
// needs a second click within five seconds.
//
// Word data reaches the page with textContent only.
import * as store from '../data/store.js';
import { EXAM_LABELS, GRADE_NAMES, formatPos, formatCount, examLabel } from '../learn/card.js';
import { familiarityLevel } from './dashboard.js';
import { armConfirmButton } from './confirm.js';
import { keysOf } from './new-word.js';
import { el, onRowActivate } from '../frame/dom.js';

export { armConfirmButton };

/** Books shown first, in this order; any other book follows in the order first met. */
export const BOOK_ORDER = Object.freeze(['小学', '初中', 'zk', '高中', 'gk', 'cet4', 'cet6', 'ky', 'ielts', 'toefl', 'gre']);

export const SORT_KEYS = Object.freeze(['seq', 'alpha', 'fam']);

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const asText = (v) => (typeof v === 'string' ? v : '');
const isExamKey = (key) => typeof key === 'string' && Object.hasOwn(EXAM_LABELS, key);

/** The display name of a book key. */
export function bookName(key) {
  if (isExamKey(key)) return EXAM_LABELS[key];
  if (typeof key === 'string' && Object.hasOwn(GRADE_NAMES, key)) return GRADE_NAMES[key];
  return String(key);
}

/**
 * The books of the records (default: the bank's, in key order) as [{ key, name }]:
 * exam keys known to the labels and non-empty grades; tiers make no books.
 */
export function collectBooks(records = Object.values(store.bank)) {
  const met = [];
  const seen = new Set();
  const meet = (key) => {
    if (!seen.has(key)) {
      seen.add(key);
      met.push(key);
    }
  };
  for (const r of records) {
    if (!isRecord(r)) continue;
    for (const key of keysOf(r.exam)) if (isExamKey(key)) meet(key);
    const grade = asText(r.grade);
    if (grade !== '') meet(grade);
  }
  const ordered = BOOK_ORDER.filter((k) => seen.has(k));
  const rest = met.filter((k) => !BOOK_ORDER.includes(k));
  return [...ordered, ...rest].map((key) => ({ key, name: bookName(key) }));
}

/** Whether a record belongs to the book `filter` ("all", an exam key or a grade). */
export function bookMatches(record, filter) {
  if (filter === 'all') return true;
  if (!isRecord(record)) return false;
  if (isExamKey(filter)) return keysOf(record.exam).includes(filter);
  return record.grade === filter;
}

const collator = new Intl.Collator();
const orderOf = (r) => (typeof r.userOrder === 'number' && Number.isFinite(r.userOrder) ? r.userOrder : 0);

const COMPARE = {
  alpha: (a, b) => collator.compare(asText(a.record.word), asText(b.record.word)),
  seq: (a, b) => orderOf(a.record) - orderOf(b.record),
  fam: (a, b) => familiarityLevel(a.record) - familiarityLevel(b.record),
};

/**
 * The rows to list, as [{ key, record }]: bank entries (in key order) with a word that
 * match the book and the search text (in the word or the translation), sorted stably.
 */
export function libraryRows(bank, { key = 'seq', dir = 'desc', filter = 'all', q = '' } = {}) {
  const needle = String(q ?? '').trim().toLowerCase();
  const rows = [];
  for (const k of Object.keys(bank)) {
    const record = bank[k];
    if (!isRecord(record) || asText(record.word) === '' || !bookMatches(record, filter)) continue;
    if (needle !== '') {
      const inWord = record.word.toLowerCase().includes(needle);
      const inTr = asText(record.tr).toLowerCase().includes(needle);
      if (!inWord && !inTr) continue;
    }
    rows.push({ key: k, record });
  }
  const cmp = Object.hasOwn(COMPARE, key) ? COMPARE[key] : COMPARE.seq;
  rows.sort(dir === 'asc' ? cmp : (a, b) => cmp(b, a));
  return rows;
}

/** The list title for the rows shown under `filter`. */
export function libraryTitle(rows, filter, masteredAt) {
  const n = rows.length;
  const m = rows.filter((row) => familiarityLevel(row.record) >= masteredAt).length;
  if (filter === 'all') return '词书 · 点选筛选 · 共 ' + n + ' 词 · 已掌握 ' + m;
  const p = n === 0 ? 0 : Math.round((m / n) * 100);
  return '词书 · 点选筛选 · ' + bookName(filter) + ' · ' + n + ' 词 · 已掌握 ' + p + '%';
}

/** The tag texts of a row: grade and exam keys, or, when these give none, tier keys. */
export function rowTags(record) {
  const tags = [];
  if (asText(record.grade) !== '') tags.push(record.grade);
  for (const key of keysOf(record.exam)) tags.push(examLabel(key));
  if (tags.length === 0) for (const key of keysOf(record.tier)) tags.push(examLabel(key));
  return tags;
}

function definitionLine(record) {
  const line = el('div', 'lr-def');
  const pos = asText(record.pos);
  const vclass = asText(record.vclass);
  const parts = [];
  if (record.phrase !== true && (pos !== '' || vclass !== '')) {
    const posText = formatPos(pos, vclass);
    if (posText !== '') parts.push(el('span', 'lr-pos', posText));
    if (record.count === 'U') parts.push(el('span', 'lr-pos unc', formatCount('U')));
  }
  const tr = asText(record.tr);
  parts.forEach((node, i) => {
    if (i > 0) line.append(' ');
    line.append(node);
  });
  if (tr !== '') {
    if (parts.length > 0) line.append(' ');
    line.append(tr);
  }
  return line;
}

/** Wires the library screen and registers `fns.renderLibrary`. */
export function installLibrary(ctx) {
  const { fns } = ctx;
  const libraryState = { key: 'seq', dir: 'desc', filter: 'all', q: '' };
  const list = ctx.$('#libList');
  const bar = ctx.$('#bookBar');
  const title = ctx.$('#libBookTitle');
  const search = ctx.$('#libSearch');
  const dirBtn = ctx.$('#libDir');
  const sortButtons = ctx.$$('.lib-seg button[data-sort]');
  // Bank keys of the rows drawn last, in their order: the list a row's review pages through.
  let shownKeys = [];

  function renderBookBar() {
    if (bar) {
      const chips = [{ key: 'all', name: '全部' }, ...collectBooks()].map(({ key, name }) => {
        const chip = el('button', 'book-chip', name);
        chip.type = 'button';
        chip.dataset.bk = key;
        if (key === libraryState.filter) chip.classList.add('active');
        chip.addEventListener('click', () => {
          libraryState.filter = key;
          renderBookBar();
          renderLibraryList();
        });
        return chip;
      });
      bar.replaceChildren(...chips);
    }
    ctx.$('#bookDetail')?.setAttribute('hidden', '');
  }

  function deleteRowWord(key) {
    // A word no longer in the bank counts as deleted; a failed write is said as such.
    const held = Object.hasOwn(store.bank, key);
    if (!held || store.deleteWord(key)) ctx.toast('单词已删除');
    else ctx.toast('「' + key + '」已从本次会话删除，但未能写入本地存储', { kind: 'warn' });
    fns.renderKpis?.();
    fns.renderTodayQueue?.();
    fns.renderLibrary();
  }

  function rowElement(key, record, pos) {
    const row = el('div', 'card tap lib-row');
    row.setAttribute('role', 'button');
    row.tabIndex = 0;
    row.dataset.review = key;
    row.dataset.pos = String(pos);

    const meta = el('span', 'lr-meta');
    if (record.introduced === false) meta.append(el('span', 'pill lib-new', '新词'));
    else {
      const level = familiarityLevel(record);
      meta.append(el('span', `pill L${level}`, `L${level}`));
    }

    const del = el('button', 'chip danger lib-del', '删除');
    del.type = 'button';
    del.title = '删除单词';
    del.setAttribute('aria-label', '删除单词 ' + record.word);
    del.dataset.del = key;
    armConfirmButton(del, '删除', '再点确认（5 秒内）', () => deleteRowWord(key), ctx.toast);

    const tags = el('div', 'lr-tags');
    for (const text of rowTags(record)) tags.append(el('span', 'lr-gr', text));

    row.append(
      el('span', 'lr-w', record.word),
      el('span', 'lr-ph', asText(record.ph)),
      meta,
      del,
      definitionLine(record),
      tags,
    );
    return row;
  }

  function emptyState() {
    const box = el('div', 'lib-empty');
    if (libraryState.q !== '') box.append(el('div', '', '没有匹配的单词。'), el('div', '', '换个关键词试试。'));
    else box.append(el('div', '', '还没有录入单词。'), el('div', '', '点下方 ＋ 添加第一个吧。'));
    return box;
  }

  function renderLibraryList() {
    const rows = libraryRows(store.bank, libraryState);
    shownKeys = rows.map((row) => row.key);
    if (title) title.textContent = libraryTitle(rows, libraryState.filter, ctx.MASTERED_FAM);
    ctx.$('#libSub')?.setAttribute('hidden', '');
    ctx.$('#libSum')?.setAttribute('hidden', '');
    if (!list) return;
    if (rows.length === 0) {
      list.replaceChildren(emptyState());
      return;
    }
    list.replaceChildren(...rows.map((row, i) => rowElement(row.key, row.record, i)));
  }

  function openRow(row) {
    const at = shownKeys.indexOf(row.dataset.review);
    fns.startReview([...shownKeys], 'library', 'reference', at < 0 ? 0 : at);
  }

  if (list) onRowActivate(list, '.lib-row', openRow);

  search?.addEventListener('input', () => {
    libraryState.q = search.value;
    renderLibraryList();
  });

  for (const button of sortButtons) {
    button.addEventListener('click', () => {
      for (const b of sortButtons) b.setAttribute('aria-pressed', 'false');
      button.setAttribute('aria-pressed', 'true');
      libraryState.key = SORT_KEYS.includes(button.dataset.sort) ? button.dataset.sort : 'seq';
      renderLibraryList();
    });
  }

  dirBtn?.addEventListener('click', () => {
    libraryState.dir = libraryState.dir === 'asc' ? 'desc' : 'asc';
    const asc = libraryState.dir === 'asc';
    dirBtn.setAttribute('aria-pressed', asc ? 'true' : 'false');
    dirBtn.textContent = asc ? '↑ 正序' : '↓ 倒序';
    renderLibraryList();
  });

  fns.renderLibrary = () => {
    renderBookBar();
    renderLibraryList();
  };
}
