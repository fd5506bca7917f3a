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
import { bankEntries } from '../data/bank-entries.js';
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
  return orderedBooks(countBooks(records));
}

/** How many records hold each book, as a Map in the order the books are first met. */
export function countBooks(records) {
  const counts = new Map();
  for (const r of records) {
    if (!isRecord(r)) continue;
    for (const key of booksOfRecord(r)) counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

/** The books of `counts` in display order: BOOK_ORDER first, then the others as met. */
function orderedBooks(counts) {
  const ordered = BOOK_ORDER.filter((k) => counts.has(k));
  const rest = [...counts.keys()].filter((k) => !BOOK_ORDER.includes(k));
  return [...ordered, ...rest].map((key) => ({ key, name: bookName(key) }));
}

// The book keys of each record (its exam keys known to the labels, then its grade), kept
// while its exam and grade stay the same: drawing the library walks the whole bank.
const booksOf = new WeakMap();

function booksOfRecord(record) {
  let kept = booksOf.get(record);
  // A list of exam keys may have been changed in place: only a text is taken as unchanged.
  if (kept === undefined || typeof record.exam !== 'string' || kept.exam !== record.exam || kept.grade !== record.grade) {
    // Each book once, so that a record counts once in a book however its exam is written.
    const keys = [...new Set(keysOf(record.exam).filter(isExamKey))];
    const grade = asText(record.grade);
    if (grade !== '' && !keys.includes(grade)) keys.push(grade);
    kept = { exam: record.exam, grade: record.grade, keys };
    booksOf.set(record, kept);
  }
  return kept.keys;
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
  const { keys, records } = bankEntries(bank);
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i];
    const record = records[i];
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

// How many entries may have come, gone or moved in the sort before the whole order is
// sorted again rather than mended entry by entry.
const MEND_LIMIT = 64;

/**
 * libraryRows for one view over a changing bank: the same rows in the same order, but
 * the sorted order of the whole bank is kept between calls. When words were added,
 * removed or changed their sort value, the kept order is mended (the others keep their
 * places, the changed ones are put in by binary search); only many changes at once, or
 * a bank whose remaining keys changed their order, sort everything again. Filtering and
 * searching then walk that order (a stable sort restricted to the matches is their sort).
 */
export function createLibraryRows() {
  let kept = null; // { key, dir, keys, values, order }
  return function rows(bank, { key = 'seq', dir = 'desc', filter = 'all', q = '' } = {}) {
    const sortKey = Object.hasOwn(SORT_VALUE, key) ? key : 'seq';
    const valueOf = SORT_VALUE[sortKey];
    const { keys, records } = bankEntries(bank);
    const n = keys.length;
    const values = new Array(n);
    for (let i = 0; i < n; i++) {
      const record = records[i];
      // Entries never listed (not records, or without a word) take no place in the order.
      values[i] = isRecord(record) && asText(record.word) !== '' ? valueOf(record) : undefined;
    }
    const cmp = sortKey === 'alpha' ? alphaCompare : numberCompare;
    const before = dir === 'asc'
      ? (a, b) => cmp(values[a], values[b]) || a - b
      : (a, b) => cmp(values[b], values[a]) || a - b;
    let order = kept !== null && kept.key === sortKey && kept.dir === dir ? mendOrder(kept, keys, values, before) : null;
    if (order === null) {
      order = [];
      for (let i = 0; i < n; i++) if (values[i] !== undefined) order.push(i);
      order.sort(before);
    }
    kept = { key: sortKey, dir, keys, values, order };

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

/**
 * The kept order carried over to the bank's new `keys` and `values`, or null when it
 * cannot be mended cheaply. The old keys are matched in order against the new ones (how
 * a bank loses words); the new keys after the last match count as added, also when one
 * was in the bank before under another place (taken out and put back). Entries whose
 * value changed and added entries are then inserted where `before` puts them.
 */
function mendOrder(kept, keys, values, before) {
  const old = kept.keys;
  const moved = [];
  const newIndex = new Int32Array(old.length).fill(-1);
  let j = 0;
  let gone = 0;
  for (let i = 0; i < old.length; i++) {
    if (j < keys.length && old[i] === keys[j]) {
      newIndex[i] = j;
      if (kept.values[i] !== values[j]) moved.push(j);
      j++;
    } else if (++gone > MEND_LIMIT) {
      return null;
    }
  }
  for (; j < keys.length; j++) moved.push(j);
  if (moved.length > MEND_LIMIT) return null;
  const movedSet = new Set(moved);
  const order = [];
  for (const i of kept.order) {
    const at = newIndex[i];
    if (at !== -1 && !movedSet.has(at)) order.push(at);
  }
  for (const at of moved) {
    if (values[at] === undefined) continue;
    let lo = 0;
    let hi = order.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (before(order[mid], at) < 0) lo = mid + 1;
      else hi = mid;
    }
    order.splice(lo, 0, at);
  }
  return order;
}

/** The list title for the rows shown under `filter`. */
export function libraryTitle(rows, filter, masteredAt) {
  return titleText(rows.length, masteredCount(rows, masteredAt), filter);
}

function masteredCount(rows, masteredAt) {
  let m = 0;
  for (const row of rows) if (familiarityLevel(row.record) >= masteredAt) m++;
  return m;
}

// The title for n rows of which m are mastered.
function titleText(n, m, filter) {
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
  // The list as drawn last: the bank it was drawn from, its rows (the list a row's review
  // pages through) and how many of them are mastered. A deletion mends it in place.
  let listed = { bank: null, rows: [], mastered: 0 };
  let pendingSearch = null;

  // How many records of the bank hold each book, counted when the bar was last drawn.
  let bookCounts = null;
  // The chips as last drawn (book keys and the chosen one): drawn again only when these change.
  let barDrawn = null;

  function drawBookBar(books) {
    const drawnAs = [libraryState.filter, ...books.map((b) => b.key)].join('\n');
    if (bar && drawnAs !== barDrawn) {
      barDrawn = drawnAs;
      const chips = [{ key: 'all', name: '全部' }, ...books].map(({ key, name }) => {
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

  function renderBookBar() {
    bookCounts = bar ? countBooks(Object.values(store.bank)) : null;
    drawBookBar(bookCounts ? orderedBooks(bookCounts) : []);
  }

  function deleteRowWord(key) {
    // A word no longer in the bank counts as deleted; a failed write is said as such.
    const held = Object.hasOwn(store.bank, key);
    const record = held ? store.bank[key] : undefined;
    const at = listed.rows.findIndex((row) => row.key === key);
    // The list was drawn from this bank with this record in it: dropping the row gives
    // what drawing the whole list again would, without walking the bank.
    const mendable = held && at !== -1 && listed.bank === store.bank && listed.rows[at].record === record
      && pendingSearch === null;
    if (!held || store.deleteWord(key)) ctx.toast('单词已删除');
    else ctx.toast('「' + key + '」已从本次会话删除，但未能写入本地存储', { kind: 'warn' });
    // Only this screen is redrawn: the today screen and the dashboard draw themselves
    // from the bank each time they are shown.
    if (mendable) dropListedRow(at, record);
    else fns.renderLibrary();
    focusAfterDelete(at);
  }

  function dropListedRow(at, record) {
    listed.rows.splice(at, 1);
    if (familiarityLevel(record) >= ctx.MASTERED_FAM) listed.mastered--;
    if (bookCounts !== null && isRecord(record)) {
      let gone = false;
      for (const book of booksOfRecord(record)) {
        const left = (bookCounts.get(book) ?? 0) - 1;
        if (left > 0) bookCounts.set(book, left);
        else gone = bookCounts.delete(book) || gone;
      }
      if (gone) drawBookBar(orderedBooks(bookCounts));
    }
    if (!rowWindow || listed.rows.length === 0) {
      drawList();
      return;
    }
    // The other rows stay drawn as they are; only their places after the gap change.
    drawTitle();
    rowWindow.remove(at);
    const [first] = rowWindow.drawnRange();
    Array.from(list.children).forEach((row, k) => {
      row.dataset.pos = String(first + k);
    });
  }

  // The deleted row's button is gone with it: the focus goes to the row that took its
  // place (or the one before, at the end), or to the add button once the list is empty.
  function focusAfterDelete(at) {
    const rows = listed.rows;
    const nextKey = rows.length === 0 ? undefined : rows[Math.min(Math.max(at, 0), rows.length - 1)].key;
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
    listed = { bank: store.bank, rows, mastered: masteredCount(rows, ctx.MASTERED_FAM) };
    drawList();
  }

  function drawTitle() {
    if (title) title.textContent = titleText(listed.rows.length, listed.mastered, libraryState.filter);
    ctx.$('#libSub')?.setAttribute('hidden', '');
    ctx.$('#libSum')?.setAttribute('hidden', '');
  }

  function drawList() {
    const { rows } = listed;
    drawTitle();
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
    const keys = listed.rows.map((r) => r.key);
    const at = keys.indexOf(row.dataset.review);
    fns.startReview(keys, 'library', 'reference', at < 0 ? 0 : at);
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
