// The add-word screen: the user types a word or phrase, has it resolved through the
// dictionary tiers, sees a preview naming the tier that answered, may pick an initial
// familiarity and confirms. A confirmed new word gets its record, is placed and stored,
// and is then enriched in the background. The pending-word cap can refuse a new word.
//
// Everything shown comes from the user or from dictionary data, so it is written with
// textContent only.
import * as store from '../data/store.js';
import { today, nowMs } from '../data/records.js';
import { sharedEcdictLookup } from '../dict/resolve.js';
import { serverDictLookup } from '../dict/online.js';
import { applyInitialFamiliarity } from '../learn/srs.js';
import { formatPos, formatCount, examLabel } from '../learn/card.js';
import { el } from '../frame/dom.js';
import {
  TIER_LABELS,
  TIER_LABEL_MISS,
  PLACEMENT_LABELS,
  tierLabel,
  placementLabel,
  typedWord,
  isTooLong,
  MAX_WORD_LENGTH,
  resolveTypedWord,
  isHit,
  refusalText,
  keysOf,
  buildNewWordRecord,
  capOf,
  isRefusedByCap,
  enrichedRecord,
} from './new-word.js';

export { TIER_LABELS, PLACEMENT_LABELS };

const FAMILIARITIES = new Set(['forgotten', 'hesitant', 'recall']);

const asText = (v) => (typeof v === 'string' ? v : '');

function tierBadge(label) {
  const badge = el('span', 'tier');
  badge.append(el('i', 'd'), document.createTextNode(label));
  return badge;
}

function missCard(word) {
  const card = el('div', 'card preview');
  card.append(
    el('div', 'w', word),
    el('div', 'tr advice', '网络未取到「' + word + '」的释义。可检查网络后重试，或再次核对单词拼写是否正确。'),
    tierBadge(TIER_LABEL_MISS),
  );
  return card;
}

function messageCard(text) {
  const card = el('div', 'card preview');
  card.append(el('div', 'tr', text));
  return card;
}

function hitCard(r) {
  const card = el('div', 'card preview');
  const top = el('div', 'top');
  top.append(el('span', 'w', asText(r.w)), el('span', 'ph', asText(r.ph)));
  card.append(top);

  const pos = asText(r.pos);
  const vclass = asText(r.vclass);
  const tr = asText(r.tr);
  if (pos !== '' || vclass !== '' || tr !== '') {
    const mean = el('div', 'mean');
    if (pos !== '' || vclass !== '') mean.append(el('span', 'pos', formatPos(pos, vclass)));
    if (r.count === 'U') mean.append(el('span', 'pos unc', formatCount('U')));
    const trLine = el('span', 'tr');
    if (tr !== '') trLine.textContent = tr;
    else trLine.append(el('span', 'tr-empty', '请手填释义（不污染任何词库）'));
    mean.append(trLine);
    card.append(mean);
  }

  card.append(tierBadge(tierLabel(r.src)));

  const tags = el('div', 'tags');
  if (asText(r.grade) !== '') tags.append(el('span', 'chip brand', r.grade));
  const exam = keysOf(r.exam);
  for (const key of exam.length > 0 ? exam : keysOf(r.tier)) tags.append(el('span', 'chip', examLabel(key)));
  card.append(tags);
  return card;
}

/** Wires the add-word screen and registers `fns.renderAdd`. */
export function installAddWord(ctx) {
  const { state, fns } = ctx;
  const input = ctx.$('#addInput');
  const clearBtn = ctx.$('#addClearBtn');
  const resolveBtn = ctx.$('#resolveBtn');
  const previewWrap = ctx.$('#previewWrap');
  const famField = ctx.$('#initFamField');
  const addField = ctx.$('#addBtnField');
  const confirmBtn = ctx.$('#confirmAdd');
  const capTip = ctx.$('#dailyLimitTip');
  const famButtons = ctx.$$('#initFamField [data-fam]');
  // A paste longer than any word is cut by the field itself.
  if (input) input.maxLength = MAX_WORD_LENGTH;

  // Each resolution takes a ticket; only the latest one may fill the preview, so a slow
  // earlier lookup that finishes later is dropped. Resetting the screen also voids it.
  let ticket = 0;
  // One index over the built-in dictionary while the context holds the same array.
  let ecdictSource = null;
  let ecdictLookup = null;

  const setHidden = (node, hidden) => node?.classList.toggle('hidden', hidden);
  const searchbar = () => input?.closest('.searchbar') ?? null;
  const screen = ctx.$('#scr-add');

  // Typing goes into the word field: on entering the screen, and whenever a word has been
  // dealt with (added, refused, not found). Then only while the focus is still on the
  // field, the control that did it or nowhere, so a slow lookup never pulls the focus
  // away from where the learner has gone since.
  const wordControls = [input, resolveBtn, confirmBtn, clearBtn, ...famButtons].filter(Boolean);
  function focusInput({ entering = false } = {}) {
    if (!input || !screen?.classList.contains('is-active')) return;
    const at = document.activeElement;
    const free = !at || at === document.body || wordControls.includes(at);
    if ((entering || free) && at !== input) input.focus();
  }

  // A low window puts the add button (or the cap tip in its place) under the tab bar:
  // it is brought into view, above the bar, once the preview is drawn.
  function revealAction() {
    const shown = [addField, capTip].find((node) => node && !node.classList.contains('hidden'));
    shown?.scrollIntoView({ block: 'nearest' });
  }

  function ecdictFor(entries) {
    if (ecdictLookup === null || ecdictSource !== entries) {
      ecdictSource = entries;
      ecdictLookup = sharedEcdictLookup(entries);
    }
    return ecdictLookup;
  }

  function releaseFamiliarity() {
    state.curFam = null;
    for (const b of famButtons) b.setAttribute('aria-pressed', 'false');
  }

  function hideFields() {
    setHidden(famField, true);
    setHidden(addField, true);
  }

  function clearPreview() {
    previewWrap?.replaceChildren();
  }

  /** Empties the preview and the screen state; a pending lookup can no longer fill it. */
  function resetResult() {
    ticket++;
    clearPreview();
    hideFields();
    state.curResolve = null;
    releaseFamiliarity();
  }

  function showCapTip(cap) {
    const capN = capTip?.querySelector('.cap-n');
    const pendingN = capTip?.querySelector('.pending-n');
    if (capN) capN.textContent = String(cap);
    if (pendingN) pendingN.textContent = String(store.pendingNewWordCount());
    setHidden(capTip, false);
  }

  // The tip shows while the cap is reached; the add button is hidden only for a word the
  // bank does not hold yet, since a word already there is never refused.
  function refreshCapTip() {
    const cap = capOf(store.settings);
    if (cap > 0 && store.isDailyNewCapReached(cap)) {
      showCapTip(cap);
      const word = state.curResolve?.w;
      if (typeof word !== 'string' || !Object.hasOwn(store.bank, word)) setHidden(addField, true);
    } else {
      setHidden(capTip, true);
    }
  }

  function showPreview(result) {
    if (!isHit(result)) {
      previewWrap?.replaceChildren(missCard(result.w));
      hideFields();
      focusInput();
      return;
    }
    state.curResolve = result;
    previewWrap?.replaceChildren(hitCard(result));
    setHidden(famField, false);
    setHidden(addField, false);
    refreshCapTip();
    releaseFamiliarity();
    revealAction();
  }

  function lookUp(word) {
    return resolveTypedWord(word, {
      overlay: ctx.BOOT_OVERLAY,
      ecdict: ecdictFor(ctx.BOOT_ECDICT),
      serverLookup: serverDictLookup,
    });
  }

  async function resolve() {
    const mine = ++ticket;
    const word = typedWord(input?.value);
    if (word === '') {
      previewWrap?.replaceChildren(messageCard('请输入单词'));
      hideFields();
      focusInput();
      return;
    }
    if (isTooLong(word)) {
      previewWrap?.replaceChildren(messageCard(`输入过长：单词或短语最多 ${MAX_WORD_LENGTH} 个字符`));
      hideFields();
      focusInput();
      return;
    }
    const refusal = refusalText(word);
    if (refusal !== null) {
      previewWrap?.replaceChildren(messageCard(refusal));
      hideFields();
      focusInput();
      return;
    }
    await ctx.bootReady;
    if (mine !== ticket) return;
    const result = await lookUp(word);
    if (mine !== ticket) return;
    showPreview(result);
  }

  // Copies examples, synonyms, antonyms and forms into the record once they arrive. The
  // copy is taken from the bank at that moment, so a change made meanwhile survives.
  async function enrichLater(word) {
    try {
      await fns.loadDict?.(word);
    } catch {
      // Enrichment is best effort; the card and the start-up repairs fill in later.
    }
    const dictApi = ctx.dictApi;
    if (!dictApi || !Object.hasOwn(dictApi, word) || !Object.hasOwn(store.bank, word)) return;
    const copy = enrichedRecord(store.bank[word], dictApi[word], nowMs());
    if (copy) store.upsertWord(word, copy);
  }

  function confirm() {
    const r = state.curResolve;
    if (!r) {
      ctx.toast('请先解析一个单词');
      return;
    }
    const word = r.w;
    const refusal = refusalText(word);
    if (refusal !== null) {
      ctx.toast(refusal, { kind: 'warn' });
      focusInput();
      return;
    }
    const cap = capOf(store.settings);
    if (isRefusedByCap(cap, store.bank, word)) {
      showCapTip(cap);
      setHidden(addField, true);
      ctx.toast('待学新词已达上限 ' + cap + '，去「我的」放宽上限');
      focusInput();
      return;
    }

    const fam = FAMILIARITIES.has(state.curFam) ? state.curFam : null;
    let stored = true;
    if (!Object.hasOwn(store.bank, word)) {
      const now = nowMs();
      const record = buildNewWordRecord(r, Object.values(store.bank), { now, day: today(now) });
      if (fam) applyInitialFamiliarity(record, fam, today(now));
      stored = store.upsertWord(word, record);
    }
    if (stored) ctx.toast('「' + word + '」已加入 · ' + placementLabel(fam));
    else ctx.toast('「' + word + '」已加入本次会话，但未能写入本地存储', { kind: 'warn' });

    if (input) input.value = '';
    searchbar()?.classList.remove('has-text');
    resetResult();
    focusInput();
    enrichLater(word);
  }

  input?.addEventListener('input', () => {
    const hasText = input.value.trim() !== '';
    searchbar()?.classList.toggle('has-text', hasText);
    if (!hasText) resetResult();
  });

  input?.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    // Enter that confirms an input-method candidate must not start a lookup.
    if (ev.isComposing || ev.keyCode === 229) return;
    ev.preventDefault();
    resolveBtn?.click();
  });

  clearBtn?.addEventListener('click', () => {
    if (input) input.value = '';
    searchbar()?.classList.remove('has-text');
    resetResult();
    input?.focus();
  });

  resolveBtn?.addEventListener('click', () => {
    resolve().catch((err) => console.error('[add] 解析失败：', err));
  });

  for (const button of famButtons) {
    button.addEventListener('click', () => {
      const value = button.dataset.fam;
      if (button.getAttribute('aria-pressed') === 'true') {
        releaseFamiliarity();
        return;
      }
      releaseFamiliarity();
      button.setAttribute('aria-pressed', 'true');
      state.curFam = FAMILIARITIES.has(value) ? value : null;
    });
  }

  confirmBtn?.addEventListener('click', confirm);

  const openAdd = () => {
    store.setAddOrigin('library');
    fns.show('add');
  };
  ctx.$('#fabAdd')?.addEventListener('click', openAdd);
  ctx.$('#libAdd')?.addEventListener('click', openAdd);
  ctx.$('#addBack')?.addEventListener('click', () => fns.show(store.getAddOrigin() || 'library'));
  ctx.$('#dltGoMine')?.addEventListener('click', () => fns.show('mine'));

  fns.renderAdd = () => {
    if (input) input.value = '';
    searchbar()?.classList.remove('has-text');
    resetResult();
    refreshCapTip();
    focusInput({ entering: true });
  };
}
