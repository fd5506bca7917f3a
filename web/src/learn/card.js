// The word card (#flash in the review overlay) and the display vocabulary of word data:
// exam labels, grade names, part-of-speech codes, verb classes, countability, inflected-form
// labels and the built-in multi-sense entries, with the formatters the library and the
// add-word preview share.
//
// Everything the card shows comes from records, dictionary data or the enrichment cache,
// so it is written with textContent only; no outside text is ever parsed as markup.
import * as store from '../data/store.js';
import { isExchangeCode, rankByTier } from '../dict/exchange.js';
import { familiarityLevel } from '../bank/dashboard.js';
import { el as node } from '../frame/dom.js';

/** Builds a frozen lookup table that has no inherited keys ("constructor" is not a key). */
function table(entries) {
  return Object.freeze(Object.assign(Object.create(null), entries));
}
const own = (tbl, key) => typeof key === 'string' && Object.hasOwn(tbl, key);

export const EXAM_LABELS = table({
  ielts: '雅思', toefl: '托福', cet4: '四级', cet6: '六级', gre: 'GRE', ky: '考研', zk: '中考', gk: '高考',
});

export const GRADE_NAMES = table({ 小学: '小学', 初中: '初中', 高中: '高中' });

export const FORM_LABELS = table({
  plural: '复数', third: '三单', ing: '现在分词', past: '过去式', done: '过去分词', er: '比较级', est: '最高级',
});

/** The rows in which the card lists the inflected forms. */
export const FORM_GROUPS = Object.freeze([
  Object.freeze(['plural', 'third']),
  Object.freeze(['ing']),
  Object.freeze(['past', 'done']),
  Object.freeze(['er', 'est']),
]);

export const POS_CODES = table({
  n: 'n', v: 'v', adj: 'adj', adv: 'adv', a: 'art', c: 'conj', d: 'det',
  i: 'prep', j: 'adj', m: 'num', p: 'pron', r: 'adv', t: 'to', u: 'unc',
});

export const VERB_CLASS_LABELS = table({
  vt: 'vt', vi: 'vi', vtvi: 'vt/vi', link: 'linkv', aux: 'aux', modal: 'modal',
});

export const COUNT_LABELS = table({ U: '[U]' });

const sense = (pos, tr, ph) => Object.freeze(ph ? { pos, ph, tr } : { pos, tr });
/** Built-in sense lists of words with several parts of speech, shown instead of the record's one sense. */
export const POLYSEMY_SENSES = table({
  recommend: Object.freeze([sense('v', '推荐；建议'), sense('n', '推荐信；推荐')]),
  present: Object.freeze([
    sense('n', '礼物；现在', '/ˈprezənt/'),
    sense('adj', '现在的；出席的', '/ˈprezənt/'),
    sense('v', '呈现；颁发；提出', '/prɪˈzent/'),
  ]),
  address: Object.freeze([sense('n', '地址；演讲'), sense('v', '致辞；处理；称呼')]),
});

/** The label of an exam key; unknown keys are shown upper-cased. */
export function examLabel(key) {
  return own(EXAM_LABELS, key) ? EXAM_LABELS[key] : String(key).toUpperCase();
}

/** The part-of-speech text shown: pieces cut at ":", trimmed, lower-cased, codes abbreviated. */
export function normalizePos(text) {
  if (typeof text !== 'string' || text === '') return '';
  return text
    .split('/')
    .map((piece) => piece.split(':')[0].trim().toLowerCase())
    .filter((piece) => piece !== '')
    .map((piece) => (own(POS_CODES, piece) ? POS_CODES[piece] : piece))
    .join('/');
}

/** The part-of-speech text with the verb class in place of the first "v" piece. */
export function applyVerbClass(pos, vclass) {
  const text = typeof pos === 'string' ? pos : '';
  if (!own(VERB_CLASS_LABELS, vclass)) return text;
  const label = VERB_CLASS_LABELS[vclass];
  const pieces = text.split('/');
  const at = pieces.indexOf('v');
  if (at >= 0) {
    pieces[at] = label;
    return pieces.join('/');
  }
  return text !== '' ? text : label;
}

export function formatPos(pos, vclass) {
  return normalizePos(applyVerbClass(pos, vclass));
}

/** The countability label: "[U]" for uncountable words, else the empty text. */
export function formatCount(count) {
  return own(COUNT_LABELS, count) ? COUNT_LABELS[count] : '';
}

// ---- reading record and enrichment data defensively ------------------------------------

const asText = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
/** The non-empty texts of a list; anything that is not a list gives none. */
const textsOf = (list) => (Array.isArray(list) ? list.filter((v) => typeof v === 'string' && v.trim() !== '') : []);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function entryFor(dictApi, word) {
  if (!isObject(dictApi) || typeof word !== 'string' || !Object.hasOwn(dictApi, word)) return null;
  const entry = dictApi[word];
  return isObject(entry) ? entry : null;
}

function sensesFor(record) {
  const word = record.word;
  if (own(POLYSEMY_SENSES, word)) return { senses: POLYSEMY_SENSES[word], builtIn: true };
  const pos = record.phrase === true ? '' : formatPos(record.pos, record.vclass);
  return { senses: [{ pos, tr: asText(record.tr) }], builtIn: false };
}

/** The chip texts: grade, then exam keys (or, without exam keys, the tier list), then the phrase mark. */
export function chipTexts(record) {
  const chips = [];
  const grade = asText(record.grade);
  if (grade !== '') chips.push(grade);
  let keys = [];
  if (typeof record.exam === 'string' && record.exam !== '') keys = record.exam.split(' ');
  else if (Array.isArray(record.exam) && record.exam.length > 0) keys = record.exam;
  else keys = Array.isArray(record.tier) ? record.tier : [];
  for (const key of keys) if (typeof key === 'string' && key !== '') chips.push(examLabel(key));
  if (record.phrase === true) chips.push('短语词');
  return chips;
}

/** The form rows to show: [[key, value], ...] per FORM_GROUPS row, exchange codes dropped. */
export function formRows(recordForms, entryForms) {
  const hasValue = (forms) => isObject(forms) && Object.values(forms).some((v) => typeof v === 'string' && v !== '');
  const forms = hasValue(recordForms) ? recordForms : hasValue(entryForms) ? entryForms : null;
  if (!forms) return [];
  const rows = [];
  for (const group of FORM_GROUPS) {
    const row = [];
    for (const key of group) {
      const value = Object.hasOwn(forms, key) ? forms[key] : undefined;
      if (typeof value === 'string' && value !== '' && !isExchangeCode(value)) row.push([key, value]);
    }
    if (row.length > 0) rows.push(row);
  }
  return rows;
}

/** Phrases as { p, tr } with a text phrase; plain texts count as phrases without a meaning. */
function phrasesOf(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const item of list) {
    if (typeof item === 'string' && item.trim() !== '') out.push({ p: item, tr: '' });
    else if (isObject(item) && typeof item.p === 'string' && item.p.trim() !== '') out.push({ p: item.p, tr: asText(item.tr) });
  }
  return out;
}

/**
 * Whether a text is an address audio may be played from: an absolute http: or https:
 * URL. Addresses come from dictionary data and services; any other scheme (data:,
 * blob:, javascript:, file:, the page's own) counts as no audio.
 */
export function isPlayableAudioUrl(url) {
  if (typeof url !== 'string' || url === '') return false;
  try {
    const { protocol } = new URL(url);
    return protocol === 'https:' || protocol === 'http:';
  } catch {
    return false;
  }
}

/** The audio URL of a word's enrichment entry: American, else British, else null; only playable addresses count. */
export function audioUrlFor(dictApi, word) {
  const entry = entryFor(dictApi, word);
  const audio = entry && isObject(entry.audio) ? entry.audio : null;
  if (!audio) return null;
  for (const url of [audio.us, audio.uk]) if (isPlayableAudioUrl(url)) return url;
  return null;
}

// ---- DOM helpers ------------------------------------------------------------------------

function exBlock(label, ...content) {
  const block = node('div', 'ex-block');
  block.append(node('b', '', label), ...content);
  return block;
}

/** Appends items to a parent with " · " text between them. */
function appendSeparated(parent, items, draw) {
  items.forEach((item, i) => {
    if (i > 0) parent.append(' · ');
    draw(item);
  });
  return parent;
}

function extrasBlocks(ctx, record, entry) {
  const blocks = [];
  const e = entry || {};

  const examples = textsOf(e.examples).length > 0 ? textsOf(e.examples) : textsOf(record.ex);
  if (examples.length > 0) blocks.push(exBlock('例句', ...examples.slice(0, 3).map((s) => node('p', '', s))));

  for (const [label, field] of [['近义', 'syn'], ['反义', 'ant']]) {
    const fromEntry = textsOf(e[field]);
    const words = rankByTier(ctx, fromEntry.length > 0 ? fromEntry : textsOf(record[field]), 5);
    if (words.length > 0) blocks.push(exBlock(label, node('div', 'ex-line', words.join(' · '))));
  }

  const rows = formRows(record.forms, e.forms);
  if (rows.length > 0) {
    const box = node('div', 'forms');
    for (const row of rows) {
      const line = node('div', 'form-row');
      for (const [key, value] of row) {
        const item = node('span', 'form-item');
        item.append(node('span', 'fk', FORM_LABELS[key]), node('span', 'fv', value));
        line.append(item);
      }
      box.append(line);
    }
    blocks.push(exBlock('变形', box));
  }

  const phrases = phrasesOf(e.phrases).slice(0, 6);
  if (phrases.length > 0) {
    const line = node('div', 'ex-line');
    appendSeparated(line, phrases, ({ p, tr }) => {
      line.append(p);
      if (tr !== '') line.append(' ', node('i', '', tr));
    });
    blocks.push(exBlock('短语', line));
  }

  const related = textsOf(e.relWords).slice(0, 8);
  if (related.length > 0) blocks.push(exBlock('同根词', node('div', 'ex-line', related.join(' · '))));
  return blocks;
}

const GESTURE_HINT = '← 滑 不熟 · 上滑 <b>磕碰</b> · 已熟 滑 → ｜ 键盘 <b>1 / 2 / 3</b>';
const SMALLEST_WORD_PX = 28;

const SOFT_HYPHEN = '\u00AD';
// Letters kept together at each end of a word when it must break.
const MIN_BREAK_PART = 2;

/**
 * The text with a soft hyphen at every place its words may break: between letters,
 * keeping at least two letters on each side. A browser breaks there only when the word
 * must, and then draws a hyphen at the end of the line; the text reads as before.
 */
export function withBreakHyphens(text) {
  return String(text).replace(/\p{L}+/gu, (word) => {
    const letters = Array.from(word);
    if (letters.length < MIN_BREAK_PART * 2) return word;
    let out = letters.slice(0, MIN_BREAK_PART).join('');
    for (let i = MIN_BREAK_PART; i < letters.length - MIN_BREAK_PART + 1; i++) {
      out += SOFT_HYPHEN + letters[i];
    }
    return out + letters.slice(letters.length - MIN_BREAK_PART + 1).join('');
  });
}

// ---- audio ------------------------------------------------------------------------------

/** Starts playback of one audio URL; refusals, load failures and errors are ignored. */
export function playAudio(url) {
  if (!isPlayableAudioUrl(url)) return;
  try {
    const audio = new Audio(url);
    audio.addEventListener('error', () => {});
    const started = audio.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch {
    // no audio on this platform, or a URL it refuses
  }
}

let installedCtx = null;

/** Plays a word's pronunciation, loading its enrichment entry first when it has no audio yet. */
export async function speakWord(word, ctx = installedCtx) {
  if (!ctx) return;
  let url = audioUrlFor(ctx.dictApi, word);
  if (url) {
    playAudio(url);
    return;
  }
  const loadDict = ctx.fns && ctx.fns.loadDict;
  if (typeof loadDict === 'function') {
    try {
      await loadDict(word);
    } catch {
      // a failed load simply leaves no audio
    }
    url = audioUrlFor(ctx.dictApi, word);
  }
  if (url) playAudio(url);
  else ctx.toast('暂无发音');
}

// ---- the card ---------------------------------------------------------------------------

/** Wires the pronunciation button and the reference navigation, and registers renderCard. */
export function installCardRenderer(ctx) {
  installedCtx = ctx;
  const $ = (sel) => ctx.$(sel);
  const state = ctx.state;
  const flash = () => (ctx.el && ctx.el.flash) || $('#flash');
  let padding = null; // the card's left + right padding, read once

  function current() {
    const Q = Array.isArray(state.Q) ? state.Q : [];
    return state.idx >= 0 && state.idx < Q.length ? Q[state.idx] : null;
  }

  function show(el, visible) {
    if (el) el.classList.toggle('hidden', !visible);
  }

  /**
   * The width the headword's line leaves it: the card's inner width less 8 px, less
   * whatever else stands on the same line (the pronunciation button and the gap before it).
   */
  function roomFor(card, wordEl) {
    if (padding === null) {
      const cs = getComputedStyle(card);
      padding = (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0);
    }
    let room = card.clientWidth - padding - 8;
    const line = wordEl.parentElement;
    if (line && line !== card) {
      const gap = parseFloat(getComputedStyle(line).columnGap) || 0;
      for (const other of line.children) {
        if (other === wordEl) continue;
        // Layout widths, untouched by the card's fly-out transform.
        const width = other instanceof HTMLElement ? other.offsetWidth : 0;
        if (width > 0) room -= width + gap;
      }
    }
    return room;
  }

  function shrinkToFit(card, wordEl) {
    const room = roomFor(card, wordEl);
    const needed = wordEl.scrollWidth;
    if (!(room > 0 && needed > room)) return;
    const size = parseFloat(getComputedStyle(wordEl).fontSize) || SMALLEST_WORD_PX;
    const fitted = Math.floor((size * room) / needed);
    wordEl.style.fontSize = `${Math.max(SMALLEST_WORD_PX, fitted)}px`;
    // Never below 28 px: a word that is still too wide there breaks onto lines of
    // even length inside its room (a phrase at its spaces, a single word anywhere),
    // rather than running under the button or past the card's edge.
    if (fitted < SMALLEST_WORD_PX && wordEl.scrollWidth > room) {
      wordEl.style.whiteSpace = 'normal';
      wordEl.style.textWrap = 'balance';
      wordEl.style.hyphens = 'manual';
      wordEl.style.maxWidth = `${room}px`;
      // A word breaks only where it may, and shows a hyphen there: the reader sees it
      // goes on, never what looks like two words.
      wordEl.textContent = withBreakHyphens(wordEl.textContent);
    }
  }

  function renderFooter(quiz, revealed, record, idx, length) {
    const buttons = $('#rvButtons');
    const gesture = $('#rvGesture');
    const libdata = $('#rvLibdata');
    const libnav = $('#rvLibnav');
    const peek = $('#rvPeek');
    const card = flash();
    if (libdata) libdata.hidden = true;
    show(peek, false);
    if (quiz) {
      show(buttons, true);
      show(gesture, true);
      show(libnav, false);
      for (const btn of ctx.$$('#rvButtons .fb-btn')) {
        btn.classList.toggle('is-disabled', !revealed);
        btn.setAttribute('aria-disabled', revealed ? 'false' : 'true');
      }
      if (card) card.classList.toggle('peekable', !revealed);
      if (gesture) {
        gesture.innerHTML = GESTURE_HINT; // fixed markup of our own
        gesture.classList.toggle('is-disabled', !revealed);
      }
      return;
    }
    show(buttons, false);
    show(gesture, false);
    show(libnav, true);
    if (card) card.classList.remove('peekable');
    if (!libnav) return;
    const prev = node('button', 'lib-nav-btn', '◀ 上一词');
    prev.id = 'rvLibPrev';
    prev.type = 'button';
    const next = node('button', 'lib-nav-btn', '下一词 ▶');
    next.id = 'rvLibNext';
    next.type = 'button';
    const fam = node('span', 'lib-nav-fam', '熟悉度 ');
    fam.append(node('b', '', `L${familiarityLevel(record)}`));
    if (length <= 1) {
      for (const b of [prev, next]) {
        b.disabled = true;
        b.style.visibility = 'hidden';
      }
    } else {
      prev.disabled = idx === 0;
      next.disabled = idx === length - 1;
    }
    libnav.replaceChildren(prev, fam, next);
  }

  function renderCard() {
    const Q = Array.isArray(state.Q) ? state.Q : [];
    const idx = state.idx;
    if (!(idx < Q.length)) {
      const next = state.phase === 'main' ? ctx.fns.maybeReconsolidate : ctx.fns.finish;
      if (typeof next === 'function') next();
      return;
    }
    const raw = Q[idx];
    const record = isObject(raw) ? raw : {};
    const word = asText(record.word);
    const quiz = state.reviewMode === 'quiz';
    const revealed = state.revealed === true;
    const zhFirst = ((store.settings && store.settings.quizDefault) || 'zh') === 'zh';
    const open = !quiz || revealed;
    const showTr = open || zhFirst;
    const showEn = open || !zhFirst;

    const hint = $('#rvHint');
    if (hint) {
      hint.textContent = !quiz ? '' : revealed ? '核对答案，选择熟悉程度'
        : zhFirst ? '轻触单词卡查看英文' : '轻触单词卡查看中文';
    }

    const card = flash();
    const wordEl = $('#fWord');
    if (wordEl) {
      wordEl.textContent = word;
      wordEl.classList.toggle('masked', !showEn);
      show(wordEl, true);
      wordEl.style.fontSize = '';
      wordEl.style.whiteSpace = '';
      wordEl.style.textWrap = '';
      wordEl.style.hyphens = '';
      wordEl.style.maxWidth = '';
      wordEl.style.visibility = '';
    }

    const { senses, builtIn } = sensesFor({ ...record, word });
    const phEl = $('#fPh');
    if (phEl) {
      phEl.textContent = senses.some((s) => s.ph) ? '' : asText(record.ph);
      phEl.classList.toggle('masked', !showEn);
      show(phEl, true);
      phEl.style.visibility = '';
    }
    show($('#fPos'), false);

    const trEl = $('#fTr');
    if (trEl) {
      const lines = senses.map((s) => {
        const line = node('div', 'sense-line');
        if (showEn && s.ph) line.append(node('span', 'sense-ph', s.ph));
        const pos = normalizePos(s.pos);
        if (pos !== '') line.append(node('span', 'pos-inline', pos));
        if (!builtIn && record.count === 'U') line.append(node('span', 'pos-inline unc', formatCount('U')));
        line.append(node('span', showTr ? '' : 'masked', s.tr));
        return line;
      });
      trEl.replaceChildren(...lines);
      show(trEl, true);
      trEl.style.visibility = '';
    }

    if (quiz && !revealed) {
      const hide = zhFirst ? [wordEl, phEl] : [trEl];
      for (const el of hide) if (el) el.style.visibility = 'hidden';
    }

    const tags = $('#fTags');
    if (tags) tags.replaceChildren(...chipTexts(record).map((t) => node('span', 'chip', t)));

    const extra = $('#fExtra');
    if (extra) {
      if (quiz) {
        extra.replaceChildren();
        show(extra, false);
      } else {
        const entry = entryFor(ctx.dictApi, word);
        extra.replaceChildren(...extrasBlocks(ctx, record, entry));
        show(extra, true);
        if (!entry && word !== '' && typeof ctx.fns.loadDict === 'function') {
          Promise.resolve().then(() => ctx.fns.loadDict(word)).catch(() => {});
        }
      }
    }

    const badge = $('#rvBadge');
    if (badge) {
      badge.replaceChildren();
      show(badge, false);
    }

    renderFooter(quiz, revealed, record, idx, Q.length);

    const cnt = $('#rvCnt');
    if (cnt) cnt.textContent = `${idx + 1} / ${Q.length}`;
    const prog = $('#rvProg');
    if (prog) prog.style.width = `${((idx + 1) / Q.length) * 100}%`;
    if (card) {
      card.style.transform = '';
      card.style.opacity = '1';
      card.classList.remove('dim');
      // Both measure the layout, so they come after every change above: the card is laid
      // out once for them, with its new content (a scroll bar it brings narrows the room).
      if (wordEl) shrinkToFit(card, wordEl);
      markScrolling(card);
    }
  }

  // A card whose content is taller than its box keeps vertical panning for scrolling
  // (the stylesheet reads the class); any other takes every swipe itself.
  function markScrolling(card) {
    card.classList.toggle('scrolls', card.scrollHeight > card.clientHeight + 1);
  }
  globalThis.addEventListener?.('resize', () => {
    const card = flash();
    if (card) markScrolling(card);
  });

  const libnav = $('#rvLibnav');
  if (libnav) {
    libnav.addEventListener('click', (ev) => {
      const btn = ev.target instanceof Element ? ev.target.closest('button') : null;
      if (!btn || btn.disabled) return;
      const length = Array.isArray(state.Q) ? state.Q.length : 0;
      if (btn.id === 'rvLibPrev' && state.idx > 0) state.idx -= 1;
      else if (btn.id === 'rvLibNext' && state.idx < length - 1) state.idx += 1;
      else return;
      state.revealed = false;
      const hadFocus = btn === document.activeElement;
      renderCard();
      // The buttons are drawn anew: the focus stays on the one pressed, or moves to the
      // other once the end of the list has disabled it.
      if (!hadFocus) return;
      const same = document.getElementById(btn.id);
      const other = document.getElementById(btn.id === 'rvLibPrev' ? 'rvLibNext' : 'rvLibPrev');
      if (same && !same.disabled) same.focus();
      else if (other && !other.disabled) other.focus();
    });
  }

  const spk = $('#fSpk');
  if (spk) {
    // A press on the button must not start a swipe of the card underneath.
    spk.addEventListener('pointerdown', (ev) => ev.stopPropagation());
    spk.addEventListener('click', () => {
      const rec = current();
      if (rec && typeof rec.word === 'string') speakWord(rec.word, ctx);
    });
  }

  ctx.fns.renderCard = renderCard;
}
