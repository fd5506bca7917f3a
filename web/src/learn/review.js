// The review session in the overlay #scr-review: a queue of word copies shown one card
// at a time, answers by button, number key or swipe, each applied by the review rules
// and stored at once, an optional reconsolidation round of the hesitant and forgotten
// words, and the summary. In reference mode the overlay is a read-only viewer.
import * as store from '../data/store.js';
import { cloneWordRecord, today } from '../data/records.js';
import { Feedback, applyFeedback, summaryDelta } from './srs.js';
import { SCREENS, callIfRegistered } from '../frame/ctx.js';
import { el } from '../frame/dom.js';
import { openModal, giveFocusBack, firstTabStop } from '../frame/modal.js';
import { lazyQueue } from './lazy-queue.js';

export const SWIPE_THRESHOLD_PX = 80;
export const FADE_DISTANCE_PX = 300;
export const MIN_DRAG_OPACITY = 0.4;
export const NEXT_CARD_DELAY_MS = 200;
export const ROUND_START_DELAY_MS = 260;
/** How long after the start a sample card and summary are laid out, unseen, to have their type ready. */
export const TYPE_WARM_DELAY_MS = 10000;
export const FLY_OUT_TRANSITION = 'transform .26s var(--e-out-quart),opacity .26s var(--e-out-quart)';
export const CONSOL_TOAST = '同场巩固 · 再认一次（仅一次）';
export const UNSAVED_ANSWER_TOAST =
  '⚠ 回答未能写入本地存储（存储空间可能已满）：可以继续复习，但关闭或刷新页面后，这些回答会丢失';

// What the sample card shows: each script and face a card uses.
const TYPE_SAMPLE = Object.freeze({
  word: 'abandon',
  phonetic: '/əˈbændən/',
  pos: 'v.',
  meaning: '放弃；抛弃；离弃',
  example: ['He had to abandon the car in the snow.', '他不得不把车丢弃在雪地里。'],
});

// The answers whose words a reconsolidation round takes again.
const takenAgain = (marked) => marked.fb === Feedback.HESITANT || marked.fb === Feedback.FORGOTTEN;

const KEY_FEEDBACK = Object.freeze({ 1: Feedback.FORGOTTEN, 2: Feedback.HESITANT, 3: Feedback.RECALL });
const FEEDBACK_VALUES = new Set(Object.values(Feedback));

/** The answer of a finished drag on a revealed card, or null to snap back (left first, then right, then up). */
export function swipeFeedback(dx, dy) {
  if (dx < -SWIPE_THRESHOLD_PX) return Feedback.FORGOTTEN;
  if (dx > SWIPE_THRESHOLD_PX) return Feedback.RECALL;
  if (dy < -SWIPE_THRESHOLD_PX) return Feedback.HESITANT;
  return null;
}

/** The card's transform and opacity while it follows a drag. */
export function dragStyle(dx, dy) {
  return {
    transform: Math.abs(dx) > Math.abs(dy) ? `translateX(${dx}px)` : `translateY(${dy}px)`,
    opacity: Math.max(MIN_DRAG_OPACITY, 1 - Math.abs(dx) / FADE_DISTANCE_PX),
  };
}

/** The fly-out transform of an answered card. */
export function flyOutTransform(feedback) {
  const dx = feedback === Feedback.FORGOTTEN ? -40 : feedback === Feedback.RECALL ? 40 : 0;
  const dy = feedback === Feedback.HESITANT ? -30 : 0;
  return `translate(${dx}px, ${dy}px) scale(.96)`;
}

/** The summary's line under its title: the rate, and whether the answers were kept. */
export function summaryText(rate, unsaved) {
  if (unsaved > 0) {
    return `已熟率 ${rate}%。有 ${unsaved} 个回答未能写入本地存储：关闭或刷新页面后，这些词会照旧到期。`;
  }
  return `已熟率 ${rate}%，升温词持续盯住，简单词间隔拉长——节奏自动编排好了。`;
}

/** The summary figures: total answers, rate of recall answers in whole percent, recall and forgotten counts. */
export function summaryFigures(stats) {
  const total = stats.prompt + stats.hes + stats.forg;
  return { total, rate: total > 0 ? Math.round((stats.prompt / total) * 100) : 0, prompt: stats.prompt, forg: stats.forg };
}

/**
 * A round's summary as shown: the tick (or a warning when answers went unsaved), the
 * title, the line, the three figures and the return button. Gives the summary and the button.
 */
export function summaryNode(stats, unsaved = 0) {
  const { total, rate, prompt, forg } = summaryFigures(stats);
  const summary = el('div', 'summary');
  const figures = el('div', 'stat3');
  const figure = (n, caption, colour) => {
    const box = el('div');
    const b = el('b', '', String(n));
    if (colour) b.style.color = colour;
    box.append(b, el('span', '', caption));
    return box;
  };
  figures.append(
    figure(total, '本次考察'),
    figure(prompt, '已熟', 'var(--f2-strong)'),
    figure(forg, '不熟', 'var(--f0-strong)'),
  );
  const done = el('button', 'primary-btn', '返回');
  done.type = 'button';
  done.style.marginTop = 'var(--s5)';
  summary.append(
    el('div', unsaved > 0 ? 'big warn' : 'big', unsaved > 0 ? '!' : '✓'),
    el('h2', '', unsaved > 0 ? '本轮回答未保存' : '本轮完成'),
    el('p', unsaved > 0 ? 'summary-unsaved' : '', summaryText(rate, unsaved)),
    figures,
    done,
  );
  return { summary, done };
}

/** What is stored for an answered copy: the record without the session's `__id`, with its own history list. */
export function storedRecordOf(copy) {
  const { __id, ...record } = copy;
  if (Array.isArray(record.history)) record.history = record.history.slice();
  return record;
}

function sessionCopy(record, key) {
  const copy = cloneWordRecord(record);
  copy.__id = key;
  return copy;
}

/**
 * The session queue for a list of bank keys and a start index: copies of the records
 * still in the bank (keys gone meanwhile are skipped), each carrying `__id`, and the
 * start moved onto the requested word or the next one kept (the last kept when none follows).
 * With `lazy`, each copy is made when its place is first read (see lazy-queue.js).
 */
export function buildSessionQueue(bank, words, start = 0, { lazy = false } = {}) {
  const list = Array.isArray(words) ? words : [];
  const wanted = Number.isInteger(start) && start > 0 ? start : 0;
  const records = [];
  const keys = [];
  let idx = -1;
  list.forEach((key, i) => {
    if (typeof key !== 'string' || !Object.hasOwn(bank, key)) return;
    const record = bank[key];
    if (record === null || typeof record !== 'object') return;
    if (idx < 0 && i >= wanted) idx = records.length;
    records.push(record);
    keys.push(key);
  });
  if (idx < 0) idx = Math.max(0, records.length - 1);
  const Q = lazy ? lazyQueue(records, keys, sessionCopy) : records.map((record, i) => sessionCopy(record, keys[i]));
  return { Q, idx };
}

export function installReviewController(ctx) {
  const state = ctx.state;
  const $ = (sel) => ctx.$(sel);
  const overlay = () => ctx.el.rv || $('#scr-review');
  const card = () => ctx.el.flash || $('#flash');
  const stage = () => $('.rv-stage');
  const foot = () => $('.rv-foot');
  const summaryShown = () => !!$('.rv-stage .summary');
  const isOpen = () => !!overlay() && overlay().classList.contains('is-open');
  const render = () => ctx.fns.renderCard();

  // A new session invalidates the timers of the last one.
  let session = 0;
  // The open overlay as a modal layer (everything behind it inert, Tab kept inside),
  // and the element that had the focus before it opened.
  let modal = null;
  let focusBefore = null;
  const drag = { active: false, pointerId: null, x: 0, y: 0, dx: 0, dy: 0 };

  function setHidden(node, hidden) {
    if (node) node.classList.toggle('hidden', hidden);
  }

  function clearCardMotion(node) {
    if (!node) return;
    node.style.transform = '';
    node.style.opacity = '1';
  }

  function after(ms, fn) {
    const mine = session;
    setTimeout(() => {
      if (mine !== session) return;
      state.isAnimating = false;
      if (isOpen()) fn();
    }, ms);
  }

  function resetStage() {
    const summary = $('.rv-stage .summary');
    if (summary) summary.remove();
    const c = card();
    if (c) {
      c.classList.remove('hidden', 'dim');
      clearCardMotion(c);
    }
    setHidden($('#rvBadge'), false);
    setHidden($('#rvHint'), false);
    setHidden(foot(), false);
    const prog = $('#rvProg');
    if (prog) prog.style.width = '0';
  }

  /**
   * Where the focus goes back to on closing: where it was before the overlay opened, or
   * that row if it was redrawn meanwhile; when the row is gone (its word answered), the
   * first control of the screen now shown, else its tab.
   */
  function restoreFocus() {
    const before = focusBefore;
    focusBefore = null;
    giveFocusBack(before, () => {
      const key = before?.dataset ? before.dataset.key ?? before.dataset.review : undefined;
      if (typeof key === 'string') {
        const row = Array.from(document.querySelectorAll('[data-key], [data-review]'))
          .find((n) => (n.dataset.key ?? n.dataset.review) === key);
        if (row) return row;
      }
      const screen = document.querySelector('.screen.is-active');
      return (screen && firstTabStop(screen)) || document.querySelector('.tab.active') || screen;
    });
  }

  /** The control a keyboard user acts on first in a new session. */
  function firstFocus() {
    if (state.reviewMode === 'quiz') return card();
    const next = $('#rvLibNext');
    if (next && !next.disabled) return next;
    const prev = $('#rvLibPrev');
    if (prev && !prev.disabled) return prev;
    return $('#rvClose');
  }

  function hideOverlay() {
    const rv = overlay();
    if (!rv) return;
    rv.classList.remove('is-open');
    rv.setAttribute('aria-hidden', 'true');
    if (modal) {
      modal.close({ remove: false, refocus: false });
      modal = null;
    }
    if (rv.contains(document.activeElement)) document.activeElement.blur();
  }

  /**
   * Closes the overlay. Answers given so far are stored already; the screen underneath
   * is redrawn so that it no longer offers the words just answered.
   */
  function closeOverlay() {
    hideOverlay();
    if (state.sessionMarked.length > 0) {
      const origin = Object.hasOwn(SCREENS, state.reviewOrigin) ? SCREENS[state.reviewOrigin] : null;
      if (origin && origin.render) callIfRegistered(ctx, origin.render);
      if (state.reviewOrigin !== 'today') callIfRegistered(ctx, 'refreshRing');
    }
    restoreFocus();
  }

  function startReview(words, origin, mode = 'reference', start = 0) {
    // A read-only reference review copies a record only when its card is shown.
    const { Q, idx } = buildSessionQueue(store.bank, words, start, { lazy: mode !== 'quiz' });
    if (Q.length === 0) return false;
    session++;
    state.reviewOrigin = origin;
    state.reviewMode = mode === 'quiz' ? 'quiz' : 'reference';
    state.revealed = false;
    state.isAnimating = false;
    const summary = $('.rv-stage .summary');
    if (summary) summary.remove();
    setHidden(card(), false);
    setHidden($('#rvBadge'), false);
    setHidden($('#rvHint'), false);
    setHidden(foot(), false);
    const note = $('#rvConsolNote');
    if (note) note.hidden = true;
    state.Q = Q;
    state.idx = idx;
    state.sessionMarked = [];
    state.phase = 'main';
    state.summaryStats = { prompt: 0, hes: 0, forg: 0 };
    const rv = overlay();
    const active = document.activeElement;
    const opening = !modal;
    if (opening) {
      focusBefore = active instanceof HTMLElement && active !== document.body && !rv.contains(active) ? active : null;
    }
    rv.classList.add('is-open');
    rv.setAttribute('aria-hidden', 'false');
    render();
    cardTypeReady = true;
    // Keys go to the session now: a row left focused underneath would take Enter and
    // Space and open the session again. The focus moves onto the card (quiz) or the
    // navigation (reference).
    // The screens are not made inert: the overlay covers them, and the stack hides the
    // shown one once the overlay has faded in (frame.css), which takes it out of the tab
    // order, of clicks and of what assistive technology reads. Making the shown screen's
    // whole subtree inert as well would style and lay it out again at every session's
    // start and end.
    if (opening) modal = openModal(rv, { initialFocus: firstFocus, leave: '.screen' });
    else giveFocusBack(firstFocus());
    return true;
  }

  function reveal() {
    if (state.isAnimating || state.reviewMode !== 'quiz' || state.revealed) return;
    if (!(state.idx >= 0 && state.idx < state.Q.length)) return;
    state.revealed = true;
    render();
  }

  function submitFeedback(feedback) {
    if (state.reviewMode !== 'quiz' || state.isAnimating) return;
    if (!FEEDBACK_VALUES.has(feedback)) return;
    if (!(state.idx >= 0 && state.idx < state.Q.length)) return;
    const copy = state.Q[state.idx];
    applyFeedback(copy, feedback, today());
    // A write that fails is said at once; the ones after it carry every answer before them.
    if (store.upsertWord(copy.__id, storedRecordOf(copy)) === false) {
      state.unsavedAnswers = (state.unsavedAnswers || 0) + 1;
      if (state.unsavedAnswers === 1) ctx.toast(UNSAVED_ANSWER_TOAST, { kind: 'warn' });
    } else {
      state.unsavedAnswers = 0;
    }
    const delta = summaryDelta(feedback);
    state.summaryStats.prompt += delta.prompt;
    state.summaryStats.hes += delta.hes;
    state.summaryStats.forg += delta.forg;
    state.sessionMarked.push({ it: copy, fb: feedback });

    const c = card();
    if (c) {
      c.style.transition = FLY_OUT_TRANSITION;
      c.style.opacity = '0';
      c.style.transform = flyOutTransform(feedback);
    }
    state.isAnimating = true;
    state.idx += 1;
    state.revealed = false;
    // The summary comes next: the today screen's plan is made while the card flies out.
    if (state.reviewOrigin === 'today' && endsSession()) callIfRegistered(ctx, 'planTodayAhead');
    after(NEXT_CARD_DELAY_MS, render);
  }

  /** Whether the answers given end the session: no card left and no reconsolidation round to come. */
  function endsSession() {
    if (state.idx < state.Q.length) return false;
    if (state.phase !== 'main' || !store.settings.consol) return true;
    return !state.sessionMarked.some(takenAgain);
  }

  function finish() {
    const note = $('#rvConsolNote');
    if (note) note.hidden = true;
    const c = card();
    if (c) {
      c.classList.add('hidden');
      clearCardMotion(c);
    }
    setHidden($('#rvBadge'), true);
    setHidden($('#rvHint'), true);
    setHidden(foot(), true);
    const prog = $('#rvProg');
    if (prog) prog.style.width = '100%';

    const old = $('.rv-stage .summary');
    if (old) old.remove();
    const { summary, done } = summaryNode(state.summaryStats, state.unsavedAnswers);
    summary.setAttribute('role', 'status');
    done.id = 'rvDone';
    done.addEventListener('click', () => {
      resetStage();
      hideOverlay();
      ctx.fns.show(state.reviewOrigin);
      restoreFocus();
    });
    const st = stage();
    if (st) st.append(summary);
    summaryTypeReady = true;
    if (isOpen()) done.focus({ preventScroll: true });
    ctx.fns.refreshRing();
    // Once the summary is shown, the today screen underneath is brought up to date while
    // the learner reads it, so that 返回 lays out only what changed after.
    if (state.reviewOrigin === 'today') {
      const mine = session;
      const wanted = () => mine === session && isOpen() && summaryShown();
      requestAnimationFrame(() => setTimeout(() => {
        if (wanted()) callIfRegistered(ctx, 'prepareTodayQueue', wanted);
      }, 0));
    }
  }

  // The first card and the first summary of a page's life are laid out in type the page
  // has not used yet, and finding those faces holds the page's thread for a tenth of a
  // second or more on a slow machine. A sample of each is laid out once, unseen, a while
  // after the start (one task each), so that the first session opens and ends at once.
  let cardTypeReady = false;
  let summaryTypeReady = false;

  function layOutUnseen(sample) {
    const st = stage();
    if (!st) return;
    sample.setAttribute('aria-hidden', 'true');
    sample.style.cssText = 'position: absolute; visibility: hidden; pointer-events: none';
    st.append(sample);
    void sample.offsetHeight;
    sample.remove();
  }

  function warmCardType() {
    const c = card();
    if (cardTypeReady || !c) return;
    cardTypeReady = true;
    const sample = c.cloneNode(true);
    sample.removeAttribute('id');
    sample.classList.remove('hidden');
    for (const node of sample.querySelectorAll('[id]')) node.removeAttribute('id');
    const fill = (selector, ...content) => sample.querySelector(selector)?.replaceChildren(...content);
    fill('.word', TYPE_SAMPLE.word);
    fill('.ph', TYPE_SAMPLE.phonetic);
    fill('.pos', TYPE_SAMPLE.pos);
    fill('.tr', TYPE_SAMPLE.meaning);
    const example = el('div', 'ex-block');
    example.append(el('b', '', '例句'), ...TYPE_SAMPLE.example.map((line) => el('p', '', line)));
    fill('.extra', example);
    layOutUnseen(sample);
  }

  function warmSummaryType() {
    if (summaryTypeReady) return;
    summaryTypeReady = true;
    layOutUnseen(summaryNode({ prompt: 1, hes: 0, forg: 0 }).summary);
  }

  setTimeout(() => {
    warmCardType();
    setTimeout(warmSummaryType, 0);
  }, TYPE_WARM_DELAY_MS);

  function maybeReconsolidate() {
    if (!store.settings.consol) return finish();
    const again = state.sessionMarked
      .filter(takenAgain)
      .map((m) => m.it);
    if (again.length === 0) return finish();
    state.phase = 're';
    state.Q = again;
    state.idx = 0;
    state.isAnimating = true;
    const note = $('#rvConsolNote');
    if (note) note.hidden = false;
    ctx.toast(CONSOL_TOAST);
    after(ROUND_START_DELAY_MS, render);
    return undefined;
  }

  // ---- answers by button and key ---------------------------------------------------

  for (const btn of ctx.$$('#rvButtons .fb-btn')) {
    // Until the card is revealed the buttons are disabled (only dimmed for the pointer).
    btn.addEventListener('click', () => {
      if (state.revealed) submitFeedback(btn.dataset.fb);
    });
  }
  const closeBtn = $('#rvClose');
  if (closeBtn) closeBtn.addEventListener('click', closeOverlay);

  document.addEventListener('keydown', (ev) => {
    if (!isOpen() || summaryShown()) return;
    if (ev.ctrlKey || ev.metaKey || ev.altKey || ev.repeat) return;
    const quiz = state.reviewMode === 'quiz';
    if (quiz && !state.revealed) {
      ev.preventDefault();
      if (ev.key === 'Escape') closeOverlay();
      else reveal();
      return;
    }
    if (ev.key === 'Escape') {
      ev.preventDefault();
      closeOverlay();
      return;
    }
    if (quiz && Object.hasOwn(KEY_FEEDBACK, ev.key)) {
      ev.preventDefault();
      submitFeedback(KEY_FEEDBACK[ev.key]);
    }
  });

  // ---- taps and swipes on the card -------------------------------------------------

  const flash = card();
  if (flash) {
    // Focusable by script only: the session puts the focus on it, keys reveal it.
    if (!flash.hasAttribute('tabindex')) flash.tabIndex = -1;
    flash.addEventListener('click', reveal);

    flash.addEventListener('pointerdown', (ev) => {
      if (state.reviewMode !== 'quiz' || state.isAnimating || drag.active) return;
      if (ev.button !== 0) return;
      drag.active = true;
      drag.pointerId = ev.pointerId;
      drag.x = ev.clientX;
      drag.y = ev.clientY;
      drag.dx = 0;
      drag.dy = 0;
      // The fly-out leaves its slow inline transition; the drag needs the class's quick one.
      flash.style.transition = '';
      flash.classList.add('swipe');
      try {
        flash.setPointerCapture(ev.pointerId);
      } catch {
        // a pointer that is already gone: the drag ends with its pointerup or cancel
      }
    });

    flash.addEventListener('pointermove', (ev) => {
      if (!drag.active || ev.pointerId !== drag.pointerId) return;
      drag.dx = ev.clientX - drag.x;
      drag.dy = ev.clientY - drag.y;
      const look = dragStyle(drag.dx, drag.dy);
      flash.style.transform = look.transform;
      flash.style.opacity = String(look.opacity);
    });

    const endDrag = (ev) => {
      if (!drag.active || ev.pointerId !== drag.pointerId) return;
      // A cancelled pointer carries no useful position: keep the last move's.
      if (ev.type === 'pointerup') {
        drag.dx = ev.clientX - drag.x;
        drag.dy = ev.clientY - drag.y;
      }
      drag.active = false;
      drag.pointerId = null;
      flash.classList.remove('swipe');
      if (!state.revealed) {
        reveal();
        return;
      }
      const feedback = swipeFeedback(drag.dx, drag.dy);
      if (feedback) submitFeedback(feedback);
      else clearCardMotion(flash);
    };
    flash.addEventListener('pointerup', endDrag);
    flash.addEventListener('pointercancel', endDrag);
  }

  ctx.fns.startReview = startReview;
  ctx.fns.maybeReconsolidate = maybeReconsolidate;
  ctx.fns.finish = finish;
  return { startReview, submitFeedback, reveal, closeOverlay, finish, maybeReconsolidate };
}
