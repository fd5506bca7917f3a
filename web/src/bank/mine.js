// The settings screen "mine": the new-word and due-queue caps, the reconsolidation
// switch, the quiz default, the reminder settings (their block is hidden: nothing in the
// program schedules a notification, the controls only change the stored settings), the
// open-data-folder row, clearing all local data, and the about texts. It also hands the
// page's toast to the data layer and wires the theme switch and the user chip.
import * as store from '../data/store.js';
import { flushBackend, getStorageLoadError } from '../data/storage.js';
import { normalizeReminderTimes } from '../data/records.js';
import { isLoggedIn } from '../account/client.js';
import { renderUser, refreshProfileThrottled, openProfilePopup } from '../account/profile.js';
import { isDesktopHost, revealDataDir, setToastSink } from '../data/desktop-bridge.js';
import { hostErrorReason } from '../shell/host-errors.js';
import { installThemeSwitch, callIfRegistered } from '../frame/ctx.js';
import { APP_VERSION_LABEL } from '../frame/boot-tasks.js';
import { armConfirmButton } from './confirm.js';
import { installExport } from '../transfer/export.js';
import { installImport } from '../transfer/import.js';
import { el, onActivate } from '../frame/dom.js';

export const DAILY_MIN = 5;
export const DAILY_MAX = 50;
export const DUE_CAP_MIN = 20;
export const DUE_CAP_MAX = 30;
export const CAP_STEP = 5;
export const MAX_REMINDER_TIMES = 5;
export const NO_LIMIT_LABEL = '不限';
export const CLEAR_IDLE_LABEL = '清除本地数据';
export const CLEAR_ARMED_LABEL = '再点一次确认（5 秒内）';
export const ABOUT_MINE_SUFFIX = ' · 桌面版 · 本地加密 · 澄明的恒心';
export const SETTINGS_NOT_STORED_TEXT = '⚠ 设置未能写入本机存储（存储已满或不可写），仅本次打开期间有效';

const TIME_TEXT = /^\d{2}:\d{2}$/;

const clamp = (n, lo, hi) => Math.min(hi, Math.max(lo, n));
const numberOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The stored new-word cap for a requested value: 0 (no cap) or 5..50. */
export function clampDailyCap(value) {
  const n = numberOr(Number(value), 0);
  return n <= 0 ? 0 : clamp(Math.round(n), DAILY_MIN, DAILY_MAX);
}

/** The stored due-queue cap for a requested value: 20..30. */
export function clampDueCap(value) {
  const n = numberOr(Number(value), DUE_CAP_MIN);
  return clamp(Math.round(n), DUE_CAP_MIN, DUE_CAP_MAX);
}

/** The platform's notification permission, or "unsupported" without notifications. */
export function notificationPermission() {
  const N = globalThis.Notification;
  if (typeof N !== 'function') return 'unsupported';
  return N.permission;
}

/** Asks for the notification permission when it is not decided yet. */
export async function requestNotificationPermission() {
  const N = globalThis.Notification;
  if (typeof N !== 'function') return 'unsupported';
  if (N.permission === 'granted' || N.permission === 'denied') return N.permission;
  try {
    return await N.requestPermission();
  } catch {
    return 'default';
  }
}

const PERMISSION_TOASTS = {
  denied: '浏览器已禁止通知 · 请到站点设置开启',
  unsupported: '当前环境不支持通知',
};
const PERMISSION_STATUS = {
  granted: '已授权 · 浏览器会发通知',
  denied: '已禁止 · 请到浏览器设置',
  unsupported: '当前环境不支持通知',
};

const reminderTimes = () => normalizeReminderTimes(store.settings.reminderTimes);

/** Wires the settings screen. `options.reload` replaces the page reload after clearing (tests). */
export function installMine(ctx, options = {}) {
  const reload = options.reload ?? (() => globalThis.location.reload());
  const $ = ctx.$;

  setToastSink(ctx.toast);
  installThemeSwitch(ctx);
  ctx.fns.renderUser = () => renderUser(ctx);
  // The export and import rows of the data card.
  installExport(ctx);
  installImport(ctx);

  const aboutMine = $('#aboutVerMine');
  if (aboutMine) aboutMine.textContent = APP_VERSION_LABEL + ABOUT_MINE_SUFFIX;
  const aboutTitle = $('#aboutVerTitle');
  if (aboutTitle) aboutTitle.textContent = `Lumorel ${APP_VERSION_LABEL}`;
  const reminderBlock = $('#reminderBlock');
  if (reminderBlock) reminderBlock.hidden = true;

  // A change that storage refused holds for this session only: the learner is told so in
  // place of the usual confirmation. Gives whether it was stored.
  const saveSettings = (fields) => {
    const stored = store.patchSettings(fields);
    if (!stored) ctx.toast(SETTINGS_NOT_STORED_TEXT, { kind: 'warn' });
    return stored;
  };
  const confirm = (stored, text) => {
    if (stored) ctx.toast(text);
  };

  // ---- caps ----
  function setDailyCap(value) {
    const stored = clampDailyCap(value);
    const saved = saveSettings({ daily: stored });
    const val = $('#dailyVal');
    if (val) val.textContent = stored === 0 ? NO_LIMIT_LABEL : String(stored);
    return { stored, saved };
  }
  function setDueCap(value) {
    const stored = clampDueCap(value);
    const saved = saveSettings({ dueCap: stored });
    const val = $('#dueCapVal');
    if (val) val.textContent = String(stored);
    return { stored, saved };
  }
  const currentDaily = () => numberOr(store.settings.daily, 0);
  const currentDueCap = () => numberOr(store.settings.dueCap, DUE_CAP_MAX);
  const stepDaily = (delta) => {
    const { stored, saved } = setDailyCap(currentDaily() + delta);
    confirm(saved, stored === 0 ? '待学新词：不限额（当日录入全部显示）' : `待学新词上限 ${stored}`);
  };
  const stepDueCap = (delta) => {
    const { stored, saved } = setDueCap(currentDueCap() + delta);
    confirm(saved, `到期队列上限 ${stored}`);
  };
  $('#dailyMinus')?.addEventListener('click', () => stepDaily(-CAP_STEP));
  $('#dailyPlus')?.addEventListener('click', () => stepDaily(CAP_STEP));
  $('#dueCapMinus')?.addEventListener('click', () => stepDueCap(-CAP_STEP));
  $('#dueCapPlus')?.addEventListener('click', () => stepDueCap(CAP_STEP));

  // ---- switches: the switch flips at once, then its handler runs ----
  const wireSwitch = (id, handler) => {
    const sw = $(`#${id}`);
    if (!sw) return;
    sw.addEventListener('click', () => {
      sw.setAttribute('aria-checked', sw.getAttribute('aria-checked') === 'true' ? 'false' : 'true');
      handler();
    });
  };
  wireSwitch('consolSwitch', () => {
    const on = store.settings.consol !== true;
    confirm(saveSettings({ consol: on }), on ? '同场巩固已开启' : '同场巩固已关闭');
  });
  wireSwitch('reminderSwitch', async () => {
    const on = store.settings.reminder !== true;
    if (!saveSettings({ reminder: on })) {
      renderMine();
      return;
    }
    if (on) {
      let p = notificationPermission();
      if (p !== 'granted') p = await requestNotificationPermission();
      if (p === 'granted') ctx.toast(`已开启复习提醒 · 每天 ${reminderTimes().join(' / ')}`);
      else ctx.toast(PERMISSION_TOASTS[p] ?? '未获通知授权 · 提醒未生效');
    } else {
      ctx.toast('已关闭复习提醒');
    }
    renderMine();
  });

  // ---- quiz default ----
  const seg = $('#quizDefSeg');
  seg?.addEventListener('click', (ev) => {
    const btn = ev.target instanceof Element ? ev.target.closest('.seg-btn') : null;
    if (!btn || !seg.contains(btn)) return;
    const v = btn.dataset.v;
    const saved = saveSettings({ quizDefault: v });
    for (const b of seg.querySelectorAll('.seg-btn')) b.classList.toggle('active', b === btn);
    confirm(saved, v === 'zh' ? '考察默认：先看中文，回忆英文' : '考察默认：先看英文，回忆中文');
  });

  // ---- reminder times ----
  function renderReminderTimes() {
    const list = $('#reminderTimesList');
    if (!list) return;
    list.replaceChildren();
    for (const time of reminderTimes()) {
      const chip = el('span', 'rem-chip', time);
      const x = el('button', 'rem-chip-x', '✕');
      x.type = 'button';
      x.dataset.time = time;
      x.setAttribute('aria-label', `删除提醒时点 ${time}`);
      chip.append(x);
      list.append(chip);
    }
  }
  function addReminderTime() {
    const input = $('#reminderTimeAdd');
    const value = input ? String(input.value) : '';
    const times = reminderTimes();
    if (!TIME_TEXT.test(value)) return ctx.toast('请选择有效时间');
    if (times.includes(value)) return ctx.toast('该时点已存在');
    if (times.length >= MAX_REMINDER_TIMES) return ctx.toast('最多 5 个提醒时点');
    const saved = saveSettings({ reminderTimes: [...times, value].sort() });
    if (input) input.value = '';
    renderReminderTimes();
    return confirm(saved, `已添加提醒 · ${value}`);
  }
  function removeReminderTime(time) {
    const times = reminderTimes();
    if (times.length <= 1) return ctx.toast('至少保留一个提醒时点');
    const saved = saveSettings({ reminderTimes: times.filter((t) => t !== time) });
    renderReminderTimes();
    return confirm(saved, `已删除提醒 · ${time}`);
  }
  $('#reminderTimeAddBtn')?.addEventListener('click', addReminderTime);
  $('#reminderTimesList')?.addEventListener('click', (ev) => {
    const x = ev.target instanceof Element ? ev.target.closest('.rem-chip-x') : null;
    if (x) removeReminderTime(x.dataset.time);
  });

  // ---- data folder ----
  const folderRow = $('#openDataFolder');
  if (folderRow) {
    folderRow.hidden = !isDesktopHost();
    onActivate(folderRow, async () => {
      try {
        await revealDataDir();
      } catch (err) {
        // The host's own words go to the log; the learner reads the reason in Chinese.
        console.error('[mine] 打开数据文件夹失败：', err);
        ctx.toast(`打开数据文件夹失败：${hostErrorReason(err)}`);
      }
    });
  }

  // ---- clear all local data ----
  const clearBtn = $('#clearBtn');
  if (clearBtn) {
    armConfirmButton(clearBtn, CLEAR_IDLE_LABEL, CLEAR_ARMED_LABEL, async () => {
      const cleared = store.resetAll();
      const flushed = await flushBackend();
      if (!flushed) console.error('[clear] flushBackend 失败（内存已清、磁盘可能未同步）：', getStorageLoadError() ?? 'flush');
      if (!cleared || !flushed) {
        // Reloading now would bring the old data back as if it had been cleared.
        const why = getStorageLoadError();
        ctx.toast(`⚠ 清除未完成：本地数据仍在磁盘上（存储写入失败${why ? `：${hostErrorReason(why)}` : ''}）`, { kind: 'warn' });
        return;
      }
      ctx.toast('本地词库已清空，刷新中…');
      reload();
    }, ctx.toast);
  }

  // ---- about and profile ----
  const about = $('#aboutBtn');
  if (about) onActivate(about, () => ctx.fns.show('about'));
  $('#aboutBack')?.addEventListener('click', () => ctx.fns.show('mine'));

  $('#profileCard')?.addEventListener('click', () => {
    if (!isLoggedIn()) {
      ctx.state.accountView = 'login';
      callIfRegistered(ctx, 'renderAccount');
    } else {
      openProfilePopup(ctx);
    }
  });

  function renderMine() {
    callIfRegistered(ctx, 'syncThemeUI');
    const s = store.settings;
    const daily = numberOr(s.daily, 0);
    const dailyVal = $('#dailyVal');
    if (dailyVal) dailyVal.textContent = daily === 0 ? NO_LIMIT_LABEL : String(daily);
    const dueVal = $('#dueCapVal');
    if (dueVal) dueVal.textContent = String(numberOr(s.dueCap, DUE_CAP_MAX));
    $('#reminderSwitch')?.setAttribute('aria-checked', s.reminder === true ? 'true' : 'false');
    $('#consolSwitch')?.setAttribute('aria-checked', s.consol === true ? 'true' : 'false');
    const quiz = s.quizDefault || 'zh';
    for (const b of ctx.$$('#quizDefSeg .seg-btn')) b.classList.toggle('active', b.dataset.v === quiz);
    const timeRow = $('#reminderTimeRow');
    if (timeRow) timeRow.hidden = s.reminder !== true;
    renderReminderTimes();

    const p = notificationPermission();
    const status = $('#reminderStatus');
    if (status) status.textContent = PERMISSION_STATUS[p] ?? '未授权 · 开启时会请求';
    const hint = $('#reminderHint');
    if (hint) {
      hint.textContent = s.reminder === true
        ? `每天 ${reminderTimes().join(' / ')} · ${p === 'granted' ? '已授权' : '未授权'}`
        : '到期间自动提醒';
    }
    renderUser(ctx);
    refreshProfileThrottled(ctx);
    callIfRegistered(ctx, 'renderAccount');
    callIfRegistered(ctx, 'refreshStoreInfo');
  }

  ctx.fns.renderMine = renderMine;
  return { setDailyCap, setDueCap, addReminderTime, removeReminderTime, renderReminderTimes, renderMine };
}
