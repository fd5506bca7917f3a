// The application context: the one record every screen area receives from mountApp.
// It holds the DOM helpers, HTML escaping, the toast, the shared `state`, the `fns`
// registry of cross-area operations, a few element handles, the built-in dictionaries
// and the enrichment cache. Screen switching and the light/dark theme live here too.
//
// No side effects at import: everything touches the document only when called.
import { loadDictCache, loadServerSession } from '../data/records.js';
import { setBreakableText } from './dom.js';
import { firstTabStop, focusIfPossible } from './modal.js';

/** Familiarity counted as mastered. */
export const MASTERED_FAM = 5;

export const DEFAULT_TOAST_MS = 2200;

export const SIGNED_OUT_NAME = '未登录';

/** Screen key -> its section id and the `fns` render hook that `show` runs. */
export const SCREENS = Object.freeze({
  today: { id: 'scr-today', render: 'renderTodayQueue' },
  library: { id: 'scr-library', render: 'renderLibrary' },
  dash: { id: 'scr-dash', render: 'renderKpis' },
  add: { id: 'scr-add', render: 'renderAdd' },
  mine: { id: 'scr-mine', render: 'renderMine' },
  about: { id: 'scr-about', render: null },
});

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Any value as text safe inside markup (element content and quoted attributes). */
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

/** The trimmed name of the stored session, or "未登录" without a session or a name. */
export function currentDisplayName(session = loadServerSession()) {
  const name = session && typeof session.name === 'string' ? session.name.trim() : '';
  return name || SIGNED_OUT_NAME;
}

export function createInitialState() {
  return {
    Q: [],
    idx: 0,
    phase: 'main',
    sessionMarked: [],
    summaryStats: { prompt: 0, hes: 0, forg: 0 },
    reviewOrigin: 'today',
    reviewMode: 'reference',
    revealed: false,
    isAnimating: false,
    // Review answers given since the last one storage took (each write holds the whole bank).
    unsavedAnswers: 0,
    accountView: 'main',
    userName: currentDisplayName(),
    curResolve: null,
    curFam: null,
  };
}

/**
 * The toast over the one element `#toast`. One hide timer at a time; a warning
 * (kind "warn") arms none and stays until closed or replaced.
 * `timers` is injectable so the logic can run without a browser.
 */
export function createToast(toastEl, { setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  const msgEl = toastEl.querySelector('.toast-msg') || toastEl;
  let hideTimer = null;

  const cancel = () => {
    if (hideTimer !== null) clearTimer(hideTimer);
    hideTimer = null;
  };
  const hide = () => {
    cancel();
    toastEl.classList.remove('show');
  };

  function toast(text, { kind, duration } = {}) {
    // A path in the message (a saved file's) wraps at its separators.
    setBreakableText(msgEl, text === null || text === undefined ? '' : String(text));
    const warn = kind === 'warn';
    toastEl.classList.toggle('t-warn', warn);
    toastEl.classList.add('show');
    cancel();
    if (warn) return;
    const ms = Number.isFinite(duration) ? Math.max(0, duration) : DEFAULT_TOAST_MS;
    hideTimer = setTimer(() => {
      hideTimer = null;
      toastEl.classList.remove('show');
    }, ms);
  }

  const closeBtn = toastEl.querySelector('.toast-close');
  if (closeBtn) closeBtn.addEventListener('click', hide);
  return toast;
}

/**
 * Builds the page's AppContext. Needs `#toast`; looks up the review overlay, the card
 * and the theme button once.
 */
export function createAppContext(doc = document) {
  const toastEl = doc.getElementById('toast');
  if (!toastEl) throw new Error('[boot] #toast is missing from the page');
  const $ = (selector) => doc.querySelector(selector);
  const $$ = (selector) => Array.from(doc.querySelectorAll(selector));
  return {
    $,
    $$,
    esc,
    toast: createToast(toastEl),
    MASTERED_FAM,
    state: createInitialState(),
    // Registry of cross-area operations, name -> function; filled by the installers.
    fns: Object.create(null),
    el: {
      rv: doc.getElementById('scr-review'),
      flash: doc.getElementById('flash'),
      root: doc.documentElement,
      tbtn: doc.getElementById('themeBtn'),
    },
    BOOT_OVERLAY: Object.create(null),
    BOOT_ECDICT: [],
    // Changed in place for the page's life, never replaced.
    dictApi: loadDictCache(),
    APP_STREAK: 0,
    bootReady: Promise.resolve(),
  };
}

/** Calls a registered operation when present; gives whether it was there. */
export function callIfRegistered(ctx, name, ...args) {
  const fn = ctx.fns[name];
  if (typeof fn !== 'function') return false;
  fn(...args);
  return true;
}

/**
 * Switches to a screen and runs its render hook (also when it is already shown).
 * Keys outside the screen table change no section; every tab is active exactly when
 * its data-scr is the key. The review overlay is not a screen and is left alone.
 */
export function showScreen(ctx, key) {
  const screen = Object.hasOwn(SCREENS, key) ? SCREENS[key] : null;
  const section = screen ? ctx.$(`#${screen.id}`) : null;
  const leaving = ctx.$('.screen.is-active');
  const focused = leaving && leaving !== section && leaving.contains(document.activeElement) ? document.activeElement : null;
  if (screen) {
    for (const el of ctx.$$('.screen')) el.classList.remove('is-active');
    if (section) section.classList.add('is-active');
  }
  for (const tab of ctx.$$('.tab')) tab.classList.toggle('active', tab.dataset.scr === key);
  if (screen && screen.render) callIfRegistered(ctx, screen.render);
  if (focused && section) carryFocus(ctx, focused, leaving, section);
}

// Where each screen was opened from by a control of another screen (its back button
// returns the focus there).
const openedFrom = new WeakMap();

/**
 * The focus was on a control of the screen that left (a back button, a row that opens
 * another screen): it would fall to the page body once that screen is hidden. It moves
 * into the new screen, unless the new screen's render took it already: back onto the
 * control that opened the screen just left, when it is on the new one, else onto the
 * new screen's first control.
 */
function carryFocus(ctx, focused, leaving, section) {
  const back = openedFrom.get(leaving);
  openedFrom.set(section, focused);
  if (section.contains(document.activeElement)) return;
  if (back && section.contains(back) && focusIfPossible(back, { preventScroll: true })) return;
  const first = firstTabStop(section) ?? (section.tabIndex >= 0 ? section : null);
  focusIfPossible(first, { preventScroll: true });
}

// ---- theme -------------------------------------------------------------------
// The theme is the document element's data-theme; every load starts light and the
// choice is never stored.

export function currentTheme(ctx) {
  return ctx.el.root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
}

/** Sets the dark-mode switch of the settings screen from the current theme. */
export function syncThemeUI(ctx) {
  const sw = ctx.$('#themeSwitch');
  if (sw) sw.setAttribute('aria-checked', currentTheme(ctx) === 'dark' ? 'true' : 'false');
}

export function setTheme(ctx, mode) {
  const root = ctx.el.root;
  // Every colour follows the theme at once: transitions are off while the switch is
  // styled (a forced layout applies the new colours and the switch's new state), so
  // nothing eases from its old look to the new one.
  root.classList.add('theme-switching');
  root.setAttribute('data-theme', mode);
  if (ctx.el.tbtn) ctx.el.tbtn.textContent = mode === 'dark' ? '☀️' : '🌙';
  syncThemeUI(ctx);
  void root.offsetWidth;
  root.classList.remove('theme-switching');
}

export function toggleTheme(ctx) {
  setTheme(ctx, currentTheme(ctx) === 'dark' ? 'light' : 'dark');
}

const themeWired = new WeakSet();

/**
 * Wires the status-bar theme button and the settings screen's dark-mode switch and
 * registers `fns.syncThemeUI`. Safe to call more than once per context: only the
 * first call wires anything, so the clicks never toggle twice.
 */
export function installThemeSwitch(ctx) {
  if (themeWired.has(ctx)) return;
  themeWired.add(ctx);
  ctx.fns.syncThemeUI = () => syncThemeUI(ctx);
  const onClick = () => toggleTheme(ctx);
  if (ctx.el.tbtn) ctx.el.tbtn.addEventListener('click', onClick);
  const sw = ctx.$('#themeSwitch');
  if (sw) sw.addEventListener('click', onClick);
}
