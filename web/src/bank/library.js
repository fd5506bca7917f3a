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
import { createRowWindow } from '../frame/row-window.js';

export { armConfirmButton };

/** Books shown first, in this order; any other book follows in the order first met. */
export const BOOK_ORDER = Object.freeze(['小学', '初中', 'zk', '高中', 'gk', 'cet4', 'cet6', 'ky', 'ielts', 'toefl', 'gre']);

export const SORT_KEYS = Object.freeze(['seq', 'alpha', 'fam']);

/** The wait after the last keystroke in the search field before the list follows, in ms. */
export const SEARCH_DEBOUNCE_MS = 120;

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

// The lower-cased word and translation of each record, kept while both texts stay the
// same, so a keystroke compares texts instead of lower-casing the whole bank again.
const searchTextsOf = new WeakMap();

function searchTexts(record) {
  let texts = searchTextsOf.get(record);
  if (texts === undefined || texts.word !== record.word || texts.tr !== record.tr) {
    texts = { word: record.word, tr: record.tr, w: record.word.toLowerCase(), t: asText(record.tr).toLowerCase() };
    searchTextsOf.set(record, texts);
  }
  return texts;
}

const SORT_VALUE = {
  alpha: (r) => asText(r.word),
  seq: orderOf,
  fam: familiarityLevel,
};
const alphaCompare = (a, b) => collator.compare(a, b);
const numberCompare = (a, b) => a - b;

/**
 * libraryRows for one view over a changing bank: the same rows in the same order, but
 * the sorted order of the whole bank is kept between calls and sorted again only when
 * a word, its place in the bank or its sort value changed. Filtering and searching
 * then walk that order (a stable sort restricted to the matches is their sort).
 */
export function createLibraryRows() {
  let kept = null; // { key, dir, keys, values, order }
  return function rows(bank, { key = 'seq', dir = 'desc', filter = 'all', q = '' } = {}) {
    const sortKey = Object.hasOwn(SORT_VALUE, key) ? key : 'seq';
    const valueOf = SORT_VALUE[sortKey];
    const keys = Object.keys(bank);
    const n = keys.length;
    const records = new Array(n);
    const values = new Array(n);
    let same = kept !== null && kept.key === sortKey && kept.dir === dir && kept.keys.length === n;
    for (let i = 0; i < n; i++) {
      const record = bank[keys[i]];
      records[i] = record;
      // Entries never listed (not records, or without a word) take no place in the order.
      const value = isRecord(record) && asText(record.word) !== '' ? valueOf(record) : undefined;
      values[i] = value;
      if (same && (kept.keys[i] !== keys[i] || kept.values[i] !== value)) same = false;
    }
    let order;
    if (same) {
      order = kept.order;
    } else {
      const listed = [];
      for (let i = 0; i < n; i++) if (values[i] !== undefined) listed.push(i);
      const cmp = sortKey === 'alpha' ? alphaCompare : numberCompare;
      if (dir === 'asc') listed.sort((a, b) => cmp(values[a], values[b]) || a - b);
      else listed.sort((a, b) => cmp(values[b], values[a]) || a - b);
      order = listed;
      kept = { key: sortKey, dir, keys, values, order };
    }

    const needle = String(q ?? '').trim().toLowerCase();
    const out = [];
    for (const i of order) {
      const record = records[i];
      if (filter !== 'all' && !bookMatches(record, filter)) continue;
      if (needle !== '') {
        const texts = searchTexts(record);
        if (!texts.w.includes(needle) && !texts.t.includes(needle)) continue;
      }
      out.push({ key: keys[i], record });
    }
    return out;
  };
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
  const rowsFor = createLibraryRows();
  const scroller = list?.closest('.screen') ?? null;
  const rowWindow = list && scroller ? createRowWindow(list, scroller) : null;
  // Bank keys of the rows listed last, in their order: the list a row's review pages through.
  let shownKeys = [];
  let pendingSearch = null;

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
    const at = shownKeys.indexOf(key);
    if (!held || store.deleteWord(key)) ctx.toast('单词已删除');
    else ctx.toast('「' + key + '」已从本次会话删除，但未能写入本地存储', { kind: 'warn' });
    fns.renderKpis?.();
    fns.renderTodayQueue?.();
    fns.renderLibrary();
    focusAfterDelete(at);
  }

  // The deleted row's button is gone with it: the focus goes to the row that took its
  // place (or the one before, at the end), or to the add button once the list is empty.
  function focusAfterDelete(at) {
    const nextKey = shownKeys[Math.min(Math.max(at, 0), shownKeys.length - 1)];
    const row = nextKey === undefined ? null
      : Array.from(list?.querySelectorAll('.lib-row') ?? []).find((r) => r.dataset.review === nextKey);
    (row ?? list?.querySelector('.lib-row') ?? ctx.$('#libAdd'))?.focus();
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
    if (pendingSearch !== null) clearTimeout(pendingSearch);
    pendingSearch = null;
    list?.removeAttribute('aria-busy');
    const rows = rowsFor(store.bank, libraryState);
    shownKeys = rows.map((row) => row.key);
    if (title) title.textContent = libraryTitle(rows, libraryState.filter, ctx.MASTERED_FAM);
    ctx.$('#libSub')?.setAttribute('hidden', '');
    ctx.$('#libSum')?.setAttribute('hidden', '');
    if (!list) return;
    if (rows.length === 0) {
      rowWindow?.clear();
      list.replaceChildren(emptyState());
      return;
    }
    // Only the rows in view are in the document; the others are drawn as they scroll in.
    const draw = (i) => rowElement(rows[i].key, rows[i].record, i);
    if (rowWindow) rowWindow.show(rows.length, (i) => rows[i].key, draw);
    else list.replaceChildren(...rows.map((row, i) => draw(i)));
  }

  function openRow(row) {
    const at = shownKeys.indexOf(row.dataset.review);
    fns.startReview([...shownKeys], 'library', 'reference', at < 0 ? 0 : at);
  }

  if (list) onRowActivate(list, '.lib-row', openRow);

  // The list follows the search once typing pauses; meanwhile it is marked busy.
  search?.addEventListener('input', () => {
    libraryState.q = search.value;
    if (pendingSearch !== null) clearTimeout(pendingSearch);
    list?.setAttribute('aria-busy', 'true');
    pendingSearch = setTimeout(() => {
      pendingSearch = null;
      renderLibraryList();
    }, SEARCH_DEBOUNCE_MS);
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
